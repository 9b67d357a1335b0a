// Writes every built-in asset of Vadrelle: the save chime, the three menu
// icons, the application icon and its PNG for the Linux desktop.
//
// Everything is drawn procedurally and must come out byte for byte the same
// on every run and every machine, because the files are committed and a test
// regenerates them to check they never drift: see portable_math.h for how the
// arithmetic stays the same everywhere.
//
// Usage: vadrelle-assets-gen OUTPUT_FOLDER

#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "tools/chime.h"
#include "tools/encoders.h"
#include "tools/icons.h"

namespace {

using namespace assets_gen;

Bytes MakeIcon(Motif motif, const std::vector<IconFormat>& formats) {
  std::vector<Picture> pictures;
  for (IconFormat f : formats) pictures.push_back(Render(motif, f.size));
  return EncodeIcon(pictures, formats);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vadrelle-assets-gen OUTPUT_FOLDER\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);

  // The menu icons: the image library shows only their 16 x 16 32-bit image,
  // the other depths are there for any other reader of the files.
  const std::vector<IconFormat> menuLayout = {{16, 4}, {32, 4}, {48, 4}, {16, 8}, {16, 32}};
  const std::vector<IconFormat> toolLayout = {{16, 4}, {32, 4}, {48, 4}, {16, 8}, {32, 8}, {16, 32}, {32, 32}};
  const std::vector<IconFormat> appLayout = {{256, 32}, {16, 4}, {32, 4}, {48, 4},
                                             {16, 8},   {32, 8}, {16, 32}, {32, 32}};

  bool ok = true;
  try {
    ok &= WriteFile(dir / "chime.wav", MakeChimeWav());
    ok &= WriteFile(dir / "help.ico", MakeIcon(HelpMotif, menuLayout));
    ok &= WriteFile(dir / "donate.ico", MakeIcon(DonateMotif, menuLayout));
    ok &= WriteFile(dir / "tool.ico", MakeIcon(ToolMotif, toolLayout));
    ok &= WriteFile(dir / "vadrelle.ico", MakeIcon(AppMotif, appLayout));
    ok &= WriteFile(dir / "vadrelle-256.png", EncodePng(Render(AppMotif, 256)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vadrelle-assets-gen: %s\n", e.what());
    return 1;
  }
  return ok ? 0 : 1;
}

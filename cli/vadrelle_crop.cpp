// vadrelle-crop: the cropper's cut-and-save path without the window.
//
//   vadrelle-crop INPUT X Y WIDTH HEIGHT OUTPUT
//   vadrelle-crop --resize WIDTH HEIGHT INPUT OUTPUT
//   vadrelle-crop --lossless[=exact] INPUT X Y WIDTH HEIGHT OUTPUT.jpg
//   vadrelle-crop --help | --version
//
// INPUT is recognised by its content. OUTPUT is a PNG file when its name ends
// in ".png" in any letter case, otherwise a JPEG file at quality 90.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/jpeg/jpeg_lossless.h"
#include "platform/image/limits.h"
#include "platform/image/write/save_format.h"

namespace {

// This is printed alone as the error for any argument list main does not recognise, and first in
// the --help text.
constexpr const char* kUsage =
    "usage: vadrelle-crop INPUT X Y WIDTH HEIGHT OUTPUT | vadrelle-crop --resize WIDTH HEIGHT INPUT OUTPUT";

constexpr const char* kHelp =
    "Cuts the rectangle of corner X, Y and size WIDTH x HEIGHT out of INPUT, or\n"
    "resizes INPUT to WIDTH x HEIGHT, and writes OUTPUT: a PNG file when its name\n"
    "ends in .png, otherwise a JPEG file at quality 90.\n"
    "\n"
    "  --lossless INPUT X Y WIDTH HEIGHT OUTPUT.jpg\n"
    "             cut a JPEG file without decoding it, so nothing is lost; the\n"
    "             corner moves up and left to the file's 8 or 16-pixel blocks,\n"
    "             and the rectangle written (X Y WIDTH HEIGHT) is printed\n"
    "  --lossless=exact ...\n"
    "             the same, but refuse a corner that is not on a block\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

// Prints the message after the program's name on stderr and gives exit status 1, so callers can
// return it straight from main.
int FailWith(const std::string& message) {
  std::fprintf(stderr, "vadrelle-crop: %s\n", message.c_str());
  return 1;
}

// The whole argument must be the number: "12px", " 12" and "" are refused.
bool ParseInt(std::string_view s, int& out) {
  // The checks match ParseWholeNumber in job.cpp: from_chars must use every character and stay
  // within int's range, and a leading '-' is accepted.
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, out);
  return !s.empty() && ec == std::errc{} && ptr == end;
}

// Coordinates get no range check, so a negative X or Y passes here and is left to the cropping
// call.
bool ParseCoordinate(const char* name, std::string_view s, int& out, std::string& error) {
  if (ParseInt(s, out)) return true;
  error = std::string(name) + " is not a whole number: '" + std::string(s) + "'";
  return false;
}

// "0", "-3" or a value above kMaxDimension all fail with one message that names the allowed range.
bool ParseSize(const char* name, std::string_view s, int& out, std::string& error) {
  if (ParseInt(s, out) && out >= 1 && out <= vimg::kMaxDimension) return true;
  error = std::string(name) + " must be a whole number from 1 to " + std::to_string(vimg::kMaxDimension) + ": '" +
          std::string(s) + "'";
  return false;
}

// Returns the exit status: 0 on success, or 1 after printing the write error.
int Save(const vimg::Image& img, const std::string& output) {
  const vimg::Error err =
      vimg::SavesAsPng(output) ? vimg::SavePng(img, output) : vimg::SaveJpeg(img, output, vimg::kJpegSaveSetting);
  if (err != vimg::Error::None) return FailWith("cannot write " + output + ": " + vimg::ErrorMessage(err));
  return 0;
}

// error is set only when loading fails; callers test the returned image with isNull.
vimg::Image Load(const std::string& input, std::string& error) {
  vimg::Decoded loaded = vimg::LoadFile(input);
  if (!loaded) error = "cannot load " + input + ": " + vimg::ErrorMessage(loaded.error);
  return loaded.image;
}

// "an 8-pixel", "a 16x8-pixel": the block grid as the user sees it.
std::string BlockName(int w, int h) {
  const std::string size = w == h ? std::to_string(w) : std::to_string(w) + "x" + std::to_string(h);
  return (size.starts_with("8") ? "an " : "a ") + size + "-pixel";
}

// argv[1] is the flag, argv[2] the input, argv[3] to argv[6] the numbers and argv[7] the output;
// main calls this only when argc is 8.
int LosslessCrop(char** argv, vimg::LosslessCorner corner) {
  std::string error;
  int x = 0, y = 0, w = 0, h = 0;
  if (!ParseCoordinate("X", argv[3], x, error) || !ParseCoordinate("Y", argv[4], y, error) ||
      !ParseSize("WIDTH", argv[5], w, error) || !ParseSize("HEIGHT", argv[6], h, error))
    return FailWith(error);
  const std::string input = argv[2], output = argv[7];
  // A PNG output name is refused before the input is read.
  if (vimg::SavesAsPng(output)) return FailWith("--lossless writes JPEG files only, not PNG: " + output);
  std::vector<std::uint8_t> data;
  if (const vimg::Error err = vimg::ReadWholeFile(input, data); err != vimg::Error::None)
    return FailWith("cannot load " + input + ": " + vimg::ErrorMessage(err));
  // SaveJpegLossless writes the output file; cut holds the rectangle it used, which moves up and
  // left in MoveToBlock mode.
  const vimg::LosslessCut cut = vimg::SaveJpegLossless(data, x, y, w, h, corner, output);
  const std::string written = std::to_string(cut.x) + " " + std::to_string(cut.y) + " " + std::to_string(cut.w) +
                              " " + std::to_string(cut.h);
  switch (cut.error) {
    case vimg::Error::None:
      // On success the rectangle written goes to stdout as one line, so a script can learn where
      // the corner moved.
      std::printf("%s\n", written.c_str());
      return 0;
    case vimg::Error::OffBlockBoundary:
      // A corner that moved shows the request was off the grid, and the message gives the corner
      // --lossless would use; an unmoved corner means the grid is off only for the stored
      // orientation.
      if (cut.x != x || cut.y != y)
        return FailWith("the corner is not on " + BlockName(cut.blockWidth, cut.blockHeight) +
                        " block boundary; use --lossless to move it to " + std::to_string(cut.x) + " " +
                        std::to_string(cut.y) + " (writing " + written + ")");
      // A turned photo's blocks start from another corner of the picture.
      return FailWith("the rectangle does not start on " + BlockName(cut.blockWidth, cut.blockHeight) +
                      " block boundary of the photo as stored (its EXIF orientation turns it); use --lossless to write " +
                      written);
    // Output-side errors name the output file; all others are reported as a failure to cut the
    // input.
    case vimg::Error::FolderMissing:
    case vimg::Error::WriteDenied:
    case vimg::Error::ReadOnlyTarget:
    case vimg::Error::FolderRefusesNewFiles:
    case vimg::Error::DiskFull:
    case vimg::Error::WriteFailed:
      return FailWith("cannot write " + output + ": " + vimg::ErrorMessage(cut.error));
    default:
      return FailWith("cannot cut " + input + " losslessly: " + vimg::ErrorMessage(cut.error));
  }
}

}  // namespace

// Arguments are matched by count first: --help and --version only as the single argument, the
// --lossless forms only with 7 arguments and --resize only with 5; anything else must be a plain
// crop of 6 arguments.
int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::printf("%s\n\n%s", kUsage, kHelp);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("vadrelle-crop %s\n", VADRELLE_VERSION);
    return 0;
  }
  if (argc == 8 && std::string_view(argv[1]) == "--lossless") return LosslessCrop(argv, vimg::LosslessCorner::MoveToBlock);
  if (argc == 8 && std::string_view(argv[1]) == "--lossless=exact") return LosslessCrop(argv, vimg::LosslessCorner::Exact);
  std::string error;
  // Resize takes WIDTH HEIGHT before INPUT OUTPUT, and both sizes are checked before the input is
  // loaded.
  if (argc == 6 && std::string_view(argv[1]) == "--resize") {
    int w = 0, h = 0;
    if (!ParseSize("WIDTH", argv[2], w, error) || !ParseSize("HEIGHT", argv[3], h, error)) return FailWith(error);
    const vimg::Image src = Load(argv[4], error);
    if (src.isNull()) return FailWith(error);
    const vimg::Image out = vimg::ResizeSmooth(src, w, h);
    // ResizeSmooth's null result is reported as out of memory.
    if (out.isNull()) return FailWith("cannot resize: " + std::string(vimg::ErrorMessage(vimg::Error::NoMemory)));
    return Save(out, argv[5]);
  }
  // A first argument starting with "--" here is an unknown option or a known one with the wrong
  // count, and it gets the usage line.
  if (argc != 7 || std::string_view(argv[1]).starts_with("--")) return FailWith(kUsage);
  int x = 0, y = 0, w = 0, h = 0;
  if (!ParseCoordinate("X", argv[2], x, error) || !ParseCoordinate("Y", argv[3], y, error) ||
      !ParseSize("WIDTH", argv[4], w, error) || !ParseSize("HEIGHT", argv[5], h, error))
    return FailWith(error);
  // A JPEG file is cut by decoding only what the rectangle needs; whatever
  // that path refuses (and every other format) takes the full load.
  std::vector<std::uint8_t> data;
  // If the read or CropJpeg fails, control falls through; Load then reads the file again and gives
  // its own error message.
  if (vimg::ReadWholeFile(argv[1], data) == vimg::Error::None) {
    const vimg::Decoded cut = vimg::CropJpeg(data, x, y, w, h);
    if (cut) return Save(cut.image, argv[6]);
  }
  const vimg::Image src = Load(argv[1], error);
  if (src.isNull()) return FailWith(error);
  const vimg::Image out = vimg::Grab(src, x, y, w, h);
  // Grab's null result is reported as out of memory.
  if (out.isNull()) {
    return FailWith("cannot cut the rectangle: " + std::string(vimg::ErrorMessage(vimg::Error::NoMemory)));
  }
  return Save(out, argv[6]);
}

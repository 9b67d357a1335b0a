// The committed asset files: made by the generator, embedded unchanged, and
// the desktop's PNG showing the same picture as the application icon.

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>

#include "assets/assets.h"
#include "tests/assets/support.h"

namespace {

namespace fs = std::filesystem;
using assets_test::Be32;
using assets_test::Bytes;
using assets_test::IconImage;
using assets_test::kAppLayout;
using assets_test::ReadFile;
using assets_test::ScratchDir;
using assets_test::ToBytes;

// The generator's output files; the PNG is compared here but is not among the embedded files
// checked below.
const char* const kGenerated[] = {"chime.wav", "help.ico", "donate.ico", "tool.ico", "vadrelle.ico",
                                  "vadrelle-256.png"};

TEST(Generator, RegeneratesTheCommittedFilesByteForByte) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Both the generator's path and the scratch directory are quoted so that paths with spaces reach
  // it as single arguments.
  const std::string command = std::string("\"") + VADRELLE_ASSETS_GEN + "\" \"" + dir.path().string() + "\"";
  // std::system returns zero only when the shell ran the generator and it exited successfully.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* name : kGenerated) {
    SCOPED_TRACE(name);
    const Bytes made = ReadFile((dir.path() / name).string());
    const Bytes committed = ReadFile(std::string(VADRELLE_ASSET_DIR) + "/" + name);
    ASSERT_FALSE(committed.empty());
    // Sizes are compared first so a length mismatch is reported on its own; the contents are then
    // compared with == so a failure does not print whole files.
    EXPECT_EQ(made.size(), committed.size());
    EXPECT_TRUE(made == committed) << "assets/" << name
                                   << " differs from the generator's output; rebuild the "
                                      "vadrelle-assets-regen target and commit the result";
  }
}

TEST(Generator, RefusesAMissingOutputArgument) {
  // Output is discarded; only a non-zero exit status matters when the output directory argument is
  // missing.
  const std::string command = std::string("\"") + VADRELLE_ASSETS_GEN + "\" >/dev/null 2>&1";
  EXPECT_NE(std::system(command.c_str()), 0);
}

TEST(Embedding, EmbeddedBytesAreTheCommittedFiles) {
  const struct {
    const char* file;
    std::span<const std::uint8_t> embedded;
  } cases[] = {
      {"chime.wav", assets::ChimeWav()}, {"help.ico", assets::HelpIcon()}, {"donate.ico", assets::DonateIcon()},
      {"tool.ico", assets::ToolIcon()},  {"vadrelle.ico", assets::AppIcon()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes committed = ReadFile(std::string(VADRELLE_ASSET_DIR) + "/" + c.file);
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(ToBytes(c.embedded) == committed);
  }
}

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  // Bitwise reflected CRC-32 as PNG uses it: start from all ones, shift out one bit at a time with
  // polynomial 0xEDB88320, and invert at the end.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// The PNG is written with stored deflate blocks only, which is enough to
// read it back here without a PNG library.
TEST(DesktopIcon, PngIsTheApplicationIconsLargeImage) {
  const Bytes png = ReadFile(std::string(VADRELLE_ASSET_DIR) + "/vadrelle-256.png");
  // Room for at least the 8-byte signature, an IHDR chunk of 12 + 13 = 25 bytes and a 12-byte IEND
  // chunk.
  ASSERT_GT(png.size(), 8u + 25 + 12);
  const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));

  Bytes zlib;
  std::size_t at = 8;
  bool sawEnd = false;
  // Each chunk is length, type, data and CRC: twelve bytes plus its data, which is how at advances
  // below.
  while (at + 12 <= png.size()) {
    const std::uint32_t length = Be32(png, at);
    ASSERT_LE(at + 12 + length, png.size());
    const std::string type(png.begin() + static_cast<long>(at + 4), png.begin() + static_cast<long>(at + 8));
    // The CRC covers the type and the data but not the length field.
    EXPECT_EQ(Crc32(&png[at + 4], length + 4), Be32(png, at + 8 + length)) << type;
    if (type == "IHDR") {
      ASSERT_EQ(length, 13u);
      EXPECT_EQ(Be32(png, at + 8), 256u);
      EXPECT_EQ(Be32(png, at + 12), 256u);
      EXPECT_EQ(png[at + 16], 8);  // bit depth
      EXPECT_EQ(png[at + 17], 6);  // RGBA
      EXPECT_EQ(png[at + 20], 0);  // not interlaced
    } else if (type == "IDAT") {
      // IDAT bodies are concatenated because one zlib stream may be split over several chunks.
      zlib.insert(zlib.end(), png.begin() + static_cast<long>(at + 8),
                  png.begin() + static_cast<long>(at + 8 + length));
    } else if (type == "IEND") {
      sawEnd = true;
    }
    at += 12 + length;
  }
  ASSERT_TRUE(sawEnd);

  Bytes raw;
  ASSERT_GE(zlib.size(), 2u);
  // Starts at 2 to skip the two-byte zlib header; the trailing Adler-32 is not checked.
  for (std::size_t p = 2; p < zlib.size();) {
    // In a stored block the header bits sit in one byte: bit 0 marks the last block, bits 1 and 2
    // give type 0, and the rest pad to a byte boundary.
    const bool final = zlib[p] & 1;
    ASSERT_EQ(zlib[p] >> 1 & 3, 0) << "stored block expected";
    ASSERT_LE(p + 5, zlib.size());
    const std::size_t n = zlib[p + 1] | zlib[p + 2] << 8;
    // LEN must be followed by NLEN, its ones' complement; LEN 1025 requires NLEN 64510.
    ASSERT_EQ(n ^ 0xFFFF, std::size_t(zlib[p + 3] | zlib[p + 4] << 8));
    ASSERT_LE(p + 5 + n, zlib.size());
    raw.insert(raw.end(), zlib.begin() + static_cast<long>(p + 5), zlib.begin() + static_cast<long>(p + 5 + n));
    p += 5 + n;
    if (final) break;
  }
  // Each of the 256 rows is one filter byte plus 256 four-byte pixels: 256 * 1025 = 262400 bytes.
  ASSERT_EQ(raw.size(), 256u * (1 + 256 * 4));

  const IconImage ico{assets::AppIcon(), kAppLayout[0]};
  for (int y = 0; y < 256; ++y) {
    // Filter 0 means the row holds raw bytes, so pixels can be compared without undoing any
    // prediction.
    ASSERT_EQ(raw[y * 1025], 0) << "filter of row " << y;
    for (int x = 0; x < 256; ++x) {
      const std::uint8_t* rgba = &raw[y * 1025 + 1 + x * 4];
      const std::uint8_t* bgra = ico.Bgra(x, y);
      // The PNG stores red, green, blue, alpha and the icon blue, green, red, alpha, so red and
      // blue swap between the two.
      ASSERT_TRUE(rgba[0] == bgra[2] && rgba[1] == bgra[1] && rgba[2] == bgra[0] && rgba[3] == bgra[3])
          << x << "," << y;
    }
  }
}

}  // namespace

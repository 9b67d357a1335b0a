// Loading by content: the decoder table, files made by an independent tool,
// reading files whole, and a table of bad files across every format that
// must all fail cleanly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::Fixture;
using testsupport::ReadFile;
using testsupport::WriteFile;

using testsupport::Px;
using testsupport::TempDir;

TEST(Decode, ToolMadeFilesMatchTheReference) {
  // The reference picture the ImageMagick fixtures were converted from.
  const testsupport::Ppm ref = testsupport::ReadPpm(Fixture("ref_5x3.ppm"));
  ASSERT_EQ(ref.width, 5);
  ASSERT_EQ(ref.height, 3);
  struct Case {
    const char* file;
    int depth, fileDepth;
    int tolerance;  // per channel
    int alpha;      // expected alpha at 32 bits
  } cases[] = {
      {"bmp_os2_24.bmp", 24, 24, 0, -1},   // OS/2 core header
      {"bmp_v3_24.bmp", 24, 24, 0, -1},    // 40-byte header
      {"bmp_rle8.bmp", 24, 8, 0, -1},      // RLE8 with a 256-colour palette
      {"bmp_v5_565.bmp", 24, 16, 9, -1},   // 124-byte header, 5-6-5 bit fields
      {"bmp_v5_argb.bmp", 32, 32, 0, 127}, // 124-byte header, alpha mask
      // ImageMagick 6 stores TGA rows in memory order and only flags the
      // origin, so these are written with a top-left origin, where the two
      // readings agree; the bottom-left case is covered byte by byte.
      {"tga_24.tga", 24, 24, 0, -1},
      {"tga_24_rle.tga", 24, 24, 0, -1},
      {"ico_32.ico", 32, 32, 0, 255},
      {"decode_5x3.png", 24, 24, 0, -1},
      {"decode_5x3.tif", 32, 24, 0, 255},
      {"decode_5x3.j2k", 24, 24, 0, -1},  // lossless code-stream
      {"decode_5x3.jpg", 24, 24, 8, -1},  // lossy: within 8 of the source
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto [img, err] = vimg::LoadFile(Fixture(c.file));
    ASSERT_FALSE(img.isNull()) << vimg::ErrorMessage(err);
    EXPECT_EQ(err, vimg::Error::None);
    ASSERT_EQ(img.width(), ref.width);
    ASSERT_EQ(img.height(), ref.height);
    EXPECT_EQ(img.depth(), c.depth);
    EXPECT_EQ(img.fileDepth(), c.fileDepth);
    for (int y = 0; y < ref.height; ++y) {
      for (int x = 0; x < ref.width; ++x) {
        const std::uint8_t* rgb = ref.rgb.data() + 3 * (y * ref.width + x);
        const Px want{rgb[2], rgb[1], rgb[0], c.depth == 32 ? c.alpha : 255};
        EXPECT_PRED3(testsupport::NearlyEqual, testsupport::PixelAt(img, x, y), want, c.tolerance)
            << "at (" << x << ", " << y << ")";
      }
    }
  }
}

TEST(Decode, RecognisedByContentNotByName) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path misnamed = dir.path() / "picture.jpg";
  fs::copy_file(Fixture("decode_5x3.png"), misnamed);
  const fs::path noExtension = dir.path() / "targa";
  fs::copy_file(Fixture("tga_24.tga"), noExtension);
  for (const fs::path& p : {misnamed, noExtension}) {
    const vimg::Image img = vimg::LoadFile(p.string()).image;
    ASSERT_FALSE(img.isNull()) << p;
    EXPECT_EQ(img.width(), 5);
    EXPECT_EQ(img.depth(), 24);
  }
}

TEST(Decode, FileReading) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path empty = dir.path() / "empty.bmp";
  WriteFile(empty, {});
  // Two dropped files arrive as one string with a line feed between them.
  const std::string twoPaths = Fixture("bmp_v3_24.bmp") + "\n" + Fixture("tga_24.tga");
  // A sparse file one byte over the limit: refused before anything is read.
  const fs::path huge = dir.path() / "huge.bmp";
  WriteFile(huge, {'B', 'M'});
  ASSERT_EQ(truncate(huge.c_str(), (off_t{2} << 30) + 1), 0);

  struct Case {
    std::string name, path;
    vimg::Error want;
  } cases[] = {
      {"missing file", (dir.path() / "missing.bmp").string(), vimg::Error::NotFound},
      {"a file taken for a folder", (empty / "photo.bmp").string(), vimg::Error::NotFound},
      {"a folder", dir.path().string(), vimg::Error::IsFolder},
      {"two paths joined by a line feed", twoPaths, vimg::Error::NotFound},
      {"empty path", "", vimg::Error::NotFound},
      {"a device", "/dev/zero", vimg::Error::Io},
      {"empty file", empty.string(), vimg::Error::UnknownFormat},
      {"file over 2 GiB", huge.string(), vimg::Error::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ExpectRefused(vimg::LoadFile(c.path), c.want);
  }
}

// --- Bad files ----------------------------------------------------------

Bytes Patched(Bytes b, std::size_t offset, std::vector<std::uint8_t> bytes) {
  if (b.size() < offset + bytes.size()) return {};
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
  return b;
}
Bytes Cut(Bytes b, std::size_t n) {
  b.resize(std::min(n, b.size()));
  return b;
}
Bytes Be16(unsigned v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// PNG: a new size in IHDR, with its CRC made right so that only the size is wrong.
Bytes PngSized(std::uint32_t w, std::uint32_t h) {
  Bytes b = ReadFile(Fixture("decode_5x3.png"));
  b = Patched(b, 16, Be32(w));
  b = Patched(b, 20, Be32(h));
  if (b.empty()) return b;
  const auto crc = static_cast<std::uint32_t>(crc32(0, b.data() + 12, 17));
  return Patched(b, 29, Be32(crc));
}

// JPEG: the frame header's height and width.
Bytes JpegSized(unsigned w, unsigned h) {
  Bytes b = ReadFile(Fixture("decode_5x3.jpg"));
  for (std::size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      b = Patched(b, i + 5, Be16(h));
      return Patched(b, i + 7, Be16(w));
    }
  }
  return {};
}

// J2K: the image and tile sizes of the SIZ segment.
Bytes J2kSized(std::uint32_t w, std::uint32_t h) {
  Bytes b = ReadFile(Fixture("decode_5x3.j2k"));
  b = Patched(b, 8, Be32(w));
  b = Patched(b, 12, Be32(h));
  b = Patched(b, 24, Be32(w));
  return Patched(b, 28, Be32(h));
}

// TIFF (little-endian, as ImageMagick writes it): the width tag's value.
Bytes TiffWidth(std::uint32_t w) {
  Bytes b = ReadFile(Fixture("decode_5x3.tif"));
  if (b.size() < 8) return {};
  const std::size_t ifd = b[4] | (b[5] << 8) | (b[6] << 16) | (std::size_t{b[7]} << 24);
  if (ifd + 2 > b.size()) return {};
  const std::size_t n = b[ifd] | (b[ifd + 1] << 8);
  for (std::size_t i = 0; i < n && ifd + 14 + 12 * i <= b.size(); ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    if ((b[e] | (b[e + 1] << 8)) == 256) {
      b = Patched(b, e + 2, {4, 0, 1, 0, 0, 0});  // LONG, count 1
      return Patched(b, e + 8, Le32(w));
    }
  }
  return {};
}

TEST(Decode, BadFilesFailCleanly) {
  const Bytes bmp = ReadFile(Fixture("bmp_v3_24.bmp"));
  const Bytes rle = ReadFile(Fixture("bmp_rle8.bmp"));
  const Bytes ico = ReadFile(Fixture("ico_32.ico"));
  const Bytes tga = ReadFile(Fixture("tga_24.tga"));
  const Bytes png = ReadFile(Fixture("decode_5x3.png"));
  const Bytes jpg = ReadFile(Fixture("decode_5x3.jpg"));
  const Bytes tif = ReadFile(Fixture("decode_5x3.tif"));
  const Bytes j2k = ReadFile(Fixture("decode_5x3.j2k"));
  const Bytes jp2Box = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0, 0, 0x14, 'f', 't', 'y', 'p'};
  // A broken BMP whose size field looks like a TGA image type: still a BMP failure.
  Bytes bmpLikeTga = Patched(Cut(bmp, 20), 2, {2, 0, 0, 0});
  bmpLikeTga = Patched(bmpLikeTga, 14, {99, 0, 0, 0});
  bmpLikeTga.resize(40, 0);

  constexpr auto any = vimg::Error::None;  // another engineer's decoder: its reason is its own
  struct Bad {
    std::string name;
    Bytes file;
    vimg::Error want;
  } cases[] = {
      {"empty", {}, vimg::Error::UnknownFormat},
      {"one byte", {'B'}, vimg::Error::UnknownFormat},
      {"random bytes", {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       vimg::Error::UnknownFormat},
      {"BMP signature only", {'B', 'M'}, vimg::Error::Malformed},
      {"BMP header cut at 20 bytes", Cut(bmp, 20), vimg::Error::Malformed},
      {"BMP width 32768", Patched(bmp, 18, Le32(32768)), vimg::Error::TooLarge},
      {"BMP 0x7FFFFFFF x 0x7FFFFFFF", Patched(Patched(bmp, 18, Le32(0x7FFFFFFF)), 22, Le32(0x7FFFFFFF)),
       vimg::Error::TooLarge},
      {"BMP RLE8 header with 0 bits per pixel", Patched(rle, 28, {0, 0}), vimg::Error::Malformed},
      {"BMP failure is not retried as TGA", bmpLikeTga, vimg::Error::Unsupported},
      {"icon header only", {0, 0, 1, 0}, vimg::Error::Malformed},
      {"icon directory cut", Cut(ico, 12), vimg::Error::Malformed},
      {"icon image cut", Cut(ico, 60), vimg::Error::Malformed},
      {"icon image 32768 wide", Patched(ico, 22 + 4, Le32(32768)), vimg::Error::TooLarge},
      {"TGA header cut at 17 bytes", Cut(tga, 17), vimg::Error::UnknownFormat},
      {"TGA 65535 x 65535", Patched(tga, 12, {0xFF, 0xFF, 0xFF, 0xFF}), vimg::Error::TooLarge},
      {"TGA width 0", Patched(tga, 12, {0, 0}), vimg::Error::Malformed},
      {"JPEG start marker only", {0xFF, 0xD8}, any},
      {"JPEG header cut", Cut(jpg, 40), any},
      {"JPEG 0 x 0", JpegSized(0, 0), any},
      {"JPEG 40000 x 40000", JpegSized(40000, 40000), any},
      {"JPEG 2000 magic only", {0xFF, 0x4F, 0xFF, 0x51}, vimg::Error::UnknownFormat},
      {"JPEG 2000 header cut", Cut(j2k, 30), any},
      {"JPEG 2000 40000 x 40000", J2kSized(40000, 40000), any},
      {"JP2 signature and file type only", jp2Box, vimg::Error::Malformed},
      {"PNG signature only", Cut(png, 8), any},
      {"PNG header cut", Cut(png, 20), any},
      {"PNG 0 x 0", PngSized(0, 0), any},
      {"PNG 32768 x 1", PngSized(32768, 1), any},
      {"PNG 0x7FFFFFFF x 0x7FFFFFFF", PngSized(0x7FFFFFFF, 0x7FFFFFFF), any},
      {"TIFF header only", Cut(tif, 8), any},
      {"TIFF width 32768", TiffWidth(32768), any},
      {"TIFF width 0xFFFFFFFF", TiffWidth(0xFFFFFFFF), any},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name != "empty") ASSERT_FALSE(c.file.empty()) << "fixture missing or too short";
    const auto [picture, err] = vimg::Decode(c.file);
    EXPECT_TRUE(picture.isNull());
    if (c.want == any) {
      EXPECT_NE(err, vimg::Error::None);
    } else {
      EXPECT_EQ(err, c.want);
    }
  }
}

}  // namespace

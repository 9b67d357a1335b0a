#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/image/decoders.h"
#include "platform/image/picture/image.h"
#include "test_support.h"

using vimg::Error;
using vimg::Image;
using vimg::detail::DecodeTiff;
using vimg::detail::SniffTiff;

namespace {

using testsupport::Bytes;
using testsupport::kQuadrants;
using testsupport::Put16;
using testsupport::Put32;
using testsupport::Rgb;
using testsupport::Spot;
using testsupport::ReadFixture;

// --- A tiny little-endian greyscale TIFF writer ----------------------------
//
// Layout: header, one IFD of nine entries, the strip offset and byte count
// arrays, then the strips. The directory comes first so that cutting the
// file short removes pixel data, not the header.

struct Tiff {
  std::uint32_t width = 4, height = 6, rowsPerStrip = 1;
  std::uint16_t compression = 1;
  Bytes pixels;  // raw strip data, one byte a pixel
};

void Entry(Bytes& b, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
  Put16(b, tag);
  Put16(b, type);
  Put32(b, count);
  if (type == 3 && count == 1) {
    Put16(b, value);
    Put16(b, 0);
  } else {
    Put32(b, value);
  }
}

Bytes Encode(const Tiff& t) {
  constexpr std::uint16_t kShort = 3, kLong = 4;
  const std::uint32_t strips = (t.height + t.rowsPerStrip - 1) / t.rowsPerStrip;
  const std::uint32_t stripBytes = t.width * t.rowsPerStrip;
  const std::uint32_t ifd = 8, entries = 9;
  const std::uint32_t offsetsAt = ifd + 2 + entries * 12 + 4;
  const std::uint32_t countsAt = offsetsAt + 4 * strips;
  const std::uint32_t dataAt = countsAt + 4 * strips;
  Bytes b = {'I', 'I', 42, 0};
  Put32(b, ifd);
  Put16(b, entries);
  Entry(b, 256, kLong, 1, t.width);
  Entry(b, 257, kLong, 1, t.height);
  Entry(b, 258, kShort, 1, 8);
  Entry(b, 259, kShort, 1, t.compression);
  Entry(b, 262, kShort, 1, 1);  // black is zero
  Entry(b, 273, kLong, strips, strips == 1 ? dataAt : offsetsAt);
  Entry(b, 277, kShort, 1, 1);
  Entry(b, 278, kLong, 1, t.rowsPerStrip);
  Entry(b, 279, kLong, strips, strips == 1 ? stripBytes : countsAt);
  Put32(b, 0);  // no next directory
  if (strips > 1) {
    for (std::uint32_t i = 0; i < strips; ++i) Put32(b, dataAt + i * stripBytes);
    for (std::uint32_t i = 0; i < strips; ++i) Put32(b, stripBytes);
  }
  b.insert(b.end(), t.pixels.begin(), t.pixels.end());
  return b;
}

// 4 x 6, one row a strip, every pixel different.
Tiff GreyPicture() {
  Tiff t;
  for (std::uint32_t y = 0; y < t.height; ++y)
    for (std::uint32_t x = 0; x < t.width; ++x) t.pixels.push_back(static_cast<std::uint8_t>(40 * y + x + 1));
  return t;
}

}  // namespace

TEST(TiffDecode, Sniff) {
  struct Case { Bytes bytes; bool want; } cases[] = {
      {{'I', 'I', 42, 0, 8, 0, 0, 0}, true},
      {{'M', 'M', 0, 42, 0, 0, 0, 8}, true},
      {{'I', 'I', 43, 0, 8, 0, 0, 0}, true},  // BigTIFF
      {{'M', 'M', 0, 43, 0, 8, 0, 0}, true},
      {{'I', 'I', 42, 0}, false},
      {{'I', 'M', 42, 0, 8, 0, 0, 0}, false},
      {{'M', 'M', 42, 0, 0, 0, 0, 8}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffTiff(c.bytes), c.want);
}

TEST(TiffDecode, Fixtures) {
  struct Case {
    const char* file;
    int fileDepth;
    std::vector<Spot> pixels;
    int tolerance;
  } cases[] = {
      {"tiff_rgb.tif", 24, kQuadrants, 0},
      {"tiff_rgb16.tif", 48, kQuadrants, 0},
      // LZW, 16 x 16 tiles, big-endian.
      {"tiff_rgb_lzw_tiled_be.tif", 24, kQuadrants, 0},
      // Unassociated alpha: colours come back straight, not premultiplied.
      {"tiff_rgba.tif", 32,
       {{4, 4, Rgb(0xDC281E)}, {12, 4, Rgb(0x1EC83C)}, {4, 12, Rgb(0x2832D2, 100)}, {12, 12, Rgb(0xF0F0F0, 100)}}, 2},
      {"tiff_grey.tif", 8,
       {{4, 4, Rgb(0x4D4D4D)}, {12, 4, Rgb(0x999999)}, {4, 12, Rgb(0x3B3B3B)}, {12, 12, Rgb(0xF0F0F0)}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto [img, err] = DecodeTiff(ReadFixture(c.file));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(err, Error::None);
    EXPECT_EQ(img.width(), 16);
    EXPECT_EQ(img.height(), 16);
    EXPECT_EQ(img.depth(), 32);
    EXPECT_EQ(img.fileDepth(), c.fileDepth);
    testsupport::ExpectSpots(img, c.pixels, c.tolerance);
  }
}

TEST(TiffDecode, GeneratedGreyIsExactAndTopDown) {
  const Tiff t = GreyPicture();
  const auto [img, err] = DecodeTiff(Encode(t));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(err, Error::None);
  ASSERT_EQ(img.width(), 4);
  ASSERT_EQ(img.height(), 6);
  EXPECT_EQ(img.fileDepth(), 8);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t* q = img.row(y) + 4 * x;
      const int v = 40 * y + x + 1;
      EXPECT_TRUE(q[0] == v && q[1] == v && q[2] == v && q[3] == 255) << x << "," << y;
    }
}

TEST(TiffDecode, Refusals) {
  Tiff oldJpeg = GreyPicture(), oldDeflate = GreyPicture(), wide = GreyPicture();
  oldJpeg.compression = 6;
  oldDeflate.compression = 32946;
  wide.width = 40000;
  // A Deflate strip claiming 32767 x 32767 bytes in a file of a few
  // hundred: libtiff would allocate the whole strip before reading it.
  Tiff hostile;
  hostile.width = hostile.height = hostile.rowsPerStrip = 32767;
  hostile.compression = 8;
  hostile.pixels = Bytes(64, 0x78);
  const Bytes good = Encode(GreyPicture());
  struct Case {
    const char* name;
    Bytes bytes;
    Error want;
  } cases[] = {
      {"compression 6 (old JPEG)", Encode(oldJpeg), Error::Unsupported},
      {"compression 32946 (old Deflate)", Encode(oldDeflate), Error::Unsupported},
      {"40000 pixels wide", Encode(wide), Error::TooLarge},
      {"strip far larger than the file", Encode(hostile), Error::Malformed},
      {"header only", Bytes(good.begin(), good.begin() + 8), Error::Malformed},
      {"cut inside the directory", Bytes(good.begin(), good.begin() + 40), Error::Malformed},
      {"empty", {}, Error::UnknownFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ExpectRefused(DecodeTiff(c.bytes), c.want);
  }
}

// Strip data cut short: the load succeeds, the strips read are exact and
// the rows after the damage are zero, alpha included.
TEST(TiffDecode, TruncatedDataLeavesZeroRows) {
  const Bytes whole = Encode(GreyPicture());
  const Bytes cut(whole.begin(), whole.end() - 4 * 3 - 2);  // rows 3 to 5 lost, row 2 partly
  const auto [img, err] = DecodeTiff(cut);
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(err, Error::None);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(img.row(y)[4 * x], 40 * y + x + 1) << x << "," << y;
  for (int y = 3; y < 6; ++y)
    EXPECT_TRUE(std::all_of(img.row(y), img.row(y) + 16, [](std::uint8_t v) { return v == 0; })) << "row " << y;
}

// Fixtures cut anywhere fail cleanly or load; none may crash or report a
// failure as success with the wrong size.
TEST(TiffDecode, EveryPrefixOfAFixtureIsHandled) {
  const Bytes whole = ReadFixture("tiff_rgb_lzw_tiled_be.tif");
  testsupport::ForEachPrefix(whole, [](const Bytes& cut, const testsupport::Damage& damage) {
    testsupport::ExpectHandled(DecodeTiff(cut), damage,
                               [](const Image& img) { return img.width() == 16 && img.height() == 16; });
  });
}

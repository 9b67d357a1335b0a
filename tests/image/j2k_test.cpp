#include <gtest/gtest.h>

#include <vector>

#include "platform/image/decoders.h"
#include "platform/image/picture/image.h"
#include "test_support.h"

using vimg::Error;
using vimg::Image;
using vimg::detail::DecodeJ2k;
using vimg::detail::SniffJ2k;

namespace {

using testsupport::Bytes;
using testsupport::kQuadrants;
using testsupport::Rgb;
using testsupport::Spot;
using testsupport::ReadFixture;

}  // namespace

TEST(J2kDecode, Sniff) {
  struct Case { const char* name; Bytes bytes; bool want; } cases[] = {
      {"SOC then SIZ", {0xFF, 0x4F, 0xFF, 0x51, 0x00}, true},
      {"SOC then SIZ, four bytes only", {0xFF, 0x4F, 0xFF, 0x51}, false},  // five bytes at least
      {"SOC then COD instead of SIZ", {0xFF, 0x4F, 0xFF, 0x52, 0x00}, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffJ2k(c.bytes), c.want) << c.name;
  // The JP2 container starts with a signature box, not the code-stream.
  EXPECT_FALSE(SniffJ2k(ReadFixture("j2k_rgb.jp2")));
}

TEST(J2kDecode, Fixtures) {
  struct Case {
    const char* file;
    int width, height, depth, fileDepth;
    std::vector<Spot> pixels;
  } cases[] = {
      // Compressed losslessly by opj_compress, so every value is exact.
      {"j2k_rgb.j2k", 16, 16, 24, 24, kQuadrants},
      {"j2k_rgba.j2k", 16, 16, 32, 32,
       {{4, 4, Rgb(0xDC281E)}, {12, 4, Rgb(0x1EC83C)}, {4, 12, Rgb(0x2832D2, 100)}, {12, 12, Rgb(0xF0F0F0, 100)}}},
      // 16-bit samples (v * 257) scaled back to 8 bits.
      {"j2k_rgb16.j2k", 16, 16, 24, 24, kQuadrants},
      // Signed 8-bit components: -100, 0, 100 on top, -128, 0, 127 below.
      {"j2k_signed.j2k", 8, 8, 24, 24, {{0, 0, Rgb(0x1C80E4)}, {7, 3, Rgb(0x1C80E4)}, {3, 7, Rgb(0x0080FF)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto [img, err] = DecodeJ2k(ReadFixture(c.file));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(err, Error::None);
    EXPECT_EQ(img.width(), c.width);
    EXPECT_EQ(img.height(), c.height);
    EXPECT_EQ(img.depth(), c.depth);
    EXPECT_EQ(img.fileDepth(), c.fileDepth);
    testsupport::ExpectSpots(img, c.pixels);
  }
}

// Green and blue at half resolution in both directions: each of their
// samples covers a 2 x 2 block of the picture.
TEST(J2kDecode, SubsampledComponentsAreUpsampled) {
  const Image img = DecodeJ2k(ReadFixture("j2k_subsampled.j2k")).image;
  ASSERT_FALSE(img.isNull());
  ASSERT_EQ(img.width(), 8);
  ASSERT_EQ(img.height(), 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const std::uint8_t* q = img.row(y) + 3 * x;
      const int s = 10 * (x / 2 + 4 * (y / 2));
      EXPECT_EQ(q[2], 200) << x << "," << y;
      EXPECT_EQ(q[1], s) << x << "," << y;
      EXPECT_EQ(q[0], 250 - s) << x << "," << y;
    }
}

TEST(J2kDecode, Refusals) {
  const Bytes rgb = ReadFixture("j2k_rgb.j2k");
  Bytes wide = rgb;  // SIZ: Xsiz is the 32-bit field at offset 8
  wide[8] = 0;
  wide[9] = 0;
  wide[10] = 40000 >> 8;
  wide[11] = 40000 & 0xFF;
  struct Case {
    const char* name;
    Bytes bytes;
    Error want;
  } cases[] = {
      {"five components", ReadFixture("j2k_five.j2k"), Error::Unsupported},
      {"JP2 container", ReadFixture("j2k_rgb.jp2"), Error::UnknownFormat},
      {"empty", {}, Error::UnknownFormat},
      {"cut inside the main header", Bytes(rgb.begin(), rgb.begin() + 20), Error::Malformed},
      {"40000 pixels wide", wide, Error::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ExpectRefused(DecodeJ2k(c.bytes), c.want);
  }
}

bool AllZeroPixels(const Image& img) {
  for (int y = 0; y < img.height(); ++y) {
    const std::uint8_t* r = img.row(y);
    for (int x = 0; x < img.width() * img.bytesPerPixel(); ++x)
      if (r[x] != 0) return false;
  }
  return true;
}

// A code-stream that does not decode whole is refused: OpenJPEG decodes
// nothing of a cut tile, so loading it would show a black picture.
TEST(J2kDecode, TruncatedDataIsRefused) {
  const Bytes rgb = ReadFixture("j2k_rgb.j2k");
  const Image full = DecodeJ2k(rgb).image;
  ASSERT_FALSE(full.isNull());
  ASSERT_FALSE(AllZeroPixels(full)) << "the fixture itself must not be black";
  for (std::size_t keep : {rgb.size() / 2, rgb.size() - 2}) {
    SCOPED_TRACE(keep);
    const auto [img, err] = DecodeJ2k(Bytes(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(keep)));
    EXPECT_TRUE(img.isNull());
    EXPECT_EQ(err, Error::Malformed);
  }
}

// Every prefix and every single-byte corruption of the fixtures either fails
// with a reason or gives a picture of a valid size; none may crash.
TEST(J2kDecode, DamagedCopiesOfFixturesAreHandled) {
  for (const char* file : {"j2k_rgba.j2k", "j2k_subsampled.j2k"}) {
    SCOPED_TRACE(file);
    const Bytes whole = ReadFixture(file);
    testsupport::ForEachDamagedCopy(whole, [](const Bytes& copy, const testsupport::Damage& damage) {
      testsupport::ExpectHandled(DecodeJ2k(copy), damage);
    });
  }
}

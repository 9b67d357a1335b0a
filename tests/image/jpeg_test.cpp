#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/image/decoders.h"
#include "platform/image/picture/image.h"
#include "test_support.h"

using vimg::Error;
using vimg::Image;
using vimg::detail::DecodeJpeg;
using vimg::detail::SniffJpeg;

namespace {

using testsupport::ReadFixture;

using testsupport::FirstDifference;
using testsupport::ParsePpm;
using testsupport::Ppm;
using testsupport::Rgb;
using testsupport::Spot;

std::size_t FindMarker(const std::vector<std::uint8_t>& b, std::uint8_t marker) {
  for (std::size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == marker) return i;
  return b.size();
}

bool RowIsZero(const Image& img, int y) {
  const std::uint8_t* r = img.row(y);
  for (int i = 0; i < img.width() * 3; ++i)
    if (r[i] != 0) return false;
  return true;
}

// The four 16 x 16 quadrants the colour fixtures are made of.
const std::vector<Spot> kQuadrants = {
    {8, 8, Rgb(0xDC281E)}, {24, 8, Rgb(0x1EC83C)}, {8, 24, Rgb(0x2832D2)}, {24, 24, Rgb(0xF0F0F0)}};

}  // namespace

TEST(JpegDecode, Sniff) {
  struct Case { const char* name; std::vector<std::uint8_t> bytes; bool want; } cases[] = {
      {"empty", {}, false},
      {"one byte of the start marker", {0xFF}, false},
      {"start marker alone", {0xFF, 0xD8}, true},
      {"start marker and APP0", {0xFF, 0xD8, 0xFF, 0xE0}, true},
      {"start marker bytes swapped", {0xD8, 0xFF}, false},
      {"BMP signature", {'B', 'M', 0, 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffJpeg(c.bytes), c.want) << c.name;
}

TEST(JpegDecode, FixturesDecodeToRgb) {
  struct Case {
    const char* file;
    std::vector<Spot> pixels;
    int tolerance;
  } cases[] = {
      {"jpeg_rgb.jpg", kQuadrants, 4},
      {"jpeg_progressive.jpg", kQuadrants, 4},
      // Greyscale becomes equal R, G and B (BT.601 luma of the quadrants).
      {"jpeg_grey.jpg", {{8, 8, Rgb(0x5D5D5D)}, {24, 8, Rgb(0x858585)}, {8, 24, Rgb(0x414141)}, {24, 24, Rgb(0xF0F0F0)}}, 3},
      // Adobe CMYK (stored inverted), made from the same quadrants.
      {"jpeg_cmyk.jpg", kQuadrants, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto [img, err] = DecodeJpeg(ReadFixture(c.file));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(err, Error::None);
    EXPECT_EQ(img.width(), 32);
    EXPECT_EQ(img.height(), 32);
    EXPECT_EQ(img.depth(), 24);
    EXPECT_EQ(img.fileDepth(), 24);
    testsupport::ExpectSpots(img, c.pixels, c.tolerance);
  }
}

// 37 x 23 with 2x2 chroma subsampling: odd edges, padded rows and fancy
// upsampling all take part. The expected file is djpeg -dct int -ppm output.
TEST(JpegDecode, MatchesDjpegExactly) {
  const auto [img, err] = DecodeJpeg(ReadFixture("jpeg_photo.jpg"));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.stride(), Image::strideFor(37, 24));
  const Ppm want = ParsePpm(ReadFixture("jpeg_photo_djpeg.ppm"));
  ASSERT_EQ(want.width, 37);
  EXPECT_EQ(FirstDifference(img, want), "");
}

// The same comparison against the installed djpeg, over the colour fixtures
// including the progressive and CMYK-free ones.
TEST(JpegDecode, MatchesInstalledDjpeg) {
  if (std::system("command -v djpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "djpeg not installed";
  const testsupport::TempDir tmp("vadrelle-djpeg");
  ASSERT_FALSE(tmp.path().empty());
  for (const char* file : {"jpeg_rgb.jpg", "jpeg_progressive.jpg", "jpeg_photo.jpg", "jpeg_tall.jpg"}) {
    SCOPED_TRACE(file);
    const std::string out = tmp.file(std::string(file) + ".ppm");
    const std::string cmd =
        "djpeg -dct int -ppm -outfile '" + out + "' '" + testsupport::Fixture(file) + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const Image img = DecodeJpeg(ReadFixture(file)).image;
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(FirstDifference(img, testsupport::ReadPpm(out)), "");
  }
}

TEST(JpegDecode, BadHeadersFail) {
  const std::vector<std::uint8_t> whole = ReadFixture("jpeg_rgb.jpg");
  const std::size_t sos = FindMarker(whole, 0xDA);
  ASSERT_LT(sos, whole.size());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    Error want;
  } cases[] = {
      {"empty", {}, Error::UnknownFormat},
      {"signature only", {0xFF, 0xD8}, Error::Malformed},
      {"signature then garbage", {0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78, 0x9A}, Error::Malformed},
      {"cut before the scan header", std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(sos)), Error::Malformed},
      {"cut after 20 bytes", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 20), Error::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ExpectRefused(DecodeJpeg(c.bytes), c.want);
  }
}

TEST(JpegDecode, HeaderBeyondSizeLimitRefused) {
  // Patch the frame header of a valid file to 40000 x 16.
  std::vector<std::uint8_t> b = ReadFixture("jpeg_rgb.jpg");
  const std::size_t sof = FindMarker(b, 0xC0);
  ASSERT_LT(sof + 9, b.size());
  b[sof + 5] = 40000 >> 8;  // height
  b[sof + 6] = 40000 & 0xFF;
  testsupport::ExpectRefused(DecodeJpeg(b), Error::TooLarge);
}

// Data cut halfway through the scan: the load still succeeds, the top rows
// are what the whole file gives and the rows never reached stay zero.
TEST(JpegDecode, TruncatedScanKeepsDecodedRowsAndZeroesTheRest) {
  const std::vector<std::uint8_t> whole = ReadFixture("jpeg_tall.jpg");
  const Image full = DecodeJpeg(whole).image;
  ASSERT_FALSE(full.isNull());
  ASSERT_EQ(full.height(), 256);
  const std::size_t sos = FindMarker(whole, 0xDA);
  const std::size_t cut = sos + (whole.size() - sos) / 2;
  const auto [part, err] = DecodeJpeg(std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
  ASSERT_FALSE(part.isNull());
  EXPECT_EQ(err, Error::None);
  EXPECT_EQ(part.width(), 16);
  EXPECT_EQ(part.height(), 256);
  for (int y : {0, 1, 15, 40}) EXPECT_EQ(std::memcmp(part.row(y), full.row(y), 16 * 3), 0) << "row " << y;
  EXPECT_FALSE(RowIsZero(full, 255));
  EXPECT_TRUE(RowIsZero(part, 255));
  EXPECT_TRUE(RowIsZero(part, 200));
}

// A progressive file is consumed whole before any row comes out; cut short,
// it still gives a complete, coarser picture rather than a failure.
TEST(JpegDecode, TruncatedProgressiveStillLoads) {
  const std::vector<std::uint8_t> whole = ReadFixture("jpeg_progressive.jpg");
  const std::size_t sos = FindMarker(whole, 0xDA);
  const std::size_t cut = sos + (whole.size() - sos) / 2;
  const auto [img, err] = DecodeJpeg(std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(err, Error::None);
  EXPECT_EQ(img.width(), 32);
  EXPECT_EQ(img.height(), 32);
}

namespace {

// A progressive file with a copy of its last scan repeated until it holds
// `scans` scans in all.
std::vector<std::uint8_t> WithScans(const std::vector<std::uint8_t>& file, int scans) {
  std::vector<std::size_t> sos;
  for (std::size_t i = 0; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) sos.push_back(i);
  const std::size_t eoi = file.size() - 2;
  EXPECT_TRUE(file[eoi] == 0xFF && file[eoi + 1] == 0xD9);
  std::vector<std::uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(eoi));
  for (int n = static_cast<int>(sos.size()); n < scans; ++n)
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(sos.back()), file.begin() + static_cast<std::ptrdiff_t>(eoi));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

bool AllZero(const Image& img) {
  for (int y = 0; y < img.height(); ++y)
    if (!RowIsZero(img, y)) return false;
  return true;
}

}  // namespace

// Each scan costs a pass over the whole picture, so a small file declaring a
// huge picture and many scans could keep the decoder busy for minutes. The
// encoders' own limit, 100 scans, is accepted; beyond it the file is refused
// rather than shown half-refined.
TEST(JpegDecode, ProgressiveScansAreBounded) {
  const std::vector<std::uint8_t> file = ReadFixture("jpeg_progressive.jpg");
  const Image at = DecodeJpeg(WithScans(file, 100)).image;
  ASSERT_FALSE(at.isNull());
  EXPECT_FALSE(AllZero(at));
  const auto [over, err] = DecodeJpeg(WithScans(file, 101));
  EXPECT_TRUE(over.isNull());
  EXPECT_EQ(err, Error::TooLarge);
}

// Every prefix and every single-byte corruption of the fixtures either fails
// with a reason or gives a picture of a valid size; none may crash.
TEST(JpegDecode, DamagedCopiesOfFixturesAreHandled) {
  for (const char* file : {"jpeg_rgb.jpg", "jpeg_progressive.jpg", "jpeg_grey.jpg", "jpeg_cmyk.jpg"}) {
    SCOPED_TRACE(file);
    const std::vector<std::uint8_t> whole = ReadFixture(file);
    testsupport::ForEachDamagedCopy(whole, [](const testsupport::Bytes& copy, const testsupport::Damage& damage) {
      // A cut file that still decodes keeps its size; any damaged one stays 24-bit.
      testsupport::ExpectHandled(DecodeJpeg(copy), damage, [&](const Image& img) {
        return img.depth() == 24 && (!damage.isPrefix() || (img.width() == 32 && img.height() == 32));
      });
    });
  }
}

// Many files in the wild lack the closing EOI marker; with all scan data
// present they must decode exactly as if it were there.
TEST(JpegDecode, MissingEndMarkerLosesNothing) {
  const std::vector<std::uint8_t> whole = ReadFixture("jpeg_tall.jpg");
  ASSERT_EQ(whole[whole.size() - 2], 0xFF);
  ASSERT_EQ(whole[whole.size() - 1], 0xD9);
  const Image full = DecodeJpeg(whole).image;
  const Image noEoi = DecodeJpeg(std::vector<std::uint8_t>(whole.begin(), whole.end() - 2)).image;
  ASSERT_FALSE(full.isNull());
  ASSERT_FALSE(noEoi.isNull());
  EXPECT_EQ(std::memcmp(full.bits(), noEoi.bits(), full.byteSize()), 0);
}

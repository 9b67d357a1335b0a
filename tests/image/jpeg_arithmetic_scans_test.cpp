// Arithmetic-coded multi-scan JPEG files: real ones, whose scans may end
// their data early on purpose, decode as djpeg does; scans with no data go
// no further past their end than a single scan may.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jpeg_fixture.h"
#include "platform/image/decoders.h"
#include "platform/image/limits.h"
#include "platform/image/picture/image.h"
#include "test_support.h"

using vimg::Error;
using vimg::Image;
using vimg::detail::DecodeJpeg;

namespace {

using testsupport::Bytes;

void Segment(Bytes& b, std::uint8_t marker, const Bytes& payload) {
  b.insert(b.end(), {0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
                     static_cast<std::uint8_t>(payload.size() + 2)});
  b.insert(b.end(), payload.begin(), payload.end());
}

// Arithmetic-coded progressive grey JPEG of `scans` scans holding no data:
// DC first and its refinement, then each AC coefficient alone.
Bytes EmptyArithmeticProgressive(int width, int height, int scans) {
  Bytes b = {0xFF, 0xD8};
  Bytes dqt(65, 1);
  dqt[0] = 0;
  Segment(b, 0xDB, dqt);
  Segment(b, 0xCA, {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                    static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 1, 1, 0x11, 0});
  for (int i = 0; i < scans; ++i) {
    const int k = i < 2 ? 0 : i - 1;
    const std::uint8_t ahal = i == 1 ? 0x10 : 0x01;
    Segment(b, 0xDA, {1, 1, 0, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k), ahal});
  }
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

}  // namespace

// Colour and grey from cjpeg -arithmetic -progressive, the lower half of the
// picture one flat colour, so that every scan's data ends well before its
// last block; and a flat picture made the same way, whose scans hold almost
// nothing. The references are djpeg -dct int output.
TEST(JpegArithmeticScans, RealFilesMatchDjpeg) {
  for (const char* name : {"jpeg_arith_progressive", "jpeg_arith_progressive_grey"}) {
    SCOPED_TRACE(name);
    const auto [img, err] = DecodeJpeg(testsupport::ReadFixture(std::string(name) + ".jpg"));
    ASSERT_EQ(err, Error::None);
    const testsupport::Ppm want = testsupport::ReadPpm(testsupport::Fixture(std::string(name) + "_djpeg.ppm"));
    ASSERT_GT(want.width, 0);
    EXPECT_EQ(testsupport::FirstDifference(img, want), "");
  }
  jpegfixture::Spec flat;
  flat.width = 1500;
  flat.height = 1000;
  flat.kind = jpegfixture::Kind::Progressive;
  flat.arithmetic = true;
  flat.flat = true;
  const auto [img, err] = DecodeJpeg(jpegfixture::Encode(flat));
  ASSERT_EQ(err, Error::None);
  EXPECT_EQ(img.zeroRowsBegin(), img.zeroRowsEnd());
  const testsupport::Px corner = testsupport::PixelAt(img, 0, 0);
  EXPECT_NE(corner.r + corner.g + corner.b, 0);
  for (int y : {0, 499, 999})
    for (int x : {0, 750, 1499}) EXPECT_EQ(testsupport::PixelAt(img, x, y), corner) << x << "," << y;
}

// Scans with no data stop once they have gone as far past their end as a
// single scan may; the rows below are never produced, and are marked so.
TEST(JpegArithmeticScans, EmptyScansStopPastTheirEnd) {
  constexpr int kWidth = 8000, kHeight = 4000;
  const int allowed = static_cast<int>(vimg::detail::kMaxJpegPixelsPastArithmeticEnd / kWidth);
  for (int scans : {1, 2, 32}) {
    SCOPED_TRACE(scans);
    const auto [img, err] = DecodeJpeg(EmptyArithmeticProgressive(kWidth, kHeight, scans));
    ASSERT_EQ(err, Error::None);
    EXPECT_EQ(img.zeroRowsEnd(), kHeight);
    EXPECT_GE(img.zeroRowsBegin(), allowed);
    EXPECT_LE(img.zeroRowsBegin(), allowed + 32);
  }
}

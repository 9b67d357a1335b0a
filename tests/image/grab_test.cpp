/*
 * Tests vimg::Grab, which copies a w x h rectangle out of an Image at an origin that may lie
 * partly or wholly outside it, with zero for every byte outside. The pictures from Numbered hold
 * no zero bytes, so each expected byte is either the matching source byte or a zero. Other tests
 * cover refused sizes and null sources, origins at the int limits, pixel sharing with the source,
 * and metadata carried through Grab and ApplyOrientation.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <cstdint>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/picture/image.h"
#include "platform/image/metadata/orient.h"

using vimg::Image;

namespace {

// A 5 x 4 picture whose every byte tells where it is: channel c of pixel
// (x, y) holds 40*y + 8*x + c + 1, never 0, so a zero can only come from
// outside. The alpha channel of pixel (2, 1) is 0 to show that alpha is
// copied as it is.
Image Numbered(int depth) {
  Image img = Image::create(5, 4, depth, depth == 32 ? 8 : 24);
  // Bytes per pixel, 3 or 4, so channel c of pixel x sits at row byte x * bpp + c. The largest
  // value, 40*3 + 8*4 + 3 + 1 = 156 for the 32-bit alpha of (4, 3), fits in a byte without
  // wrapping.
  const int bpp = depth / 8;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < bpp; ++c) img.mutableRow(y)[x * bpp + c] = static_cast<std::uint8_t>(40 * y + 8 * x + c + 1);
  // Byte 2 * 4 + 3 = 11 of row 1 is the alpha of pixel (2, 1).
  if (depth == 32) img.mutableRow(1)[2 * 4 + 3] = 0;
  return img;
}

}  // namespace

TEST(Grab, CopiesInsideAndZeroFillsOutside) {
  const struct {
    const char* name;
    int x, y, w, h;
  } cases[] = {
      {"inside", 1, 1, 3, 2},
      {"the whole picture", 0, 0, 5, 4},
      {"straddling the left edge", -2, 1, 4, 2},
      {"straddling the right edge", 3, 0, 4, 3},
      {"straddling the top edge", 1, -3, 2, 5},
      {"straddling the bottom edge", 0, 2, 3, 4},
      {"larger than the picture on every side", -1, -2, 8, 7},
      {"fully outside to the right", 5, 0, 3, 2},
      {"fully outside below", 0, 4, 2, 2},
      {"negative origin, ending at the edge", -3, -2, 3, 2},
      {"negative origin, fully outside", -10, -10, 4, 4},
      {"single pixel", 4, 3, 1, 1},
  };
  for (int depth : {24, 32}) {
    const Image src = Numbered(depth);
    const int bpp = depth / 8;
    for (const auto& c : cases) {
      const Image out = vimg::Grab(src, c.x, c.y, c.w, c.h);
      ASSERT_FALSE(out.isNull()) << c.name;
      EXPECT_EQ(out.width(), c.w) << c.name;
      EXPECT_EQ(out.height(), c.h) << c.name;
      EXPECT_EQ(out.depth(), depth) << c.name;
      EXPECT_EQ(out.fileDepth(), src.fileDepth()) << c.name;
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          // Source coordinates of this result pixel, checked against the 5 x 4 bounds. For
          // "straddling the left edge" (-2, 1, 4, 2), columns 0 and 1 map to sx -2 and -1 and must
          // be zero, while columns 2 and 3 map to source columns 0 and 1.
          const int sx = c.x + x, sy = c.y + y;
          const bool inside = sx >= 0 && sy >= 0 && sx < 5 && sy < 4;
          for (int ch = 0; ch < bpp; ++ch) {
            const int want = inside ? src.row(sy)[sx * bpp + ch] : 0;
            ASSERT_EQ(out.row(y)[x * bpp + ch], want)
                << depth << "-bit, " << c.name << ": pixel " << x << "," << y << " channel " << ch;
          }
        }
    }
  }
}

TEST(Grab, LiteralStraddle) {
  // 2 x 2 at (-1, 3) of the 24-bit picture: only (1, 0) of the result is
  // inside, the source's pixel (0, 3) = 121, 122, 123.
  const Image out = vimg::Grab(Numbered(24), -1, 3, 2, 2);
  ASSERT_FALSE(out.isNull());
  // A 24-bit row of 2 pixels is 6 bytes. The source pixel (0, 3) gives 40*3 + 0 + 1 = 121 for its
  // first channel.
  const std::vector<std::uint8_t> top(out.row(0), out.row(0) + 6), bottom(out.row(1), out.row(1) + 6);
  EXPECT_EQ(top, (std::vector<std::uint8_t>{0, 0, 0, 121, 122, 123}));
  EXPECT_EQ(bottom, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0}));
  // The alpha of 0 inside the picture survives next to real colours.
  const Image rgba = vimg::Grab(Numbered(32), 2, 1, 1, 1);
  // Pixel (2, 1) is 40 + 16 + c + 1, giving 57, 58 and 59, followed by the zeroed alpha.
  EXPECT_EQ(std::vector<std::uint8_t>(rgba.row(0), rgba.row(0) + 4), (std::vector<std::uint8_t>{57, 58, 59, 0}));
}

TEST(Grab, FarOriginsDoNotOverflow) {
  const struct {
    const char* name;
    int x, y;
  } cases[] = {{"largest x", INT_MAX, 0},
               {"largest y", 0, INT_MAX},
               {"smallest x and y", INT_MIN, INT_MIN},
               {"one below the largest x and y", INT_MAX - 1, INT_MAX - 1}};
  for (const auto& c : cases) {
    // Adding a result column to INT_MAX would overflow an int. The test only asks that the whole 3
    // x 2 result is zero.
    const Image out = vimg::Grab(Numbered(32), c.x, c.y, 3, 2);
    ASSERT_FALSE(out.isNull()) << c.name;
    for (int y = 0; y < 2; ++y)
      for (int b = 0; b < 12; ++b) ASSERT_EQ(out.row(y)[b], 0) << c.name;
  }
}

TEST(Grab, RefusesBadSizesAndNullSource) {
  const struct {
    const char* name;
    int w, h;
  } cases[] = {{"zero width", 0, 3},          {"zero height", 3, 0},
               {"negative width", -1, 3},     {"negative height", 3, -7},
               {"width over 32767", 32768, 1}, {"height over 32767", 1, 32768}};
  const Image src = Numbered(24);
  for (const auto& c : cases) EXPECT_TRUE(vimg::Grab(src, 0, 0, c.w, c.h).isNull()) << c.name;
  EXPECT_TRUE(vimg::Grab(Image{}, 0, 0, 2, 2).isNull());
  // 32767 is the largest side accepted; the cases above refuse 32768.
  EXPECT_FALSE(vimg::Grab(src, 0, 0, 32767, 1).isNull());
}

TEST(Grab, LeavesTheSourceShared) {
  const Image src = Numbered(32);
  const Image copy = src;
  const Image out = vimg::Grab(copy, 0, 0, 5, 4);
  // Reading through copy must not split its pixel storage from src, while the crop gets storage of
  // its own.
  EXPECT_TRUE(copy.sharesPixelsWith(src));
  EXPECT_FALSE(out.sharesPixelsWith(src));
}

// The crop is what gets saved, so it must still name its source's profile
// and camera data; orientation makes a new picture too.
TEST(Grab, CropAndUprightPictureKeepTheSourceMetadata) {
  Image src = Numbered(24);
  auto meta = std::make_shared<vimg::Metadata>();
  meta->icc = {1, 2, 3};
  meta->exif = {'I', 'I', 42, 0};
  src.setMetadata(meta);
  const Image crop = vimg::Grab(src, 1, 1, 2, 2);
  ASSERT_NE(crop.metadata(), nullptr);
  EXPECT_EQ(crop.metadata()->icc, meta->icc);
  EXPECT_EQ(crop.metadata()->exif, meta->exif);
  const Image upright = vimg::ApplyOrientation(src, 6);
  ASSERT_NE(upright.metadata(), nullptr);
  EXPECT_EQ(upright.metadata()->icc, meta->icc);
  // A null source gives a null result that carries no metadata.
  EXPECT_EQ(vimg::Grab(Image{}, 0, 0, 1, 1).metadata(), nullptr);
}

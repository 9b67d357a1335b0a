// The orientation transform: the eight EXIF/TIFF values on a small
// asymmetric picture against a hand-written table, and the tiled paths on
// pictures larger than one tile against a pixel-by-pixel reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/image/picture/image.h"
#include "platform/image/metadata/orient.h"

namespace {

using vimg::Image;

// A distinct value per pixel, spread over every channel so that a swapped
// channel or a one-byte shift shows.
void SetLabel(Image& img, int x, int y, int label) {
  std::uint8_t* p = img.mutableRow(y) + x * img.bytesPerPixel();
  p[0] = static_cast<std::uint8_t>(label);
  p[1] = static_cast<std::uint8_t>(label * 3);
  p[2] = static_cast<std::uint8_t>(255 - label);
  if (img.depth() == 32) p[3] = static_cast<std::uint8_t>(label + 100);
}
int LabelAt(const Image& img, int x, int y) {
  const std::uint8_t* p = img.row(y) + x * img.bytesPerPixel();
  const int label = p[0];
  const bool ok = p[1] == static_cast<std::uint8_t>(label * 3) && p[2] == static_cast<std::uint8_t>(255 - label) &&
                  (img.depth() != 32 || p[3] == static_cast<std::uint8_t>(label + 100));
  return ok ? label : -1;
}

// Stored 3 x 2:   A B C
//                 D E F
// The expected upright pictures, rows top to bottom.
struct Row {
  int orientation;
  const char* name;
  int width, height;
  std::vector<std::string> rows;
};
const std::vector<Row> kTable = {
    {1, "as stored", 3, 2, {"ABC", "DEF"}},
    {2, "mirrored horizontally", 3, 2, {"CBA", "FED"}},
    {3, "rotated 180", 3, 2, {"FED", "CBA"}},
    {4, "mirrored vertically", 3, 2, {"DEF", "ABC"}},
    {5, "transposed", 2, 3, {"AD", "BE", "CF"}},
    {6, "rotated 90 clockwise", 2, 3, {"DA", "EB", "FC"}},
    {7, "transversed", 2, 3, {"FC", "EB", "DA"}},
    {8, "rotated 90 counter-clockwise", 2, 3, {"CF", "BE", "AD"}},
};

Image StoredABC(int depth) {
  Image img = Image::create(3, 2, depth, depth == 32 ? 32 : 8);
  const char* stored[] = {"ABC", "DEF"};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) SetLabel(img, x, y, stored[y][x]);
  return img;
}

TEST(ApplyOrientation, TableOfTheEightValues) {
  for (int depth : {24, 32}) {
    const Image stored = StoredABC(depth);
    for (const Row& r : kTable) {
      SCOPED_TRACE(std::string(r.name) + ", " + std::to_string(depth) + "-bit");
      const Image out = vimg::ApplyOrientation(stored, r.orientation);
      ASSERT_FALSE(out.isNull());
      ASSERT_EQ(out.width(), r.width);
      ASSERT_EQ(out.height(), r.height);
      EXPECT_EQ(out.depth(), depth);
      EXPECT_EQ(out.fileDepth(), stored.fileDepth());
      for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
          EXPECT_EQ(LabelAt(out, x, y), r.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)])
              << "at (" << x << ", " << y << ")";
    }
  }
}

TEST(ApplyOrientation, OutOfRangeAndOneReturnTheStoredPixels) {
  const Image stored = StoredABC(24);
  for (int v : {-1, 0, 1, 9, 65535}) {
    const Image out = vimg::ApplyOrientation(stored, v);
    EXPECT_TRUE(out.sharesPixelsWith(stored)) << "orientation " << v;
  }
  EXPECT_TRUE(vimg::ApplyOrientation(Image{}, 6).isNull());
}

// Pictures wider and taller than one tile, with odd sizes so that partial
// tiles at both edges are walked, checked against the definition of each
// value: upright pixel (x, y) is stored pixel (sx, sy).
TEST(ApplyOrientation, LargerThanATileMatchesTheDefinition) {
  for (int depth : {24, 32}) {
    const int w = 150, h = 97;
    Image stored = Image::create(w, h, depth, depth);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) SetLabel(stored, x, y, (x * 7 + y * 13) % 251);
    for (int o = 2; o <= 8; ++o) {
      SCOPED_TRACE("orientation " + std::to_string(o) + ", " + std::to_string(depth) + "-bit");
      const Image out = vimg::ApplyOrientation(stored, o);
      ASSERT_FALSE(out.isNull());
      const bool swaps = o >= 5;
      ASSERT_EQ(out.width(), swaps ? h : w);
      ASSERT_EQ(out.height(), swaps ? w : h);
      int bad = 0;
      for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
          int sx = 0, sy = 0;
          switch (o) {
            case 2: sx = w - 1 - x; sy = y; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sx = x; sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
          }
          if (LabelAt(out, x, y) != (sx * 7 + sy * 13) % 251 && ++bad < 5)
            ADD_FAILURE() << "at (" << x << ", " << y << ")";
        }
      }
      EXPECT_EQ(bad, 0);
    }
  }
}

}  // namespace

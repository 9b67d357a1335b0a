/*
 * Tests of the picture model: copies share pixels until one copy is written, rows are padded to
 * four bytes, bad sizes or depths are refused by both creation calls, and fresh buffers read as
 * zero.
 */
#include <gtest/gtest.h>

#include "platform/image/picture/image.h"
#include "test_support.h"

using vimg::Image;

TEST(ImageModel, CopiesSharePixelsUntilWritten) {
  Image a = Image::create(47, 33, 24, 8);
  ASSERT_FALSE(a.isNull());
  Image b = a;
  EXPECT_TRUE(b.sharesPixelsWith(a));
  // Writing through mutableRow gives b pixels of its own, so a keeps its zero.
  b.mutableRow(5)[7] = 200;
  EXPECT_FALSE(b.sharesPixelsWith(a));
  EXPECT_EQ(a.row(5)[7], 0);
  EXPECT_EQ(b.row(5)[7], 200);
  EXPECT_EQ(b.fileDepth(), 8);
}

TEST(ImageModel, RowsPaddedToFourBytes) {
  // 47 pixels of 3 bytes make 141 bytes, padded up to 144; at 4 bytes, 188 is already a multiple
  // of four.
  EXPECT_EQ(Image::strideFor(47, 24), 144u);
  EXPECT_EQ(Image::strideFor(47, 32), 188u);
  EXPECT_EQ(Image::strideFor(1, 24), 4u);
}

TEST(ImageModel, InvalidSizesRefused) {
  struct Case { const char* name; int w, h, depth; vimg::Error want; } cases[] = {
      {"zero width", 0, 10, 24, vimg::Error::TooLarge},
      {"negative height", 10, -1, 24, vimg::Error::TooLarge},
      {"width one over the limit", 32768, 1, 24, vimg::Error::TooLarge},
      {"16 bits per pixel", 10, 10, 16, vimg::Error::Unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ExpectRefused(Image::tryCreate(c.w, c.h, c.depth, 24), c.want);
    EXPECT_TRUE(Image::create(c.w, c.h, c.depth, 24).isNull());
  }
}

TEST(ImageModel, LargeBufferIsZeroed) {
  Image a = Image::create(3000, 2000, 32, 32);
  ASSERT_FALSE(a.isNull());
  // The alpha byte of the last pixel of the last row.
  EXPECT_EQ(a.row(1999)[4 * 2999 + 3], 0);
  EXPECT_EQ(a.row(1000)[0], 0);
}

// The embedded icon files: directory layouts, bitmap headers, masks, alpha
// and a rough look at the motifs.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "assets/assets.h"
#include "platform/image/codec.h"
#include "tests/assets/support.h"

namespace {

using assets_test::Describe;
using assets_test::I32;
using assets_test::IconEntry;
using assets_test::IconImage;
using assets_test::kAppLayout;
using assets_test::kMenuLayout;
using assets_test::kToolLayout;
using assets_test::U16;
using assets_test::U32;

// Picks which look test applies: Disc icons need transparent corners and soft edges, Square icons
// must be opaque everywhere.
enum class Shape { Disc, Square };

struct IconFile {
  const char* name;
  std::function<std::span<const std::uint8_t>()> data;
  std::size_t fileSize;
  const std::vector<IconEntry>* layout;
  Shape shape;
  // fileSize is the exact embedded length, layout the expected directory, and shown the index into
  // layout of the image the library must decode.
  std::size_t shown;  // the entry the image library shows
};
const IconFile kIcons[] = {
    {"help", assets::HelpIcon, 5278, &kMenuLayout, Shape::Disc, 4},
    {"donate", assets::DonateIcon, 5278, &kMenuLayout, Shape::Disc, 4},
    {"tool", assets::ToolIcon, 11790, &kToolLayout, Shape::Square, 5},
    {"app", assets::AppIcon, 282182, &kAppLayout, Shape::Square, 0},
};

TEST(Icons, HeaderAndDirectoryFollowTheirLayout) {
  for (const IconFile& icon : kIcons) {
    SCOPED_TRACE(icon.name);
    auto f = icon.data();
    ASSERT_EQ(f.size(), icon.fileSize);
    EXPECT_EQ(U16(f, 0), 0);  // reserved
    EXPECT_EQ(U16(f, 2), 1);  // icon
    ASSERT_EQ(U16(f, 4), icon.layout->size());
    for (std::size_t i = 0; i < icon.layout->size(); ++i) {
      const IconEntry& want = (*icon.layout)[i];
      SCOPED_TRACE(Describe(want));
      const std::size_t at = 6 + 16 * i;
      // A width or height of 256 does not fit the directory's one-byte field and is stored as 0.
      EXPECT_EQ(f[at], want.size == 256 ? 0 : want.size);
      EXPECT_EQ(f[at + 1], want.size == 256 ? 0 : want.size);
      EXPECT_EQ(f[at + 2], want.colours);
      EXPECT_EQ(f[at + 3], 0);
      EXPECT_EQ(U16(f, at + 4), 1);  // planes
      EXPECT_EQ(U16(f, at + 6), want.bits);
      EXPECT_EQ(U32(f, at + 8), want.bytes);
      EXPECT_EQ(U32(f, at + 12), want.offset);
    }
    const IconEntry& last = icon.layout->back();
    // The last image must end exactly at the end of the file, so no bytes follow the final bitmap.
    EXPECT_EQ(last.offset + last.bytes, f.size());
  }
}

TEST(Icons, EveryImageIsAnUncompressedBitmapWithDoubledHeight) {
  for (const IconFile& icon : kIcons) {
    auto f = icon.data();
    for (const IconEntry& e : *icon.layout) {
      SCOPED_TRACE(std::string(icon.name) + ", " + Describe(e));
      const std::size_t at = e.offset;
      ASSERT_LE(at + 40, f.size());
      // 0x89 would begin a PNG signature; a BITMAPINFOHEADER starts with its size, 40.
      EXPECT_NE(f[at], 0x89) << "PNG-compressed image";
      EXPECT_EQ(U32(f, at), 40u);
      EXPECT_EQ(I32(f, at + 4), e.size);
      // The header height counts the colour rows and the mask rows together, hence twice the icon
      // size.
      EXPECT_EQ(I32(f, at + 8), 2 * e.size);
      EXPECT_EQ(U16(f, at + 12), 1);
      EXPECT_EQ(U16(f, at + 14), e.bits);
      EXPECT_EQ(U32(f, at + 16), 0u);  // uncompressed
      // The stated image size, when given, is colour rows plus mask rows.
      const std::uint32_t stride = (e.size * e.bits + 31) / 32 * 4;
      const std::uint32_t maskStride = (e.size + 31) / 32 * 4;
      // Four bytes per palette entry, so 64 bytes at 4 bits and 1024 at 8; true colour has none.
      const std::uint32_t palette = e.bits <= 8 ? (4u << e.bits) : 0;
      // For a 16 x 16 32-bit image: 40 + 0 + (64 + 4) * 16 = 1128 bytes.
      EXPECT_EQ(40 + palette + (stride + maskStride) * e.size, e.bytes);
      const std::uint32_t stated = U32(f, at + 20);
      if (stated != 0) EXPECT_EQ(stated, (stride + maskStride) * e.size);
      const std::uint32_t used = U32(f, at + 32);
      // The colours-used field may be zero or exactly the full palette, never a partial count.
      EXPECT_TRUE(used == 0 || (e.bits <= 8 && used == (1u << e.bits)));
    }
  }
}

TEST(Icons, MaskMatchesAlphaInTheTrueColourImages) {
  for (const IconFile& icon : kIcons) {
    for (const IconEntry& e : *icon.layout) {
      if (e.bits != 32) continue;
      SCOPED_TRACE(std::string(icon.name) + ", " + Describe(e));
      IconImage img{icon.data(), e};
      // In 32-bit images the AND mask bit must be set exactly where alpha is below 128, so viewers
      // that read only the mask agree with those that read alpha.
      for (int y = 0; y < e.size; ++y)
        for (int x = 0; x < e.size; ++x) ASSERT_EQ(img.Masked(x, y), img.Bgra(x, y)[3] < 128) << x << "," << y;
    }
  }
}

TEST(Icons, DiscIconsHaveSoftEdgesAroundATransparentBackground) {
  for (const IconFile& icon : kIcons) {
    if (icon.shape != Shape::Disc) continue;
    for (const IconEntry& e : *icon.layout) {
      SCOPED_TRACE(std::string(icon.name) + ", " + Describe(e));
      IconImage img{icon.data(), e};
      const int last = e.size - 1;
      // All four corners must be fully masked, and in 32-bit images have alpha 0.
      for (auto [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}}) {
        EXPECT_TRUE(img.Masked(x, y));
        if (e.bits == 32) EXPECT_EQ(img.Bgra(x, y)[3], 0);
      }
      // The centre of the disc must be visible.
      EXPECT_FALSE(img.Masked(e.size / 2, e.size / 2));
      if (e.bits != 32) continue;
      int partial = 0;
      for (int y = 0; y < e.size; ++y)
        for (int x = 0; x < e.size; ++x) partial += img.Bgra(x, y)[3] > 0 && img.Bgra(x, y)[3] < 255;
      EXPECT_GE(partial, 8) << "the disc's edge should be anti-aliased";
      // Along the middle row the alpha rises from 0 through partial values.
      bool sawPartial = false;
      // Walks from the left edge toward the centre and stops at the first opaque pixel, so the
      // partial values must come before the solid interior.
      for (int x = 0; x < e.size / 2; ++x) {
        std::uint8_t a = img.Bgra(x, e.size / 2)[3];
        sawPartial |= a > 0 && a < 255;
        if (a == 255) break;
      }
      EXPECT_TRUE(sawPartial);
    }
  }
}

TEST(Icons, ToolAndApplicationIconsAreOpaqueSquares) {
  for (const IconFile& icon : kIcons) {
    if (icon.shape != Shape::Square) continue;
    for (const IconEntry& e : *icon.layout) {
      SCOPED_TRACE(std::string(icon.name) + ", " + Describe(e));
      IconImage img{icon.data(), e};
      for (int y = 0; y < e.size; ++y) {
        for (int x = 0; x < e.size; ++x) {
          // No pixel of a square icon may be masked, and 32-bit ones must have alpha 255
          // everywhere.
          ASSERT_FALSE(img.Masked(x, y)) << x << "," << y;
          if (e.bits == 32) ASSERT_EQ(img.Bgra(x, y)[3], 255) << x << "," << y;
        }
      }
    }
  }
}

// The image library picks one image of each file: for the menu icons it must
// be the 16 x 16 32-bit image, whose alpha the menu shows; for the
// application icon, its large first image.
TEST(Icons, ImageLibraryShowsTheTrueColourImage) {
  for (const IconFile& icon : kIcons) {
    const IconEntry& want = (*icon.layout)[icon.shown];
    SCOPED_TRACE(std::string(icon.name) + ", " + Describe(want));
    ASSERT_EQ(want.bits, 32);
    // DecodeIcon picks one image from the file; shown selects which one it must be, and its width,
    // height and depth are checked against that entry.
    const vimg::Image shown = vimg::DecodeIcon(icon.data()).image;
    ASSERT_FALSE(shown.isNull());
    ASSERT_EQ(shown.width(), want.size);
    ASSERT_EQ(shown.height(), want.size);
    ASSERT_EQ(shown.depth(), 32);
    EXPECT_EQ(shown.fileDepth(), 32);
    const IconImage file{icon.data(), want};
    for (int y = 0; y < want.size; ++y)
      for (int x = 0; x < want.size; ++x)
        ASSERT_TRUE(std::equal(file.Bgra(x, y), file.Bgra(x, y) + 4, shown.row(y) + 4 * x)) << x << "," << y;
  }
}

// Rough colour census of a 32-bit image: catches a swapped or blank motif.
struct Census {
  // The counters overlap: every pixel counted as white also counts as nearWhite.
  int opaque = 0, blue = 0, white = 0, nearWhite = 0, grey = 0, gold = 0, navy = 0;
};
Census Count(const IconImage& img) {
  Census c;
  for (int y = 0; y < img.e.size; ++y) {
    for (int x = 0; x < img.e.size; ++x) {
      const std::uint8_t* p = img.Bgra(x, y);
      const int b = p[0], g = p[1], r = p[2];
      // Only fully opaque pixels enter the census, so soft edges do not sway the counts.
      if (p[3] < 255) continue;
      ++c.opaque;
      c.blue += b > r + 60 && b > 120;
      c.white += r > 235 && g > 235 && b > 235;
      c.nearWhite += r > 225 && g > 225 && b > 225;
      c.grey += r > 110 && r < 225 && std::abs(r - b) < 25 && std::abs(r - g) < 25;
      // Gold is red above green and green above blue by more than 30.
      c.gold += r > 80 && r > g && g > b + 30;
      c.navy += b > r + 20 && b < 110 && r < 60;
    }
  }
  return c;
}

TEST(Icons, MotifsHaveTheirColours) {
  {
    Census c = Count({assets::HelpIcon(), kMenuLayout[4]});
    EXPECT_GT(c.blue, c.opaque / 3) << "help: blue disc";
    EXPECT_GE(c.white, 10) << "help: white question mark";
  }
  {
    Census c = Count({assets::DonateIcon(), kMenuLayout[4]});
    EXPECT_GT(c.blue, c.opaque / 3) << "donation: blue disc";
    EXPECT_GE(c.white, 10) << "donation: white sign";
  }
  {
    Census c = Count({assets::ToolIcon(), kToolLayout[6]});
    EXPECT_GT(c.nearWhite, c.opaque / 4) << "tool: near-white square";
    EXPECT_GE(c.blue, 20) << "tool: blue handle";
    EXPECT_GE(c.grey, 20) << "tool: silver head";
  }
  {
    Census c = Count({assets::AppIcon(), kAppLayout[0]});
    // 256 * 256 / 8 = 8192 navy pixels and 256 * 256 / 4 = 16384 gold ones at the least.
    EXPECT_GE(c.navy, 256 * 256 / 8) << "app: dark blue ground";
    EXPECT_GE(c.gold, 256 * 256 / 4) << "app: golden sphere";
    IconImage img{assets::AppIcon(), kAppLayout[0]};
    const std::uint8_t* corner = img.Bgra(2, 2);
    // At the corner pixel (2, 2) the blue byte must exceed the red one.
    EXPECT_GT(corner[0], corner[2]) << "corner of the ground is blue";
  }
}

// Same disc, different sign: the two must not be one drawing twice.
TEST(Icons, HelpAndDonationMotifsDiffer) {
  IconImage help{assets::HelpIcon(), kMenuLayout[4]};
  IconImage donate{assets::DonateIcon(), kMenuLayout[4]};
  int differing = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      differing += std::abs(help.Bgra(x, y)[2] - donate.Bgra(x, y)[2]) > 60;
  EXPECT_GE(differing, 10);
}

// The 4- and 8-bit images use their palettes: transparent pixels are black
// (index 0) and the visible ones are not all one colour.
TEST(Icons, PaletteImagesAreQuantisedDrawings) {
  for (const IconFile& icon : kIcons) {
    for (const IconEntry& e : *icon.layout) {
      if (e.bits == 32) continue;
      SCOPED_TRACE(std::string(icon.name) + ", " + Describe(e));
      IconImage img{icon.data(), e};
      std::vector<bool> used(256, false);
      int distinct = 0;
      for (int y = 0; y < e.size; ++y) {
        for (int x = 0; x < e.size; ++x) {
          if (img.Masked(x, y)) {
            // Masked pixels must use palette index 0.
            ASSERT_EQ(img.Index(x, y), 0);
            continue;
          }
          // A flag per possible index, 256 in all, which covers the 8-bit palettes, counts how
          // many indexes the visible pixels use.
          if (!used[img.Index(x, y)]) ++distinct, used[img.Index(x, y)] = true;
        }
      }
      EXPECT_GE(distinct, 3);
    }
  }
}

}  // namespace

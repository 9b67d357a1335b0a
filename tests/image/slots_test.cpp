// The numbered slots: a failed operation leaves its target as it was, copies
// share pixels, and out-of-range numbers are refused.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/image/slots/slots.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace slots = vimg::slots;
using testsupport::Fixture;

// Slot state lives outside the fixture, so each test starts and ends with every slot released and
// sees none of another test's pictures.
class Slots : public ::testing::Test {
 protected:
  void SetUp() override {
    slots::ReleaseAll();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { slots::ReleaseAll(); }
  testsupport::TempDir tmp_{"vimg-slots"};
  // A reference into `tmp_`, which is declared first and so is constructed before this member is
  // bound.
  const fs::path& dir_ = tmp_.path();
};

// A failed load must keep the very same pixel buffer, not just equal pixels, so `sharesPixelsWith`
// is the check.
TEST_F(Slots, LoadReplacesTheSlotOnlyOnSuccess) {
  ASSERT_EQ(slots::Load(20, Fixture("bmp_v3_24.bmp")), vimg::Error::None);
  const vimg::Image before = *slots::Get(20);
  EXPECT_EQ(slots::Width(20), 5);
  EXPECT_EQ(slots::Height(20), 3);

  // An empty file named .png must be refused as an unknown format, so the name alone does not
  // decide the reader.
  const fs::path empty = dir_ / "empty.png";
  std::ofstream(empty).close();
  const struct {
    std::string path;
    vimg::Error why;
  } bad[] = {
      {(dir_ / "missing.bmp").string(), vimg::Error::NotFound},
      {empty.string(), vimg::Error::UnknownFormat},
      {dir_.string(), vimg::Error::IsFolder},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(slots::Load(20, b.path), b.why) << b.path;
    ASSERT_TRUE(slots::IsPresent(20)) << b.path;
    EXPECT_TRUE(slots::Get(20)->sharesPixelsWith(before)) << b.path;
  }

  // A successful load replaces the buffer, here with a 32-bit icon.
  ASSERT_EQ(slots::Load(20, Fixture("ico_32.ico")), vimg::Error::None);
  EXPECT_FALSE(slots::Get(20)->sharesPixelsWith(before));
  EXPECT_EQ(slots::Get(20)->depth(), 32);
}

TEST_F(Slots, CopySharesPixelsAndFileDepth) {
  ASSERT_EQ(slots::Load(20, Fixture("bmp_rle8.bmp")), vimg::Error::None);
  // The copy must share the source's buffer and keep its file depth of 8 from the RLE8 BMP.
  ASSERT_TRUE(slots::Copy(20, 21));
  ASSERT_NE(slots::Get(21), nullptr);
  EXPECT_TRUE(slots::Get(21)->sharesPixelsWith(*slots::Get(20)));
  EXPECT_EQ(slots::Get(21)->fileDepth(), 8);

  // Writing the copy leaves the source alone.
  vimg::Image copy = *slots::Get(21);
  // Changing the copy's first byte must leave slot 20's pixels unchanged, as the comparison below
  // requires.
  copy.mutableRow(0)[0] ^= 0xFF;
  slots::Put(21, copy);
  EXPECT_NE(slots::Get(21)->row(0)[0], slots::Get(20)->row(0)[0]);

  // A copy from an empty slot fails and leaves the target as it was.
  EXPECT_FALSE(slots::Copy(22, 21)) << "empty source";
  EXPECT_TRUE(slots::Get(21)->sharesPixelsWith(copy));
  // `kCount` and -1 are both outside the valid range of slot numbers.
  EXPECT_FALSE(slots::Copy(20, slots::kCount));
  EXPECT_FALSE(slots::Copy(-1, 21));
}

TEST_F(Slots, PresenceReleaseAndRange) {
  ASSERT_EQ(slots::Load(23, Fixture("tga_24.tga")), vimg::Error::None);
  ASSERT_TRUE(slots::Copy(23, 0));
  ASSERT_TRUE(slots::Copy(23, slots::kCount - 1));
  EXPECT_TRUE(slots::IsPresent(0));
  EXPECT_TRUE(slots::IsPresent(slots::kCount - 1));
  slots::Release(23);
  EXPECT_FALSE(slots::IsPresent(23));
  EXPECT_EQ(slots::Get(23), nullptr);
  EXPECT_EQ(slots::Width(23), 0);
  EXPECT_EQ(slots::Height(23), 0);
  EXPECT_TRUE(slots::IsPresent(0)) << "the copy outlives its source";

  // For out-of-range numbers, the queries give empty answers and `Load` gives `NoSlot`; `Release`
  // and `Put` only have to return.
  for (int bad : {-1, slots::kCount, 1000}) {
    EXPECT_FALSE(slots::IsPresent(bad));
    EXPECT_EQ(slots::Get(bad), nullptr);
    EXPECT_EQ(slots::Width(bad), 0);
    EXPECT_EQ(slots::Load(bad, Fixture("tga_24.tga")), vimg::Error::NoSlot);
    slots::Release(bad);
    slots::Put(bad, *slots::Get(0));
  }
  slots::ReleaseAll();
  EXPECT_FALSE(slots::IsPresent(0));
  EXPECT_FALSE(slots::IsPresent(slots::kCount - 1));
}

TEST_F(Slots, Resize) {
  ASSERT_EQ(slots::Load(21, Fixture("bmp_v5_565.bmp")), vimg::Error::None);
  const vimg::Image before = *slots::Get(21);

  // Resizing to the current 5 x 3 succeeds without making a new buffer.
  EXPECT_TRUE(slots::Resize(21, 5, 3)) << "same size";
  EXPECT_TRUE(slots::Get(21)->sharesPixelsWith(before));

  EXPECT_FALSE(slots::Resize(21, 0, 3));
  EXPECT_FALSE(slots::Resize(21, 5, -1));
  EXPECT_TRUE(slots::Get(21)->sharesPixelsWith(before)) << "a refused resize keeps the picture";
  EXPECT_FALSE(slots::Resize(22, 2, 2)) << "empty slot";
  EXPECT_FALSE(slots::IsPresent(22));

  // The 16-bit 565 source becomes a 24-bit picture, but its file depth of 16 is kept.
  ASSERT_TRUE(slots::Resize(21, 3, 2));
  EXPECT_EQ(slots::Width(21), 3);
  EXPECT_EQ(slots::Height(21), 2);
  EXPECT_EQ(slots::Get(21)->depth(), 24);
  EXPECT_EQ(slots::Get(21)->fileDepth(), 16);
}

TEST_F(Slots, Grab) {
  ASSERT_EQ(slots::Load(20, Fixture("bmp_v5_argb.bmp")), vimg::Error::None);
  // The crop starts at (3, 1). Its pixel (3, 3) maps to source (6, 4), beyond the source's edge.
  ASSERT_TRUE(slots::Grab(20, 23, 3, 1, 4, 4)) << "a rectangle reaching past the edges";
  const vimg::Image cropped = *slots::Get(23);
  EXPECT_EQ(cropped.width(), 4);
  EXPECT_EQ(cropped.height(), 4);
  EXPECT_EQ(cropped.depth(), 32);
  EXPECT_EQ(cropped.fileDepth(), 32);
  // (3, 1) of the source is magenta with alpha 127; past the edge is zero.
  EXPECT_EQ(cropped.row(0)[0], 255);
  EXPECT_EQ(cropped.row(0)[1], 0);
  EXPECT_EQ(cropped.row(0)[2], 255);
  EXPECT_EQ(cropped.row(0)[3], 127);
  // The alpha of the crop's last pixel: 4 bytes per pixel, so pixel 3 starts at byte 12 and its
  // alpha is byte 15.
  EXPECT_EQ(cropped.row(3)[4 * 3 + 3], 0);

  // A zero width is refused, as are an empty source and a negative target slot.
  EXPECT_FALSE(slots::Grab(20, 23, 0, 0, 0, 5));
  EXPECT_FALSE(slots::Grab(22, 23, 0, 0, 2, 2)) << "empty source";
  EXPECT_FALSE(slots::Grab(20, -3, 0, 0, 2, 2));
  EXPECT_TRUE(slots::Get(23)->sharesPixelsWith(cropped)) << "failed grabs keep the earlier crop";
}

TEST_F(Slots, LoadIcon) {
  const std::vector<std::uint8_t> icon = testsupport::ReadFixture("ico_32.ico");
  ASSERT_TRUE(slots::LoadIcon(24, icon));
  EXPECT_EQ(slots::Get(24)->depth(), 32);
  EXPECT_EQ(slots::Width(24), 5);

  const vimg::Image before = *slots::Get(24);
  // The first ten bytes of a valid icon must be refused, and the slot must keep its picture.
  const std::vector<std::uint8_t> notAnIcon(icon.begin(), icon.begin() + 10);
  EXPECT_FALSE(slots::LoadIcon(24, notAnIcon));
  EXPECT_TRUE(slots::Get(24)->sharesPixelsWith(before));
}

TEST_F(Slots, SaveNeedsAPicture) {
  const fs::path png = dir_ / "out.png", jpg = dir_ / "out.jpg";
  // Saving from an empty slot gives `NoSlot` and must create no file.
  EXPECT_EQ(slots::SavePng(23, png.string()), vimg::Error::NoSlot);
  EXPECT_EQ(slots::SaveJpeg(23, jpg.string(), 9), vimg::Error::NoSlot);
  EXPECT_FALSE(fs::exists(png));
  EXPECT_FALSE(fs::exists(jpg));

  ASSERT_EQ(slots::Load(20, Fixture("bmp_v3_24.bmp")), vimg::Error::None);
  ASSERT_EQ(slots::SavePng(20, png.string()), vimg::Error::None);
  ASSERT_EQ(slots::SaveJpeg(20, jpg.string(), 9), vimg::Error::None);
  for (const fs::path& p : {png, jpg}) {
    // Each saved file is loaded back and must keep the source's 5 x 3 size.
    ASSERT_EQ(slots::Load(30, p.string()), vimg::Error::None) << p;
    EXPECT_EQ(slots::Width(30), 5) << p;
    EXPECT_EQ(slots::Height(30), 3) << p;
  }
}

}  // namespace

// Tiled JPEG 2000 code-streams: real ones with many small tiles decode as
// opj_decompress does, and a main header declaring more tiles than the
// stream can hold is refused before OpenJPEG sets them up.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/image/decoders.h"
#include "platform/image/picture/image.h"
#include "test_support.h"

using vimg::Error;
using vimg::Image;
using vimg::detail::DecodeJ2k;

namespace {

using testsupport::Bytes;
using testsupport::ReadFixture;

// A code-stream of `width` x `height` in tiles of `tile` x `tile`, each
// component 8-bit, reversible, no decomposition; `tileParts` tiles (from the
// first) get a tile-part with a single empty packet per component, which
// OpenJPEG decodes as zero.
Bytes TiledStream(std::uint32_t width, std::uint32_t height, std::uint32_t tile, int components, int tileParts) {
  Bytes b = {0xFF, 0x4F, 0xFF, 0x51};
  testsupport::PutBe16(b, static_cast<std::uint32_t>(38 + 3 * components));
  testsupport::PutBe16(b, 0);
  for (std::uint32_t v : {width, height, 0u, 0u, tile, tile, 0u, 0u}) testsupport::PutBe32(b, v);
  testsupport::PutBe16(b, static_cast<std::uint32_t>(components));
  for (int c = 0; c < components; ++c) b.insert(b.end(), {7, 1, 1});
  b.insert(b.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 0, 4, 4, 0, 1});  // COD
  b.insert(b.end(), {0xFF, 0x5C, 0, 4, 0x40, 8 << 3});                   // QCD
  for (int t = 0; t < tileParts; ++t) {
    const std::uint32_t psot = 12 + 2 + static_cast<std::uint32_t>(components);
    b.insert(b.end(), {0xFF, 0x90, 0, 10});
    testsupport::PutBe16(b, static_cast<std::uint32_t>(t));
    testsupport::PutBe32(b, psot);
    b.insert(b.end(), {0, 1, 0xFF, 0x93});
    b.insert(b.end(), static_cast<std::size_t>(components), 0);  // one empty packet per component
  }
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

}  // namespace

// Lossless and lossy, tiles of 8 x 8 with a partial last row and column, and
// 256 tiles of 2 x 2 (under 40 bytes a tile): what opj_decompress makes of
// them.
TEST(J2kTiles, ManySmallTilesMatchOpenJpeg) {
  for (const char* name : {"j2k_tiles_8x8", "j2k_tiles_8x8_lossy", "j2k_tiles_2x2"}) {
    SCOPED_TRACE(name);
    const auto [img, err] = DecodeJ2k(ReadFixture(std::string(name) + ".j2k"));
    ASSERT_EQ(err, Error::None);
    const testsupport::Ppm want = testsupport::ReadPpm(testsupport::Fixture(std::string(name) + "_opj.ppm"));
    ASSERT_GT(want.width, 0);
    EXPECT_EQ(testsupport::FirstDifference(img, want), "");
  }
}

// A stream whose every tile has its tile-part decodes whatever the tile
// count; one that declares more tiles than its bytes could ever hold, or
// tile blocks far beyond its size, is refused.
TEST(J2kTiles, TileCountIsWeighedAgainstTheStream) {
  struct Case {
    const char* name;
    Bytes bytes;
    Error want;
  } cases[] = {
      {"64 tiles, all present", TiledStream(8, 8, 1, 3, 64), Error::None},
      {"64 tiles, 4 components, all present", TiledStream(16, 4, 1, 4, 64), Error::None},
      {"64 tiles, only the first present", TiledStream(8, 8, 1, 3, 1), Error::Malformed},
      {"65,535 tiles, only the first present", TiledStream(255, 257, 1, 4, 1), Error::Malformed},
      // Every tile present, but OpenJPEG's blocks for 3,000 components in
      // each would take a thousand times the stream's size.
      {"100 tiles of 3,000 components", TiledStream(10, 10, 1, 3000, 100), Error::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [img, err] = DecodeJ2k(c.bytes);
    EXPECT_EQ(err, c.want);
    if (c.want == Error::None) {
      ASSERT_FALSE(img.isNull());
      // No coefficients: the unsigned samples' mid-level.
      EXPECT_EQ(testsupport::PixelAt(img, img.width() - 1, img.height() - 1).r, 128);
    }
  }
}

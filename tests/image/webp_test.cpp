// WebP files through the decoder table: the same pixels as dwebp, alpha, an
// animation's first frame, EXIF orientation and metadata, files cut or
// damaged, and small files declaring huge pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/decoders.h"
#include "reference_tool.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

void PutLe32(Bytes& b, std::uint32_t v) { testsupport::Put32(b, v); }

// A RIFF container around the chunks.
Bytes Riff(const Bytes& chunks) {
  Bytes b = {'R', 'I', 'F', 'F'};
  PutLe32(b, static_cast<std::uint32_t>(4 + chunks.size()));
  b.insert(b.end(), {'W', 'E', 'B', 'P'});
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

Bytes Chunk(const char* name, const Bytes& data) {
  Bytes b(name, name + 4);
  PutLe32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() % 2) b.push_back(0);
  return b;
}

// A lossless bitstream of w x h, `data` bytes after its header: no
// transform, no colour cache, and five single-symbol codes, which code
// every pixel (black) in no bits at all; zeros after them.
Bytes Vp8l(std::uint32_t w, std::uint32_t h, std::size_t data) {
  Bytes b = {0x2F};
  const std::uint32_t bits = (w - 1) | ((h - 1) << 14);
  PutLe32(b, bits);
  // Three 0 bits (no transform, cache or meta codes), then each code as
  // 1 (simple), 0 (one symbol), 0 (of 1 bit), 0 (symbol 0), least
  // significant bit first: 23 bits.
  std::uint32_t stream = 0;
  for (int code = 0; code < 5; ++code) stream |= 1u << (3 + 4 * code);
  for (int i = 0; i < 3; ++i) b.push_back(static_cast<std::uint8_t>(stream >> (8 * i)));
  b.resize(5 + std::max<std::size_t>(data, 3), 0);
  return Riff(Chunk("VP8L", b));
}

// An extended file's header chunk declaring a canvas of w x h.
Bytes Vp8x(std::uint32_t w, std::uint32_t h, std::uint8_t flags) {
  Bytes d = {flags, 0, 0, 0};
  for (std::uint32_t v : {w - 1, h - 1})
    d.insert(d.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16)});
  return Chunk("VP8X", d);
}

vimg::Decoded Load(const Bytes& b) { return vimg::Decode(b); }

TEST(Webp, PixelsMatchDwebp) {
  if (!testsupport::HaveCommand("dwebp")) GTEST_SKIP() << "dwebp not installed (package webp)";
  struct Row {
    const char* file;
    int depth;
    int tolerance;
  };
  const Row rows[] = {
      {"webp_lossless.webp", 24, 0},
      {"webp_alpha.webp", 32, 0},
      // The same library decodes both; the tolerance allows for another
      // upsampling of the chroma.
      {"webp_lossy.webp", 24, 2},
      {"webp_lossy_alpha.webp", 32, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    const vimg::Decoded d = Load(testsupport::ReadFixture(r.file));
    ASSERT_TRUE(d) << vimg::ErrorMessage(d.error);
    EXPECT_EQ(d.image.depth(), r.depth);
    EXPECT_EQ(d.image.fileDepth(), r.depth);
    EXPECT_EQ(d.image.zeroRowsBegin(), d.image.zeroRowsEnd());
    const testsupport::Pam ref =
        testsupport::ReferenceDecode("dwebp -pam {in} -o {out}", testsupport::Fixture(r.file), "ref.pam");
    ASSERT_GT(ref.width, 0);
    testsupport::ExpectMatchesReference(d.image, ref, r.tolerance);
  }
}

// The colours and alpha land in the right channels, and an animation
// shows its first frame.
TEST(Webp, QuadrantsAndFirstFrame) {
  struct Row {
    const char* file;
    int depth;
    int tolerance;
    int alpha;  // of the lower right quadrant
  };
  const Row rows[] = {
      {"webp_lossy.webp", 24, 8, 255},
      {"webp_lossy_alpha.webp", 32, 8, 128},
      // img2webp marks every animation as having alpha.
      {"webp_animated.webp", 32, 0, 255},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    const vimg::Decoded d = Load(testsupport::ReadFixture(r.file));
    ASSERT_TRUE(d) << vimg::ErrorMessage(d.error);
    ASSERT_EQ(d.image.width(), 16);
    ASSERT_EQ(d.image.height(), 16);
    EXPECT_EQ(d.image.depth(), r.depth);
    std::vector<testsupport::Spot> spots = testsupport::kQuadrants;
    spots[3].px.a = r.alpha;
    testsupport::ExpectSpots(d.image, spots, r.tolerance);
  }
}

// Stored 24 x 16 with a red block at the top left; orientation 6 turns it
// clockwise, so the upright picture is 16 x 24 with the block top right.
TEST(Webp, ExifOrientationIsAppliedAndMetadataKept) {
  const vimg::Decoded d = Load(testsupport::ReadFixture("webp_exif6.webp"));
  ASSERT_TRUE(d) << vimg::ErrorMessage(d.error);
  ASSERT_EQ(d.image.width(), 16);
  ASSERT_EQ(d.image.height(), 24);
  testsupport::ExpectSpots(d.image, {{12, 3, testsupport::Rgb(0xDC281E)},
                                     {3, 3, testsupport::Rgb(0xF0F0F0)},
                                     {12, 20, testsupport::Rgb(0xF0F0F0)}});
  ASSERT_NE(d.image.metadata(), nullptr);
  EXPECT_EQ(d.image.metadata()->icc, testsupport::ReadFixture("profile_display_p3.icc"));
  EXPECT_FALSE(d.image.metadata()->exif.empty());
}

// Cut anywhere, a file gives a clean refusal or the rows decoded before the
// cut, each equal to the whole file's; some cuts keep rows. Damaged bytes
// give a refusal or a picture of the declared size.
TEST(Webp, CutAndDamagedFiles) {
  for (const char* name : {"webp_lossless.webp", "webp_alpha.webp", "webp_lossy_alpha.webp", "webp_exif6.webp",
                           "webp_animated.webp"}) {
    SCOPED_TRACE(name);
    const Bytes whole = testsupport::ReadFixture(name);
    const vimg::Decoded full = Load(whole);
    ASSERT_TRUE(full);
    int partial = 0;
    testsupport::ForEachPrefix(whole, [&](const Bytes& cut, const testsupport::Damage& damage) {
      const vimg::Decoded d = Load(cut);
      if (!d) {
        EXPECT_NE(d.error, vimg::Error::None) << damage;
        return;
      }
      if (std::string(name) == "webp_exif6.webp") {
        // The EXIF chunk follows the pixels: cut before it, the picture
        // stays as stored.
        const bool upright = d.image.width() == 16 && d.image.height() == 24;
        const bool stored = d.image.width() == 24 && d.image.height() == 16;
        EXPECT_TRUE(upright || stored) << damage;
        return;
      }
      ASSERT_EQ(d.image.width(), full.image.width()) << damage;
      ASSERT_EQ(d.image.height(), full.image.height()) << damage;
      // Rows are kept from the top.
      const int kept = d.image.zeroRowsEnd() > d.image.zeroRowsBegin() ? d.image.zeroRowsBegin() : d.image.height();
      if (kept < d.image.height()) ++partial;
      for (int y = 0; y < kept; ++y)
        for (int x = 0; x < d.image.width(); ++x)
          ASSERT_EQ(testsupport::PixelAt(d.image, x, y), testsupport::PixelAt(full.image, x, y))
              << damage << " at (" << x << ", " << y << ")";
    });
    if (std::string(name) == "webp_lossless.webp") EXPECT_GT(partial, 0);
    testsupport::ForEachDamagedCopy(whole, [&](const Bytes& copy, const testsupport::Damage& damage) {
      testsupport::ExpectHandled(Load(copy), damage, [&](const vimg::Image& img) {
        return img.width() <= vimg::kMaxDimension && img.height() <= vimg::kMaxDimension;
      });
    });
  }
}

// Small files declaring huge pictures end at once: refused by their size,
// by the bytes they hold, or by the memory.
TEST(Webp, HugeDeclaredPicturesAreRefusedFast) {
  struct Row {
    const char* name;
    Bytes file;
    vimg::Error want;
  };
  const Row rows[] = {
      {"lossless 16383 x 16383, 40 bytes", Vp8l(16383, 16383, 40), vimg::Error::TooLarge},
      {"lossless 4096 x 4096, 16000 bytes", Vp8l(4096, 4096, 16000), vimg::Error::TooLarge},
      {"extended canvas 40000 x 8", Riff(Vp8x(40000, 8, 0)), vimg::Error::TooLarge},
      {"extended canvas 65535 x 65535", Riff(Vp8x(65535, 65535, 0)), vimg::Error::TooLarge},
      // Beyond what libwebp accepts at all.
      {"extended canvas 16777216 x 16777216", Riff(Vp8x(1u << 24, 1u << 24, 0)), vimg::Error::Malformed},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto start = std::chrono::steady_clock::now();
    const vimg::Decoded d = Load(r.file);
    testsupport::ExpectRefused(d, r.want);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

// A lossless picture within the byte ratio is still weighed with libwebp's
// own frame of 32-bit pixels: the memory for the picture alone is not
// enough.
TEST(Webp, LibraryBuffersAreWeighedWithThePicture) {
  const Bytes file = Vp8l(4096, 4096, 16384);
  const std::uint64_t picture = std::uint64_t{4096} * 4096 * 3;
  {
    testsupport::AvailableMemory mem(picture * 2 + (64u << 20));
    testsupport::ExpectRefused(Load(file), vimg::Error::NoMemory);
  }
  testsupport::AvailableMemory mem(picture * 2 + std::uint64_t{4096} * 4096 * 4 + (128u << 20));
  const vimg::Decoded d = Load(file);
  ASSERT_TRUE(d) << vimg::ErrorMessage(d.error);
  EXPECT_EQ(d.image.width(), 4096);
}

}  // namespace

// JPEG XL files through the decoder table: the same pixels as djxl, bare
// code-streams and the container, orientation applied by libjxl and not
// again, the Exif box and the colour profile, files cut or damaged, and
// small files declaring huge pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/decoders.h"
#include "platform/image/metadata/exif.h"
#include "reference_tool.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

// Bits least significant first, as the code-stream's headers are written.
class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= static_cast<std::uint8_t>(1u << (used_ % 8));
      ++used_;
    }
  }
  // A size as the size header codes it: the selector of the widest form
  // (30 bits), then size - 1.
  void size(std::uint32_t v) {
    put(3, 2);
    put(v - 1, 30);
  }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int used_ = 0;
};

// A bare code-stream's signature, size header and default metadata (8-bit
// sRGB), and no frame: the header a decoder reads before any pixel.
Bytes HeaderOnly(std::uint32_t w, std::uint32_t h) {
  BitWriter bits;
  bits.put(0xFF, 8);
  bits.put(0x0A, 8);
  bits.put(0, 1);  // not small
  bits.size(h);
  bits.put(0, 3);  // no ratio: the width follows
  bits.size(w);
  bits.put(1, 1);  // all_default metadata
  return bits.bytes();
}

vimg::Decoded Load(const Bytes& b) { return vimg::Decode(b); }

TEST(Jxl, PixelsMatchDjxl) {
  if (!testsupport::HaveCommand("djxl")) GTEST_SKIP() << "djxl not installed (package libjxl-tools)";
  struct Row {
    const char* file;
    const char* out;  // djxl writes PAM only with alpha
    int width, height, depth;
    int tolerance;
  };
  const Row rows[] = {
      {"jxl_lossless.jxl", "ref.ppm", 37, 23, 24, 0},
      {"jxl_alpha.jxl", "ref.pam", 37, 23, 32, 0},
      {"jxl_lossy.jxl", "ref.ppm", 16, 16, 24, 1},
      // Its third byte is TGA's type byte: the TGA row must let it by.
      {"jxl_tall.jxl", "ref.ppm", 8, 513, 24, 0},
      // A container; djxl turns the picture upright too.
      {"jxl_exif6.jxl", "ref.ppm", 16, 32, 24, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    const vimg::Decoded d = Load(testsupport::ReadFixture(r.file));
    ASSERT_TRUE(d) << vimg::ErrorMessage(d.error);
    EXPECT_EQ(d.image.width(), r.width);
    EXPECT_EQ(d.image.height(), r.height);
    EXPECT_EQ(d.image.depth(), r.depth);
    EXPECT_EQ(d.image.fileDepth(), r.depth);
    EXPECT_EQ(d.image.zeroRowsBegin(), d.image.zeroRowsEnd());
    const testsupport::Pam ref =
        testsupport::ReferenceDecode("djxl {in} {out}", testsupport::Fixture(r.file), r.out);
    ASSERT_GT(ref.width, 0);
    testsupport::ExpectMatchesReference(d.image, ref, r.tolerance);
  }
}

TEST(Jxl, ColoursLandInTheirChannels) {
  const vimg::Decoded d = Load(testsupport::ReadFixture("jxl_lossy.jxl"));
  ASSERT_TRUE(d) << vimg::ErrorMessage(d.error);
  // XYB quantisation moves a 16 x 16 picture's flat colours by up to 33
  // (djxl gives the same pixels); a channel out of place is off by 150.
  testsupport::ExpectSpots(d.image, testsupport::kQuadrants, 40);
}

// The JPEG recompressed into jxl_exif6 is 32 x 16 with a red block at the
// top left and orientation 6: upright it is 16 x 32 with the block at the
// top right, turned once. Its Exif box still says 6 (the crop's says 1).
TEST(Jxl, OrientationExifAndProfile) {
  struct Row {
    const char* file;
    int width, height;
    std::vector<testsupport::Spot> spots;
    int exifOrientation;  // -1: no EXIF
    const char* icc;      // fixture the profile must equal, or null for none
  };
  const Row rows[] = {
      {"jxl_exif6.jxl",
       16,
       32,
       {{12, 3, testsupport::Rgb(0xDC281E)}, {3, 3, testsupport::Rgb(0xF0F0F0)}, {12, 28, testsupport::Rgb(0xF0F0F0)}},
       6,
       nullptr},
      {"jxl_p3.jxl", 12, 8, {}, -1, "profile_display_p3.icc"},
      {"jxl_lossless.jxl", 37, 23, {}, -1, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    const vimg::Decoded d = Load(testsupport::ReadFixture(r.file));
    ASSERT_TRUE(d) << vimg::ErrorMessage(d.error);
    ASSERT_EQ(d.image.width(), r.width);
    ASSERT_EQ(d.image.height(), r.height);
    testsupport::ExpectSpots(d.image, r.spots, 12);
    const vimg::Metadata* meta = d.image.metadata();
    const Bytes exif = meta ? meta->exif : Bytes{};
    const Bytes icc = meta ? meta->icc : Bytes{};
    if (r.exifOrientation < 0) {
      EXPECT_TRUE(exif.empty());
    } else {
      EXPECT_EQ(vimg::ExifOrientation(exif), r.exifOrientation);
    }
    EXPECT_EQ(icc, r.icc ? testsupport::ReadFixture(r.icc) : Bytes{});
  }
}

// Crops of either format, saved as JPEG and as PNG, carry the source's
// date and profile, and say they are upright.
TEST(Jxl, CropsOfWebpAndJxlCarryTheirMetadata) {
  if (!testsupport::HaveCommand("exiftool")) GTEST_SKIP() << "exiftool not installed (package libimage-exiftool-perl)";
  struct Row {
    const char* file;
    const char* icc;
  };
  const Row rows[] = {{"webp_exif6.webp", "profile_display_p3.icc"}, {"jxl_exif6.jxl", nullptr}};
  testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const Row& r : rows) {
    const vimg::Decoded d = Load(testsupport::ReadFixture(r.file));
    ASSERT_TRUE(d) << r.file << ": " << vimg::ErrorMessage(d.error);
    const vimg::Image crop = vimg::Grab(d.image, 2, 3, 9, 7);
    for (const char* ext : {".jpg", ".png"}) {
      const std::string out = dir.file(std::string(r.file) + ext);
      SCOPED_TRACE(out);
      ASSERT_EQ(ext == std::string(".png") ? vimg::SavePng(crop, out) : vimg::SaveJpeg(crop, out, 9), vimg::Error::None);
      const std::string tags =
          testsupport::RunCommand("exiftool -q -T -n -Orientation -DateTimeOriginal -ExifImageWidth '" + out + "'");
      EXPECT_EQ(tags, "1\t2021:03:04 05:06:07\t9\n");
      const std::string icc = out + ".icc";
      testsupport::RunCommand("exiftool -q -b -ICC_Profile '" + out + "' > '" + icc + "'");
      EXPECT_EQ(testsupport::ReadFile(icc), r.icc ? testsupport::ReadFixture(r.icc) : Bytes{});
    }
  }
}

// Cut anywhere or damaged, a file gives a clean refusal or a picture of
// its declared size.
TEST(Jxl, CutAndDamagedFiles) {
  for (const char* name : {"jxl_lossless.jxl", "jxl_alpha.jxl", "jxl_lossy.jxl", "jxl_exif6.jxl"}) {
    SCOPED_TRACE(name);
    const Bytes whole = testsupport::ReadFixture(name);
    const vimg::Decoded full = Load(whole);
    ASSERT_TRUE(full);
    const testsupport::QuietStderr quiet;  // libjxl traces each refusal there
    testsupport::ForEachPrefix(whole, [&](const Bytes& cut, const testsupport::Damage& damage) {
      testsupport::ExpectHandled(Load(cut), damage, [&](const vimg::Image& img) {
        return img.width() == full.image.width() && img.height() == full.image.height();
      });
    });
    testsupport::ForEachDamagedCopy(whole, [&](const Bytes& copy, const testsupport::Damage& damage) {
      testsupport::ExpectHandled(Load(copy), damage, [&](const vimg::Image& img) {
        return img.width() <= vimg::kMaxDimension && img.height() <= vimg::kMaxDimension;
      });
    });
  }
}

TEST(Jxl, HugeDeclaredPicturesAreRefusedFast) {
  struct Row {
    const char* name;
    Bytes file;
    vimg::Error want;
  };
  const Row rows[] = {
      {"32767 x 32767", HeaderOnly(32767, 32767), vimg::Error::TooLarge},
      {"40000 x 8", HeaderOnly(40000, 8), vimg::Error::TooLarge},
      {"8 x 1073741824", HeaderOnly(8, 1u << 30), vimg::Error::TooLarge},
      {"4096 x 4096 in 20 bytes", HeaderOnly(4096, 4096), vimg::Error::TooLarge},
      // Within the size a few bytes may declare, but no frame follows.
      {"2048 x 2048, no frame", HeaderOnly(2048, 2048), vimg::Error::Malformed},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto start = std::chrono::steady_clock::now();
    testsupport::ExpectRefused(Load(r.file), r.want);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

// libjxl's own frame buffers are weighed with the picture before any is
// allocated.
TEST(Jxl, LibraryBuffersAreWeighedWithThePicture) {
  const Bytes file = HeaderOnly(2048, 2048);
  const std::uint64_t picture = std::uint64_t{2048} * 2048 * 3;
  {
    testsupport::AvailableMemory mem(picture * 2 + (64u << 20));
    testsupport::ExpectRefused(Load(file), vimg::Error::NoMemory);
  }
  testsupport::AvailableMemory mem(picture * 2 + picture * 5 + (128u << 20));
  testsupport::ExpectRefused(Load(file), vimg::Error::Malformed);
}

}  // namespace

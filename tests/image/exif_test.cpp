// The EXIF parser and editor. Fixtures are small JPEGs and TIFFs tagged with
// exiftool (orientation, date taken, camera, lens, a thumbnail, both byte
// orders); edited blocks are put back into a JPEG and read with exiftool,
// an independent reader. Hostile blocks are built by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/image/metadata/exif.h"
#include "platform/image/metadata/exif_from_tiff.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;

// The TIFF structure of the first "Exif\0\0" APP1 segment of a JPEG.
Bytes ExifOf(const Bytes& jpeg) {
  std::size_t p = 2;
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] != 0xDA) {
    const std::size_t len = (jpeg[p + 2] << 8) | jpeg[p + 3];
    if (jpeg[p + 1] == 0xE1 && len >= 8 && p + 2 + len <= jpeg.size() &&
        std::memcmp(&jpeg[p + 4], "Exif\0\0", 6) == 0)
      return Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(p + 10),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(p + 2 + len));
    p += 2 + len;
  }
  return {};
}

// The JPEG with its EXIF segments replaced by one carrying `tiff`.
Bytes WithExif(const Bytes& jpeg, const Bytes& tiff) {
  const std::size_t len = 2 + 6 + tiff.size();
  Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len),
               'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), tiff.begin(), tiff.end());
  std::size_t p = 2;
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] != 0xDA) {
    const std::size_t seg = 2 + ((jpeg[p + 2] << 8) | jpeg[p + 3]);
    if (jpeg[p + 1] != 0xE1)
      out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(p),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(p + seg));
    p += seg;
  }
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(p), jpeg.end());
  return out;
}

// exiftool's JSON for a JPEG (numeric values, tags named by group).
std::string ExiftoolJson(const Bytes& jpeg, const std::string& name) {
  const testsupport::TempDir tmp("vadrelle-exif");
  const fs::path path = tmp.path() / (name + ".jpg");
  testsupport::WriteFile(path, jpeg);
  return testsupport::RunCommand("exiftool -j -n -a -G1 '" + path.string() + "' 2>&1");
}

bool Has(const std::string& json, const std::string& s) { return json.find(s) != std::string::npos; }

// --- Blocks built by hand ---

struct Field {
  std::uint16_t tag, type;
  std::uint32_t count, value;  // a SHORT value sits in the first two bytes
};

void Put(Bytes& b, std::size_t at, std::uint32_t v, int n, bool le) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (le ? i : n - 1 - i)));
}

// Header, then IFD0 at offset 8 with `fields` and next-IFD `next`.
Bytes Block(bool le, const std::vector<Field>& fields, std::uint32_t next = 0) {
  Bytes b(8 + 2 + 12 * fields.size() + 4, 0);
  b[0] = b[1] = le ? 'I' : 'M';
  Put(b, 2, 42, 2, le);
  Put(b, 4, 8, 4, le);
  Put(b, 8, static_cast<std::uint32_t>(fields.size()), 2, le);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t at = 10 + 12 * i;
    Put(b, at, fields[i].tag, 2, le);
    Put(b, at + 2, fields[i].type, 2, le);
    Put(b, at + 4, fields[i].count, 4, le);
    Put(b, at + 8, fields[i].value, fields[i].type == 3 && fields[i].count == 1 ? 2 : 4, le);
  }
  Put(b, 10 + 12 * fields.size(), next, 4, le);
  return b;
}

const char* kFixtures[] = {"exif_le_thumb_gps.jpg", "exif_be_thumb.jpg", "exif_no_dimensions.jpg"};

TEST(ExifOrientation, FromTaggedPhotosAndHandBuiltBlocks) {
  EXPECT_EQ(vimg::ExifOrientation(ExifOf(testsupport::ReadFixture("exif_le_thumb_gps.jpg"))), 6);
  EXPECT_EQ(vimg::ExifOrientation(ExifOf(testsupport::ReadFixture("exif_be_thumb.jpg"))), 6);
  EXPECT_EQ(vimg::ExifOrientation(ExifOf(testsupport::ReadFixture("exif_no_dimensions.jpg"))), 8);

  struct Case {
    const char* name;
    Bytes tiff;
    int expected;
  };
  const std::vector<Case> cases = {
      {"little-endian, 3", Block(true, {{0x0112, 3, 1, 3}}), 3},
      {"big-endian, 8", Block(false, {{0x010F, 2, 4, 0x41424300}, {0x0112, 3, 1, 8}}), 8},
      {"absent", Block(true, {{0x010F, 2, 4, 0x41424300}}), 0},
      {"value 0", Block(true, {{0x0112, 3, 1, 0}}), 0},
      {"value 9", Block(false, {{0x0112, 3, 1, 9}}), 0},
      {"stored as LONG", Block(true, {{0x0112, 4, 1, 6}}), 0},
      {"count 2", Block(true, {{0x0112, 3, 2, 6}}), 0},
      {"IFD0 past the end", [] { Bytes b = Block(true, {{0x0112, 3, 1, 6}}); b[4] = 200; return b; }(), 0},
      {"IFD0 inside the header", [] { Bytes b = Block(true, {{0x0112, 3, 1, 6}}); b[4] = 2; return b; }(), 0},
      {"entry count beyond the block", [] { Bytes b = Block(true, {{0x0112, 3, 1, 6}}); b[8] = 0xFF; b[9] = 0xFF; return b; }(), 0},
      {"bad byte order", [] { Bytes b = Block(true, {{0x0112, 3, 1, 6}}); b[1] = 'M'; return b; }(), 0},
      {"BigTIFF magic", [] { Bytes b = Block(true, {{0x0112, 3, 1, 6}}); b[2] = 43; return b; }(), 0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(vimg::ExifOrientation(c.tiff), c.expected) << c.name;
}

// The crop's block keeps every byte of the source's before the thumbnail
// except the edited values: orientation, the next-IFD offset of IFD0 and
// the two dimensions. exiftool reads the result as a JPEG's EXIF.
TEST(ExifForCrop, ExiftoolReadsOrientationOneTheCropSizeAndTheSameDateCameraAndLens) {
  for (const char* name : {"exif_le_thumb_gps.jpg", "exif_be_thumb.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes jpeg = testsupport::ReadFixture(name);
    const Bytes src = ExifOf(jpeg);
    ASSERT_FALSE(src.empty());
    const Bytes out = vimg::ExifForCrop(src, 7, 5);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(vimg::ExifOrientation(out), 1);
    // exiftool stores the thumbnail last: it is cut off.
    EXPECT_LT(out.size(), src.size() - 200);
    int differing = 0;
    for (std::size_t i = 0; i < out.size(); ++i) differing += out[i] != src[i];
    EXPECT_GT(differing, 0);
    EXPECT_LE(differing, 1 + 4 + 2 + 2);

    if (!testsupport::HaveCommand("exiftool")) GTEST_SKIP() << "exiftool not installed (package libimage-exiftool-perl)";
    const std::string before = ExiftoolJson(jpeg, "before");
    ASSERT_TRUE(Has(before, "\"IFD1:ThumbnailImage\"")) << before;
    const std::string json = ExiftoolJson(WithExif(jpeg, out), "after");
    EXPECT_TRUE(Has(json, "\"IFD0:Orientation\": 1,")) << json;
    EXPECT_TRUE(Has(json, "\"ExifIFD:ExifImageWidth\": 7,")) << json;
    EXPECT_TRUE(Has(json, "\"ExifIFD:ExifImageHeight\": 5,")) << json;
    EXPECT_TRUE(Has(json, "\"ExifIFD:DateTimeOriginal\": \"2021:07:14 09:30:12\"")) << json;
    EXPECT_TRUE(Has(json, "\"IFD0:Make\": \"Vadrelle Optics\"")) << json;
    EXPECT_TRUE(Has(json, "\"IFD0:Model\": \"VX-1\"")) << json;
    EXPECT_TRUE(Has(json, "\"ExifIFD:LensModel\": \"VX 24mm f/2.8\"")) << json;
    EXPECT_FALSE(Has(json, "\"IFD1:")) << json;
    EXPECT_FALSE(Has(json, "Warning")) << json;
    if (std::string(name) == "exif_le_thumb_gps.jpg") EXPECT_TRUE(Has(json, "\"GPS:GPSLatitudeRef\": \"N\"")) << json;
  }
}

TEST(ExifForCrop, AddsTheDimensionsWhenTheExifIfdLacksThem) {
  const Bytes jpeg = testsupport::ReadFixture("exif_no_dimensions.jpg");
  const Bytes src = ExifOf(jpeg);
  const Bytes out = vimg::ExifForCrop(src, 300, 70000);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(vimg::ExifOrientation(out), 1);
  // The source's bytes stay where they were; the new IFD follows them.
  ASSERT_GT(out.size(), src.size());
  if (!testsupport::HaveCommand("exiftool")) GTEST_SKIP() << "exiftool not installed (package libimage-exiftool-perl)";
  const std::string json = ExiftoolJson(WithExif(jpeg, out), "nodims");
  EXPECT_TRUE(Has(json, "\"IFD0:Orientation\": 1,")) << json;
  EXPECT_TRUE(Has(json, "\"ExifIFD:ExifImageWidth\": 300,")) << json;
  EXPECT_TRUE(Has(json, "\"ExifIFD:ExifImageHeight\": 70000,")) << json;
  EXPECT_TRUE(Has(json, "\"ExifIFD:DateTimeOriginal\": \"2019:01:02 03:04:05\"")) << json;
  EXPECT_FALSE(Has(json, "Warning")) << json;
}

// A thumbnail followed by something that stays cannot be cut off; its
// picture is blanked so that the crop does not carry what was cut away.
TEST(ExifForCrop, ThumbnailBeforeKeptDataIsBlankedNotCut) {
  const bool le = true;
  // IFD0 at 8 (Make, its 8 bytes at 72); IFD1 at 26 (thumbnail offset and
  // length); the thumbnail's 16 bytes at 56, before Make's value.
  Bytes b = Block(le, {{0x010F, 2, 8, 72}}, 26);
  b.resize(80, 0);
  Put(b, 26, 2, 2, le);
  Put(b, 28, 0x0201, 2, le); Put(b, 30, 4, 2, le); Put(b, 32, 1, 4, le); Put(b, 36, 56, 4, le);
  Put(b, 40, 0x0202, 2, le); Put(b, 42, 4, 2, le); Put(b, 44, 1, 4, le); Put(b, 48, 16, 4, le);
  Put(b, 52, 0, 4, le);
  for (int i = 56; i < 72; ++i) b[static_cast<std::size_t>(i)] = 0xAB;
  std::memcpy(&b[72], "Camera!", 8);
  const Bytes out = vimg::ExifForCrop(b, 4, 4);
  ASSERT_EQ(out.size(), b.size());
  EXPECT_TRUE(std::all_of(out.begin() + 56, out.begin() + 72, [](std::uint8_t v) { return v == 0; }));
  EXPECT_EQ(std::memcmp(&out[72], "Camera!", 8), 0);
  EXPECT_EQ(out[22] | out[23] | out[24] | out[25], 0) << "IFD0 still links IFD1";
}

TEST(ExifFromTiff, DescriptiveTagsAndTheExifIfdOfATiffSource) {
  for (const char* name : {"exif_source_le.tif", "exif_source_be.tif"}) {
    SCOPED_TRACE(name);
    const Bytes tif = testsupport::ReadFixture(name);
    ASSERT_FALSE(tif.empty());
    const Bytes out = vimg::ExifFromTiff(tif, 3, 2);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], tif[0]) << "keeps the file's byte order";
    EXPECT_EQ(vimg::ExifOrientation(out), 1);
    EXPECT_LT(out.size(), 400u);
    // The block is itself a valid source for a further crop.
    EXPECT_FALSE(vimg::ExifForCrop(out, 1, 1).empty());

    if (!testsupport::HaveCommand("exiftool")) GTEST_SKIP() << "exiftool not installed (package libimage-exiftool-perl)";
    const std::string json = ExiftoolJson(WithExif(testsupport::ReadFixture("exif_no_dimensions.jpg"), out), "fromtiff");
    EXPECT_TRUE(Has(json, "\"IFD0:Orientation\": 1,")) << json;
    EXPECT_TRUE(Has(json, "\"IFD0:Make\": \"Vadrelle Optics\"")) << json;
    EXPECT_TRUE(Has(json, "\"IFD0:Model\": \"VX-1\"")) << json;
    EXPECT_TRUE(Has(json, "\"IFD0:Artist\": \"A. Photographer\"")) << json;
    EXPECT_TRUE(Has(json, "\"ExifIFD:DateTimeOriginal\": \"2020:02:29 12:00:00\"")) << json;
    EXPECT_TRUE(Has(json, "\"ExifIFD:LensModel\": \"VX 24mm f/2.8\"")) << json;
    EXPECT_TRUE(Has(json, "\"ExifIFD:ExifImageWidth\": 3,")) << json;
    EXPECT_TRUE(Has(json, "\"ExifIFD:ExifImageHeight\": 2,")) << json;
    EXPECT_FALSE(Has(json, "StripOffsets")) << json;
    EXPECT_FALSE(Has(json, "\"IFD0:BitsPerSample\"")) << json;
    EXPECT_FALSE(Has(json, "Warning")) << json;
  }
}

TEST(ExifFromTiff, NothingDescriptiveOrDamagedGivesNothing) {
  struct Case {
    const char* name;
    Bytes tiff;
  };
  const std::vector<Case> cases = {
      {"image tags only", Block(true, {{0x0100, 3, 1, 4}, {0x0101, 3, 1, 4}, {0x0111, 4, 1, 8}})},
      {"Make past the end", Block(false, {{0x010F, 2, 64, 4000}})},
      {"Make of a forged length", Block(true, {{0x010F, 2, 0xFFFFFFF0u, 8}})},
      {"Exif IFD pointing at IFD0", Block(true, {{0x010F, 2, 4, 0x41424300}, {0x8769, 4, 1, 8}})},
      {"Exif IFD past the end", Block(true, {{0x8769, 4, 1, 0x7FFFFFFF}})},
      {"not a TIFF", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_TRUE(vimg::ExifFromTiff(c.tiff, 4, 4).empty()) << c.name;
}

TEST(ExifForCrop, HostileBlocksGiveNothing) {
  struct Case {
    const char* name;
    Bytes tiff;
  };
  const std::vector<Case> cases = {
      {"Exif IFD pointing at IFD0", Block(true, {{0x0112, 3, 1, 6}, {0x8769, 4, 1, 8}})},
      {"GPS IFD pointing at IFD0", Block(false, {{0x0112, 3, 1, 6}, {0x8825, 4, 1, 8}})},
      {"value past the end", Block(true, {{0x010F, 2, 100, 20}})},
      {"huge count of doubles", Block(false, {{0x010F, 12, 0xFFFFFFFFu, 8}})},
      {"Exif pointer of two values", Block(true, {{0x8769, 4, 2, 8}})},
      {"bad byte order", [] { Bytes b = Block(true, {{0x0112, 3, 1, 6}}); b[0] = 'X'; return b; }()},
      {"entry count beyond the block", [] { Bytes b = Block(true, {{0x0112, 3, 1, 6}}); b[9] = 0x7F; return b; }()},
  };
  for (const Case& c : cases) EXPECT_TRUE(vimg::ExifForCrop(c.tiff, 4, 4).empty()) << c.name;

  // IFD0 naming itself as its next IFD: the loop is not followed, and the
  // link is cut like any thumbnail's.
  const Bytes loop = Block(true, {{0x0112, 3, 1, 6}}, 8);
  EXPECT_EQ(vimg::ExifOrientation(loop), 6);
  const Bytes out = vimg::ExifForCrop(loop, 4, 4);
  ASSERT_EQ(out.size(), loop.size());
  EXPECT_EQ(vimg::ExifOrientation(out), 1);
  EXPECT_EQ(out[22] | out[23] | out[24] | out[25], 0);
}

// Found by fuzzing: strips of a type the reader does not know, with counts
// of 4 billion, in the thumbnail's IFD. The count must not drive the work.
TEST(ExifForCrop, ThumbnailStripsOfAnUnknownTypeAndHugeCount) {
  const bool le = false;
  Bytes b = Block(le, {{0x0112, 3, 1, 6}}, 26);
  b.resize(26 + 2 + 24 + 4, 0);
  Put(b, 26, 2, 2, le);
  Put(b, 28, 0x0111, 2, le); Put(b, 30, 0xF4, 2, le); Put(b, 32, 0xFFFFFFFFu, 4, le);
  Put(b, 40, 0x0117, 2, le); Put(b, 42, 0xF4, 2, le); Put(b, 44, 0xFFFFFFFFu, 4, le);
  const Bytes out = vimg::ExifForCrop(b, 4, 4);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(vimg::ExifOrientation(out), 1);
  EXPECT_EQ(out[22] | out[23] | out[24] | out[25], 0) << "IFD0 still links IFD1";
}

// Every prefix of the real blocks: no crash (the sanitizer build runs this
// too), and whatever comes out is a block with orientation 1.
TEST(ExifForCrop, EveryTruncationIsSafe) {
  for (const char* name : kFixtures) {
    const Bytes full = ExifOf(testsupport::ReadFixture(name));
    ASSERT_FALSE(full.empty()) << name;
    int accepted = 0;
    testsupport::ForEachPrefix(full, [&](const Bytes& prefix, const testsupport::Damage& damage) {
      const int o = vimg::ExifOrientation(prefix);
      EXPECT_TRUE(o == 0 || o == vimg::ExifOrientation(full)) << name << " " << damage;
      const Bytes out = vimg::ExifForCrop(prefix, 5, 5);
      if (out.empty()) return;
      ++accepted;
      EXPECT_EQ(vimg::ExifOrientation(out), 1) << name << " " << damage;
      EXPECT_FALSE(vimg::ExifForCrop(out, 3, 3).empty()) << name << " " << damage << ": cannot be cropped again";
    });
    // Cuts inside a thumbnail still give a block; cuts inside IFD0 never.
    if (std::string(name) != "exif_no_dimensions.jpg") EXPECT_GT(accepted, 0) << name;
    EXPECT_TRUE(vimg::ExifForCrop(std::span<const std::uint8_t>(full.data(), 20), 5, 5).empty()) << name;
  }
}

// A forged block, found by fuzzing, whose Exif IFD lies inside IFD0 and
// lacks the pixel dimensions: the copy of that IFD made to add them was
// taken after IFD0 had been edited, so it held entries never checked, and
// the block made could not be cropped again.
TEST(ExifForCrop, OverlappingIfdsGiveABlockThatCropsAgain) {
  const Bytes src = testsupport::ReadFixture("exif_overlapping_ifds.bin");
  const Bytes out = vimg::ExifForCrop(src, 749, 5237);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(vimg::ExifOrientation(out), 1);
  const Bytes again = vimg::ExifForCrop(out, 3, 3);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(vimg::ExifOrientation(again), 1);
}

}  // namespace

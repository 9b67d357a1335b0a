// HEIF/HEIC and AVIF through libheif. The fixtures come from
// make_heif_fixtures.py: each is encoded by heif-enc, and NAME.png is
// heif-convert's decode of it, which the decoder must match (the same
// library; deep pictures within one step of 8-bit rounding).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/decoders.h"
#include "platform/image/heif/heif_boxes.h"
#include "platform/image/metadata/exif.h"
#include "platform/image/picture/image.h"
#include "test_support.h"

using vimg::Error;
using vimg::Image;
using vimg::detail::DecodeHeif;
using vimg::detail::SniffHeif;

namespace {

using testsupport::Bytes;
using testsupport::PixelAt;
using testsupport::Px;
using testsupport::ReadFixture;

std::string TagOf(const std::string& json, const std::string& key) {
  const std::string k = "\"" + key + "\": ";
  const auto at = json.find(k);
  if (at == std::string::npos) return "";
  const auto end = json.find_first_of(",\n}", at + k.size());
  std::string v = json.substr(at + k.size(), end - at - k.size());
  if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// A file of `size` bytes: an 'ftyp' box with these brands.
Bytes Ftyp(const char* major, std::vector<const char*> compatible, std::uint32_t declared = 0) {
  Bytes b;
  const std::uint32_t size = 16 + 4 * static_cast<std::uint32_t>(compatible.size());
  const std::uint32_t s = declared ? declared : size;
  b = {static_cast<std::uint8_t>(s >> 24), static_cast<std::uint8_t>(s >> 16), static_cast<std::uint8_t>(s >> 8),
       static_cast<std::uint8_t>(s), 'f', 't', 'y', 'p'};
  b.insert(b.end(), major, major + 4);
  b.insert(b.end(), {0, 0, 0, 0});
  for (const char* c : compatible) b.insert(b.end(), c, c + 4);
  return b;
}

// The offset of the first `type` box's body in `file` from `after` on; 0
// when there is none.
std::size_t BoxBody(const Bytes& file, const char* type, std::size_t after = 0) {
  for (std::size_t i = std::max<std::size_t>(4, after); i + 4 <= file.size(); ++i)
    if (std::memcmp(file.data() + i, type, 4) == 0) return i + 4;
  return 0;
}

void PutBe32At(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

TEST(HeifDecode, Sniff) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool want;
  } cases[] = {
      {"heic major", Ftyp("heic", {"mif1"}), true},
      {"avif major", Ftyp("avif", {}), true},
      {"mif1 major", Ftyp("mif1", {}), true},
      {"HEIF brand among the compatible ones", Ftyp("isom", {"mp41", "heix"}), true},
      {"MP4 video", Ftyp("isom", {"iso2", "mp41"}), false},
      {"box larger than the file", Ftyp("heic", {}, 400), false},
      {"box smaller than its brands", Ftyp("heic", {}, 12), false},
      {"no ftyp", Bytes{0, 0, 0, 16, 'm', 'o', 'o', 'v', 'h', 'e', 'i', 'c', 0, 0, 0, 0}, false},
      {"short", Bytes{0, 0, 0, 16, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'}, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffHeif(c.bytes), c.want) << c.name;
  // A brand past the box's end is not the file's.
  Bytes shorter = Ftyp("isom", {"heic"});
  PutBe32At(shorter, 0, 16);
  EXPECT_FALSE(SniffHeif(shorter));
}

TEST(HeifDecode, MatchesTheReferenceDecode) {
  struct Case {
    const char* file;
    int width, height, depth;
    int tolerance;
  } cases[] = {
      // HEVC and AV1, 4:4:4 in RGB, no alpha.
      {"heif_rgb.heic", 37, 23, 24, 0},
      {"heif_rgb.avif", 37, 23, 24, 0},
      // Alpha planes kept as they are.
      {"heif_rgba.heic", 37, 23, 32, 0},
      {"heif_rgba.avif", 37, 23, 32, 0},
      // The reference keeps 16 bits; ours are reduced to 8.
      {"heif_10bit.heic", 37, 23, 24, 1},
      {"heif_12bit.avif", 37, 23, 24, 1},
      // Turned by the container: upright, 24 x 40.
      {"heif_rotated.heic", 24, 40, 24, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Through the decoder table: no other row takes the file.
    const vimg::Decoded got = vimg::Decode(ReadFixture(c.file));
    ASSERT_TRUE(got.ok()) << vimg::ErrorMessage(got.error);
    const Image ref = vimg::Decode(ReadFixture(std::string(c.file) + ".png")).image;
    ASSERT_FALSE(ref.isNull());
    const Image& img = got.image;
    EXPECT_EQ(img.width(), c.width);
    EXPECT_EQ(img.height(), c.height);
    EXPECT_EQ(img.depth(), c.depth);
    EXPECT_EQ(img.fileDepth(), c.depth);
    ASSERT_EQ(ref.width(), img.width());
    ASSERT_EQ(ref.height(), img.height());
    ASSERT_EQ(ref.depth(), img.depth());
    int worst = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const Px a = PixelAt(img, x, y), b = PixelAt(ref, x, y);
        worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
        if (worst > c.tolerance) {
          ADD_FAILURE() << "at (" << x << ", " << y << "): " << ::testing::PrintToString(a) << " against "
                        << ::testing::PrintToString(b);
          return;
        }
      }
  }
}

// The file is stored 40 x 24 with a red block at the top left and a blue
// one at the bottom right, its EXIF says orientation 6, and its container
// turns it 90 degrees clockwise. Turned once, red is at the top right; the
// EXIF orientation applied again would turn it half a turn more.
TEST(HeifDecode, ContainerRotationAppliedOnce) {
  struct Case {
    const char* file;
    int width, height;
    int redX, redY, blueX, blueY;
  } cases[] = {
      {"heif_meta.heic", 40, 24, 3, 3, 36, 20},     // no container rotation: as stored
      {"heif_rotated.heic", 24, 40, 20, 3, 3, 36},  // a quarter clockwise
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Image img = DecodeHeif(ReadFixture(c.file)).image;
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), c.width);
    EXPECT_EQ(img.height(), c.height);
    const Px red = PixelAt(img, c.redX, c.redY), blue = PixelAt(img, c.blueX, c.blueY);
    EXPECT_GT(red.r, 200);
    EXPECT_LT(red.b, 60);
    EXPECT_GT(blue.b, 200);
    EXPECT_LT(blue.r, 60);
    // The picture's EXIF still says 6: it describes the coded picture.
    ASSERT_NE(img.metadata(), nullptr);
    EXPECT_EQ(vimg::ExifOrientation(img.metadata()->exif), 6);
  }
}

// A crop of a photo keeps its profile, date and camera; its orientation
// says upright, in both writers.
TEST(HeifDecode, CropCarriesProfileAndDate) {
  if (!testsupport::HaveCommand("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const Bytes icc = ReadFixture("profile_display_p3.icc");
  ASSERT_FALSE(icc.empty());
  testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const char* file : {"heif_meta.heic", "heif_rotated.heic"}) {
    SCOPED_TRACE(file);
    const Image img = DecodeHeif(ReadFixture(file)).image;
    ASSERT_FALSE(img.isNull());
    ASSERT_NE(img.metadata(), nullptr);
    EXPECT_EQ(img.metadata()->icc, icc);
    const Image crop = vimg::Grab(img, 2, 3, 11, 13);
    for (const char* ext : {".jpg", ".png"}) {
      const std::string out = dir.file(std::string("crop_") + file + ext);
      ASSERT_EQ(std::string(ext) == ".png" ? vimg::SavePng(crop, out) : vimg::SaveJpeg(crop, out, 9), Error::None);
      const std::string json = testsupport::RunCommand("exiftool -j -n '" + out + "' 2>&1");
      EXPECT_EQ(TagOf(json, "Orientation"), "1") << out;
      EXPECT_EQ(TagOf(json, "DateTimeOriginal"), "2021:06:05 14:03:02") << out;
      testsupport::RunCommand("exiftool -q -b -ICC_Profile '" + out + "' > '" + out + ".icc' 2>/dev/null");
      EXPECT_EQ(testsupport::ReadFile(out + ".icc"), icc) << out;
    }
  }
}

TEST(HeifDecode, CutAndDamagedFilesHandled) {
  for (const char* file : {"heif_rgba.heic", "heif_12bit.avif"}) {
    SCOPED_TRACE(file);
    const Bytes whole = ReadFixture(file);
    ASSERT_FALSE(whole.empty());
    testsupport::ForEachDamagedCopy(whole, [](const Bytes& copy, const testsupport::Damage& damage) {
      testsupport::ExpectHandled(DecodeHeif(copy), damage);
    });
  }
}

// Sizes beyond what the picture's bytes can hold are refused before libheif
// decodes: in the container's 'ispe' box, and in the HEVC parameter set the
// codec allocates by, which may disagree with it. The hand-made files come
// from tests/limits/hostile_files.py; at 64 x 64 the same file decodes.
TEST(HeifDecode, HugeDeclaredSizesRefused) {
  const Bytes small = ReadFixture("heif_rgb.heic");
  ASSERT_FALSE(small.empty());
  // Every item's: the file's picture is a grid over a hidden tile.
  Bytes ispe = small;
  int boxes = 0;
  for (std::size_t at = BoxBody(ispe, "ispe"); at != 0; at = BoxBody(ispe, "ispe", at), ++boxes) {
    PutBe32At(ispe, at + 4, 30000);
    PutBe32At(ispe, at + 8, 30000);
  }
  ASSERT_EQ(boxes, 2);
  struct Case {
    const char* name;
    Bytes file;
    Error want;
  } cases[] = {
      {"ispe 30000 x 30000", ispe, Error::TooLarge},
      {"parameter set 32760 x 32760, ispe 64 x 64", ReadFixture("heif_coded_32760_declared_64.heic"), Error::TooLarge},
      {"8000 x 8000 in 361 bytes", ReadFixture("heif_8000_one_slice.heic"), Error::TooLarge},
      {"64 x 64 in 358 bytes", ReadFixture("heif_64_one_slice.heic"), Error::None},
      // Found by fuzzing: 24 x 40 declared, a grid canvas of 10240 x 6144
      // allowed by the file's size but far larger; libheif took seconds
      // to fill it.
      {"grid canvas larger than declared", ReadFixture("heif_coded_larger_than_declared.heic"), Error::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    const vimg::Decoded d = DecodeHeif(c.file);
    if (c.want == Error::None) {
      ASSERT_TRUE(d.ok()) << vimg::ErrorMessage(d.error);
      EXPECT_EQ(d.image.width(), 64);
      // x265's flat colour: #806040 within coding error.
      EXPECT_PRED3(testsupport::NearlyEqual, PixelAt(d.image, 40, 40), testsupport::Rgb(0x806040), 3);
    } else {
      testsupport::ExpectRefused(d, c.want);
    }
  }
}

// Every size a codec or libheif allocates by: the tiles' parameter sets and
// sequence headers, and the grids' canvases.
TEST(HeifDecode, CodedSizesFromConfigurationAndData) {
  struct Case {
    const char* file;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  } cases[] = {
      {"heif_rgb.heic", {{37, 23}, {64, 64}}},  // a 37 x 23 grid over one 64 x 64 tile
      {"heif_rgb.avif", {{37, 23}}},            // from the item's own data: its av1C box holds no sequence header
      {"heif_rotated.heic", {{40, 24}, {64, 64}}},
      {"heif_64_one_slice.heic", {{64, 64}}},
      {"heif_coded_32760_declared_64.heic", {{32760, 32760}}},
      {"heif_coded_larger_than_declared.heic", {{10240, 6144}, {64, 64}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const vimg::detail::CodedSizes s = vimg::detail::ReadCodedSizes(ReadFixture(c.file));
    EXPECT_TRUE(s.ok);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    for (const auto& z : s.sizes) got.emplace_back(z.width, z.height);
    EXPECT_EQ(got, c.sizes);
  }
}

// libheif's planes and its converted copy count with the picture: a load
// that has room for the picture and its working copy but not for them is
// refused before libheif allocates anything.
TEST(HeifDecode, LibraryBuffersCountAgainstTheMemory) {
  const Bytes file = ReadFixture("heif_flat_4000x3000.avif");  // 382 bytes of flat grey
  ASSERT_FALSE(file.empty());
  constexpr std::uint64_t kMB = 1 << 20;
  struct Case {
    std::uint64_t available;
    Error want;
  } cases[] = {
      // Picture and working copy: 2 x 36 MB, plus the 64 MB kept free.
      {200 * kMB, Error::NoMemory},
      // And libheif's: 12 megapixels of planes, twice, and its RGB copy.
      {400 * kMB, Error::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available / kMB);
    testsupport::AvailableMemory memory(c.available);
    const vimg::Decoded d = vimg::Decode(file);
    EXPECT_EQ(d.error, c.want) << vimg::ErrorMessage(d.error);
    if (c.want == Error::None) EXPECT_EQ(d.image.width(), 4000);
  }
}

// vadrelle-crop on a real photo's file: a JPEG carrying orientation 6, a
// date taken, a thumbnail and an ICC profile (added by exiftool). Its crops,
// read back by exiftool, say orientation 1, have the crop's own size, and
// keep the date, the camera and the profile bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/picture/image.h"
#include "tests/image/test_support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

void be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// An RGB display profile: a sane header, no tags, a patterned tail.
Bytes rgbProfile() {
  Bytes p(132 + 900, 0);
  be32(p, 0, static_cast<std::uint32_t>(p.size()));
  be32(p, 8, 0x02100000);
  std::memcpy(&p[12], "mntr", 4);
  std::memcpy(&p[16], "RGB ", 4);
  std::memcpy(&p[20], "XYZ ", 4);
  std::memcpy(&p[36], "acsp", 4);
  be32(p, 68, 0x0000F6D6);
  be32(p, 72, 0x00010000);
  be32(p, 76, 0x0000D32D);
  for (std::size_t i = 132; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return p;
}

std::map<std::string, std::string> tagsOf(const fs::path& file) {
  std::map<std::string, std::string> tags;
  std::istringstream in(testsupport::RunCommand("exiftool -n -s -S -f -Orientation -ExifImageWidth -ExifImageHeight -DateTimeOriginal "
                            "-Model -ThumbnailLength -ImageWidth -ImageHeight '" + file.string() + "' 2>/dev/null"));
  std::string line;
  for (const char* name : {"Orientation", "ExifImageWidth", "ExifImageHeight", "DateTimeOriginal", "Model",
                           "ThumbnailLength", "ImageWidth", "ImageHeight"}) {
    if (!std::getline(in, line)) break;
    if (line != "-") tags[name] = line;
  }
  return tags;
}

// The tags of a 10 x 15 crop of an upright photo: its own size, orientation
// 1, and the photo's date and camera. Returns them for further checks.
std::map<std::string, std::string> ExpectUprightTenByFifteen(const fs::path& out,
                                                             const std::map<std::string, std::string>& srcTags) {
  auto tags = tagsOf(out);
  EXPECT_EQ(tags["ImageWidth"], "10");
  EXPECT_EQ(tags["ImageHeight"], "15");
  EXPECT_EQ(tags["Orientation"], "1");
  EXPECT_EQ(tags["ExifImageWidth"], "10");
  EXPECT_EQ(tags["ExifImageHeight"], "15");
  EXPECT_EQ(tags["DateTimeOriginal"], srcTags.at("DateTimeOriginal"));
  EXPECT_EQ(tags["Model"], srcTags.at("Model"));
  return tags;
}

TEST(CropKeepsMetadata, TaggedJpegToJpegAndPng) {
  if (std::system("command -v exiftool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "exiftool not installed (package libimage-exiftool-perl)";
  const fs::path dir = fs::temp_directory_path() / ("vadrelle-cli-meta-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A 24 x 16 photo stored sideways (orientation 6): upright it is 16 x 24.
  const fs::path src = dir / "photo.jpg", icc = dir / "profile.icc";
  fs::copy_file(std::string(VADRELLE_IMAGE_FIXTURES) + "/exif_le_thumb_gps.jpg", src);
  const Bytes profile = rgbProfile();
  testsupport::WriteFile(icc, profile);
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original '-ICC_Profile<=" + icc.string() + "' '" + src.string() + "'")
                            .c_str()),
            0);
  const auto srcTags = tagsOf(src);
  ASSERT_EQ(srcTags.at("Orientation"), "6");
  ASSERT_NE(vimg::LoadFile(src.string()).image.metadata(), nullptr);

  for (const char* ext : {".jpg", ".png"}) {
    SCOPED_TRACE(ext);
    const fs::path out = dir / (std::string("crop") + ext);
    // 10 x 15 at (2, 3) of the upright picture: only fits the upright one.
    const std::string cmd = std::string(VADRELLE_CROP) + " '" + src.string() + "' 2 3 10 15 '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const auto tags = ExpectUprightTenByFifteen(out, srcTags);
    EXPECT_EQ(tags.count("ThumbnailLength"), 0u);
    const std::string got = testsupport::RunCommand("exiftool -b -ICC_Profile '" + out.string() + "' 2>/dev/null");
    EXPECT_EQ(Bytes(got.begin(), got.end()), profile);
  }
  fs::remove_all(dir);
}

// A PNG photo stored sideways, its orientation in an eXIf chunk after the
// image data (as ImageMagick writes it) or before it (as exiftool does):
// the crop is cut from the upright picture (orientation 6: the stored one
// turned a quarter clockwise, as ImageMagick turns it), and says
// orientation 1, its own size, and the photo's date and camera.
TEST(CropKeepsMetadata, PngExifOrientationIsApplied) {
  if (std::system("command -v exiftool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "exiftool not installed (package libimage-exiftool-perl)";
  const fs::path dir = fs::temp_directory_path() / ("vadrelle-cli-pngexif-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path jpeg = dir / "photo.jpg", after = dir / "after.png", before = dir / "before.png";
  fs::copy_file(std::string(VADRELLE_IMAGE_FIXTURES) + "/exif_le_thumb_gps.jpg", jpeg);
  ASSERT_EQ(std::system(("/usr/bin/convert '" + jpeg.string() + "' PNG24:'" + after.string() + "'").c_str()), 0);
  fs::copy_file(after, before);
  ASSERT_EQ(std::system(("exiftool -q -q -overwrite_original -tagsFromFile '" + jpeg.string() + "' -exif:all '" +
                         before.string() + "'")
                            .c_str()),
            0);
  const auto srcTags = tagsOf(jpeg);
  for (const fs::path& src : {after, before}) {
    SCOPED_TRACE(src.filename().string());
    const Bytes file = testsupport::ReadFile(src);
    const auto exif = std::search(file.begin(), file.end(), std::begin("eXIf"), std::end("eXIf") - 1);
    const auto idat = std::search(file.begin(), file.end(), std::begin("IDAT"), std::end("IDAT") - 1);
    ASSERT_NE(exif, file.end());
    EXPECT_EQ(exif < idat, src == before);
    ASSERT_EQ(tagsOf(src).at("Orientation"), "6");
    // 10 x 15 at (2, 3) of the upright 16 x 24 picture.
    const fs::path upright = dir / "upright.ppm";
    ASSERT_EQ(std::system(("/usr/bin/convert '" + src.string() + "' -rotate 90 -crop 10x15+2+3 +repage '" +
                           upright.string() + "'")
                              .c_str()),
              0);
    const testsupport::Ppm want = testsupport::ReadPpm(upright);
    for (const char* ext : {".png", ".jpg"}) {
      SCOPED_TRACE(ext);
      const fs::path out = dir / (std::string("crop") + ext);
      const std::string cmd = std::string(VADRELLE_CROP) + " '" + src.string() + "' 2 3 10 15 '" + out.string() + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      ExpectUprightTenByFifteen(out, srcTags);
      if (std::string(ext) == ".png") {
        const vimg::Decoded crop = vimg::LoadFile(out.string());
        ASSERT_TRUE(crop.ok());
        EXPECT_EQ(testsupport::FirstDifference(crop.image, want), "");
      }
    }
  }
  fs::remove_all(dir);
}

// Sources carrying the profiles real pictures carry, the 1998 sRGB one that
// libpng calls known incorrect among them, crop to PNG as to JPEG, and the
// crop keeps the profile.
TEST(CropKeepsMetadata, RealWorldProfilesInEveryFormat) {
  const fs::path dir = fs::temp_directory_path() / ("vadrelle-cli-profiles-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string fixtures = VADRELLE_IMAGE_FIXTURES;
  for (const char* name : {"hp_srgb", "display_p3", "adobe_rgb"}) {
    const Bytes profile = testsupport::ReadFile(fixtures + "/profile_" + name + ".icc");
    ASSERT_FALSE(profile.empty());
    for (const char* in : {".jpg", ".png", ".bmp"})
      for (const char* ext : {".png", ".jpg"}) {
        const std::string src = fixtures + "/profile_" + name + in;
        SCOPED_TRACE(src + " to " + ext);
        const fs::path out = dir / (std::string("crop") + ext);
        const std::string cmd = std::string(VADRELLE_CROP) + " '" + src + "' 1 1 10 6 '" + out.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const vimg::Decoded crop = vimg::LoadFile(out.string());
        ASSERT_TRUE(crop.ok());
        EXPECT_EQ(crop.image.width(), 10);
        ASSERT_NE(crop.image.metadata(), nullptr);
        EXPECT_EQ(crop.image.metadata()->icc, profile);
      }
  }
  fs::remove_all(dir);
}

}  // namespace

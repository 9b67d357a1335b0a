// The writers carry a picture's colour profile and camera data into the
// file: JPEG APP1/APP2, PNG eXIf/iCCP. The files are read back with exiftool,
// an independent reader, and their segments and chunks are listed by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/metadata/exif.h"
#include "platform/image/metadata/icc.h"
#include "platform/image/picture/image.h"
#include "tests/image/test_support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

void be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// An RGB display profile with a sane header (D50 illuminant, XYZ connection
// space, no tags) followed by `extra` bytes of a pattern, so that a large one
// spans several APP2 markers and any byte lost or moved shows.
Bytes rgbProfile(std::size_t extra, const char* space = "RGB ") {
  Bytes p(132 + extra, 0);
  be32(p, 0, static_cast<std::uint32_t>(p.size()));
  be32(p, 8, 0x02100000);  // version 2.1
  std::memcpy(&p[12], "mntr", 4);
  std::memcpy(&p[16], space, 4);
  std::memcpy(&p[20], "XYZ ", 4);
  std::memcpy(&p[36], "acsp", 4);
  be32(p, 68, 0x0000F6D6);  // D50: X, Y, Z in s15Fixed16
  be32(p, 72, 0x00010000);
  be32(p, 76, 0x0000D32D);
  be32(p, 128, 0);
  for (std::size_t i = 132; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  return p;
}

struct Segment {
  int marker;
  Bytes payload;
};

// The segments of a JPEG from SOI up to the first SOS.
std::vector<Segment> jpegSegments(const Bytes& b) {
  std::vector<Segment> out;
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return out;
  std::size_t i = 2;
  while (i + 4 <= b.size() && b[i] == 0xFF) {
    const int marker = b[i + 1];
    const std::size_t len = (std::size_t{b[i + 2]} << 8) | b[i + 3];
    if (len < 2 || i + 2 + len > b.size()) break;
    out.push_back({marker, Bytes(b.begin() + static_cast<long>(i + 4), b.begin() + static_cast<long>(i + 2 + len))});
    if (marker == 0xDA) break;
    i += 2 + len;
  }
  return out;
}

std::string segmentList(const std::vector<Segment>& segs) {
  std::string s;
  for (const auto& seg : segs) {
    char name[8];
    if (seg.marker >= 0xE0 && seg.marker <= 0xEF) {
      std::snprintf(name, sizeof name, "APP%d", seg.marker - 0xE0);
    } else {
      std::snprintf(name, sizeof name, "%02X", seg.marker);
    }
    s += (s.empty() ? "" : " ") + std::string(name);
  }
  return s;
}

// The chunk types of a PNG, in order.
std::string pngChunks(const Bytes& b) {
  std::string s;
  for (std::size_t i = 8; i + 12 <= b.size();) {
    const std::size_t len =
        (std::size_t{b[i]} << 24) | (std::size_t{b[i + 1]} << 16) | (std::size_t{b[i + 2]} << 8) | b[i + 3];
    const std::string type(reinterpret_cast<const char*>(&b[i + 4]), 4);
    if (type != "IDAT" || s.size() < 4 || s.compare(s.size() - 4, 4, "IDAT") != 0) s += (s.empty() ? "" : " ") + type;
    i += 12 + len;
  }
  return s;
}

// The EXIF block (after "Exif\0\0") of a JPEG fixture.
Bytes exifOfFixture(const std::string& name) {
  for (const auto& seg : jpegSegments(testsupport::ReadFile(std::string(VADRELLE_FIXTURES) + "/" + name)))
    if (seg.marker == 0xE1 && seg.payload.size() > 6 && std::memcmp(seg.payload.data(), "Exif\0\0", 6) == 0)
      return Bytes(seg.payload.begin() + 6, seg.payload.end());
  return {};
}

// What exiftool reads in every file of a folder, in two runs (it starts
// slowly): a few tags as numbers, by file name and tag, and each file's ICC
// profile, extracted beside it as NAME.icc.
using Tags = std::map<std::string, std::string>;
std::map<std::string, Tags> exiftoolRead(const fs::path& dir) {
  static const char* kNames[] = {"Orientation", "ExifImageWidth", "ExifImageHeight", "DateTimeOriginal",
                                 "Model",       "ThumbnailLength"};
  std::string cmd = "exiftool -q -T -n -f -FileName";
  for (const char* n : kNames) cmd += std::string(" -") + n;
  std::istringstream in(testsupport::RunCommand(cmd + " '" + dir.string() + "' 2>/dev/null"));
  std::map<std::string, Tags> all;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string file, value;
    std::getline(fields, file, '\t');
    for (const char* n : kNames)
      if (std::getline(fields, value, '\t') && value != "-") all[file][n] = value;
  }
  testsupport::RunCommand("exiftool -q -b -ICC_Profile -w '%d%f.%e.icc' '" + dir.string() + "' 2>/dev/null");
  return all;
}

std::string tag(const std::map<std::string, Tags>& all, const std::string& file, const char* name) {
  const auto f = all.find(file);
  if (f == all.end()) return "";
  const auto t = f->second.find(name);
  return t == f->second.end() ? "" : t->second;
}

// exiftool's view of one written file against what its case wants.
void expectRead(const std::map<std::string, Tags>& all, const fs::path& dir, const std::string& file,
                bool wantExif, const Bytes& wantIcc) {
  SCOPED_TRACE(file);
  if (wantExif) {
    EXPECT_EQ(tag(all, file, "Orientation"), "1");
    EXPECT_EQ(tag(all, file, "ExifImageWidth"), "40");
    EXPECT_EQ(tag(all, file, "ExifImageHeight"), "29");
    EXPECT_EQ(tag(all, file, "DateTimeOriginal"), "2021:07:14 09:30:12");
    EXPECT_EQ(tag(all, file, "Model"), "VX-1");
    EXPECT_EQ(tag(all, file, "ThumbnailLength"), "");
  } else {
    EXPECT_EQ(tag(all, file, "Orientation"), "");
    EXPECT_EQ(tag(all, file, "DateTimeOriginal"), "");
  }
  const fs::path icc = dir / (file + ".icc");
  EXPECT_EQ(fs::exists(icc) ? testsupport::ReadFile(icc) : Bytes{}, wantIcc);
}

// A 47 x 33 picture, every pixel different; depth 32 with a varying alpha.
vimg::Image picture(int depth, int fileDepth) {
  vimg::Image img = vimg::Image::create(47, 33, depth, fileDepth);
  for (int y = 0; y < img.height(); ++y) {
    std::uint8_t* p = img.mutableRow(y);
    for (int x = 0; x < img.width(); ++x, p += depth / 8) {
      p[0] = static_cast<std::uint8_t>(x * 5 + 3);
      p[1] = static_cast<std::uint8_t>(y * 7 + 11);
      p[2] = static_cast<std::uint8_t>(x * y + 40);
      if (depth == 32) p[3] = static_cast<std::uint8_t>(255 - x);
    }
  }
  return img;
}

vimg::Image withMetadata(vimg::Image img, Bytes icc, Bytes exif) {
  auto meta = std::make_shared<vimg::Metadata>();
  meta->icc = std::move(icc);
  meta->exif = std::move(exif);
  img.setMetadata(std::move(meta));
  return img;
}

class MetadataWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vadrelle-meta-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

struct Case {
  const char* name;
  Bytes icc, exif;
  bool wantIcc, wantExif;
};

std::vector<Case> cases() {
  const Bytes exif = exifOfFixture("exif_le_thumb_gps.jpg");
  const Bytes exifBe = exifOfFixture("exif_be_thumb.jpg");
  Bytes damaged = exif;
  damaged[0] = 'X';  // no byte order mark
  return {
      {"EXIF and profile", rgbProfile(600), exif, true, true},
      {"EXIF big-endian, no profile", {}, exifBe, false, true},
      {"profile only", rgbProfile(600), {}, true, false},
      {"profile over two APP2 markers", rgbProfile(70000), exif, true, true},
      {"CMYK profile is not copied", rgbProfile(600, "CMYK"), exif, false, true},
      {"damaged EXIF is left out", rgbProfile(600), damaged, true, false},
  };
}

// Files written by a test, each with its case.
using Written = std::vector<std::pair<std::string, const Case*>>;

// The 40 x 29 crop written with metadata decodes to the pixels of the same
// crop written without.
void expectSamePixels(const fs::path& out, const fs::path& ref) {
  const auto a = vimg::Decode(testsupport::ReadFile(out)), b = vimg::Decode(testsupport::ReadFile(ref));
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  const auto rowBytes = static_cast<std::size_t>(40 * a.image.bytesPerPixel());
  for (int y = 0; y < 29; ++y) ASSERT_EQ(std::memcmp(a.image.row(y), b.image.row(y), rowBytes), 0) << y;
}

// exiftool reads every written file back as its case wants.
void expectReadBack(const fs::path& files, const Written& written) {
  if (!testsupport::HaveCommand("exiftool")) GTEST_SKIP() << "exiftool not installed (package libimage-exiftool-perl): files not read back";
  const auto read = exiftoolRead(files);
  for (const auto& [file, c] : written) {
    SCOPED_TRACE(c->name);
    expectRead(read, files, file, c->wantExif, c->wantIcc ? c->icc : Bytes{});
  }
}

// The crop of a photo carrying orientation 6, a date taken, a thumbnail and
// a profile: orientation 1, the crop's size, the same date, camera and
// profile bytes, no thumbnail; and the same pixels as without metadata.
TEST_F(MetadataWrite, JpegCarriesExifAndProfileAsACameraWritesThem) {
  ASSERT_FALSE(exifOfFixture("exif_le_thumb_gps.jpg").empty());
  const fs::path files = dir_ / "files";
  fs::create_directories(files);
  Written written;
  const auto all = cases();
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    for (int depth : {24, 32}) {
      SCOPED_TRACE(depth);
      const vimg::Image plain = picture(depth, depth);
      const vimg::Image crop = vimg::Grab(withMetadata(plain, c.icc, c.exif), 3, 2, 40, 29);
      ASSERT_NE(crop.metadata(), nullptr);
      const std::string file = std::to_string(written.size()) + ".jpg";
      written.emplace_back(file, &c);
      const fs::path out = files / file, ref = dir_ / "ref.jpg";
      ASSERT_EQ(vimg::SaveJpeg(crop, out.string(), 9), vimg::Error::None);
      ASSERT_EQ(vimg::SaveJpeg(vimg::Grab(plain, 3, 2, 40, 29), ref.string(), 9), vimg::Error::None);

      const auto segs = jpegSegments(testsupport::ReadFile(out));
      const auto refSegs = jpegSegments(testsupport::ReadFile(ref));
      std::string want = c.wantExif ? "APP1" : "APP0";
      if (c.wantIcc) want += c.icc.size() > vimg::kIccBytesPerMarker ? " APP2 APP2" : " APP2";
      // After the application segments, libjpeg's tables and frame as usual.
      std::string rest = segmentList(refSegs);
      ASSERT_EQ(rest.rfind("APP0 ", 0), 0u);
      EXPECT_EQ(segmentList(segs), want + rest.substr(4));

      // The entropy-coded data is the same: the pixels too.
      ASSERT_NO_FATAL_FAILURE(expectSamePixels(out, ref));
    }
  }
  expectReadBack(files, written);
}

TEST_F(MetadataWrite, PngCarriesExifAndProfileInEveryType) {
  struct Type {
    const char* name;
    int depth, fileDepth;
    const char* head;  // the chunks before the profile
    const char* mid;   // between the profile and the EXIF
  } types[] = {
      {"RGB", 24, 24, "IHDR", ""},
      {"RGBA", 32, 32, "IHDR", ""},
      {"palette, 8-bit", 24, 8, "IHDR gAMA", " PLTE"},
      {"palette, 1-bit, with transparency", 32, 1, "IHDR gAMA", " PLTE tRNS"},
  };
  const fs::path files = dir_ / "files";
  fs::create_directories(files);
  Written written;
  const auto all = cases();
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    for (const Type& t : types) {
      SCOPED_TRACE(t.name);
      const vimg::Image plain = picture(t.depth, t.fileDepth);
      const vimg::Image crop = vimg::Grab(withMetadata(plain, c.icc, c.exif), 3, 2, 40, 29);
      const std::string file = std::to_string(written.size()) + ".png";
      written.emplace_back(file, &c);
      const fs::path out = files / file, ref = dir_ / "ref.png";
      ASSERT_EQ(vimg::SavePng(crop, out.string()), vimg::Error::None);
      ASSERT_EQ(vimg::SavePng(vimg::Grab(plain, 3, 2, 40, 29), ref.string()), vimg::Error::None);

      std::string want = t.head;
      if (c.wantIcc) want += " iCCP";
      want += t.mid;
      if (c.wantExif) want += " eXIf";
      EXPECT_EQ(pngChunks(testsupport::ReadFile(out)), want + " IDAT IEND");
      EXPECT_EQ(pngChunks(testsupport::ReadFile(ref)), std::string(t.head) + t.mid + " IDAT IEND");

      ASSERT_NO_FATAL_FAILURE(expectSamePixels(out, ref));
    }
  }
  expectReadBack(files, written);
}

// Metadata that is present but empty writes exactly what no metadata writes.
TEST_F(MetadataWrite, EmptyMetadataGivesTheSameBytes) {
  for (int fileDepth : {24, 32, 8, 4}) {
    SCOPED_TRACE(fileDepth);
    const int depth = fileDepth == 32 ? 32 : 24;
    const vimg::Image plain = picture(depth, fileDepth);
    const vimg::Image empty = withMetadata(plain, {}, {});
    for (const char* ext : {".jpg", ".png"}) {
      const fs::path a = dir_ / (std::string("a") + ext), b = dir_ / (std::string("b") + ext);
      const bool png = ext[1] == 'p';
      ASSERT_EQ(png ? vimg::SavePng(plain, a.string()) : vimg::SaveJpeg(plain, a.string(), 9), vimg::Error::None);
      ASSERT_EQ(png ? vimg::SavePng(empty, b.string()) : vimg::SaveJpeg(empty, b.string(), 9), vimg::Error::None);
      EXPECT_EQ(testsupport::ReadFile(a), testsupport::ReadFile(b)) << ext;
    }
  }
}

// A profile whose header passes our test but not libpng's (a rendering
// intent beyond the ICC range) costs the PNG its iCCP chunk, not the save.
TEST_F(MetadataWrite, ProfileLibpngRefusesLeavesThePngWithoutIccp) {
  Bytes icc = rgbProfile(600);
  be32(icc, 64, 0x12345);
  ASSERT_TRUE(vimg::IccIsRgb(icc));
  for (int fileDepth : {24, 8}) {
    SCOPED_TRACE(fileDepth);
    const vimg::Image img = withMetadata(picture(24, fileDepth), icc, exifOfFixture("exif_le_thumb_gps.jpg"));
    const fs::path out = dir_ / "refused.png";
    ASSERT_EQ(vimg::SavePng(img, out.string()), vimg::Error::None);
    EXPECT_EQ(pngChunks(testsupport::ReadFile(out)), fileDepth == 8 ? "IHDR gAMA PLTE eXIf IDAT IEND" : "IHDR eXIf IDAT IEND");
    EXPECT_TRUE(vimg::Decode(testsupport::ReadFile(out)).ok());
  }
}

// A block larger than one APP1 segment holds is left out of the JPEG rather
// than split, which no reader would join; the profile still goes in.
TEST_F(MetadataWrite, ExifTooLargeForOneSegmentIsLeftOut) {
  // A little-endian block whose IFD0 holds one UNDEFINED tag of 70000 bytes.
  Bytes exif = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x0F, 0x01, 7, 0, 0x70, 0x11, 0x01, 0, 26, 0, 0, 0, 0, 0, 0, 0};
  exif.resize(26 + 70000, 'x');
  const vimg::Image img = withMetadata(picture(24, 24), rgbProfile(600), exif);
  const fs::path out = dir_ / "big.jpg";
  ASSERT_EQ(vimg::SaveJpeg(img, out.string(), 9), vimg::Error::None);
  const auto segs = jpegSegments(testsupport::ReadFile(out));
  ASSERT_GE(segs.size(), 2u);
  EXPECT_EQ(segs[0].marker, 0xE0);
  EXPECT_EQ(segs[1].marker, 0xE2);
  for (const auto& s : segs) EXPECT_NE(s.marker, 0xE1);
}

}  // namespace

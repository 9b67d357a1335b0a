// The lossless JPEG crop. Its files are decoded and compared pixel for pixel
// with the source (4:4:4, where each pixel depends on its own block only) or
// with jpegtran's crop of the same rectangle (subsampled chroma, where the
// upsampler mixes neighbouring blocks at the crop's edges); metadata is read
// back with libjpeg's marker list and with exiftool.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/jpeg/jpeg_lossless.h"
#include "platform/image/metadata/exif.h"
#include "platform/image/metadata/icc.h"
#include "jpeg_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using jpegfixture::Kind;
using jpegfixture::Spec;
using testsupport::Bytes;
using vimg::Error;
using vimg::LosslessCorner;
using vimg::LosslessCut;

struct Rect {
  int x, y, w, h;
  friend bool operator==(const Rect&, const Rect&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << r.x << " " << r.y << " " << r.w << " " << r.h;
  }
};

Rect Written(const LosslessCut& c) { return {c.x, c.y, c.w, c.h}; }

// A lossless crop written into `dir`, and its bytes (empty when no file).
struct Made {
  LosslessCut cut;
  Bytes file;
  bool exists = false;
};
Made Crop(const testsupport::TempDir& dir, const Bytes& src, Rect r,
          LosslessCorner corner = LosslessCorner::MoveToBlock, const std::string& name = "crop.jpg") {
  const std::string out = dir.file(name);
  std::error_code ec;
  fs::remove(out, ec);
  Made m;
  m.cut = vimg::SaveJpegLossless(src, r.x, r.y, r.w, r.h, corner, out);
  m.exists = fs::exists(out);
  if (m.exists) m.file = testsupport::ReadFile(out);
  return m;
}

vimg::Image Decoded(const Bytes& jpeg) {
  vimg::Decoded d = vimg::Decode(jpeg);
  EXPECT_TRUE(d.ok()) << vimg::ErrorMessage(d.error);
  return d.image;
}

// The first differing pixel of two pictures, or empty.
std::string Difference(const vimg::Image& a, const vimg::Image& b) {
  if (a.isNull() || b.isNull()) return "no picture";
  return testsupport::FirstDifference(a, testsupport::ToPpm(b));
}

// jpegtran's crop of the same rectangle, as the reference for subsampled
// files; empty when the tool is missing.
Bytes Jpegtran(const testsupport::TempDir& dir, const Bytes& src, Rect r) {
  const std::string in = dir.file("ref-src.jpg"), out = dir.file("ref.jpg");
  testsupport::WriteFile(in, src);
  std::error_code ec;
  fs::remove(out, ec);
  const std::string crop = std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
                           std::to_string(r.y);
  testsupport::RunCommand("jpegtran -crop " + crop + " -outfile '" + out + "' '" + in + "' 2>&1");
  return testsupport::ReadFile(out);
}

// The saved markers of a JPEG (APPn and COM), in file order.
struct SavedMarker {
  int code;
  Bytes data;
};
std::vector<SavedMarker> MarkersOf(const Bytes& jpeg) {
  std::vector<SavedMarker> out;
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&c, JPEG_APP0 + m, 0xFFFF);
  jpeg_save_markers(&c, JPEG_COM, 0xFFFF);
  jpeg_mem_src(&c, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&c, TRUE);
  for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next)
    out.push_back({m->marker, Bytes(m->data, m->data + m->data_length)});
  jpeg_destroy_decompress(&c);
  return out;
}

// Width, height, sampling of the first component and scan mode of a JPEG.
struct Header {
  int w = 0, h = 0, h0 = 0, v0 = 0, components = 0;
  bool progressive = false, arithmetic = false;
  J_COLOR_SPACE space = JCS_UNKNOWN;
};
Header HeaderOf(const Bytes& jpeg) {
  Header hd;
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  if (jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK) {
    hd = {static_cast<int>(c.image_width), static_cast<int>(c.image_height), c.comp_info[0].h_samp_factor,
          c.comp_info[0].v_samp_factor, c.num_components, c.progressive_mode != 0, c.arith_code != 0,
          c.jpeg_color_space};
  }
  jpeg_destroy_decompress(&c);
  return hd;
}

// --- 4:4:4: the crop's pixels are the source's ---

TEST(JpegLossless, Colour444CropDecodesToTheSourcesPixelsOverTheRectangleWritten) {
  const testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // 77 x 61: partial blocks on the right and at the bottom of the source.
  const Bytes src = jpegfixture::Encode({.width = 77, .height = 61, .kind = Kind::Colour444});
  const vimg::Image whole = Decoded(src);
  struct Case {
    const char* name;
    Rect asked, written;
  };
  const std::vector<Case> cases = {
      {"corner on the grid", {8, 16, 40, 24}, {8, 16, 40, 24}},
      {"corner off the grid moves up and left", {13, 21, 30, 20}, {8, 16, 35, 25}},
      {"edges inside blocks", {16, 8, 3, 5}, {16, 8, 3, 5}},
      {"to the source's partial last blocks", {61, 47, 16, 14}, {56, 40, 21, 21}},
      {"the whole picture", {0, 0, 77, 61}, {0, 0, 77, 61}},
      {"clipped to the picture", {70, -5, 100, 30}, {64, 0, 13, 25}},
      {"one pixel", {76, 60, 1, 1}, {72, 56, 5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Made m = Crop(dir, src, c.asked);
    ASSERT_EQ(m.cut.error, Error::None) << vimg::ErrorMessage(m.cut.error);
    EXPECT_EQ(Written(m.cut), c.written);
    EXPECT_EQ(m.cut.blockWidth, 8);
    EXPECT_EQ(m.cut.blockHeight, 8);
    const vimg::Image got = Decoded(m.file);
    EXPECT_EQ(Difference(got, vimg::Grab(whole, c.written.x, c.written.y, c.written.w, c.written.h)), "");
  }
}

// Each cut starts inside the previous one, off its grid; the last decodes
// to the source's pixels all the same.
TEST(JpegLossless, ACropOfACropOfACropStillEqualsTheSource) {
  const testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    const char* name;
    Spec spec;
    bool subsampled;
  };
  const std::vector<Case> cases = {
      {"4:4:4", {.width = 150, .height = 120, .kind = Kind::Colour444}, false},
      {"4:2:0", {.width = 150, .height = 120, .kind = Kind::Colour420}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes src = jpegfixture::Encode(c.spec);
    Bytes current = src;
    int ox = 0, oy = 0;  // where the current crop lies in the source
    for (const Rect r : {Rect{21, 19, 110, 90}, Rect{18, 35, 70, 40}, Rect{9, 3, 30, 25}}) {
      const Made m = Crop(dir, current, r, LosslessCorner::MoveToBlock, "step.jpg");
      ASSERT_EQ(m.cut.error, Error::None) << vimg::ErrorMessage(m.cut.error);
      ox += m.cut.x, oy += m.cut.y;
      current = m.file;
    }
    const Header last = HeaderOf(current);
    if (!c.subsampled) {
      EXPECT_EQ(Difference(Decoded(current), vimg::Grab(Decoded(src), ox, oy, last.w, last.h)), "");
    } else {
      const Bytes ref = Jpegtran(dir, src, {ox, oy, last.w, last.h});
      if (ref.empty()) GTEST_SKIP() << "jpegtran not installed (package libjpeg-turbo-progs)";
      EXPECT_EQ(Difference(Decoded(current), Decoded(ref)), "");
    }
  }
}

// --- Every layout against jpegtran ---

TEST(JpegLossless, EverySamplingAndCodingDecodesAsJpegtransCropOfTheSameRectangle) {
  if (!testsupport::HaveCommand("jpegtran")) GTEST_SKIP() << "jpegtran not installed (package libjpeg-turbo-progs)";
  const testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    const char* name;
    Spec spec;
    int blockW, blockH;
  };
  const std::vector<Case> cases = {
      {"4:2:0", {.width = 101, .height = 83, .kind = Kind::Colour420}, 16, 16},
      {"4:2:2", {.width = 101, .height = 83, .kind = Kind::Colour420, .lumaH = 2, .lumaV = 1}, 16, 8},
      {"4:4:0", {.width = 101, .height = 83, .kind = Kind::Colour420, .lumaH = 1, .lumaV = 2}, 8, 16},
      {"grey", {.width = 101, .height = 83, .kind = Kind::Grey}, 8, 8},
      {"CMYK", {.width = 101, .height = 83, .kind = Kind::Cmyk}, 8, 8},
      {"progressive 4:2:0", {.width = 101, .height = 83, .kind = Kind::Progressive}, 16, 16},
      {"restart markers", {.width = 101, .height = 83, .kind = Kind::Colour420, .restartRows = 1}, 16, 16},
      {"arithmetic coding", {.width = 101, .height = 83, .kind = Kind::Colour420, .arithmetic = true}, 16, 16},
  };
  const std::vector<Rect> rects = {{16, 32, 48, 32}, {21, 13, 50, 41}, {37, 45, 64, 38}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes src = jpegfixture::Encode(c.spec);
    const Header source = HeaderOf(src);
    for (const Rect& r : rects) {
      SCOPED_TRACE(::testing::PrintToString(r));
      const Made m = Crop(dir, src, r);
      ASSERT_EQ(m.cut.error, Error::None) << vimg::ErrorMessage(m.cut.error);
      EXPECT_EQ(m.cut.blockWidth, c.blockW);
      EXPECT_EQ(m.cut.blockHeight, c.blockH);
      const Rect moved{r.x / c.blockW * c.blockW, r.y / c.blockH * c.blockH, 0, 0};
      EXPECT_EQ(Written(m.cut), (Rect{moved.x, moved.y, r.x + r.w - moved.x, r.y + r.h - moved.y}));
      const Header out = HeaderOf(m.file);
      EXPECT_EQ(out.w, m.cut.w);
      EXPECT_EQ(out.h, m.cut.h);
      EXPECT_EQ(out.components, source.components);
      EXPECT_EQ(out.h0, source.h0);
      EXPECT_EQ(out.v0, source.v0);
      EXPECT_EQ(out.space, source.space);
      EXPECT_EQ(out.progressive, source.progressive);
      EXPECT_EQ(out.arithmetic, source.arithmetic);
      EXPECT_EQ(Difference(Decoded(m.file), Decoded(Jpegtran(dir, src, r))), "");
    }
  }
}

// A CMYK or YCCK source's Adobe marker says how its inks are stored; the
// crop's says the same, so readers take its inks the same way.
TEST(JpegLossless, CmykKeepsItsAdobeTransform) {
  const testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  auto adobeTransform = [](const Bytes& jpeg) {
    for (const SavedMarker& s : MarkersOf(jpeg))
      if (s.code == JPEG_APP0 + 14 && s.data.size() >= 12 && std::memcmp(s.data.data(), "Adobe", 5) == 0)
        return static_cast<int>(s.data[11]);
    return -1;
  };
  for (const Bytes& src : {testsupport::ReadFixture("jpeg_cmyk.jpg"),  // YCCK
                           jpegfixture::Encode({.width = 32, .height = 32, .kind = Kind::Cmyk})}) {
    const Made m = Crop(dir, src, {5, 9, 20, 20});
    ASSERT_EQ(m.cut.error, Error::None) << vimg::ErrorMessage(m.cut.error);
    EXPECT_NE(adobeTransform(src), -1);
    EXPECT_EQ(adobeTransform(m.file), adobeTransform(src));
    EXPECT_EQ(HeaderOf(m.file).space, HeaderOf(src).space);
    // Inks at full resolution: the crop's pixels are the source's.
    EXPECT_EQ(Difference(Decoded(m.file), vimg::Grab(Decoded(src), 0, 8, 25, 21)), "");
  }
}

// --- Orientation ---

TEST(JpegLossless, AnOrientedSourceIsCutInTheUprightPictureAndKeepsItsOrientation) {
  const testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Stored 75 x 53; the rectangle asked counts in the upright picture.
  const Rect asked{10, 20, 30, 40};
  struct Case {
    int orientation;
    Rect written;  // where the stored corner's move puts the crop upright
  };
  const std::vector<Case> cases = {
      // Upright 75 x 53 for 1 to 4, which clips the rectangle's bottom.
      {1, {8, 16, 32, 37}}, {2, {10, 16, 33, 37}}, {3, {10, 20, 33, 33}}, {4, {8, 20, 32, 33}},
      {5, {8, 16, 32, 44}}, {6, {10, 16, 35, 44}}, {7, {10, 20, 35, 47}}, {8, {8, 20, 32, 47}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    const Bytes src = jpegfixture::Encode({.width = 75, .height = 53, .kind = Kind::Colour444,
                                           .markers = {jpegfixture::App1(jpegfixture::ExifTiff(c.orientation, c.orientation % 2))}});
    const vimg::Image upright = Decoded(src);
    ASSERT_EQ(upright.width(), c.orientation >= 5 ? 53 : 75);
    const Made m = Crop(dir, src, asked);
    ASSERT_EQ(m.cut.error, Error::None) << vimg::ErrorMessage(m.cut.error);
    EXPECT_EQ(Written(m.cut), c.written);
    // The loader turns the crop with the orientation it carries.
    EXPECT_EQ(Difference(Decoded(m.file), vimg::Grab(upright, c.written.x, c.written.y, c.written.w, c.written.h)), "");
  }
}

// --- Metadata ---

Bytes Signed(const char* sig, std::size_t n, const std::string& text) {
  Bytes b(sig, sig + n);
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

TEST(JpegLossless, CarriesExifWithTheNewSizeAndNoThumbnailIccXmpAndComments) {
  const testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // A camera's file: EXIF with a thumbnail and orientation 6, then a
  // profile in two chunks, an XMP packet and two comments added here.
  Bytes src = testsupport::ReadFixture("exif_le_thumb_gps.jpg");
  ASSERT_FALSE(src.empty());
  Bytes profile = testsupport::ReadFixture("profile_adobe_rgb.icc");
  ASSERT_FALSE(profile.empty());
  const std::size_t half = profile.size() / 2;
  auto chunk = [&](int seq, std::size_t from, std::size_t to) {
    Bytes p = Signed("ICC_PROFILE\0", 12, "");
    p.push_back(static_cast<std::uint8_t>(seq));
    p.push_back(2);
    p.insert(p.end(), profile.begin() + static_cast<std::ptrdiff_t>(from), profile.begin() + static_cast<std::ptrdiff_t>(to));
    return p;
  };
  const std::vector<std::pair<int, Bytes>> added = {
      {JPEG_APP0 + 2, chunk(1, 0, half)},
      {JPEG_APP0 + 2, chunk(2, half, profile.size())},
      {JPEG_APP0 + 1, Signed("http://ns.adobe.com/xap/1.0/\0", 29, "<x:xmpmeta xmlns:x='adobe:ns:meta/'>vadrelle</x:xmpmeta>")},
      {JPEG_COM, Signed("", 0, "first comment")},
      {JPEG_COM, Signed("", 0, "second comment")},
  };
  // Inserted just before the first DQT segment.
  std::size_t at = 2;
  while (src[at + 1] != 0xDB) at += 2 + ((src[at + 2] << 8) | src[at + 3]);
  Bytes segments;
  for (const auto& [code, data] : added) {
    const std::size_t len = data.size() + 2;
    segments.insert(segments.end(), {0xFF, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(len >> 8),
                                     static_cast<std::uint8_t>(len)});
    segments.insert(segments.end(), data.begin(), data.end());
  }
  src.insert(src.begin() + static_cast<std::ptrdiff_t>(at), segments.begin(), segments.end());

  // Stored 24 x 16, 4:2:0, orientation 6: upright 16 x 24. The upright
  // rectangle (3, 5, 10, 12) is stored (5, 3, 12, 10), moved to (0, 0).
  const Made m = Crop(dir, src, {3, 5, 10, 12});
  ASSERT_EQ(m.cut.error, Error::None) << vimg::ErrorMessage(m.cut.error);
  EXPECT_EQ(Written(m.cut), (Rect{3, 0, 13, 17}));
  const Header out = HeaderOf(m.file);
  EXPECT_EQ(out.w, 17);
  EXPECT_EQ(out.h, 13);

  std::vector<SavedMarker> carried;
  Bytes exif;
  for (SavedMarker& s : MarkersOf(m.file)) {
    if (s.code == JPEG_APP0 + 1 && s.data.size() > 6 && std::memcmp(s.data.data(), "Exif\0\0", 6) == 0) {
      exif.assign(s.data.begin() + 6, s.data.end());
    } else if (s.code != JPEG_APP0 && s.code != JPEG_APP0 + 14) {
      carried.push_back(std::move(s));
    }
  }
  ASSERT_EQ(carried.size(), added.size());
  for (std::size_t i = 0; i < added.size(); ++i) {
    EXPECT_EQ(carried[i].code, added[i].first) << i;
    EXPECT_EQ(carried[i].data, added[i].second) << i;
  }
  std::vector<std::span<const std::uint8_t>> chunks = {carried[0].data, carried[1].data};
  EXPECT_EQ(vimg::IccFromJpegApp2(chunks), profile);
  ASSERT_FALSE(exif.empty());
  EXPECT_EQ(vimg::ExifOrientation(exif), 6);

  if (!testsupport::HaveCommand("exiftool")) GTEST_SKIP() << "exiftool not installed (package libimage-exiftool-perl)";
  const std::string tags = testsupport::RunCommand("exiftool -s -s -s -n -Orientation -ExifImageWidth -ExifImageHeight "
                                                   "-ThumbnailLength -Model '" + dir.file("crop.jpg") + "'");
  EXPECT_EQ(tags, "6\n17\n13\nVX-1\n");
}

// --- Refusals ---

TEST(JpegLossless, ExactRefusesACornerOffTheGridAndWritesNothing) {
  const testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const Bytes src = jpegfixture::Encode({.width = 101, .height = 83, .kind = Kind::Colour420});
  struct Case {
    Rect asked;
    Error error;
    Rect reported;
  };
  const std::vector<Case> cases = {
      {{32, 48, 40, 20}, Error::None, {32, 48, 40, 20}},
      {{33, 48, 40, 20}, Error::OffBlockBoundary, {32, 48, 41, 20}},
      {{32, 40, 40, 20}, Error::OffBlockBoundary, {32, 32, 40, 28}},
      {{8, 8, 10, 10}, Error::OffBlockBoundary, {0, 0, 18, 18}},
      {{-20, 0, 40, 20}, Error::None, {0, 0, 20, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.asked));
    const Made m = Crop(dir, src, c.asked, LosslessCorner::Exact);
    EXPECT_EQ(m.cut.error, c.error) << vimg::ErrorMessage(m.cut.error);
    EXPECT_EQ(Written(m.cut), c.reported);
    EXPECT_EQ(m.exists, c.error == Error::None);
  }
}

TEST(JpegLossless, DamagedCutAndForeignSourcesFailWithNothingWritten) {
  const testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string out = dir.file("crop.jpg");
  for (const Spec& spec : {Spec{.width = 40, .height = 24, .kind = Kind::Colour420},
                           Spec{.width = 40, .height = 24, .kind = Kind::Progressive},
                           Spec{.width = 24, .height = 32, .kind = Kind::Colour420, .restartRows = 1}}) {
    const Bytes src = jpegfixture::Encode(spec);
    // Every file cut short fails: its blocks would be made up.
    testsupport::ForEachPrefix(src, [&](const Bytes& part, const testsupport::Damage& d) {
      const LosslessCut c = vimg::SaveJpegLossless(part, 3, 3, 30, 18, LosslessCorner::MoveToBlock, out);
      EXPECT_NE(c.error, Error::None) << d;
      EXPECT_FALSE(fs::exists(out)) << d;
    });
    // A byte inverted either fails cleanly or gives a file that decodes
    // (flipped coefficients are still coefficients). Restart markers give
    // the most ways to go wrong.
    if (spec.restartRows == 0) continue;
    for (std::size_t n = 0; n < src.size(); ++n) {
      Bytes flipped = src;
      flipped[n] ^= 0xFF;
      const LosslessCut c = vimg::SaveJpegLossless(flipped, 3, 3, 30, 18, LosslessCorner::MoveToBlock, out);
      if (c.error != Error::None) {
        EXPECT_FALSE(fs::exists(out)) << "flip " << n;
      } else {
        EXPECT_TRUE(vimg::Decode(testsupport::ReadFile(out)).ok()) << "flip " << n;
      }
      std::error_code ec;
      fs::remove(out, ec);
    }
  }
  struct Case {
    const char* name;
    Bytes file;
    Rect asked;
    Error error;
  };
  const Bytes good = jpegfixture::Encode({.width = 40, .height = 24, .kind = Kind::Colour420});
  const std::vector<Case> cases = {
      {"a PNG", testsupport::ReadFixture("decode_5x3.png"), {0, 0, 2, 2}, Error::NotJpeg},
      {"empty", {}, {0, 0, 2, 2}, Error::NotJpeg},
      {"rectangle beside the picture", good, {40, 0, 10, 10}, Error::OutsidePicture},
      {"rectangle above the picture", good, {0, -30, 10, 30}, Error::OutsidePicture},
      // Luma sampled 2 x 2 beside a chroma component of 3 x 1 (found by the
      // fuzzer): libjpeg reads its coefficients but decodes no such file,
      // so neither would its crop.
      {"fractional sampling", testsupport::ReadFixture("jpeg_fractional_sampling.jpg"), {0, 0, 8, 8}, Error::Unsupported},
  };
  for (const Case& c : cases) {
    const LosslessCut cut = vimg::SaveJpegLossless(c.file, c.asked.x, c.asked.y, c.asked.w, c.asked.h,
                                                   LosslessCorner::MoveToBlock, out);
    EXPECT_EQ(cut.error, c.error) << c.name << ": " << vimg::ErrorMessage(cut.error);
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
}

// The frame's width and height in a JPEG's SOF segment set to `w` x `h`.
Bytes Declaring(Bytes jpeg, int w, int h) {
  for (std::size_t p = 2; p + 9 < jpeg.size();) {
    const int code = jpeg[p + 1];
    if (code == 0xC0 || code == 0xC1 || code == 0xC2 || code == 0xC9 || code == 0xCA) {
      jpeg[p + 5] = static_cast<std::uint8_t>(h >> 8), jpeg[p + 6] = static_cast<std::uint8_t>(h);
      jpeg[p + 7] = static_cast<std::uint8_t>(w >> 8), jpeg[p + 8] = static_cast<std::uint8_t>(w);
      return jpeg;
    }
    p += 2 + ((jpeg[p + 2] << 8) | jpeg[p + 3]);
  }
  return {};
}

// Small files declaring huge pictures cost neither the time nor the memory
// of the picture they declare: refused before any block is read, or failing
// at the end of their data.
TEST(JpegLossless, SmallFilesDeclaringHugePicturesAreRefused) {
  const testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string out = dir.file("crop.jpg");
  const Bytes grey = jpegfixture::Encode({.width = 16, .height = 16, .kind = Kind::Grey});
  struct Case {
    const char* name;
    Bytes file;
    Error error;
  };
  const std::vector<Case> cases = {
      {"65000 x 65000", Declaring(grey, 65000, 65000), Error::TooLarge},
      {"32767 x 32767 4:2:0", Declaring(jpegfixture::Encode({.width = 16, .height = 16}), 32767, 32767), Error::TooLarge},
      // 800 MB of blocks for a few hundred bytes.
      {"20000 x 20000 grey", Declaring(grey, 20000, 20000), Error::TooLarge},
      // Arithmetic-coded data may end early on purpose and never warns; the
      // file's size bounds its blocks.
      {"12000 x 12000 grey, arithmetic",
       Declaring(jpegfixture::Encode({.width = 16, .height = 16, .kind = Kind::Grey, .arithmetic = true}), 12000, 12000),
       Error::TooLarge},
      // Within the bounds, the data ends at once: a warning, not a picture.
      {"3000 x 3000 grey", Declaring(grey, 3000, 3000), Error::Malformed},
      {"3000 x 3000 grey, progressive",
       Declaring(jpegfixture::Encode({.width = 16, .height = 16, .kind = Kind::Grey,
                                      .scans = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}}}), 3000, 3000),
       Error::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    const LosslessCut cut = vimg::SaveJpegLossless(c.file, 0, 0, 100, 100, LosslessCorner::MoveToBlock, out);
    EXPECT_EQ(cut.error, c.error) << vimg::ErrorMessage(cut.error);
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace

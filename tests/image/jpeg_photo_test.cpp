// Photos as cameras and networks deliver them: EXIF orientation, colour
// profile and camera data, damaged restart segments, files cut short, and
// hostile scan structures. Every file is made here with libjpeg itself, then
// tagged, damaged or cut by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/image/codec.h"
#include "platform/image/decoders.h"
#include "platform/image/metadata/icc.h"
#include "platform/image/picture/image.h"
#include "platform/image/limits.h"
#include "platform/image/metadata/orient.h"
#include "jpeg_fixture.h"

using vimg::Error;
using vimg::Image;
using vimg::detail::DecodeJpeg;
using Bytes = std::vector<std::uint8_t>;

namespace {

using namespace jpegfixture;

// libjpeg's own full decode of whatever the bytes hold, warnings ignored,
// every row it produces kept: the reference for damaged and cut files.
Image ReferenceDecode(const Bytes& b) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  err.emit_message = [](j_common_ptr, int) {};
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, b.data(), b.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_BGR;
  d.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&d);
  Image img = Image::create(static_cast<int>(d.output_width), static_cast<int>(d.output_height), 24, 24);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = img.mutableRow(static_cast<int>(d.output_scanline));
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_abort_decompress(&d);
  jpeg_destroy_decompress(&d);
  return img;
}

bool RowsEqual(const Image& a, const Image& b, int y) {
  return std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width()) * 3) == 0;
}

bool RowIsZero(const Image& img, int y) {
  const std::uint8_t* r = img.row(y);
  for (int x = 0; x < img.width() * 3; ++x)
    if (r[x]) return false;
  return true;
}

// First differing row, or -1.
int FirstDifferentRow(const Image& a, const Image& b, int from = 0, int to = -1) {
  if (to < 0) to = a.height();
  for (int y = from; y < to; ++y)
    if (!RowsEqual(a, b, y)) return y;
  return -1;
}

// A profile with a sane header and `space` as its data colour space, padded
// with a pattern to `size` bytes.
Bytes FakeIcc(std::size_t size, const char* space) {
  Bytes p(size);
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  std::memcpy(p.data() + 16, space, 4);
  std::memcpy(p.data() + 36, "acsp", 4);
  std::memset(p.data() + 128, 0, 4);  // no tags
  return p;
}

std::vector<std::pair<int, Bytes>> App2(const Bytes& profile) {
  std::vector<std::pair<int, Bytes>> m;
  for (auto& chunk : vimg::IccToJpegApp2(profile)) m.emplace_back(JPEG_APP0 + 2, chunk);
  return m;
}

// Offsets of the restart markers inside the entropy-coded data.
std::vector<std::size_t> RestartMarkers(const Bytes& b) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7) at.push_back(i);
  return at;
}

// --- Orientation ---

constexpr int kNoExif = -1;

struct OrientCase {
  const char* name;
  Kind kind;
  int tag;       // the Orientation value written, or kNoExif for a file without an EXIF block
  int expected;  // the transform the decode must show
  bool bigEndian = false;
  bool damaged = false;  // EXIF block cut inside IFD0
};

bool HasExifBlock(const Bytes& file) {
  static const char kHeader[] = "Exif\0";  // with the string's own NUL: "Exif\0\0"
  return std::search(file.begin(), file.end(), kHeader, kHeader + sizeof kHeader) != file.end();
}

TEST(JpegPhoto, EveryOrientationComesOutUpright) {
  const OrientCase cases[] = {
      {"no EXIF", Kind::Colour420, kNoExif, 1},
      {"no EXIF, grey", Kind::Grey, kNoExif, 1},
      {"no EXIF, progressive", Kind::Progressive, kNoExif, 1},
      {"1 as stored", Kind::Colour420, 1, 1},
      {"2 mirrored", Kind::Colour420, 2, 2},
      {"3 rotated 180", Kind::Colour420, 3, 3},
      {"4 flipped", Kind::Colour420, 4, 4},
      {"5 transposed", Kind::Colour420, 5, 5},
      {"6 rotated 90 clockwise", Kind::Colour420, 6, 6},
      {"7 transversed", Kind::Colour420, 7, 7},
      {"8 rotated 90 counter-clockwise", Kind::Colour420, 8, 8},
      {"6, big-endian EXIF", Kind::Colour444, 6, 6, true},
      {"0 out of range", Kind::Colour420, 0, 1},
      {"256 out of range", Kind::Colour420, 0x100, 1},
      {"9 out of range", Kind::Colour420, 9, 1},
      {"6 in a damaged EXIF block", Kind::Colour420, 6, 1, false, true},
      {"grey, 5", Kind::Grey, 5, 5},
      {"grey, 2", Kind::Grey, 2, 2},
      {"CMYK, 6", Kind::Cmyk, 6, 6},
      {"CMYK, 3", Kind::Cmyk, 3, 3},
      {"progressive, 7", Kind::Progressive, 7, 7},
      {"progressive, 4", Kind::Progressive, 4, 4},
  };
  for (const OrientCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Taller than one band of rows and wider than one tile of columns, with
    // sizes that are not multiples of an MCU.
    Spec s{133, 85, c.kind};
    // The picture as stored, by libjpeg itself, which does not turn CMYK
    // into RGB: that one is our own decode of the file without EXIF.
    const Image stored = c.kind == Kind::Cmyk ? DecodeJpeg(Encode(s)).image : ReferenceDecode(Encode(s));
    ASSERT_FALSE(stored.isNull());
    Bytes tiff;
    if (c.tag != kNoExif) {
      tiff = ExifTiff(c.tag, c.bigEndian);
      if (c.damaged) tiff.resize(14);
      s.markers.push_back(App1(tiff));
    }
    const Bytes file = Encode(s);
    ASSERT_EQ(HasExifBlock(file), c.tag != kNoExif);
    const auto [got, err] = DecodeJpeg(file);
    ASSERT_EQ(err, Error::None);
    const Image want = vimg::ApplyOrientation(stored, c.expected);
    ASSERT_EQ(got.width(), want.width());
    ASSERT_EQ(got.height(), want.height());
    EXPECT_EQ(FirstDifferentRow(got, want), -1);
    if (c.tag == kNoExif) {
      EXPECT_EQ(got.metadata(), nullptr);
      continue;
    }
    ASSERT_NE(got.metadata(), nullptr);
    EXPECT_EQ(got.metadata()->exif, tiff);
  }
}

// The companion tool's partial decode counts in the stored picture, so an
// oriented file must go to the full load, which counts in the upright one.
// The rectangle counts in the upright picture: for every orientation, the
// partial crop is the upright picture's crop, pixels and metadata.
TEST(JpegPhoto, PartialCropOfAnOrientedFileIsTheUprightPicturesCrop) {
  struct Rect {
    int x, y, w, h;
  };
  // Upright 85 x 133 (or 133 x 85): inside, across each corner, outside.
  const Rect rects[] = {{10, 20, 30, 40}, {-5, -7, 20, 30}, {70, 120, 40, 40}, {0, 0, 133, 133}, {200, 3, 4, 4}};
  for (int orientation = 1; orientation <= 8; ++orientation) {
    Spec s{133, 85};
    s.markers.push_back(App1(ExifTiff(orientation, orientation % 2 == 0)));
    const Bytes file = Encode(s);
    const Image upright = DecodeJpeg(file).image;
    ASSERT_FALSE(upright.isNull());
    for (const Rect& r : rects) {
      SCOPED_TRACE(testing::Message() << "orientation " << orientation << ", rectangle " << r.x << "," << r.y);
      const auto cut = vimg::CropJpeg(file, r.x, r.y, r.w, r.h);
      ASSERT_TRUE(cut.ok());
      const Image want = vimg::Grab(upright, r.x, r.y, r.w, r.h);
      ASSERT_EQ(cut.image.width(), want.width());
      ASSERT_EQ(cut.image.height(), want.height());
      for (int y = 0; y < want.height(); ++y)
        ASSERT_EQ(0, std::memcmp(cut.image.row(y), want.row(y), static_cast<std::size_t>(want.width()) * 3)) << y;
      ASSERT_NE(cut.image.metadata(), nullptr);
      EXPECT_EQ(cut.image.metadata()->exif, upright.metadata()->exif);
    }
  }
}

// --- Metadata ---

TEST(JpegPhoto, ProfileAndExifAreKeptForRgbPixelsOnly) {
  const Bytes exif = ExifTiff(1, true);
  const Bytes rgbIcc = FakeIcc(70000, "RGB ");  // two APP2 markers
  struct Case {
    const char* name;
    Kind kind;
    Bytes icc;
    bool withExif;
    bool keepsIcc;
  } cases[] = {
      {"YCbCr, RGB profile in two markers, EXIF", Kind::Colour420, rgbIcc, true, true},
      {"YCbCr, RGB profile, no EXIF", Kind::Colour444, FakeIcc(3000, "RGB "), false, true},
      {"CMYK, CMYK profile", Kind::Cmyk, FakeIcc(3000, "CMYK"), true, false},
      {"CMYK, RGB profile", Kind::Cmyk, FakeIcc(3000, "RGB "), false, false},
      {"grey, RGB profile", Kind::Grey, FakeIcc(3000, "RGB "), true, false},
      {"YCbCr, broken profile", Kind::Colour420, Bytes(rgbIcc.begin(), rgbIcc.begin() + 65519), true, false},
      {"no metadata", Kind::Colour420, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spec s{40, 24, c.kind};
    if (c.withExif) s.markers.push_back(App1(exif));
    if (!c.icc.empty()) {
      if (c.name == std::string("YCbCr, broken profile")) {
        // One chunk of a two-chunk profile.
        s.markers.push_back(App2(rgbIcc)[0]);
      } else {
        for (auto& m : App2(c.icc)) s.markers.push_back(m);
      }
    }
    const Bytes file = Encode(s);
    const Image img = DecodeJpeg(file).image;
    ASSERT_FALSE(img.isNull());
    if (!c.withExif && !c.keepsIcc) {
      EXPECT_EQ(img.metadata(), nullptr);
      continue;
    }
    ASSERT_NE(img.metadata(), nullptr);
    EXPECT_EQ(img.metadata()->exif, c.withExif ? exif : Bytes{});
    EXPECT_EQ(img.metadata()->icc, c.keepsIcc ? c.icc : Bytes{});
    // The partial crop carries the same, for the companion tool.
    if (c.kind != Kind::Cmyk) {
      const auto cut = vimg::CropJpeg(file, 3, 4, 20, 10);
      ASSERT_TRUE(cut.ok());
      ASSERT_NE(cut.image.metadata(), nullptr);
      EXPECT_EQ(cut.image.metadata()->exif, img.metadata()->exif);
      EXPECT_EQ(cut.image.metadata()->icc, img.metadata()->icc);
    }
  }
}

// --- Damage ---

// 496 x 496, 4:2:0: one MCU row is 16 pixel rows, one restart segment each.
constexpr int kSide = 496, kMcu = 16;

TEST(JpegPhoto, DamagedRestartSegmentOnlyLosesItsOwnRows) {
  const Bytes clean = Encode({kSide, kSide, Kind::Colour420, 1});
  const Image whole = DecodeJpeg(clean).image;
  ASSERT_EQ(FirstDifferentRow(whole, ReferenceDecode(clean)), -1);
  const std::vector<std::size_t> rst = RestartMarkers(clean);
  ASSERT_EQ(rst.size(), static_cast<std::size_t>(kSide / kMcu - 1));
  const int k = 10;  // the segment of MCU row 10 lies between RST markers 9 and 10
  const std::size_t begin = rst[k - 1] + 2, end = rst[k];
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {{"segment cut to half", {}}, {"segment overwritten", {}}, {"segment emptied", {}}};
  cases[0].file = clean;
  cases[0].file.erase(cases[0].file.begin() + static_cast<std::ptrdiff_t>(begin + (end - begin) / 2),
                      cases[0].file.begin() + static_cast<std::ptrdiff_t>(end));
  cases[1].file = clean;
  // Garbage without 0xFF bytes: a false marker of SOF0 or above would end
  // the data for libjpeg as for us.
  for (std::size_t i = begin + 8; i < end; ++i) cases[1].file[i] = static_cast<std::uint8_t>((0x5A ^ i) & 0x7F);
  cases[2].file = clean;
  cases[2].file.erase(cases[2].file.begin() + static_cast<std::ptrdiff_t>(begin),
                      cases[2].file.begin() + static_cast<std::ptrdiff_t>(end));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [img, err] = DecodeJpeg(c.file);
    ASSERT_EQ(err, Error::None);
    // Upsampling reaches one MCU row into each neighbour.
    EXPECT_EQ(FirstDifferentRow(img, whole, 0, (k - 1) * kMcu), -1);
    EXPECT_EQ(FirstDifferentRow(img, whole, (k + 2) * kMcu, kSide), -1);
    EXPECT_EQ(FirstDifferentRow(img, ReferenceDecode(c.file)), -1);
  }
}

TEST(JpegPhoto, FileCutShortKeepsTheRowsOfItsLastMcuRow) {
  for (int restartRows : {1, 0}) {
    SCOPED_TRACE(restartRows ? "with restart markers" : "without restart markers");
    const Bytes clean = Encode({kSide, kSide, Kind::Colour420, restartRows});
    // Cut inside MCU row 12: located by its restart markers, or by the same
    // share of the file without them.
    const std::vector<std::size_t> rst = RestartMarkers(clean);
    const std::size_t cut = restartRows ? (rst[11] + rst[12]) / 2 : clean.size() * 25 / 62;
    const Bytes file(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(cut));
    const auto [img, err] = DecodeJpeg(file);
    ASSERT_EQ(err, Error::None);
    int last = kSide - 1;
    while (last >= 0 && RowIsZero(img, last)) --last;
    const int kept = last + 1;
    // Whole MCU rows down to the one holding the cut, as libjpeg gives them.
    EXPECT_EQ(kept % kMcu, 0);
    if (restartRows) EXPECT_EQ(kept, 13 * kMcu);
    EXPECT_GT(kept, 6 * kMcu);
    EXPECT_LT(kept, kSide);
    EXPECT_EQ(FirstDifferentRow(img, ReferenceDecode(file), 0, kept), -1);
    EXPECT_EQ(FirstDifferentRow(img, DecodeJpeg(clean).image, 0, kept - 2 * kMcu), -1);
  }
}

// A cut file marks the rows it never wrote, so that the fit does not read
// them: below the last row where rows land in place, above it where they are
// written from the bottom up, and nothing where they turn into columns.
TEST(JpegPhoto, CutFilesMarkTheRowsNeverWritten) {
  enum class Marked { Below, Above, None };
  const struct {
    int orientation;
    Marked marked;
  } cases[] = {{1, Marked::Below}, {2, Marked::Below}, {3, Marked::Above}, {4, Marked::Above},
               {6, Marked::None},  {8, Marked::None}};
  for (const auto& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    const Bytes clean = Encode({kSide, kSide, Kind::Colour420, 0, false, {App1(ExifTiff(c.orientation, false))}});
    const Image whole = DecodeJpeg(clean).image;
    EXPECT_EQ(whole.zeroRowsBegin(), whole.zeroRowsEnd()) << "a whole file marks nothing";
    const Bytes file(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(clean.size() * 25 / 62));
    const auto [img, err] = DecodeJpeg(file);
    ASSERT_EQ(err, Error::None);
    const int from = img.zeroRowsBegin(), to = img.zeroRowsEnd();
    for (int y = from; y < to; ++y) ASSERT_TRUE(RowIsZero(img, y)) << "row " << y << ", marked " << from << " to " << to;
    switch (c.marked) {
      case Marked::Below:
        EXPECT_GT(from, 6 * kMcu);
        EXPECT_EQ(to, kSide);
        EXPECT_FALSE(RowIsZero(img, from - 1));
        break;
      case Marked::Above:
        EXPECT_EQ(from, 0);
        EXPECT_LT(to, kSide - 6 * kMcu);
        EXPECT_FALSE(RowIsZero(img, to));
        break;
      case Marked::None: EXPECT_EQ(from, to); break;
    }
  }
}

// --- Hostile scan structures ---

// The SOF marker's height and width fields, rewritten.
void SetSize(Bytes& b, int w, int h) {
  for (std::size_t i = 2; i + 9 < b.size(); ++i)
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC1 || b[i + 1] == 0xC2 || b[i + 1] == 0xC9 ||
                         b[i + 1] == 0xCA)) {
      b[i + 5] = static_cast<std::uint8_t>(h >> 8);
      b[i + 6] = static_cast<std::uint8_t>(h);
      b[i + 7] = static_cast<std::uint8_t>(w >> 8);
      b[i + 8] = static_cast<std::uint8_t>(w);
      return;
    }
}

std::vector<std::size_t> SosMarkers(const Bytes& b) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xDA) at.push_back(i);
  return at;
}

// The SOS header at `sos`, without its data.
Bytes SosHeader(const Bytes& b, std::size_t sos) {
  const std::size_t len = (b[sos + 2] << 8) | b[sos + 3];
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(sos), b.begin() + static_cast<std::ptrdiff_t>(sos + 2 + len));
}

// Every row from `from` down is zero (every 7th row is looked at, enough to
// catch libjpeg's grey fill, which covers whole rows).
bool ZeroFrom(const Image& img, int from) {
  for (int y = from; y < img.height(); y += 7)
    if (!RowIsZero(img, y)) return false;
  return RowIsZero(img, img.height() - 1);
}

TEST(JpegPhoto, HostileScanStructuresAreBounded) {
  struct Case {
    const char* name;
    Bytes file;
    Error want;
    int zeroFrom = 0;  // when loaded: every row from here down is zero
  };
  std::vector<Case> cases;
  {
    // Grey, progressive, every AC coefficient in two scans of its own: 127
    // real scans over a small picture.
    std::vector<jpeg_scan_info> script;
    script.push_back({1, {0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; ++k) script.push_back({1, {0}, k, k, 0, 1});
    for (int k = 1; k < 64; ++k) script.push_back({1, {0}, k, k, 1, 0});
    Spec s{64, 64, Kind::Grey};
    s.scans = script;
    cases.push_back({"progressive, 127 scans", Encode(s), Error::TooLarge});
  }
  {
    // Sequential, components in scans of their own, the first scan repeated
    // a thousand times.
    Spec s{64, 64, Kind::Colour444};
    s.scans = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    const Bytes base = Encode(s);
    const std::vector<std::size_t> sos = SosMarkers(base);
    ASSERT_EQ(sos.size(), 3u);
    Bytes file(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(sos[1]));
    for (int i = 0; i < 1000; ++i)
      file.insert(file.end(), base.begin() + static_cast<std::ptrdiff_t>(sos[0]), base.begin() + static_cast<std::ptrdiff_t>(sos[1]));
    file.insert(file.end(), base.begin() + static_cast<std::ptrdiff_t>(sos[1]), base.end());
    cases.push_back({"sequential, 1002 scans", file, Error::TooLarge});
  }
  {
    // A small progressive grey file declaring 8000 x 8000, then 100 scans
    // with no data at all: the data ends in the first scan's first MCU row.
    Spec s{16, 16, Kind::Grey};
    s.scans = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}};
    Bytes file = Encode(s);
    SetSize(file, 8000, 8000);
    const std::vector<std::size_t> sos = SosMarkers(file);
    const Bytes empty = SosHeader(file, sos[1]);
    file.resize(file.size() - 2);  // EOI
    for (int i = 0; i < 100; ++i) file.insert(file.end(), empty.begin(), empty.end());
    file.insert(file.end(), {0xFF, 0xD9});
    cases.push_back({"progressive grey 8000 x 8000, 100 empty scans", file, Error::None, 16});
  }
  {
    // Arithmetic-coded CMYK declaring 20000 x 20000 with no data: the
    // decoder would supply zeros for every block and fill every row.
    Spec s{16, 16, Kind::Cmyk};
    s.arithmetic = true;
    Bytes file = Encode(s);
    SetSize(file, 20000, 20000);
    const std::size_t sos = SosMarkers(file)[0];
    file.resize(sos + SosHeader(file, sos).size());
    file.insert(file.end(), {0xFF, 0xD9});
    // Rows past the end are decoded only up to the limit's pixel budget.
    const int past = static_cast<int>(vimg::detail::kMaxJpegPixelsPastArithmeticEnd / 20000);
    cases.push_back({"arithmetic CMYK 20000 x 20000, no data", file, Error::None, 16 + past + 16});
  }
  {
    // The same, Huffman-coded, sequential, cut right after its scan header.
    Spec s{16, 16, Kind::Colour420};
    Bytes file = Encode(s);
    SetSize(file, 20000, 20000);
    file.resize(SosMarkers(file)[0] + SosHeader(file, SosMarkers(file)[0]).size());
    cases.push_back({"sequential 20000 x 20000, cut after the scan header", file, Error::None, 32});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [img, err] = DecodeJpeg(c.file);
    EXPECT_EQ(err, c.want) << vimg::ErrorMessage(err);
    if (c.want != Error::None) {
      EXPECT_TRUE(img.isNull());
      continue;
    }
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(ZeroFrom(img, c.zeroFrom));
  }
}

// An arithmetic-coded file may end its data early on purpose (trailing zero
// bytes are left out): a flat picture must still decode whole.
TEST(JpegPhoto, ArithmeticCodedFilesDecodeWhole) {
  for (Kind kind : {Kind::Colour420, Kind::Progressive}) {
    Spec s{300, 200, kind};
    s.arithmetic = true;
    const Bytes file = Encode(s);
    EXPECT_EQ(FirstDifferentRow(DecodeJpeg(file).image, ReferenceDecode(file)), -1);
  }
  // A flat picture: a few hundred bytes, most rows decoded from the zero
  // bytes the encoder left out.
  for (Kind kind : {Kind::Colour420, Kind::Progressive}) {
    Spec s{1600, 1600, kind};
    s.flat = true;
    s.arithmetic = true;
    const Bytes file = Encode(s);
    EXPECT_EQ(FirstDifferentRow(DecodeJpeg(file).image, ReferenceDecode(file)), -1);
  }
}

}  // namespace

namespace {

// A progressive file cut inside a later scan's header: libjpeg gives up on
// it, but the complete scans before are a coarser picture worth showing.
TEST(JpegPhoto, ProgressiveCutInsideAScanHeaderKeepsTheCompleteScans) {
  const Bytes whole = Encode({133, 85, Kind::Progressive});
  const std::vector<std::size_t> sos = SosMarkers(whole);
  ASSERT_GT(sos.size(), 5u);
  const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(sos[5] + 7));
  Bytes complete(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(sos[5]));
  complete.insert(complete.end(), {0xFF, 0xD9});
  const auto [img, err] = DecodeJpeg(cut);
  ASSERT_EQ(err, Error::None);
  EXPECT_EQ(FirstDifferentRow(img, ReferenceDecode(complete)), -1);
  EXPECT_FALSE(RowIsZero(img, 84));
}

// An error before the first row leaves nothing to show: a refusal, not a
// blank picture.
TEST(JpegPhoto, ErrorBeforeTheFirstRowIsARefusal) {
  // Three components in scans of their own over 20000 x 20000: the
  // coefficient buffer would be 2.4 GB, beyond the codec's memory budget.
  Spec s{64, 64, Kind::Colour444};
  s.scans = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  Bytes big = Encode(s);
  SetSize(big, 20000, 20000);
  const auto [img, err] = DecodeJpeg(big);
  EXPECT_TRUE(img.isNull());
  EXPECT_EQ(err, Error::TooLarge);
  // A scan header naming a component the frame does not have.
  Bytes bad = Encode({32, 32, Kind::Colour420});
  bad[SosMarkers(bad)[0] + 5] = 0x77;
  EXPECT_EQ(DecodeJpeg(bad).error, Error::Malformed);
}

}  // namespace

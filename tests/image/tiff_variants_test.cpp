// TIFF variants, orientation, metadata and damaged strip tables. The files
// are written by libtiff itself into a temporary file (for the variants) or
// built byte by byte (for strip tables libtiff would never write).

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/image/decoders.h"
#include "platform/image/picture/image.h"

using vimg::Error;
using vimg::Image;
using vimg::detail::DecodeTiff;

namespace {

using Bytes = std::vector<std::uint8_t>;

// --- Files written by libtiff ----------------------------------------------

struct Spec {
  std::uint32_t w = 4, h = 4;
  std::uint16_t spp = 3, bps = 8, photometric = PHOTOMETRIC_RGB;
  std::uint16_t planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
  std::uint16_t compression = COMPRESSION_NONE;
  int orientation = 0;  // 0: no tag
  std::vector<std::uint16_t> extras;
  std::uint32_t tile = 0;  // square tiles of this side (8-bit samples only)
  std::uint32_t rowsPerStrip = 0;  // 0: the whole picture
  std::function<void(TIFF*)> more;  // further tags
};

// `raw`: the samples as the file stores them, rows byte-aligned; contiguous
// pixels, or for separate planes each plane's rows one plane after another.
Bytes WriteTiff(const Spec& s, const Bytes& raw) {
  char path[] = "/tmp/vadrelle_tiff_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  TIFF* tif = TIFFOpen(path, "w");
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bps);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
  if (s.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
  if (!s.extras.empty())
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(s.extras.size()), s.extras.data());
  if (s.more) s.more(tif);
  const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.spp : 1;
  const int perPixel = planes == 1 ? s.spp : 1;
  const std::size_t rowBytes = (std::size_t{s.w} * perPixel * s.bps + 7) / 8;
  const auto rowOf = [&](int plane, std::uint32_t y) { return raw.data() + (static_cast<std::size_t>(plane) * s.h + y) * rowBytes; };
  if (s.tile) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile);
    const std::size_t px = static_cast<std::size_t>(perPixel) * s.bps / 8;
    Bytes t(std::size_t{s.tile} * s.tile * px);
    for (int p = 0; p < planes; ++p)
      for (std::uint32_t ty = 0; ty < s.h; ty += s.tile)
        for (std::uint32_t tx = 0; tx < s.w; tx += s.tile) {
          std::fill(t.begin(), t.end(), 0);
          for (std::uint32_t y = ty; y < std::min(s.h, ty + s.tile); ++y)
            std::memcpy(t.data() + (y - ty) * s.tile * px, rowOf(p, y) + tx * px, (std::min(s.w, tx + s.tile) - tx) * px);
          TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, static_cast<std::uint16_t>(p)), t.data(),
                               static_cast<tmsize_t>(t.size()));
        }
  } else {
    const std::uint32_t rps = s.rowsPerStrip ? s.rowsPerStrip : s.h;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
    const std::uint32_t strips = (s.h + rps - 1) / rps;
    for (int p = 0; p < planes; ++p)
      for (std::uint32_t i = 0; i < strips; ++i) {
        const std::uint32_t rows = std::min(rps, s.h - i * rps);
        Bytes strip(rowOf(p, i * rps), rowOf(p, i * rps) + rows * rowBytes);
        TIFFWriteEncodedStrip(tif, static_cast<std::uint32_t>(p) * strips + i, strip.data(),
                              static_cast<tmsize_t>(strip.size()));
      }
  }
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  return out;
}

struct Rgba {
  int r, g, b, a;
};

Rgba At(const Image& img, int x, int y) {
  const std::uint8_t* q = img.row(y) + 4 * x;
  return {q[2], q[1], q[0], q[3]};
}

// Samples of an 8-bit picture, `spp` values a pixel.
Bytes Repeat(std::initializer_list<std::uint8_t> pixel, std::size_t count) {
  Bytes b;
  for (std::size_t i = 0; i < count; ++i) b.insert(b.end(), pixel);
  return b;
}

// 16-bit samples in host order, as libtiff takes them.
Bytes Words(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) {
    const std::uint16_t w = static_cast<std::uint16_t>(v);
    std::uint8_t two[2];
    std::memcpy(two, &w, 2);
    b.insert(b.end(), two, two + 2);
  }
  return b;
}

// --- Orientation ------------------------------------------------------------

// 3 x 2, every pixel different: R = 10 * (x + 1), G = 50 * (y + 1).
Bytes Asymmetric() {
  Bytes b;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) b.insert(b.end(), {std::uint8_t(10 * (x + 1)), std::uint8_t(50 * (y + 1)), 7});
  return b;
}

// Where stored pixel (column c, row r) of a stored W x H picture sits in the
// upright picture, from the definition of the tag: which side of the
// upright picture the stored row 0 and column 0 are.
void Upright(int orientation, int W, int H, int c, int r, int& X, int& Y) {
  switch (orientation) {
    case 2: X = W - 1 - c, Y = r; break;          // row 0 top, column 0 right
    case 3: X = W - 1 - c, Y = H - 1 - r; break;  // bottom, right
    case 4: X = c, Y = H - 1 - r; break;          // bottom, left
    case 5: X = r, Y = c; break;                  // row 0 left, column 0 top
    case 6: X = H - 1 - r, Y = c; break;          // right, top
    case 7: X = H - 1 - r, Y = W - 1 - c; break;  // right, bottom
    case 8: X = r, Y = W - 1 - c; break;          // left, bottom
    default: X = c, Y = r; break;
  }
}

}  // namespace

TEST(TiffOrientation, EveryValueGivesTheUprightPicture) {
  for (int o : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 200}) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    Spec s;
    s.w = 3, s.h = 2, s.orientation = o;
    const auto [img, err] = DecodeTiff(WriteTiff(s, Asymmetric()));
    ASSERT_FALSE(img.isNull());
    const bool turns = o >= 5 && o <= 8;
    ASSERT_EQ(img.width(), turns ? 2 : 3);
    ASSERT_EQ(img.height(), turns ? 3 : 2);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) {
        int X, Y;
        Upright(o, 3, 2, c, r, X, Y);
        const Rgba p = At(img, X, Y);
        EXPECT_EQ(p.r, 10 * (c + 1)) << c << "," << r;
        EXPECT_EQ(p.g, 50 * (r + 1)) << c << "," << r;
        EXPECT_EQ(p.a, 255);
      }
  }
}

// Tiles clipped at the right and bottom edges land in their turned place
// too: the same pixels as turning the orientation-1 picture.
TEST(TiffOrientation, TiledEdgesMatchTurningTheStoredPicture) {
  Bytes raw;
  for (int y = 0; y < 37; ++y)
    for (int x = 0; x < 21; ++x) raw.insert(raw.end(), {std::uint8_t(x * 12), std::uint8_t(y * 6), std::uint8_t(x ^ y)});
  Spec s;
  s.w = 21, s.h = 37, s.tile = 16;
  const Image stored = DecodeTiff(WriteTiff(s, raw)).image;
  ASSERT_FALSE(stored.isNull());
  for (int o = 2; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    s.orientation = o;
    const Image img = DecodeTiff(WriteTiff(s, raw)).image;
    ASSERT_FALSE(img.isNull());
    for (int r = 0; r < 37; ++r)
      for (int c = 0; c < 21; ++c) {
        int X, Y;
        Upright(o, 21, 37, c, r, X, Y);
        ASSERT_EQ(0, std::memcmp(img.row(Y) + 4 * X, stored.row(r) + 4 * c, 4)) << c << "," << r;
      }
  }
}

// --- Variants ---------------------------------------------------------------

namespace {

struct Variant {
  const char* name;
  Spec spec;
  Bytes raw;
  Error want;  // None: decoded, with these pixels
  std::vector<std::pair<std::pair<int, int>, Rgba>> pixels;
  int tolerance = 0;
};

std::vector<Variant> Variants() {
  std::vector<Variant> v;
  auto spec = [](std::uint16_t photometric, std::uint16_t spp, std::uint16_t bps) {
    Spec s;
    s.w = 2, s.h = 2, s.photometric = photometric, s.spp = spp, s.bps = bps;
    return s;
  };
  {
    Spec s = spec(PHOTOMETRIC_SEPARATED, 4, 16);
    v.push_back({"CMYK 16-bit", s,
                 Words({0, 0, 0, 0, 65535, 0, 0, 0, 0, 0, 0, 65535, 0, 32896, 65535, 0}),
                 Error::None,
                 {{{0, 0}, {255, 255, 255, 255}}, {{1, 0}, {0, 255, 255, 255}}, {{0, 1}, {0, 0, 0, 255}},
                  {{1, 1}, {255, 127, 0, 255}}}});
  }
  {
    Spec s = spec(PHOTOMETRIC_SEPARATED, 4, 8);
    v.push_back({"CMYK 8-bit", s, {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 0, 255, 255, 0}, Error::None,
                 {{{0, 0}, {255, 255, 255, 255}}, {{1, 0}, {0, 255, 255, 255}}, {{0, 1}, {0, 0, 0, 255}},
                  {{1, 1}, {255, 0, 0, 255}}}});
  }
  {
    // L = 100, a = b = 0 is the paper white, which must be the screen's
    // white once adapted from D50 to D65; L = 0 is black.
    Spec s = spec(PHOTOMETRIC_CIELAB, 3, 8);
    v.push_back({"CIELab 8-bit", s, {255, 0, 0, 0, 0, 0, 128, 0, 0, 138, 81, 70}, Error::None,
                 {{{0, 0}, {255, 255, 255, 255}}, {{1, 0}, {0, 0, 0, 255}}, {{0, 1}, {119, 119, 119, 255}},
                  {{1, 1}, {255, 0, 0, 255}}},
                 3});
  }
  {
    Spec s = spec(PHOTOMETRIC_CIELAB, 3, 16);
    v.push_back({"CIELab 16-bit", s, Words({65535, 0, 0, 0, 0, 0, 32896, 0, 0, 65535, 0, 0}), Error::None,
                 {{{0, 0}, {255, 255, 255, 255}}, {{1, 0}, {0, 0, 0, 255}}, {{0, 1}, {119, 119, 119, 255}}},
                 2});
  }
  {
    // Signed samples are offset by half their range: the lowest value is
    // black, zero mid-grey, the highest white.
    Spec s = spec(PHOTOMETRIC_MINISBLACK, 1, 16);
    s.sampleFormat = SAMPLEFORMAT_INT;
    v.push_back({"grey signed 16-bit", s, Words({-32768, 0, 32767, -1}), Error::None,
                 {{{0, 0}, {0, 0, 0, 255}}, {{1, 0}, {128, 128, 128, 255}}, {{0, 1}, {255, 255, 255, 255}},
                  {{1, 1}, {127, 127, 127, 255}}}});
  }
  {
    Spec s = spec(PHOTOMETRIC_RGB, 3, 16);
    s.sampleFormat = SAMPLEFORMAT_INT;
    v.push_back({"RGB signed 16-bit", s, Words({32767, -32768, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Error::None,
                 {{{0, 0}, {255, 0, 128, 255}}}});
  }
  {
    Spec s = spec(PHOTOMETRIC_MINISWHITE, 1, 1);
    s.w = 9;
    v.push_back({"grey 1-bit min-is-white", s, {0x80, 0x80, 0x00, 0x00}, Error::None,
                 {{{0, 0}, {0, 0, 0, 255}}, {{1, 0}, {255, 255, 255, 255}}, {{8, 0}, {0, 0, 0, 255}}}});
  }
  {
    Spec s = spec(PHOTOMETRIC_MINISBLACK, 1, 2);
    v.push_back({"grey 2-bit", s, {0x1B, 0xE4}, Error::None, {{{0, 0}, {0, 0, 0, 255}}, {{1, 0}, {85, 85, 85, 255}}}});
  }
  {
    Spec s = spec(PHOTOMETRIC_MINISBLACK, 1, 4);
    v.push_back({"grey 4-bit", s, {0x0F, 0x73}, Error::None,
                 {{{1, 0}, {255, 255, 255, 255}}, {{0, 1}, {119, 119, 119, 255}}}});
  }
  {
    Spec s = spec(PHOTOMETRIC_PALETTE, 1, 4);
    s.more = [](TIFF* tif) {
      static std::uint16_t red[16], green[16], blue[16];
      for (int i = 0; i < 16; ++i) red[i] = static_cast<std::uint16_t>(i * 4369), green[i] = 0, blue[i] = 65535;
      TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue);
    };
    v.push_back({"palette 4-bit", s, {0x0F, 0x50}, Error::None,
                 {{{0, 0}, {0, 0, 255, 255}}, {{1, 0}, {255, 0, 255, 255}}, {{0, 1}, {85, 0, 255, 255}}}});
  }
  {
    // libtiff's RGBA reader accepted 4-bit RGB, then gave up: a blank load.
    Spec s = spec(PHOTOMETRIC_RGB, 3, 4);
    v.push_back({"RGB 4-bit", s, {0xF0, 0x00, 0xF0, 0x0F, 0x00, 0x00}, Error::None,
                 {{{0, 0}, {255, 0, 0, 255}}, {{1, 0}, {0, 255, 0, 255}}, {{0, 1}, {0, 255, 0, 255}}}});
  }
  {
    Spec s = spec(PHOTOMETRIC_RGB, 3, 8);
    s.planar = PLANARCONFIG_SEPARATE;
    v.push_back({"RGB planes separate", s, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, Error::None,
                 {{{0, 0}, {10, 50, 90, 255}}, {{1, 1}, {40, 80, 120, 255}}}});
  }
  {
    Spec s = spec(PHOTOMETRIC_RGB, 4, 8);
    s.extras = {EXTRASAMPLE_ASSOCALPHA};
    v.push_back({"RGBA associated alpha", s, Repeat({50, 25, 100, 100}, 4), Error::None,
                 {{{0, 0}, {128, 64, 255, 100}}}, 1});
  }
  {
    Spec s = spec(PHOTOMETRIC_RGB, 4, 8);
    s.extras = {EXTRASAMPLE_UNASSALPHA};
    v.push_back({"RGBA unassociated alpha", s, Repeat({201, 13, 77, 60}, 4), Error::None,
                 {{{1, 1}, {201, 13, 77, 60}}}});
  }
  {
    Spec s = spec(PHOTOMETRIC_MINISBLACK, 2, 16);
    s.extras = {EXTRASAMPLE_UNASSALPHA};
    v.push_back({"grey and alpha 16-bit", s, Words({65535, 32896, 0, 65535, 0, 0, 0, 0}), Error::None,
                 {{{0, 0}, {255, 255, 255, 128}}, {{1, 0}, {0, 0, 0, 255}}}});
  }
  {
    // A spot colour after the inks, in planes of its own: read as CMYK.
    Spec s = spec(PHOTOMETRIC_SEPARATED, 5, 8);
    s.planar = PLANARCONFIG_SEPARATE;
    s.extras = {EXTRASAMPLE_UNSPECIFIED};
    Bytes raw(20, 0);
    raw[4 + 1] = 255;   // magenta of pixel (1, 0)
    raw[16 + 1] = 200;  // the spot plane, ignored
    v.push_back({"CMYK and a spot plane, planes separate", s, raw, Error::None,
                 {{{0, 0}, {255, 255, 255, 255}}, {{1, 0}, {255, 0, 255, 255}}}});
  }
  {
    // libtiff's reader takes an unspecified fourth sample of RGB for
    // associated alpha; so do we.
    Spec s = spec(PHOTOMETRIC_RGB, 4, 8);
    s.extras = {EXTRASAMPLE_UNSPECIFIED};
    v.push_back({"RGB and an unspecified extra sample", s, Repeat({100, 50, 0, 200}, 4), Error::None,
                 {{{0, 0}, {128, 64, 0, 200}}}, 1});
  }
  {
    Spec s = spec(PHOTOMETRIC_YCBCR, 3, 8);
    s.w = s.h = 16;
    s.compression = COMPRESSION_JPEG;
    s.rowsPerStrip = 16;
    s.more = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); };
    v.push_back({"YCbCr JPEG", s, Repeat({200, 40, 30}, 256), Error::None, {{{7, 7}, {200, 40, 30, 255}}}, 6});
  }
  {
    // Subsampled 2 x 2 without JPEG: whole blocks of four Y, then Cb, Cr.
    Spec s = spec(PHOTOMETRIC_YCBCR, 3, 8);
    s.w = s.h = 4;
    s.more = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2); };
    // The writer is handed the unsubsampled strip size; the rest is padding.
    Bytes raw = Repeat({76, 76, 76, 76, 85, 255}, 4);
    raw.resize(48);
    v.push_back({"YCbCr 2x2 uncompressed", s, raw, Error::None,
                 {{{0, 0}, {254, 0, 0, 255}}, {{3, 3}, {254, 0, 0, 255}}}, 3});
  }
  {
    Spec s = spec(PHOTOMETRIC_RGB, 3, 8);
    s.compression = COMPRESSION_ADOBE_DEFLATE;
    s.more = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL); };
    v.push_back({"Deflate with predictor", s, {1, 2, 3, 40, 50, 60, 7, 8, 9, 100, 110, 120}, Error::None,
                 {{{1, 0}, {40, 50, 60, 255}}, {{1, 1}, {100, 110, 120, 255}}}});
  }
  {
    Spec s = spec(PHOTOMETRIC_MINISBLACK, 1, 8);
    s.compression = COMPRESSION_PACKBITS;
    v.push_back({"PackBits", s, {9, 9, 9, 200}, Error::None, {{{1, 1}, {200, 200, 200, 255}}}});
  }
  {
    Spec s = spec(PHOTOMETRIC_MINISBLACK, 1, 32);
    s.sampleFormat = SAMPLEFORMAT_IEEEFP;
    v.push_back({"grey float 32-bit", s, Bytes(16, 0), Error::Unsupported, {}});
  }
  {
    Spec s = spec(PHOTOMETRIC_MINISBLACK, 1, 16);
    s.sampleFormat = SAMPLEFORMAT_IEEEFP;
    v.push_back({"grey float 16-bit", s, Bytes(8, 0x3C), Error::Unsupported, {}});
  }
  {
    Spec s = spec(PHOTOMETRIC_ITULAB, 3, 8);
    v.push_back({"ITU L*a*b*", s, Bytes(12, 128), Error::Unsupported, {}});
  }
  {
    Spec s = spec(PHOTOMETRIC_SEPARATED, 3, 8);
    s.more = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK); };
    v.push_back({"separated, not CMYK", s, Bytes(12, 128), Error::Unsupported, {}});
  }
  return v;
}

}  // namespace

// Every variant either decodes to its pixels or is refused; none loads as a
// blank picture.
TEST(TiffVariants, DecodedOrRefused) {
  for (const Variant& c : Variants()) {
    SCOPED_TRACE(c.name);
    const Bytes file = WriteTiff(c.spec, c.raw);
    ASSERT_FALSE(file.empty());
    const auto [img, err] = DecodeTiff(file);
    EXPECT_EQ(err, c.want);
    if (c.want != Error::None) {
      EXPECT_TRUE(img.isNull());
      continue;
    }
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), static_cast<int>(c.spec.w));
    EXPECT_EQ(img.height(), static_cast<int>(c.spec.h));
    EXPECT_EQ(img.fileDepth(), c.spec.spp * c.spec.bps);
    for (const auto& [xy, want] : c.pixels) {
      const Rgba p = At(img, xy.first, xy.second);
      EXPECT_NEAR(p.r, want.r, c.tolerance) << xy.first << "," << xy.second;
      EXPECT_NEAR(p.g, want.g, c.tolerance) << xy.first << "," << xy.second;
      EXPECT_NEAR(p.b, want.b, c.tolerance) << xy.first << "," << xy.second;
      EXPECT_EQ(p.a, want.a) << xy.first << "," << xy.second;
    }
  }
}

// --- Metadata ---------------------------------------------------------------

namespace {

// The smallest profile IccIsRgb accepts: a header and an empty tag table.
Bytes RgbProfile(const char space[4]) {
  Bytes p(132, 0);
  p[3] = 132;
  std::memcpy(p.data() + 16, space, 4);
  std::memcpy(p.data() + 20, "XYZ ", 4);
  std::memcpy(p.data() + 36, "acsp", 4);
  return p;
}

}  // namespace

TEST(TiffMetadata, ProfileAndExifTravelWithThePicture) {
  const Bytes rgbIcc = RgbProfile("RGB "), cmykIcc = RgbProfile("CMYK");
  struct Case {
    const char* name;
    std::uint16_t photometric, spp;
    const Bytes* icc;
    bool date;
    bool wantIcc, wantExif;
  } cases[] = {
      {"RGB with an RGB profile and a date", PHOTOMETRIC_RGB, 3, &rgbIcc, true, true, true},
      {"RGB with a profile only", PHOTOMETRIC_RGB, 3, &rgbIcc, false, true, false},
      {"CMYK with a CMYK profile", PHOTOMETRIC_SEPARATED, 4, &cmykIcc, true, false, true},
      {"grey with an RGB profile", PHOTOMETRIC_MINISBLACK, 1, &rgbIcc, false, false, false},
      {"RGB with neither", PHOTOMETRIC_RGB, 3, nullptr, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spec s;
    s.w = 3, s.h = 2, s.photometric = c.photometric, s.spp = c.spp, s.orientation = 6;
    s.more = [&](TIFF* tif) {
      if (c.icc) TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(c.icc->size()), c.icc->data());
      if (c.date) TIFFSetField(tif, TIFFTAG_DATETIME, "2021:06:07 08:09:10");
    };
    const Image img = DecodeTiff(WriteTiff(s, Bytes(6 * c.spp, 90))).image;
    ASSERT_FALSE(img.isNull());
    const vimg::Metadata* m = img.metadata();
    if (!c.wantIcc && !c.wantExif) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->icc, c.wantIcc ? *c.icc : Bytes{});
    EXPECT_EQ(!m->exif.empty(), c.wantExif);
    if (c.wantExif) {
      const std::string date = "2021:06:07 08:09:10";
      EXPECT_NE(std::search(m->exif.begin(), m->exif.end(), date.begin(), date.end()), m->exif.end());
    }
  }
}

// --- Strips and tiles that are missing, short or shared ----------------------

namespace {

void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// An 8-bit grey little-endian TIFF whose strip (or tile) table is given as
// is: offsets relative to the start of `data` unless `absolute`, which is
// appended after the directory and the tables.
struct Table {
  std::uint32_t w, h, chunk;  // rows a strip, or the side of a square tile
  bool tiled = false;
  std::vector<std::uint32_t> offsets, counts;
  bool absolute = false;
  Bytes data;
};

Bytes Build(const Table& t) {
  const std::uint32_t n = static_cast<std::uint32_t>(t.offsets.size());
  const std::uint16_t entries = t.tiled ? 10 : 9;
  const std::uint32_t offsetsAt = 8 + 2 + entries * 12 + 4, countsAt = offsetsAt + 4 * n, dataAt = countsAt + 4 * n;
  Bytes b = {'I', 'I', 42, 0};
  Put32(b, 8);
  Put16(b, entries);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    Put16(b, tag);
    Put16(b, type);
    Put32(b, count);
    Put32(b, value);
  };
  entry(256, 4, 1, t.w);
  entry(257, 4, 1, t.h);
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 1);
  if (t.tiled) {
    entry(277, 3, 1, 1);
    entry(322, 4, 1, t.chunk);
    entry(323, 4, 1, t.chunk);
    entry(324, 4, n, offsetsAt);
    entry(325, 4, n, countsAt);
  } else {
    entry(273, 4, n, offsetsAt);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, t.chunk);
    entry(279, 4, n, countsAt);
  }
  Put32(b, 0);
  for (std::uint32_t o : t.offsets) Put32(b, t.absolute ? o : dataAt + o);
  for (std::uint32_t c : t.counts) Put32(b, c);
  b.insert(b.end(), t.data.begin(), t.data.end());
  return b;
}

// Rows of one value each: row y holds y + 1.
Table Rows(std::uint32_t w, std::uint32_t h, std::uint32_t stored) {
  Table t{w, h, 1};
  for (std::uint32_t y = 0; y < h; ++y) {
    t.offsets.push_back(y * w);
    t.counts.push_back(y < stored ? w : 0);
    if (y < stored) t.data.insert(t.data.end(), w, static_cast<std::uint8_t>(y + 1));
  }
  return t;
}

bool RowIsZero(const Image& img, int y) {
  const std::uint8_t* r = img.row(y);
  return std::all_of(r, r + 4 * img.width(), [](std::uint8_t v) { return v == 0; });
}

}  // namespace

TEST(TiffDamagedStrips, MissingShortAndSharedStripsLeaveTheRestZero) {
  // Strips 0 to 9 stored, the others have no bytes.
  const Table missing = Rows(64, 64, 10);
  // Strip 5 claims far more bytes than the file holds.
  Table shortStrip = Rows(64, 64, 64);
  shortStrip.counts[5] = 1u << 30;
  Table pastEnd = Rows(64, 64, 64);
  pastEnd.offsets[7] = 1u << 31;
  struct Case {
    const char* name;
    Bytes file;
    int firstZeroRow;  // every row from here down is zero
    std::vector<int> zeroRows;
  } cases[] = {
      {"strips without bytes", Build(missing), 10, {}},
      {"a strip longer than the file", Build(shortStrip), 64, {5}},
      {"a strip past the end of the file", Build(pastEnd), 64, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [img, err] = DecodeTiff(c.file);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(err, Error::None);
    EXPECT_EQ(img.zeroRowsBegin(), c.firstZeroRow < 64 ? c.firstZeroRow : 0) << "the rows never written are marked";
    EXPECT_EQ(img.zeroRowsEnd(), c.firstZeroRow < 64 ? 64 : 0);
    for (int y = 0; y < 64; ++y) {
      const bool zero = y >= c.firstZeroRow || std::count(c.zeroRows.begin(), c.zeroRows.end(), y);
      if (zero) {
        EXPECT_TRUE(RowIsZero(img, y)) << "row " << y;
      } else {
        EXPECT_EQ(img.row(y)[0], y + 1) << "row " << y;
        EXPECT_EQ(img.row(y)[4 * 63 + 3], 255) << "row " << y;
      }
    }
  }
}

// Thousands of strips reading the same few bytes (or the file from offset
// 1) stop once the file has been read over: only a few rows are written,
// however tall the picture claims to be.
TEST(TiffDamagedStrips, SharedStripsStopAfterReadingTheFileOver) {
  const std::uint32_t w = 2048, h = 4096;
  Table shared{w, h, 1};
  shared.data.assign(w, 77);
  Table offsetOne{w, h, 1};
  offsetOne.absolute = true;
  for (std::uint32_t y = 0; y < h; ++y) {
    shared.offsets.push_back(0), shared.counts.push_back(w);
    offsetOne.offsets.push_back(1), offsetOne.counts.push_back(w);
  }
  for (const auto& [name, table] : {std::pair{"every strip on the same bytes", shared},
                                    std::pair{"one-row strips at offset 1", offsetOne}}) {
    SCOPED_TRACE(name);
    const Bytes file = Build(table);
    const auto [img, err] = DecodeTiff(file);
    ASSERT_FALSE(img.isNull());
    ASSERT_EQ(img.height(), static_cast<int>(h));
    // The strips may read the file over twice: that many rows at most.
    const int bound = static_cast<int>(2 * file.size() / w) + 1;
    EXPECT_LT(bound, 64);
    EXPECT_FALSE(RowIsZero(img, 0));
    for (int y = bound; y < static_cast<int>(h); y += 7) ASSERT_TRUE(RowIsZero(img, y)) << "row " << y;
  }
}

// A tile of 65536 x 16 on a 16 x 16 picture would only make libtiff
// decode area that is never shown.
TEST(TiffDamagedStrips, TileFarWiderThanThePictureIsRefused) {
  Table t{16, 16, 16, true};
  t.offsets = {0};
  t.counts = {256};
  t.data.assign(256, 1);
  Bytes file = Build(t);
  // The tile width entry (tag 322) is the seventh of the directory.
  const std::size_t at = 8 + 2 + 6 * 12 + 8;
  ASSERT_EQ(file[at - 8], 0x42);  // 322 = 0x142
  file[at] = 0, file[at + 1] = 0, file[at + 2] = 1;  // 65536
  const auto [img, err] = DecodeTiff(file);
  EXPECT_TRUE(img.isNull());
  EXPECT_EQ(err, Error::Malformed);
}

TEST(TiffDamagedStrips, MissingTilesLeaveTheirAreaZero) {
  // 40 x 40 in 16 x 16 tiles: 3 x 3 tiles, only the first and the centre
  // one stored, each filled with its own value.
  Table t{40, 40, 16, true};
  for (std::uint32_t i = 0; i < 9; ++i) {
    const bool stored = i == 0 || i == 4;
    t.offsets.push_back(static_cast<std::uint32_t>(t.data.size()));
    t.counts.push_back(stored ? 256 : 0);
    if (stored) t.data.insert(t.data.end(), 256, static_cast<std::uint8_t>(100 + i));
  }
  const auto [img, err] = DecodeTiff(Build(t));
  ASSERT_FALSE(img.isNull());
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const int tile = (y / 16) * 3 + x / 16;
      const std::uint8_t* p = img.row(y) + 4 * x;
      if (tile == 0 || tile == 4) {
        ASSERT_EQ(p[0], 100 + tile) << x << "," << y;
        ASSERT_EQ(p[3], 255) << x << "," << y;
      } else {
        ASSERT_TRUE(p[0] == 0 && p[3] == 0) << x << "," << y;
      }
    }
}

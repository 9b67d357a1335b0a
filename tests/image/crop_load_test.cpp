// Crops read straight from the file's bytes: for every format and variant
// with a partial read, each rectangle (inside, at the edges, partly or
// wholly outside) must be exactly the crop of the full load, pixels, depths
// and metadata; and a crop of a huge picture must not need the picture's
// memory.
#include <openjpeg.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/load/region.h"
#include "platform/image/picture/byte_order.h"
#include "tests/image/big_picture.h"
#include "tests/image/test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::Put16;
using testsupport::Put32;

// A crop request in picture coordinates. x and y may be negative or far out of range, and w and h
// may exceed the picture; every test hands these values to the crop functions unchanged.
struct Rect {
  int x, y, w, h;
};

// Rectangles over a w x h upright picture: inside, on each corner and edge,
// partly and wholly outside, larger than the picture, and far away.
std::vector<Rect> RectsFor(int w, int h) {
  // For the 37 x 23 pictures used below, {3, 2, w - 7, h - 4} is {3, 2, 30, 19}, which ends at
  // column 32 and row 20, just short of the edges. {INT_MIN, 0, 3, 3} lies so far left that x + w
  // stays negative, so it is wholly outside.
  return {{0, 0, w, h},         {5, 3, 10, 7},        {0, 0, 1, 1},         {w - 1, h - 1, 1, 1},
          {w - 1, 0, 1, h},     {0, h - 1, w, 1},     {-4, -3, 10, 8},      {w - 6, h - 5, 12, 9},
          {-2, -2, w + 4, h + 4}, {w + 3, 2, 5, 5},   {2, -20, 4, 5},       {INT_MIN, 0, 3, 3},
          {3, 2, w - 7, h - 4}};
}

// The size and depth checks are fatal because the row comparison below sizes its memcmp from want
// alone and would read past a smaller got.
void ExpectSamePicture(const vimg::Image& got, const vimg::Image& want) {
  ASSERT_FALSE(want.isNull());
  ASSERT_FALSE(got.isNull());
  ASSERT_EQ(got.width(), want.width());
  ASSERT_EQ(got.height(), want.height());
  ASSERT_EQ(got.depth(), want.depth());
  EXPECT_EQ(got.fileDepth(), want.fileDepth());
  // Only width times bytes per pixel is compared on each row, so any padding a row buffer carries
  // after its last pixel is ignored.
  const std::size_t bytes = static_cast<std::size_t>(want.width()) * static_cast<std::size_t>(want.bytesPerPixel());
  for (int y = 0; y < want.height(); ++y)
    ASSERT_EQ(0, std::memcmp(got.row(y), want.row(y), bytes)) << "row " << y;
  const vimg::Metadata* gm = got.metadata();
  const vimg::Metadata* wm = want.metadata();
  // Metadata must be present in both or absent in both; only then are the ICC and Exif blobs
  // compared, so a crop that drops or invents metadata fails here.
  ASSERT_EQ(gm == nullptr, wm == nullptr);
  if (wm) {
    EXPECT_EQ(gm->icc, wm->icc);
    EXPECT_EQ(gm->exif, wm->exif);
  }
}

// Every rectangle over the file by the partial read, against Grab() of the
// full load; `partial` says whether the partial read must take the file
// (otherwise it must refuse, and CropFile() still gives the same crop).
void ExpectCropsOfFullLoad(const Bytes& file, bool partial = true) {
  // The full load is the reference: each expected crop is cut from it with Grab(), so both crop
  // paths are held to whatever the full decoder produces.
  const vimg::Decoded whole = vimg::Decode(file);
  ASSERT_TRUE(whole) << vimg::ErrorMessage(whole.error);
  for (const Rect& r : RectsFor(whole.image.width(), whole.image.height())) {
    SCOPED_TRACE(testing::Message() << "rectangle " << r.x << "," << r.y << " " << r.w << "x" << r.h);
    const vimg::Image want = vimg::Grab(whole.image, r.x, r.y, r.w, r.h);
    // CropPart is the partial reader on its own. It is checked apart from CropFile so that
    // CropFile succeeding cannot hide a partial read that refuses or differs.
    const vimg::Decoded part = vimg::detail::CropPart(file, r.x, r.y, r.w, r.h);
    if (partial) {
      ASSERT_TRUE(part) << vimg::ErrorMessage(part.error);
      ExpectSamePicture(part.image, want);
    } else {
      // Variants the partial read does not take, such as interlaced PNG, must be refused outright
      // rather than answered with some crop.
      EXPECT_FALSE(part);
    }
    // CropFile must succeed for every rectangle, even one wholly outside the picture, whichever
    // way it reads the file.
    const vimg::Decoded cut = vimg::CropFile(file, r.x, r.y, r.w, r.h);
    ASSERT_TRUE(cut);
    ExpectSamePicture(cut.image, want);
  }
}

// The same n and seed always give the same bytes, so a failing variant reproduces. Each byte is
// the low eight bits of one Mersenne Twister draw.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// A TIFF structure whose IFD0 holds only the Orientation tag.
Bytes ExifWithOrientation(int orientation) {
  // 'II' marks little-endian byte order and 42 is the TIFF magic number. The Put32 after it is the
  // offset 8 of IFD0, which starts right after this 8-byte header.
  Bytes b = {'I', 'I', 42, 0};
  Put32(b, 8);
  // One IFD entry follows the count of 1: tag 0x0112 (Orientation), type 3 (SHORT) and count 1.
  // The value sits in the first two bytes of the four-byte value field, and a zero short fills the
  // rest. The final zero ends the IFD chain, so the whole structure is 8 + 2 + 12 + 4 = 26 bytes.
  Put16(b, 1);
  Put16(b, 0x0112);
  Put16(b, 3);
  Put32(b, 1);
  Put16(b, static_cast<std::uint32_t>(orientation));
  Put16(b, 0);
  Put32(b, 0);
  return b;
}

// The same profile is put into every PNG and TIFF variant that asks for one, and ExpectSamePicture
// then checks that it survives the crop.
Bytes IccProfile() { return testsupport::ReadFixture("icc_srgb.icc"); }

// --- PNG ----------------------------------------------------------------------

struct PngVariant {
  const char* name;
  int colorType;
  int bitDepth;
  // Interlaced means Adam7, and PngCrop expects the partial read to refuse that variant.
  bool interlaced;
  bool icc;
  int orientation;   // 0: no eXIf chunk
  // When true, the eXIf chunk goes just before IEND, after the pixel data; when false, it goes
  // before the first IDAT.
  bool exifAfterData;
};

// The chunk is a four-byte big-endian length of the data alone, then the type and the data, then a
// CRC-32 over type and data but not the length, as PNG requires. The buffer starts with the type
// so that one crc32 call covers both.
void AppendChunk(Bytes& out, const char* type, const Bytes& data) {
  Bytes chunk(type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  const std::uint32_t len = static_cast<std::uint32_t>(data.size());
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size())));
  const std::uint8_t head[4] = {static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
                                static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
  out.insert(out.end(), head, head + 4);
  out.insert(out.end(), chunk.begin(), chunk.end());
  const std::uint8_t tail[4] = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                                static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
  out.insert(out.end(), tail, tail + 4);
}

// `png` with a chunk put before its first IDAT or before its IEND.
Bytes WithChunk(const Bytes& png, const char* type, const Bytes& data, bool beforeData) {
  // The walk starts past the 8-byte PNG signature. It steps chunk by chunk, each taking 12 bytes
  // of length, type and CRC plus its data, until it meets the marker chunk; the new chunk goes in
  // just before it.
  std::size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const char* t = reinterpret_cast<const char*>(png.data() + pos + 4);
    if (std::memcmp(t, beforeData ? "IDAT" : "IEND", 4) == 0) break;
    // Reads the chunk's big-endian data length to skip its data.
    pos += 12 + vimg::detail::GetBe32(png.data() + pos);
  }
  Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(pos));
  AppendChunk(out, type, data);
  out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(pos), png.end());
  return out;
}

// The libpng write callback: appends each block libpng emits to the Bytes given as the io pointer
// in png_set_write_fn.
void WriteToBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

Bytes MakePng(int w, int h, const PngVariant& v, unsigned seed) {
  Bytes out;
  // libpng reports errors by longjmp to the setjmp below. A failed write then frees both structs
  // and returns an empty buffer, which PngCrop rejects.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, WriteToBytes, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), v.bitDepth, v.colorType,
               v.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  if (v.colorType == PNG_COLOR_TYPE_PALETTE) {
    // The palette has 1 << bitDepth entries of 3 random bytes each: palette4 gets 16 entries from
    // 48 bytes, and the 8-bit palette gets 256 from 768.
    const Bytes c = RandomBytes(3u << v.bitDepth, seed + 1);
    for (std::size_t i = 0; i < (1u << v.bitDepth); ++i) palette.push_back({c[3 * i], c[3 * i + 1], c[3 * i + 2]});
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // tRNS gives alphas for only the first half of the entries. PNG leaves the entries beyond the
    // tRNS list opaque, so the palette mixes transparent and opaque colours.
    alphas = RandomBytes(palette.size() / 2, seed + 2);
    png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  }
  const Bytes icc = IccProfile();
  if (v.icc) png_set_iCCP(png, info, "icc", 0, icc.data(), static_cast<png_uint_32>(icc.size()));
  png_write_info(png, info);
  // Rows are random bytes of libpng's row size for this colour type and depth, so any sample value
  // or packed index can occur; libpng filters and compresses them itself.
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<std::uint8_t> pixels = RandomBytes(rowBytes * static_cast<std::size_t>(h), seed);
  std::vector<png_bytep> rows(static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) rows[static_cast<std::size_t>(y)] = pixels.data() + rowBytes * static_cast<std::size_t>(y);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The eXIf chunk is spliced into the finished file, so it can sit before the first IDAT or
  // before IEND. Orientation 0 leaves the file as libpng wrote it.
  if (v.orientation > 0) return WithChunk(out, "eXIf", ExifWithOrientation(v.orientation), !v.exifAfterData);
  return out;
}

class PngCrop : public testing::TestWithParam<PngVariant> {};

TEST_P(PngCrop, EqualsTheFullLoadsCrop) {
  const PngVariant& v = GetParam();
  // 37 and 23 are prime, so no strip height, tile side or packed-pixel byte divides the picture
  // evenly, and crops meet ragged edges.
  const Bytes file = MakePng(37, 23, v, 7);
  ASSERT_FALSE(file.empty());
  // The partial read must take every non-interlaced variant and refuse the interlaced one.
  ExpectCropsOfFullLoad(file, !v.interlaced);
}

// Orientations 2 to 8 are the Exif codes other than the upright 1. They are mixed with ICC
// profiles and with eXIf before or after the data, and each crop must match whatever the full load
// makes of them.
INSTANTIATE_TEST_SUITE_P(
    Variants, PngCrop,
    testing::Values(PngVariant{"rgb8", PNG_COLOR_TYPE_RGB, 8, false, true, 0, false},
                    PngVariant{"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, 0, false},
                    PngVariant{"palette4", PNG_COLOR_TYPE_PALETTE, 4, false, false, 0, false},
                    PngVariant{"grey2", PNG_COLOR_TYPE_GRAY, 2, false, false, 0, false},
                    PngVariant{"greyalpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, 0, false},
                    PngVariant{"interlaced", PNG_COLOR_TYPE_RGB, 8, true, false, 0, false},
                    PngVariant{"rotated90before", PNG_COLOR_TYPE_RGB, 8, false, true, 6, false},
                    PngVariant{"transverseAfter", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 7, true},
                    PngVariant{"mirroredAfter", PNG_COLOR_TYPE_RGB, 8, false, false, 2, true},
                    PngVariant{"upsideDownBefore", PNG_COLOR_TYPE_PALETTE, 8, false, false, 3, false},
                    PngVariant{"transposedBefore", PNG_COLOR_TYPE_GRAY, 8, false, false, 5, false},
                    PngVariant{"rotated270After", PNG_COLOR_TYPE_RGB, 16, false, true, 8, true},
                    PngVariant{"flippedBefore", PNG_COLOR_TYPE_RGB, 8, false, false, 4, false}),
    [](const testing::TestParamInfo<PngVariant>& i) { return std::string(i.param.name); });

// A file cut inside its pixel data keeps the rows it holds, and the rest of
// each crop is zero, as in the full load; an eXIf chunk after the data is
// then never reached by either, and the crop stays as stored.
TEST(PngCropDamaged, CutFilesGiveTheFullLoadsCrop) {
  // The fields are an empty name (this test is not parameterised), 8-bit RGB, no interlace, no
  // ICC, orientation 6 and eXIf after the data; the seed is 3.
  const Bytes whole = MakePng(37, 23, {"", PNG_COLOR_TYPE_RGB, 8, false, false, 6, true}, 3);
  for (const double part : {0.3, 0.6, 0.95}) {
    SCOPED_TRACE(part);
    // Truncates to 30, 60 and 95 per cent of the byte count, rounded down by the cast.
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(whole.size()) * part));
    // The full load of a cut file must still succeed. Only CropFile is compared here, not the
    // partial read on its own.
    const vimg::Decoded full = vimg::Decode(cut);
    ASSERT_TRUE(full);
    for (const Rect& r : RectsFor(full.image.width(), full.image.height())) {
      const vimg::Decoded got = vimg::CropFile(cut, r.x, r.y, r.w, r.h);
      ASSERT_TRUE(got);
      ExpectSamePicture(got.image, vimg::Grab(full.image, r.x, r.y, r.w, r.h));
    }
  }
}

// --- TIFF ---------------------------------------------------------------------

struct TiffVariant {
  const char* name;
  // spp is samples per pixel, bps is bits per sample, and photometric is the TIFF photometric
  // interpretation code.
  int spp, bps, photometric;
  bool tiled;
  int chunk;  // rows per strip, or the tile side
  // PLANARCONFIG_CONTIG interleaves the samples; PLANARCONFIG_SEPARATE stores each sample plane in
  // its own strips or tiles.
  int planar;
  int orientation;
  // A libtiff COMPRESSION_* code applied to the random data as it is written.
  int compression;
  bool icc;
};

// Writes through libtiff into a file in a temporary directory and returns that file's bytes; an
// empty result means TIFFOpen failed.
Bytes MakeTiff(int w, int h, const TiffVariant& v, unsigned seed) {
  testsupport::TempDir dir;
  const std::string path = dir.file("t.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(v.spp));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(v.bps));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(v.photometric));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(v.planar));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(v.compression));
  TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(v.orientation));
  // The fourth sample is declared unassociated alpha, so RGBA variants carry straight, not
  // premultiplied, alpha.
  if (v.spp == 4) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  std::vector<std::uint16_t> map;
  if (v.photometric == PHOTOMETRIC_PALETTE) {
    // The colour map is three tables of 1 << bps 16-bit entries (red, green, blue), each entry
    // built from two random bytes. With bps 4 that is 48 entries from 96 bytes, and the three
    // pointers below pick the table starts at 0, n and 2n.
    const Bytes c = RandomBytes(6u << v.bps, seed + 9);
    for (std::size_t i = 0; i < (3u << v.bps); ++i) map.push_back(static_cast<std::uint16_t>(c[2 * i] << 8 | c[2 * i + 1]));
    const std::size_t n = std::size_t{1} << v.bps;
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
  }
  const Bytes icc = IccProfile();
  if (v.icc) TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
  // With separate planes each sample has its own run of strips, so the strip loop below runs once
  // per sample.
  const int planes = v.planar == PLANARCONFIG_SEPARATE ? v.spp : 1;
  if (v.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(v.chunk));
    TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(v.chunk));
    // TIFFTileSize is the byte size of one full tile, and edge tiles are stored full-size too. A
    // 37 x 23 picture in 16-pixel tiles takes 3 x 2 tiles per plane, and for separate planes
    // TIFFNumberOfTiles counts the tiles of every plane.
    const tmsize_t size = TIFFTileSize(tif);
    const std::uint32_t n = TIFFNumberOfTiles(tif);
    for (std::uint32_t t = 0; t < n; ++t) {
      Bytes data = RandomBytes(static_cast<std::size_t>(size), seed + t);
      TIFFWriteEncodedTile(tif, t, data.data(), size);
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(v.chunk));
    // Strips per plane are rounded up: 23 rows in strips of 5 give 5 strips, the last holding 3
    // rows. The min() below trims that last strip, and TIFFVStripSize sizes its data for just
    // those rows.
    const std::uint32_t perPlane = static_cast<std::uint32_t>((h + v.chunk - 1) / v.chunk);
    for (int p = 0; p < planes; ++p) {
      for (std::uint32_t s = 0; s < perPlane; ++s) {
        const std::uint32_t rows = std::min<std::uint32_t>(static_cast<std::uint32_t>(v.chunk),
                                                           static_cast<std::uint32_t>(h) - s * static_cast<std::uint32_t>(v.chunk));
        const tmsize_t size = TIFFVStripSize(tif, rows);
        Bytes data = RandomBytes(static_cast<std::size_t>(size), seed + s * 31 + static_cast<unsigned>(p));
        // Strip numbers run plane after plane: strip s of plane p is p * perPlane + s.
        TIFFWriteEncodedStrip(tif, static_cast<std::uint32_t>(p) * perPlane + s, data.data(), size);
      }
    }
  }
  // TIFFClose writes the directory and flushes the file. It is read back only afterwards, while
  // the temporary directory still exists.
  TIFFClose(tif);
  return testsupport::ReadFile(path);
}

class TiffCrop : public testing::TestWithParam<TiffVariant> {};

TEST_P(TiffCrop, EqualsTheFullLoadsCrop) {
  const Bytes file = MakeTiff(37, 23, GetParam(), 11);
  ASSERT_FALSE(file.empty());
  ExpectCropsOfFullLoad(file);
}

constexpr int kContig = PLANARCONFIG_CONTIG, kSeparate = PLANARCONFIG_SEPARATE;

// Besides the orientations 2 to 8, the table covers MINISWHITE bilevel, 4-bit palette under
// PackBits, 16-bit grey and RGB, and LZW and Deflate, over both strips and tiles.
INSTANTIATE_TEST_SUITE_P(
    Variants, TiffCrop,
    testing::Values(
        TiffVariant{"stripsRgb", 3, 8, PHOTOMETRIC_RGB, false, 5, kContig, 1, COMPRESSION_NONE, true},
        TiffVariant{"stripsLzwRgba", 4, 8, PHOTOMETRIC_RGB, false, 3, kContig, 1, COMPRESSION_LZW, false},
        TiffVariant{"stripsPlanar", 3, 8, PHOTOMETRIC_RGB, false, 4, kSeparate, 1, COMPRESSION_ADOBE_DEFLATE, false},
        TiffVariant{"stripsGrey16", 1, 16, PHOTOMETRIC_MINISBLACK, false, 7, kContig, 1, COMPRESSION_NONE, false},
        TiffVariant{"stripsPalette4", 1, 4, PHOTOMETRIC_PALETTE, false, 6, kContig, 1, COMPRESSION_PACKBITS, false},
        TiffVariant{"stripsBilevel", 1, 1, PHOTOMETRIC_MINISWHITE, false, 9, kContig, 1, COMPRESSION_NONE, false},
        TiffVariant{"tilesRgb", 3, 8, PHOTOMETRIC_RGB, true, 16, kContig, 1, COMPRESSION_ADOBE_DEFLATE, true},
        TiffVariant{"tilesPlanarRgba", 4, 8, PHOTOMETRIC_RGB, true, 16, kSeparate, 1, COMPRESSION_NONE, false},
        TiffVariant{"stripsMirrored", 3, 8, PHOTOMETRIC_RGB, false, 5, kContig, 2, COMPRESSION_NONE, false},
        TiffVariant{"stripsUpsideDown", 3, 8, PHOTOMETRIC_RGB, false, 5, kContig, 3, COMPRESSION_NONE, false},
        TiffVariant{"stripsFlipped", 3, 8, PHOTOMETRIC_RGB, false, 5, kContig, 4, COMPRESSION_NONE, true},
        TiffVariant{"tilesTransposed", 3, 8, PHOTOMETRIC_RGB, true, 16, kContig, 5, COMPRESSION_NONE, false},
        TiffVariant{"tilesRotated90", 4, 8, PHOTOMETRIC_RGB, true, 16, kContig, 6, COMPRESSION_LZW, false},
        TiffVariant{"stripsTransverse", 1, 8, PHOTOMETRIC_MINISBLACK, false, 5, kContig, 7, COMPRESSION_NONE, false},
        TiffVariant{"stripsRotated270", 3, 16, PHOTOMETRIC_RGB, false, 5, kContig, 8, COMPRESSION_NONE, true}),
    [](const testing::TestParamInfo<TiffVariant>& i) { return std::string(i.param.name); });

// --- BMP ----------------------------------------------------------------------

// A BMP with a 40-byte header (masks after it for bit fields), `colours`
// palette entries and the given pixel data as stored.
Bytes MakeBmp(int w, int h, int bpp, std::uint32_t compression, const std::vector<std::uint32_t>& masks,
              const Bytes& palette, const Bytes& data) {
  // 54 is the 14-byte file header plus the 40-byte info header. Masks (for bit fields) and the
  // palette lie between them and the pixel data, whose offset is the third field written below.
  const std::uint32_t offset = 54 + static_cast<std::uint32_t>(masks.size() * 4 + palette.size());
  Bytes b = {'B', 'M'};
  // The file size, then a zero for the two reserved fields, then the pixel data offset.
  Put32(b, offset + static_cast<std::uint32_t>(data.size()));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, static_cast<std::uint32_t>(w));
  // A negative height, passed as its two's-complement bit pattern, marks a top-down BMP; callers
  // pass -h for that.
  Put32(b, static_cast<std::uint32_t>(h));
  // One plane, then bits per pixel and compression: 0 plain, 1 RLE8, 2 RLE4, 3 bit fields.
  Put16(b, 1);
  Put16(b, static_cast<std::uint32_t>(bpp));
  Put32(b, compression);
  Put32(b, static_cast<std::uint32_t>(data.size()));
  // The horizontal and vertical resolution fields.
  Put32(b, 2835);
  Put32(b, 2835);
  // Colours used is one per four-byte palette entry; the important-colours count after it is 0.
  Put32(b, static_cast<std::uint32_t>(palette.size() / 4));
  Put32(b, 0);
  for (std::uint32_t m : masks) Put32(b, m);
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Rows are padded to four bytes. 37 pixels at 24 bits take 111 bytes, and (888 + 31) / 32 * 4
// gives 112; at 1 bit, (37 + 31) / 32 * 4 gives 8.
std::size_t BmpStride(int w, int bpp) { return (static_cast<std::size_t>(w) * static_cast<std::size_t>(bpp) + 31) / 32 * 4; }

// Run-length data of h rows: each row mixes encoded runs, an absolute run
// and a jump, and one jump skips a row altogether.
Bytes RleRows(int w, int h, bool four, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes d;
  for (int y = 0; y < h; ++y) {
    // Escape 0, 2 is a delta of two pixels right and one row down. This row gets no pixel data,
    // and the crops must agree with the full load on what the skipped pixels hold.
    if (y == h / 2) {  // jump two pixels on and one row down
      d.insert(d.end(), {0, 2, 2, 1});
      continue;
    }
    int x = 0;
    while (x < w) {
      const int left = w - x;
      const unsigned kind = rng() % 3;
      // An encoded run is a count followed by one colour byte. When fewer than three pixels are
      // left, only this kind is used, because an absolute run must count at least three: a 0
      // followed by 0, 1 or 2 is an escape.
      if (kind == 0 || left < 3) {
        const int n = std::min(left, 1 + static_cast<int>(rng() % 6));
        d.push_back(static_cast<std::uint8_t>(n));
        d.push_back(static_cast<std::uint8_t>(rng()));
        x += n;
      } else if (kind == 1) {
        // An absolute run of 3 to 8 pixels, capped at what is left: a 0, the count, then the
        // indices as stored.
        const int n = std::min(left, 3 + static_cast<int>(rng() % 6));
        d.push_back(0);
        d.push_back(static_cast<std::uint8_t>(n));
        // Four-bit runs pack two pixels per byte. For example, 5 pixels take 3 bytes, and that odd
        // count then gets a zero pad, since each absolute run must end on an even byte.
        const int bytes = four ? (n + 1) / 2 : n;
        for (int i = 0; i < bytes; ++i) d.push_back(static_cast<std::uint8_t>(rng()));
        if (bytes % 2) d.push_back(0);
        x += n;
      } else {
        // This delta is chosen only when at least three pixels remain, so x never passes w; the
        // three pixels it jumps get no data.
        d.insert(d.end(), {0, 2, 3, 0});  // jump three pixels right
        x += 3;
      }
    }
    // End of line; the row loop then moves on to the next stored row.
    d.insert(d.end(), {0, 0});
  }
  // End of bitmap closes the data after the last row.
  d.insert(d.end(), {0, 1});
  return d;
}

struct BmpVariant {
  const char* name;
  // Builds the whole file, so each variant can call a different builder with its own arguments.
  std::function<Bytes()> make;
};

// 32-bit pixels whose alpha is zero everywhere but at one pixel, which no
// small rectangle of the table covers.
Bytes Bmp32OneAlpha(int w, int h, bool topDown, bool anyAlpha) {
  Bytes data = RandomBytes(BmpStride(w, 32) * static_cast<std::size_t>(h), 5);
  // Zeroes the fourth byte of every 32-bit pixel.
  for (std::size_t i = 3; i < data.size(); i += 4) data[i] = 0;
  // The one non-zero alpha, 9, is pixel 20 of stored row h / 2. With 23 rows that is row 11
  // counted from either end, since 23 - 1 - 11 = 11, so top-down and bottom-up both put it at (20,
  // 11).
  if (anyAlpha) data[BmpStride(w, 32) * static_cast<std::size_t>(h / 2) + 4 * 20 + 3] = 9;
  return MakeBmp(w, topDown ? -h : h, 32, 0, {}, {}, data);
}

Bytes Palette(int n, unsigned seed) {
  Bytes p = RandomBytes(static_cast<std::size_t>(n) * 4, seed);
  // Four bytes per entry; the fourth, the reserved byte of a BMP palette entry, is set to zero.
  for (int i = 0; i < n; ++i) p[static_cast<std::size_t>(i) * 4 + 3] = 0;
  return p;
}

// The size every BMP and TGA variant uses; the TGA raw and run-length builders also size their
// data from it.
const int kW = 37, kH = 23;

class BmpCrop : public testing::TestWithParam<BmpVariant> {};

TEST_P(BmpCrop, EqualsTheFullLoadsCrop) {
  const Bytes file = GetParam().make();
  ExpectCropsOfFullLoad(file);
}

// cutShort24 keeps half the pixel bytes plus 5, 1293 of 2576. bitFields565 gives the 5-6-5 red,
// green and blue masks, and palette1TopDown packs eight pixels per byte.
INSTANTIATE_TEST_SUITE_P(
    Variants, BmpCrop,
    testing::Values(
        BmpVariant{"bottomUp24", [] { return MakeBmp(kW, kH, 24, 0, {}, {}, RandomBytes(BmpStride(kW, 24) * kH, 1)); }},
        BmpVariant{"topDown24",
                   [] { return MakeBmp(kW, -kH, 24, 0, {}, {}, RandomBytes(BmpStride(kW, 24) * kH, 2)); }},
        BmpVariant{"cutShort24",
                   [] { return MakeBmp(kW, kH, 24, 0, {}, {}, RandomBytes(BmpStride(kW, 24) * kH / 2 + 5, 3)); }},
        BmpVariant{"bitFields565",
                   [] { return MakeBmp(kW, kH, 16, 3, {0xF800, 0x07E0, 0x001F}, {}, RandomBytes(BmpStride(kW, 16) * kH, 4)); }},
        BmpVariant{"alphaOutsideTheRectangle", [] { return Bmp32OneAlpha(kW, kH, false, true); }},
        BmpVariant{"noAlpha32", [] { return Bmp32OneAlpha(kW, kH, true, false); }},
        BmpVariant{"palette8", [] { return MakeBmp(kW, kH, 8, 0, {}, Palette(256, 6), RandomBytes(BmpStride(kW, 8) * kH, 7)); }},
        BmpVariant{"palette1TopDown",
                   [] { return MakeBmp(kW, -kH, 1, 0, {}, Palette(2, 8), RandomBytes(BmpStride(kW, 1) * kH, 9)); }},
        BmpVariant{"rle8", [] { return MakeBmp(kW, kH, 8, 1, {}, Palette(256, 10), RleRows(kW, kH, false, 11)); }},
        BmpVariant{"rle8TopDown", [] { return MakeBmp(kW, -kH, 8, 1, {}, Palette(256, 12), RleRows(kW, kH, false, 13)); }},
        BmpVariant{"rle4", [] { return MakeBmp(kW, kH, 4, 2, {}, Palette(16, 14), RleRows(kW, kH, true, 15)); }}),
    [](const testing::TestParamInfo<BmpVariant>& i) { return std::string(i.param.name); });

// --- JPEG 2000 ------------------------------------------------------------------

class J2kCrop : public testing::TestWithParam<const char*> {};

TEST_P(J2kCrop, EqualsTheFullLoadsCrop) {
  // JPEG 2000 files are read from the fixtures rather than built here.
  const Bytes file = testsupport::ReadFixture(GetParam());
  ASSERT_FALSE(file.empty());
  ExpectCropsOfFullLoad(file);
}

// Code-streams and JP2 files: RGB, grey, grey and alpha, RGBA, 16-bit and
// signed samples, a palette and an ICC profile; many tiles, lossless and
// lossy; subsampled components, one file also with its picture and tiles
// away from the grid's origin.
INSTANTIATE_TEST_SUITE_P(Files, J2kCrop,
                         testing::Values("j2k_rgb.j2k", "j2k_grey_noise.j2k", "j2k_grey_alpha_noise.j2k",
                                         "j2k_rgba.j2k", "j2k_rgb16.j2k", "j2k_signed.j2k", "j2k_tiles_2x2.j2k",
                                         "j2k_tiles_8x8.j2k", "j2k_tiles_8x8_lossy.j2k", "j2k_subsampled.j2k",
                                         "j2k_subsampled_offset_tiles.j2k", "j2k_rgb.jp2", "jp2_grey_alpha.jp2",
                                         "jp2_icc.jp2", "jp2_palette.jp2", "jp2_rgba_noise.jp2"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           // gtest names allow only letters, digits and underscores, so every
                           // other character is dropped: "j2k_rgb.j2k" becomes "j2krgbj2k" and
                           // "j2k_rgb.jp2" becomes "j2krgbjp2", which stay distinct.
                           std::string name;
                           for (const char* c = i.param; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// --- TGA ----------------------------------------------------------------------

struct TgaMap {
  // first is the first index the map covers, length its entry count, and entryBits the size of one
  // entry; all zero means no colour map.
  int first = 0, length = 0, entryBits = 0;
};

// A TGA file of type `type` over `data` as it lies after the header and the
// colour map (random entries when there is one).
Bytes MakeTga(int w, int h, int type, int pixelBits, int descriptor, const TgaMap& map, const Bytes& data) {
  // ID length 3 (the "id!" bytes after the header), the map-present flag, then the image type: 1
  // mapped, 2 true colour, 3 grey, and 9, 10, 11 their run-length forms.
  Bytes b = {3, static_cast<std::uint8_t>(map.length > 0 ? 1 : 0), static_cast<std::uint8_t>(type)};
  Put16(b, static_cast<std::uint32_t>(map.first));
  Put16(b, static_cast<std::uint32_t>(map.length));
  b.push_back(static_cast<std::uint8_t>(map.entryBits));
  // The x and y origin, both zero, as two 16-bit fields.
  Put32(b, 0);
  Put16(b, static_cast<std::uint32_t>(w));
  Put16(b, static_cast<std::uint32_t>(h));
  b.push_back(static_cast<std::uint8_t>(pixelBits));
  // Descriptor bits 0 to 3 count alpha bits, 0x10 stores pixels right to left, and 0x20 stores
  // rows top down.
  b.push_back(static_cast<std::uint8_t>(descriptor));
  b.insert(b.end(), {'i', 'd', '!'});
  // Entry bytes are the bits rounded up to whole bytes: 200 entries of 24 bits give 600 random
  // bytes. The seed is fixed, so maps of one size and depth are always the same.
  const Bytes entries = RandomBytes(static_cast<std::size_t>(map.length) * static_cast<std::size_t>((map.entryBits + 7) / 8), 77);
  b.insert(b.end(), entries.begin(), entries.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Run-length packets for n pixels of `px` bytes, repeated and literal by
// turns of random length, so that packets run across rows; the last one may
// run past the picture.
Bytes TgaPackets(std::size_t n, int px, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes d;
  for (std::size_t done = 0; done < n;) {
    const std::size_t count = 1 + rng() % 40;
    const bool repeat = rng() % 2;
    // The header byte holds the repeat flag 0x80 and count - 1 in the low seven bits. A repeat of
    // 40 is 0xA7 followed by one pixel; a literal of 40 is 0x27 followed by 40 pixels.
    d.push_back(static_cast<std::uint8_t>((repeat ? 0x80 : 0) | (count - 1)));
    const Bytes pixels = RandomBytes((repeat ? 1 : count) * static_cast<std::size_t>(px), static_cast<unsigned>(rng()));
    d.insert(d.end(), pixels.begin(), pixels.end());
    done += count;
  }
  return d;
}

// Raw pixels of `px` bytes with every byte `at` of each pixel zero.
Bytes WithZero(Bytes d, int px, int at) {
  // WithZero(data, 2, 1) clears the high byte of each little-endian 16-bit index, so
  // mapped16Into32TopDown holds only indices 0 to 255, all inside its 300-entry map.
  for (std::size_t i = static_cast<std::size_t>(at); i < d.size(); i += static_cast<std::size_t>(px)) d[i] = 0;
  return d;
}

// 32-bit pixels whose alpha is zero everywhere but at one pixel of the last
// file row, which no small rectangle of the table covers and which run-length
// data reaches only after every other row.
Bytes Tga32OneAlpha(bool runLength, bool anyAlpha) {
  // Every pixel's alpha byte starts at zero.
  Bytes raw = WithZero(RandomBytes(static_cast<std::size_t>(kW) * kH * 4, 21), 4, 3);
  // Pixel 20 of the last stored row. With descriptor 0 the file is stored bottom up, so that row
  // is the picture's top row.
  if (anyAlpha) raw[(static_cast<std::size_t>(kH - 1) * kW + 20) * 4 + 3] = 9;
  if (!runLength) return MakeTga(kW, kH, 2, 32, 0, {}, raw);
  Bytes d;  // literal packets of one row each
  for (int y = 0; y < kH; ++y) {
    // Header byte kW - 1 = 36 without the repeat flag: a literal of 37 pixels, one full row, well
    // under the 128-pixel packet maximum.
    d.push_back(static_cast<std::uint8_t>(kW - 1));
    const auto row = raw.begin() + static_cast<std::ptrdiff_t>(y) * kW * 4;
    d.insert(d.end(), row, row + kW * 4);
  }
  return MakeTga(kW, kH, 10, 32, 0, {}, d);
}

Bytes TgaRaw(int px, unsigned seed) { return RandomBytes(static_cast<std::size_t>(kW) * kH * static_cast<std::size_t>(px), seed); }

struct TgaVariant {
  const char* name;
  std::function<Bytes()> make;
};

class TgaCrop : public testing::TestWithParam<TgaVariant> {};

TEST_P(TgaCrop, EqualsTheFullLoadsCrop) {
  const Bytes file = GetParam().make();
  ExpectCropsOfFullLoad(file);
}

// These are descriptor bits. The 8 ORed in beside them in the table is the alpha-bit count for
// 32-bit and grey-and-alpha pixels.
constexpr int kTop = 0x20, kRightToLeft = 0x10;
// 37 * 23 = 851 pixels; raw24CutShort keeps 851 * 3 / 2 + 7 = 1283 of its 2553 pixel bytes.
const std::size_t kTgaPixels = static_cast<std::size_t>(kW) * kH;

INSTANTIATE_TEST_SUITE_P(
    Variants, TgaCrop,
    testing::Values(
        TgaVariant{"raw24BottomUp", [] { return MakeTga(kW, kH, 2, 24, 0, {}, TgaRaw(3, 31)); }},
        TgaVariant{"raw24TopDown", [] { return MakeTga(kW, kH, 2, 24, kTop, {}, TgaRaw(3, 32)); }},
        TgaVariant{"raw16RightToLeft", [] { return MakeTga(kW, kH, 2, 16, kRightToLeft, {}, TgaRaw(2, 33)); }},
        TgaVariant{"raw32TopRightToLeft", [] { return MakeTga(kW, kH, 2, 32, kTop | kRightToLeft | 8, {}, TgaRaw(4, 34)); }},
        TgaVariant{"raw24CutShort", [] { return MakeTga(kW, kH, 2, 24, 0, {}, RandomBytes(kTgaPixels * 3 / 2 + 7, 35)); }},
        TgaVariant{"raw24TopDownCutShort",
                   [] { return MakeTga(kW, kH, 2, 24, kTop, {}, RandomBytes(kTgaPixels * 3 / 2 + 7, 36)); }},
        TgaVariant{"rle24BottomUp", [] { return MakeTga(kW, kH, 10, 24, 0, {}, TgaPackets(kTgaPixels, 3, 41)); }},
        TgaVariant{"rle24TopDown", [] { return MakeTga(kW, kH, 10, 24, kTop, {}, TgaPackets(kTgaPixels, 3, 42)); }},
        TgaVariant{"rle32RightToLeft", [] { return MakeTga(kW, kH, 10, 32, kRightToLeft | 8, {}, TgaPackets(kTgaPixels, 4, 43)); }},
        TgaVariant{"rle24CutShort",
                   [] {
                     Bytes d = TgaPackets(kTgaPixels, 3, 44);
                     // Halving the packet data can cut a packet between its header and its pixels.
                     d.resize(d.size() / 2);
                     return MakeTga(kW, kH, 10, 24, 0, {}, d);
                   }},
        TgaVariant{"rle24TopDownCutShort",
                   [] {
                     Bytes d = TgaPackets(kTgaPixels, 3, 45);
                     d.resize(d.size() / 3);
                     return MakeTga(kW, kH, 10, 24, kTop, {}, d);
                   }},
        TgaVariant{"raw32AlphaOutsideTheRectangle", [] { return Tga32OneAlpha(false, true); }},
        TgaVariant{"raw32NoAlpha", [] { return Tga32OneAlpha(false, false); }},
        TgaVariant{"rle32AlphaOutsideTheRectangle", [] { return Tga32OneAlpha(true, true); }},
        TgaVariant{"rle32NoAlpha", [] { return Tga32OneAlpha(true, false); }},
        // Indices from 0 to 255 into a map starting at 40: some lie outside.
        TgaVariant{"mapped8", [] { return MakeTga(kW, kH, 1, 8, 0, {40, 200, 24}, TgaRaw(1, 51)); }},
        TgaVariant{"mapped16Into32TopDown",
                   [] { return MakeTga(kW, kH, 1, 16, kTop, {0, 300, 32}, WithZero(TgaRaw(2, 52), 2, 1)); }},
        TgaVariant{"rleMapped8", [] { return MakeTga(kW, kH, 9, 8, 0, {0, 256, 16}, TgaPackets(kTgaPixels, 1, 53)); }},
        TgaVariant{"rleMapped8Into32RightToLeft",
                   [] { return MakeTga(kW, kH, 9, 8, kRightToLeft, {0, 256, 32}, TgaPackets(kTgaPixels, 1, 54)); }},
        TgaVariant{"grey8", [] { return MakeTga(kW, kH, 3, 8, 0, {}, TgaRaw(1, 61)); }},
        TgaVariant{"greyAlpha16TopDown", [] { return MakeTga(kW, kH, 3, 16, kTop | 8, {}, TgaRaw(2, 62)); }},
        TgaVariant{"rleGrey8", [] { return MakeTga(kW, kH, 11, 8, 0, {}, TgaPackets(kTgaPixels, 1, 63)); }},
        TgaVariant{"rleGreyAlpha16CutShort",
                   [] {
                     Bytes d = TgaPackets(kTgaPixels, 2, 64);
                     d.resize(d.size() * 2 / 3);
                     return MakeTga(kW, kH, 11, 16, kRightToLeft, {}, d);
                   }}),
    [](const testing::TestParamInfo<TgaVariant>& i) { return std::string(i.param.name); });

// --- A huge picture -------------------------------------------------------------

// Pixel by pixel against the big picture's formula; zero outside it.
bool MatchesBigPicture(const vimg::Image& cut, const Rect& r, int width, int height) {
  // Rejects a null crop, a wrong size, or a depth other than eight bits per byte of a pixel,
  // before any pixel is read.
  if (cut.isNull() || cut.width() != r.w || cut.height() != r.h || cut.depth() != (cut.bytesPerPixel() * 8)) return false;
  for (int j = 0; j < r.h; ++j) {
    for (int i = 0; i < r.w; ++i) {
      // Coordinates are 64-bit so that r.x + i cannot overflow for any rectangle.
      const std::int64_t x = std::int64_t{r.x} + i, y = std::int64_t{r.y} + j;
      const std::uint8_t* p = cut.row(j) + static_cast<std::size_t>(i) * static_cast<std::size_t>(cut.bytesPerPixel());
      const bool inside = x >= 0 && y >= 0 && x < width && y < height;
      // Outside the picture every byte must be 0; inside, the colour comes from
      // bigpicture::PixelAt.
      const bigpicture::Rgb c = inside ? bigpicture::PixelAt(static_cast<int>(x), static_cast<int>(y)) : bigpicture::Rgb{0, 0, 0};
      // The first three bytes of each pixel are compared as blue, green, red, and only the first
      // mismatch is printed.
      if (p[0] != c.b || p[1] != c.g || p[2] != c.r) {
        std::fprintf(stderr, "pixel %lld,%lld differs\n", static_cast<long long>(x), static_cast<long long>(y));
        return false;
      }
    }
  }
  return true;
}

// The process's mapped address space, in bytes.
std::uint64_t MappedBytes() {
  // The first field of /proc/self/statm is the total program size in pages, and multiplying by the
  // page size gives bytes. If the file cannot be read, pages stays 0.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// In a child process whose address space may grow by 200 MB at most: the
// full load of `path` must be refused for memory, and each crop must succeed
// at its size with the pixels `matches` expects.
void ExpectCropsWithinTheLimit(const std::string& path, const std::vector<Rect>& rects,
                               const std::function<bool(const vimg::Image&, const Rect&)>& matches) {
  // The limit is set in a forked child so the test process keeps its own address space; the child
  // reports through its exit code.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The soft limit is the current mapping plus 200 MiB (209715200 bytes). A 20000 x 20000
    // picture at three bytes per pixel needs 1.2 GB, far past it, while the file bytes read after
    // this and every crop must fit.
    const rlimit limit{MappedBytes() + (std::uint64_t{200} << 20), RLIM_INFINITY};
    // _exit leaves the child without running the cleanup and test teardown it inherited through
    // fork.
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
    std::vector<std::uint8_t> bytes;
    if (vimg::ReadWholeFile(path, bytes) != vimg::Error::None) _exit(11);
    // The full load must fail specifically with NoMemory; a success or any other error means the
    // limit did not bind as the test needs.
    if (vimg::Decode(bytes).error != vimg::Error::NoMemory) _exit(12);
    for (const Rect& r : rects) {
      const vimg::Decoded cut = vimg::CropFile(bytes, r.x, r.y, r.w, r.h);
      if (!cut || cut.image.width() != r.w || cut.image.height() != r.h) _exit(13);
      if (!matches(cut.image, r)) _exit(14);
    }
    _exit(0);
  }
  int status = 0;
  // waitpid reaps the child. A child killed by a signal, such as a crash, leaves WIFEXITED false.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 limit, 11 read, 12 full load not refused, 13 crop failed, 14 pixels";
}

TEST(CropFileMemory, HugePngAndTiffAreCutWithoutTheirPicturesMemory) {
  constexpr int kSide = 20000;
  testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string png = dir.file("big.png"), tif = dir.file("big.tif");
  testsupport::WriteFile(png, bigpicture::Png(kSide, kSide));
  // Unlike Png, which returns bytes, Tiff writes the file itself and reports success.
  ASSERT_TRUE(bigpicture::Tiff(tif, kSide, kSide));
  // The last pixel, a rectangle well inside, one across the top right
  // corner and one across the bottom left.
  const std::vector<Rect> rects = {
      {kSide - 1, kSide - 1, 1, 1}, {12345, 15011, 300, 200}, {kSide - 100, -50, 200, 120}, {-7, kSide - 3, 1000, 10}};
  for (const std::string& path : {png, tif}) {
    SCOPED_TRACE(path);
    ExpectCropsWithinTheLimit(path, rects, [](const vimg::Image& cut, const Rect& r) {
      return MatchesBigPicture(cut, r, kSide, kSide);
    });
  }
}

// A side x side TGA, bottom up, of repeat packets of 128 pixels, each
// packet's colour its number: 4 bytes a packet where the picture takes 3.
Bytes HugeRunLengthTga(int side) {
  // Pixels are rounded up to whole 128-pixel packets: 20000 * 20000 = 400000000 pixels is exactly
  // 3125000 packets, 12.5 MB of data against 1.2 GB of picture.
  const std::uint64_t packets = (std::uint64_t{static_cast<unsigned>(side)} * static_cast<unsigned>(side) + 127) / 128;
  Bytes d;
  d.reserve(packets * 4);
  for (std::uint64_t k = 0; k < packets; ++k)
    d.insert(d.end(), {0xFF, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k >> 16)});
  return MakeTga(side, side, 10, 24, 0, {}, d);
}

TEST(CropFileMemory, HugeRunLengthTgaIsCutWithoutItsPicturesMemory) {
  constexpr int kSide = 20000;
  const Bytes file = HugeRunLengthTga(kSide);
  const std::vector<Rect> rects = {{kSide - 1, kSide - 1, 1, 1}, {12345, 15011, 300, 200}, {kSide - 100, -50, 200, 120}};
  testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.file("big.tga");
  testsupport::WriteFile(path, file);
  ExpectCropsWithinTheLimit(path, rects, [](const vimg::Image& cut, const Rect& r) {
    for (int j = 0; j < r.h; ++j) {
      for (int i = 0; i < r.w; ++i) {
        const std::int64_t x = std::int64_t{r.x} + i, y = std::int64_t{r.y} + j;
        const bool inside = x >= 0 && y >= 0 && x < kSide && y < kSide;
        // Bottom up, picture row y is file row kSide - 1 - y, so a pixel's place in the file is
        // (kSide - 1 - y) * kSide + x, and its packet is that place divided by 128. The last pixel
        // (19999, 19999) is at place 19999, which is packet 156.
        const std::uint64_t k = inside ? static_cast<std::uint64_t>((kSide - 1 - y) * kSide + x) / 128 : 0;
        const std::uint8_t want[3] = {static_cast<std::uint8_t>(inside ? k : 0), static_cast<std::uint8_t>(k >> 8),
                                      static_cast<std::uint8_t>(k >> 16)};
        // The crop is expected at 3 bytes per pixel, in the same byte order as the file.
        if (std::memcmp(cut.row(j) + 3 * static_cast<std::size_t>(i), want, 3) != 0) return false;
      }
    }
    return true;
  });
}

}  // namespace

namespace {

// --- A huge JPEG 2000 picture ---------------------------------------------------

constexpr int kJ2kSide = 8000, kJ2kTile = 500;

// Grey, flat in most tiles so that the file builds in a moment; the tiles
// under the rectangles checked carry a pattern. 128 codes as zero.
std::uint8_t J2kGreyAt(int x, int y, const std::vector<bool>& busy) {
  // 8000 / 500 = 16 tiles per row, 256 in all; a tile's index is its row times 16 plus its column.
  const int perRow = kJ2kSide / kJ2kTile;
  if (!busy[static_cast<std::size_t>(y / kJ2kTile * perRow + x / kJ2kTile)]) return 128;
  // Patterned values wrap modulo 256 through the cast, and the (x / 16) * (y / 16) term changes
  // from one 16-pixel block to the next, so a misplaced block shows.
  return static_cast<std::uint8_t>(x * 7 + y * 3 + (x / 16) * (y / 16));
}

std::vector<bool> BusyTiles(const std::vector<Rect>& rects) {
  const int perRow = kJ2kSide / kJ2kTile;
  std::vector<bool> busy(static_cast<std::size_t>(perRow * perRow), false);
  for (const Rect& r : rects) {
    // The loops clamp each rectangle to the picture. For example, {7900, -50, 200, 120} covers
    // rows 0 to 69 and columns 7900 to 7999, which is only tile 15, the top-right one.
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, kJ2kSide); ++y)
      for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, kJ2kSide); ++x)
        busy[static_cast<std::size_t>(y / kJ2kTile * perRow + x / kJ2kTile)] = true;
  }
  return busy;
}

// A lossless, tiled code-stream written tile by tile, never holding the
// whole picture.
bool WriteBigJ2k(const std::string& path, const std::vector<bool>& busy) {
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  // With one layer and rate 0 there is no rate limit, so the code-stream is lossless and decoded
  // samples equal the written ones.
  params.tcp_rates[0] = 0;
  params.cp_disto_alloc = 1;
  params.tile_size_on = OPJ_TRUE;
  // 500-pixel tiles, so 16 x 16 tiles cover the picture.
  params.cp_tdx = params.cp_tdy = kJ2kTile;
  opj_image_cmptparm_t comp{};
  comp.dx = comp.dy = 1;
  comp.w = comp.h = kJ2kSide;
  comp.prec = 8;
  // opj_image_tile_create sets up the one 8-bit grey component without sample buffers for the
  // whole picture; the samples arrive tile by tile through opj_write_tile.
  opj_image_t* image = opj_image_tile_create(1, &comp, OPJ_CLRSPC_GRAY);
  if (!image) return false;
  image->x1 = image->y1 = kJ2kSide;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
  // Each step runs only if the previous one succeeded, so a null codec or stream stops before
  // setup.
  bool ok = codec && stream && opj_setup_encoder(codec, &params, image) && opj_start_compress(codec, image, stream);
  const int perRow = kJ2kSide / kJ2kTile;
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(kJ2kTile) * kJ2kTile);
  // Tiles are written in raster order. For example, t = 17 is column 1 of row 1, at (500, 500).
  for (int t = 0; ok && t < perRow * perRow; ++t) {
    const int tx = t % perRow * kJ2kTile, ty = t / perRow * kJ2kTile;
    for (int y = 0; y < kJ2kTile; ++y)
      for (int x = 0; x < kJ2kTile; ++x)
        tile[static_cast<std::size_t>(y) * kJ2kTile + static_cast<std::size_t>(x)] = J2kGreyAt(tx + x, ty + y, busy);
    ok = opj_write_tile(codec, static_cast<OPJ_UINT32>(t), tile.data(), static_cast<OPJ_UINT32>(tile.size()), stream);
  }
  // Compression ends only if every tile was written; the stream, codec and image are then freed
  // either way.
  ok = ok && opj_end_compress(codec, stream);
  if (stream) opj_stream_destroy(stream);
  if (codec) opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok;
}

TEST(CropFileMemory, HugeTiledJpeg2000IsCutWithoutItsPicturesMemory) {
  const std::vector<Rect> rects = {{kJ2kSide - 1, kJ2kSide - 1, 1, 1},
                                   {4321, 3987, 300, 200},
                                   {kJ2kSide - 100, -50, 200, 120},
                                   {-7, kJ2kSide - 3, 700, 10}};
  // The same busy vector drives both the file's contents and the expected pixels, so the two
  // cannot drift apart.
  const std::vector<bool> busy = BusyTiles(rects);
  testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.file("big.j2k");
  ASSERT_TRUE(WriteBigJ2k(path, busy));
  // The decoded grey is expected as three equal bytes per pixel, and 0 in all three outside the
  // picture.
  ExpectCropsWithinTheLimit(path, rects, [&busy](const vimg::Image& cut, const Rect& r) {
    for (int j = 0; j < r.h; ++j) {
      for (int i = 0; i < r.w; ++i) {
        const int x = r.x + i, y = r.y + j;
        const bool inside = x >= 0 && y >= 0 && x < kJ2kSide && y < kJ2kSide;
        const std::uint8_t v = inside ? J2kGreyAt(x, y, busy) : 0;
        const std::uint8_t* p = cut.row(j) + static_cast<std::size_t>(i) * 3;
        if (p[0] != v || p[1] != v || p[2] != v) return false;
      }
    }
    return true;
  });
}

}  // namespace

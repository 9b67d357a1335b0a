/*
 * Tests the PNG decoder against files built in memory by a small chunk writer, with a few fixture
 * files. MakeCase fills a Png description with samples and the BGRA value each pixel must decode
 * to. Pack turns those samples into filtered scanlines, and Encode wraps them in signed,
 * CRC-checked chunks. ExpectPixels then compares the decoded image with the expected values. The
 * tests cover signature sniffing, every colour type and depth, refused headers, damaged or cut
 * data, and eXIf orientation.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/image/decoders.h"
#include "platform/image/picture/image.h"
#include "test_support.h"

using vimg::Error;
using vimg::Image;
using vimg::detail::DecodePng;
using vimg::detail::SniffPng;

namespace {

using Bytes = std::vector<std::uint8_t>;

using testsupport::ReadFixture;

// --- A small PNG writer, independent of libpng ------------------------------

void PutBe32(Bytes& out, std::uint32_t v) {
  // Writes most significant byte first, as PNG lengths and CRCs require; for example, 13 becomes
  // 00 00 00 0D.
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// Appends one chunk as length, type, data and CRC. The CRC covers the type and data but not the
// length, so start is taken after the length is written.
void Chunk(Bytes& out, const char* type, const Bytes& data) {
  PutBe32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBe32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

struct Png {
  std::uint32_t width = 5, height = 3;
  int colorType = 0, bitDepth = 8;
  Bytes palette;    // PLTE content
  Bytes trns;       // tRNS content
  Bytes raw;        // filtered scanlines (filter byte 0 + packed samples)
  // Number of IDAT chunks the compressed stream is split across. A stream shorter than this count
  // yields fewer chunks.
  int idatChunks = 1;
  Bytes exif;       // eXIf content
  // When true, eXIf is written after the last IDAT instead of before the first.
  bool exifAfterData = false;
};

Bytes Encode(const Png& p) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  PutBe32(ihdr, p.width);
  PutBe32(ihdr, p.height);
  // Compression, filter and interlace methods are all 0, so generated files are never interlaced.
  ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(p.bitDepth), static_cast<std::uint8_t>(p.colorType), 0, 0, 0});
  Chunk(out, "IHDR", ihdr);
  if (!p.palette.empty()) Chunk(out, "PLTE", p.palette);
  if (!p.trns.empty()) Chunk(out, "tRNS", p.trns);
  if (!p.exif.empty() && !p.exifAfterData) Chunk(out, "eXIf", p.exif);
  // compressBound gives the worst-case output size; compress2 then shrinks len to the bytes
  // actually written, and z is trimmed to match.
  uLongf len = compressBound(static_cast<uLong>(p.raw.size()));
  Bytes z(len);
  compress2(z.data(), &len, p.raw.data(), static_cast<uLong>(p.raw.size()), 9);
  z.resize(len);
  // Ceiling division. A 100-byte stream split into 8 chunks gives pieces of 13, so seven chunks of
  // 13 bytes and a last one of 9.
  const std::size_t piece = (z.size() + p.idatChunks - 1) / p.idatChunks;
  for (std::size_t at = 0; at < z.size(); at += piece)
    Chunk(out, "IDAT", Bytes(z.begin() + static_cast<std::ptrdiff_t>(at),
                             z.begin() + static_cast<std::ptrdiff_t>(std::min(z.size(), at + piece))));
  if (!p.exif.empty() && p.exifAfterData) Chunk(out, "eXIf", p.exif);
  Chunk(out, "IEND", {});
  return out;
}

// Samples per pixel for each PNG colour type; the default branch serves type 6 (RGBA).
int ChannelsOf(int colorType) {
  switch (colorType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    default: return 4;
  }
}

// Packs per-pixel sample values (one row at a time) into scanlines.
Bytes Pack(const Png& p, const std::vector<std::vector<unsigned>>& samples) {
  Bytes raw;
  const int ch = ChannelsOf(p.colorType);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    // Filter type 0 on every row, so the samples go into the stream unchanged.
    raw.push_back(0);
    if (p.bitDepth >= 8) {
      for (std::uint32_t x = 0; x < p.width; ++x)
        for (int c = 0; c < ch; ++c) {
          const unsigned v = samples[y * p.width + x][c];
          // 16-bit samples are stored high byte first.
          if (p.bitDepth == 16) raw.push_back(static_cast<std::uint8_t>(v >> 8));
          raw.push_back(static_cast<std::uint8_t>(v));
        }
    } else {
      // Sub-byte depths pack only sample 0, enough for grey and palette, the only types PNG allows
      // below 8 bits. The leftmost pixel ends up in the highest bits.
      unsigned acc = 0, bits = 0;
      for (std::uint32_t x = 0; x < p.width; ++x) {
        acc = (acc << p.bitDepth) | samples[y * p.width + x][0];
        bits += p.bitDepth;
        if (bits == 8) {
          raw.push_back(static_cast<std::uint8_t>(acc));
          acc = bits = 0;
        }
      }
      // A partial last byte is left-aligned. For example, 5 pixels at 2 bits make 10 bits: one
      // full byte, then 2 bits shifted up by 6.
      if (bits) raw.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    }
  }
  return raw;
}

// Field order matches the image's byte order in memory: blue, green, red, alpha.
struct Bgra { int b, g, r, a; };

// One generated case: the file, and what every pixel must decode to.
struct Made {
  Png png;
  std::vector<Bgra> want;
};

// Pixel i of 15 (5 x 3). 16-bit samples sit 128 below (v < 128) or above
// v * 257: a rounded scale gives v back, the high byte alone is off by one.
Made MakeCase(int colorType, int bitDepth, bool trns) {
  Made m;
  Png& p = m.png;
  p.colorType = colorType;
  p.bitDepth = bitDepth;
  // Largest sample at this depth, e.g. 15 for 4 bits.
  const unsigned maxv = (1u << bitDepth) - 1;
  auto wide = [&](unsigned v8) {
    // 0 and 255 widen exactly to 0 and 65535. Otherwise 200 becomes 51528, whose high byte is 201
    // while 51528/257 rounds to 200; 100 becomes 25572, high byte 99, rounded 100.
    if (bitDepth != 16 || v8 == 0 || v8 == 255) return v8 * (bitDepth == 16 ? 257 : 1);
    return v8 < 128 ? v8 * 257 - 128 : v8 * 257 + 128;
  };
  std::vector<std::vector<unsigned>> s;
  for (unsigned i = 0; i < p.width * p.height; ++i) {
    // With i at most 14, g = 255 - i*17 stays between 17 and 255. Pixel 0 is red 0, green 255,
    // blue 0, which the tRNS cases rely on.
    const unsigned r = (i * 17) & 0xFF, g = 255 - i * 17, b = (i * 40) & 0xFF, a = 255 - i * 10;
    switch (colorType) {
      case 0: {
        if (bitDepth < 8) {
          // Low-depth grey cycles through every value, expected at v*255/maxv; for example, 2-bit
          // value 2 gives 170.
          const unsigned v = i % (maxv + 1);
          const int e = static_cast<int>(v * 255 / maxv);
          s.push_back({v});
          m.want.push_back({e, e, e, 255});
        } else {
          s.push_back({wide(r)});
          // Grey tRNS marks value 0 transparent, and only pixel 0 has r == 0.
          const int alpha = trns && i == 0 ? 0 : 255;
          m.want.push_back({int(r), int(r), int(r), alpha});
        }
        break;
      }
      case 2:
        s.push_back({wide(r), wide(g), wide(b)});
        m.want.push_back({int(b), int(g), int(r), trns && i == 0 ? 0 : 255});
        break;
      case 4:
        s.push_back({wide(r), wide(a)});
        m.want.push_back({int(r), int(r), int(r), int(a)});
        break;
      case 6:
        s.push_back({wide(r), wide(g), wide(b), wide(a)});
        m.want.push_back({int(b), int(g), int(r), int(a)});
        break;
      case 3: {
        // At most 16 palette entries are used, so 8-bit palettes get 16 and 1-bit ones get 2.
        // Index k = i*7 mod entries.
        const unsigned entries = std::min(maxv + 1, 16u), k = (i * 7) % entries;
        s.push_back({k});
        const int alpha = !trns ? 255 : k == 0 ? 0 : k == 1 ? 128 : 255;
        // Matches entry k built below as RGB (k*30, 100, 255-k*16), written here in BGRA order.
        // With tRNS, entries 0 and 1 get alpha 0 and 128.
        m.want.push_back({int(255 - k * 16), 100, int((k * 30) & 0xFF), alpha});
        break;
      }
    }
  }
  if (colorType == 3) {
    const unsigned entries = std::min(maxv + 1, 16u);
    for (unsigned k = 0; k < entries; ++k)
      p.palette.insert(p.palette.end(), {static_cast<std::uint8_t>(k * 30), 100, static_cast<std::uint8_t>(255 - k * 16)});
    if (trns) p.trns = {0, 128};  // shorter than the palette: the rest opaque
  } else if (trns && colorType == 0) {
    p.trns = {0, 0};  // grey value 0 transparent: pixel 0
  } else if (trns && colorType == 2) {
    p.trns = {0, 0, 0, 255, 0, 0};  // colour (0, 255, 0): pixel 0
  }
  p.raw = Pack(p, s);
  return m;
}

void ExpectPixels(const Image& img, const std::vector<Bgra>& want) {
  // Images without an alpha byte are compared as alpha 255.
  const int bpp = img.bytesPerPixel();
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const Bgra& w = want[static_cast<std::size_t>(y * img.width() + x)];
      const std::uint8_t* p = img.row(y) + bpp * x;
      const int a = bpp == 4 ? p[3] : 255;
      EXPECT_TRUE(p[0] == w.b && p[1] == w.g && p[2] == w.r && a == w.a)
          << "pixel " << x << "," << y << ": got " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " " << a
          << ", want " << w.b << " " << w.g << " " << w.r << " " << w.a;
    }
}

bool RowIsZero(const Image& img, int y) {
  const std::uint8_t* r = img.row(y);
  return std::all_of(r, r + img.width() * img.bytesPerPixel(), [](std::uint8_t v) { return v == 0; });
}

// A wider picture for the damage tests: 64 x 64 RGB, every row different.
Png RowsPicture(int idatChunks) {
  Png p;
  p.width = p.height = 64;
  p.colorType = 2;
  p.idatChunks = idatChunks;
  std::vector<std::vector<unsigned>> s;
  for (unsigned y = 0; y < 64; ++y)
    for (unsigned x = 0; x < 64; ++x) s.push_back({((x * 3 + y * 7) & 0xFF) | 1, y * 4 + 1, (x ^ y) | 1});
  p.raw = Pack(p, s);
  return p;
}

}  // namespace

TEST(PngDecode, Sniff) {
  const Bytes sig = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // shortSig drops the last signature byte; badSig changes one byte in the middle.
  Bytes shortSig(sig.begin(), sig.begin() + 7), badSig = sig;
  badSig[4] = '\n';
  EXPECT_TRUE(SniffPng(sig));
  EXPECT_FALSE(SniffPng(shortSig));
  EXPECT_FALSE(SniffPng(badSig));
  EXPECT_FALSE(SniffPng({}));
}

TEST(PngDecode, EveryColourTypeAndDepth) {
  struct Case {
    const char* name;
    int colorType, bitDepth;
    bool trns;
    int depth, fileDepth;
  } cases[] = {
      {"grey 1-bit", 0, 1, false, 24, 1},
      {"grey 2-bit", 0, 2, false, 24, 2},
      {"grey 4-bit", 0, 4, false, 24, 4},
      {"grey 8-bit", 0, 8, false, 24, 8},
      {"grey 16-bit, scaled with rounding", 0, 16, false, 24, 16},
      {"grey 8-bit with tRNS", 0, 8, true, 32, 8},
      {"grey+alpha 8-bit", 4, 8, false, 32, 8},
      {"grey+alpha 16-bit", 4, 16, false, 32, 16},
      {"RGB 8-bit", 2, 8, false, 24, 24},
      {"RGB 16-bit", 2, 16, false, 24, 24},
      {"RGB 8-bit with tRNS", 2, 8, true, 32, 32},
      {"RGBA 8-bit", 6, 8, false, 32, 32},
      {"RGBA 16-bit", 6, 16, false, 32, 32},
      {"palette 1-bit", 3, 1, false, 24, 1},
      {"palette 2-bit", 3, 2, false, 24, 2},
      {"palette 4-bit", 3, 4, false, 24, 4},
      {"palette 8-bit", 3, 8, false, 24, 8},
      {"palette 4-bit with tRNS", 3, 4, true, 32, 4},
      {"palette 8-bit with tRNS", 3, 8, true, 32, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Made m = MakeCase(c.colorType, c.bitDepth, c.trns);
    // DecodePng returns the image and an error code together; both are checked.
    const auto [img, err] = DecodePng(Encode(m.png));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(err, Error::None);
    EXPECT_EQ(img.width(), 5);
    EXPECT_EQ(img.height(), 3);
    // depth is 24, or 32 when the file has alpha or tRNS. fileDepth reports the file's own layout
    // as listed in the table.
    EXPECT_EQ(img.depth(), c.depth);
    EXPECT_EQ(img.fileDepth(), c.fileDepth);
    ExpectPixels(img, m.want);
  }
}

// Adam7, written by ImageMagick from the PPM beside it; lossless, so every
// pixel must match.
TEST(PngDecode, InterlacedMatchesSource) {
  const auto [img, err] = DecodePng(ReadFixture("png_interlaced.png"));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.depth(), 24);
  EXPECT_EQ(img.fileDepth(), 24);
  const testsupport::Ppm source = testsupport::ParsePpm(ReadFixture("png_interlaced_source.ppm"));
  ASSERT_GT(source.width, 0);
  EXPECT_EQ(testsupport::FirstDifference(img, source), "");
}

TEST(PngDecode, BadHeadersFail) {
  const Bytes good = Encode(MakeCase(2, 8, false).png);
  Bytes badIhdrCrc = good;
  // Byte 29 is the first CRC byte of IHDR: 8 signature bytes, then 4 length, 4 type and 13 data
  // bytes.
  badIhdrCrc[29] ^= 0xFF;
  Png hugeWide = MakeCase(2, 8, false).png;
  hugeWide.width = 40000;
  Png zeroHigh = MakeCase(2, 8, false).png;
  zeroHigh.height = 0;
  Png badDepth = MakeCase(2, 8, false).png;
  badDepth.bitDepth = 4;  // RGB allows only 8 and 16
  struct Case {
    const char* name;
    Bytes bytes;
    Error want;
  } cases[] = {
      {"empty", {}, Error::UnknownFormat},
      {"signature only", Bytes(good.begin(), good.begin() + 8), Error::Malformed},
      {"cut inside IHDR", Bytes(good.begin(), good.begin() + 20), Error::Malformed},
      {"IHDR checksum wrong", badIhdrCrc, Error::Malformed},
      {"40000 pixels wide", Encode(hugeWide), Error::TooLarge},
      {"zero rows", Encode(zeroHigh), Error::Malformed},
      {"RGB at 4 bits", Encode(badDepth), Error::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ExpectRefused(DecodePng(c.bytes), c.want);
  }
}

// Damage after a valid header: the load succeeds, the rows decoded before
// the damage are exact and the rest stay zero.
TEST(PngDecode, DamagedDataLeavesZeroRows) {
  const Png p = RowsPicture(8);
  const Bytes whole = Encode(p);
  const Image full = DecodePng(whole).image;
  ASSERT_FALSE(full.isNull());

  // Offsets of the IDAT chunks' CRCs.
  std::vector<std::size_t> idatCrc;
  // Walks chunks from just after the signature. Each chunk takes 12 bytes plus its data, and its
  // CRC sits at at + 8 + len.
  for (std::size_t at = 8; at + 8 <= whole.size();) {
    // The first byte is widened to 32 bits before the 24-bit shift.
    const std::uint32_t len = (std::uint32_t{whole[at]} << 24) | (whole[at + 1] << 16) | (whole[at + 2] << 8) | whole[at + 3];
    if (std::memcmp(&whole[at + 4], "IDAT", 4) == 0) idatCrc.push_back(at + 8 + len);
    at += 12 + len;
  }
  ASSERT_EQ(idatCrc.size(), 8u);

  Bytes badCrc = whole;
  // Damages the fourth IDAT's CRC, leaving the three chunks before it intact.
  badCrc[idatCrc[3]] ^= 0x55;
  // Ends the file 10 bytes before that CRC, inside the fourth chunk's data.
  const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(idatCrc[3]) - 10);
  for (const auto& [name, bytes] : {std::pair{"IDAT checksum wrong", badCrc}, std::pair{"cut inside IDAT", cut}}) {
    SCOPED_TRACE(name);
    const auto [img, err] = DecodePng(bytes);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(err, Error::None);
    EXPECT_EQ(std::memcmp(img.row(0), full.row(0), 64 * 3), 0);
    EXPECT_EQ(std::memcmp(img.row(10), full.row(10), 64 * 3), 0);
    // Checking full's last row first shows that a zero last row in img comes from the damage, not
    // from the picture.
    EXPECT_FALSE(RowIsZero(full, 63));
    EXPECT_TRUE(RowIsZero(img, 63));
  }
}

// Every prefix and every single-byte corruption of a file either fails with
// a reason or gives a picture of a valid size; none may crash.
TEST(PngDecode, DamagedCopiesAreHandled) {
  // Covers an interlaced file, a 4-bit palette with tRNS and 16-bit RGBA.
  for (const Bytes& whole : {ReadFixture("png_interlaced.png"), Encode(MakeCase(3, 4, true).png), Encode(MakeCase(6, 16, false).png)}) {
    const Image ref = DecodePng(whole).image;
    ASSERT_FALSE(ref.isNull());
    testsupport::ForEachDamagedCopy(whole, [&](const Bytes& copy, const testsupport::Damage& damage) {
      // A cut file that still decodes keeps its size.
      testsupport::ExpectHandled(DecodePng(copy), damage, [&](const Image& img) {
        // Only cut copies must keep the reference size; a copy with a changed byte may decode to
        // another valid size.
        return !damage.isPrefix() || (img.width() == ref.width() && img.height() == ref.height());
      });
    });
  }
}

// Everything after the last IDAT (here the IEND chunk) is never needed.
TEST(PngDecode, MissingEndChunkLosesNothing) {
  const Bytes whole = Encode(RowsPicture(2));
  const Image full = DecodePng(whole).image;
  // IEND has no data, so it takes exactly the last 12 bytes: length, type and CRC.
  const Image noEnd = DecodePng(Bytes(whole.begin(), whole.end() - 12)).image;
  ASSERT_FALSE(full.isNull());
  ASSERT_FALSE(noEnd.isNull());
  EXPECT_EQ(std::memcmp(full.bits(), noEnd.bits(), full.byteSize()), 0);
}

namespace {

// An EXIF block whose IFD0 holds only the orientation, in either byte order.
Bytes ExifWithOrientation(int orientation, bool bigEndian) {
  const auto o = static_cast<std::uint8_t>(orientation);
  if (bigEndian) return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, o, 0, 0, 0, 0, 0, 0};
  return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, o, 0, 0, 0, 0, 0, 0, 0};
}

// Where upright pixel (x, y) lies in the stored w x h picture.
std::pair<int, int> StoredPlace(int orientation, int x, int y, int w, int h) {
  switch (orientation) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {y, h - 1 - x};
    case 7: return {w - 1 - y, h - 1 - x};
    case 8: return {w - 1 - y, x};
    default: return {x, y};
  }
}

}  // namespace

// A PNG's eXIf orientation is applied on loading, as a JPEG's EXIF one is,
// wherever the chunk stands (exiftool writes it before the image data,
// ImageMagick after it); the block goes with the picture, for the crop's
// own EXIF. Values outside 1 to 8 and damaged blocks leave it as stored.
TEST(PngDecode, ExifOrientationIsApplied) {
  Png p;
  p.width = 4;
  p.height = 3;
  p.colorType = 2;
  std::vector<std::vector<unsigned>> samples;
  for (unsigned y = 0; y < p.height; ++y)
    for (unsigned x = 0; x < p.width; ++x) samples.push_back({x * 60 + 10, y * 100 + 5, x * 7 + y * 31});
  p.raw = Pack(p, samples);
  Bytes damaged = ExifWithOrientation(6, false);
  damaged[2] = 0;  // no TIFF mark
  struct Case {
    std::string name;
    Bytes exif;
    int applied;  // the orientation the picture must show
  };
  std::vector<Case> cases = {{"no eXIf", {}, 1}, {"damaged block", damaged, 1}};
  // Values 0 and 9 lie outside 1 to 8, so the picture stays as stored.
  for (int o : {0, 9}) cases.push_back({"value " + std::to_string(o), ExifWithOrientation(o, false), 1});
  for (int o = 1; o <= 8; ++o)
    for (bool be : {false, true})
      cases.push_back({std::to_string(o) + (be ? ", big-endian" : ", little-endian"), ExifWithOrientation(o, be), o});
  // Every case runs with the chunk both before and after the image data.
  for (const auto& c : cases)
    for (bool after : {false, true}) {
      SCOPED_TRACE(c.name + (after ? ", after the image data" : ", before the image data"));
      p.exif = c.exif;
      p.exifAfterData = after;
      const vimg::Decoded d = DecodePng(Encode(p));
      ASSERT_EQ(d.error, Error::None);
      // Orientations 5 to 8 swap the axes, so the 4 x 3 file decodes to 3 x 4.
      const bool turned = c.applied >= 5;
      ASSERT_EQ(d.image.width(), turned ? 3 : 4);
      ASSERT_EQ(d.image.height(), turned ? 4 : 3);
      EXPECT_EQ(d.image.fileDepth(), 24);
      for (int y = 0; y < d.image.height(); ++y)
        for (int x = 0; x < d.image.width(); ++x) {
          const auto [sx, sy] = StoredPlace(c.applied, x, y, 4, 3);
          const auto& want = samples[static_cast<std::size_t>(sy * 4 + sx)];
          const std::uint8_t* px = d.image.row(y) + 3 * x;
          // Samples are in RGB order and the image stores BGR, hence the reversed bytes.
          ASSERT_EQ((std::vector<unsigned>{px[2], px[1], px[0]}), want) << "pixel " << x << "," << y;
        }
      if (c.exif.empty()) {
        EXPECT_EQ(d.image.metadata(), nullptr);
      } else {
        // The metadata keeps the eXIf bytes exactly as they are in the file.
        EXPECT_TRUE(d.image.metadata() && d.image.metadata()->exif == c.exif);
      }
    }
}

// A file cut inside its image data and turned upside down marks its missing
// rows at the top, where the upright picture has them.
TEST(PngDecode, CutFileTurnedUpsideDownMarksItsTopRows) {
  Png p;
  p.width = 64;
  p.height = 64;
  p.colorType = 2;
  std::vector<std::vector<unsigned>> samples;
  for (unsigned i = 0; i < p.width * p.height; ++i) samples.push_back({i * 7 % 256, i * 13 % 256, i % 251});
  p.raw = Pack(p, samples);
  p.idatChunks = 8;
  // Orientations 1 to 4 keep the axes; 3 and 4 also flip top and bottom.
  for (int o : {1, 2, 3, 4}) {
    SCOPED_TRACE(o);
    p.exif = ExifWithOrientation(o, false);
    Bytes file = Encode(p);
    // Halving the file must leave some rows undecoded, which the assertion below checks.
    file.resize(file.size() / 2);
    const vimg::Decoded d = DecodePng(file);
    ASSERT_EQ(d.error, Error::None);
    const bool flipped = o >= 3;
    const int begin = d.image.zeroRowsBegin(), end = d.image.zeroRowsEnd();
    ASSERT_LT(begin, end) << "no rows marked";
    // Upright pictures lose their bottom rows, so the band ends at 64. Flipped ones show them at
    // the top, so the band starts at 0.
    EXPECT_EQ(flipped ? begin : end, flipped ? 0 : 64);
    for (int y = begin; y < end; ++y)
      for (std::size_t i = 0; i < 3 * 64; ++i) ASSERT_EQ(d.image.row(y)[i], 0) << "row " << y;
    // The rows on the other side are decoded ones.
    const int edge = flipped ? end : begin - 1;
    EXPECT_NE(std::count(d.image.row(edge), d.image.row(edge) + 3 * 64, 0), 3 * 64);
  }
}

// Of several eXIf chunks the first counts, as for libpng's own reader.
TEST(PngDecode, FirstExifChunkCounts) {
  Png p;
  p.width = 4;
  p.height = 3;
  p.colorType = 2;
  // All 12 pixels share one colour, so only the dimensions show which orientation was applied.
  p.raw = Pack(p, std::vector<std::vector<unsigned>>(12, {1, 2, 3}));
  p.exif = ExifWithOrientation(6, false);
  Bytes file = Encode(p);
  Bytes second;
  Chunk(second, "eXIf", ExifWithOrientation(3, true));
  // The second chunk goes just before IEND's 12 bytes. A width of 3 shows the first chunk's
  // orientation 6 was used, not the second's 3, which would keep the width at 4.
  file.insert(file.end() - 12, second.begin(), second.end());  // before IEND
  const vimg::Decoded d = DecodePng(file);
  ASSERT_EQ(d.error, Error::None);
  EXPECT_EQ(d.image.width(), 3);
  ASSERT_NE(d.image.metadata(), nullptr);
  EXPECT_EQ(d.image.metadata()->exif, ExifWithOrientation(6, false));
}

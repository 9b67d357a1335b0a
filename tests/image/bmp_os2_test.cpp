// OS/2 2.x bitmaps: the info header may stop after any field from the bit
// count on (16 to 64 bytes); the fields left out are zero, and the file
// then decodes exactly as its Windows equivalent with a 40-byte header.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/decoders.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Fields {
  int width = 0, height = 0, bpp = 24;
  std::uint32_t compression = 0;
  // OS/2-only fields at offsets 40 to 63 of the header (units, recording,
  // halftoning, colour encoding...), as (offset in header, value).
  std::vector<std::pair<std::size_t, std::uint32_t>> os2;
};

// A bitmap file whose info header is `infoSize` bytes: the 64-byte OS/2 2.x
// layout (whose first 40 bytes are Windows' header) cut to that size.
Bytes MakeBmp(std::uint32_t infoSize, const Fields& f, const Bytes& palette, const Bytes& pixels) {
  Bytes info(64, 0);
  Put32(info, 0, infoSize);
  Put32(info, 4, static_cast<std::uint32_t>(f.width));
  Put32(info, 8, static_cast<std::uint32_t>(f.height));
  Put16(info, 12, 1);
  Put16(info, 14, static_cast<std::uint32_t>(f.bpp));
  Put32(info, 16, f.compression);
  Put32(info, 20, static_cast<std::uint32_t>(pixels.size()));
  Put32(info, 24, 2835);
  Put32(info, 28, 2835);
  for (auto [at, v] : f.os2) Put16(info, at, v);
  info.resize(infoSize);
  const std::uint32_t dataOffset = 14 + infoSize + static_cast<std::uint32_t>(palette.size());
  // Room for the whole file at once: growing it insert by insert makes GCC 12
  // see a copy from an empty region that never happens.
  Bytes file;
  file.reserve(dataOffset + pixels.size());
  file.resize(14, 0);
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, dataOffset + static_cast<std::uint32_t>(pixels.size()));
  Put32(file, 10, dataOffset);
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), palette.begin(), palette.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

Bytes Palette(int entries) {
  Bytes p;
  for (int i = 0; i < entries; ++i) {
    p.insert(p.end(), {static_cast<std::uint8_t>(i * 16 + 1), static_cast<std::uint8_t>(200 - i * 7),
                       static_cast<std::uint8_t>(i * 3 + 40), 0});
  }
  return p;
}

struct Variant {
  const char* name;
  Fields fields;
  Bytes palette, pixels;
  std::uint32_t minHeader;  // the header must reach the compression field
};

std::vector<Variant> Variants() {
  return {
      {"24-bit, 3 x 2", {.width = 3, .height = 2, .bpp = 24}, {},
       {10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 11, 21, 31, 41, 51, 61, 71, 81, 91, 0, 0, 0}, 16},
      {"4-bit palette, 5 x 2", {.width = 5, .height = 2, .bpp = 4}, Palette(16), {0x01, 0x23, 0x40, 0, 0xFE, 0xDC, 0xB0, 0}, 16},
      {"1-bit palette, 9 x 1", {.width = 9, .height = 1, .bpp = 1}, Palette(2), {0xA5, 0x80, 0, 0}, 16},
      {"RLE8, 3 x 2", {.width = 3, .height = 2, .bpp = 8, .compression = 1}, Palette(256),
       {3, 1, 0, 0, 2, 2, 1, 3, 0, 1}, 20},
      {"RLE4, 4 x 1", {.width = 4, .height = 1, .bpp = 4, .compression = 2}, Palette(16), {4, 0x5A, 0, 1}, 20},
  };
}

bool SamePixels(const vimg::Image& a, const vimg::Image& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.depth() != b.depth()) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(a.width()) * static_cast<std::size_t>(a.bytesPerPixel());
  for (int y = 0; y < a.height(); ++y)
    if (!std::equal(a.row(y), a.row(y) + rowBytes, b.row(y))) return false;
  return true;
}

bool AllZero(const vimg::Image& img) {
  for (int y = 0; y < img.height(); ++y)
    for (std::size_t i = 0; i < static_cast<std::size_t>(img.width()) * 3; ++i)
      if (img.row(y)[i] != 0) return false;
  return true;
}

TEST(BmpOs2, EveryHeaderSizeDecodesAsWindows) {
  for (const Variant& v : Variants()) {
    const vimg::Decoded windows = vimg::Decode(MakeBmp(40, v.fields, v.palette, v.pixels));
    ASSERT_TRUE(windows.ok()) << v.name;
    ASSERT_FALSE(AllZero(windows.image)) << v.name;
    for (std::uint32_t size = 16; size <= 64; size += 4) {
      if (size < v.minHeader) continue;
      SCOPED_TRACE(std::string(v.name) + ", header of " + std::to_string(size) + " bytes");
      const vimg::Decoded os2 = vimg::Decode(MakeBmp(size, v.fields, v.palette, v.pixels));
      ASSERT_TRUE(os2.ok()) << vimg::ErrorMessage(os2.error);
      EXPECT_TRUE(SamePixels(os2.image, windows.image));
      EXPECT_EQ(os2.image.fileDepth(), windows.image.fileDepth());
    }
  }
}

TEST(BmpOs2, FieldsOfTheLongHeaderDoNotChangeThePixels) {
  const Variant v = Variants()[1];
  Fields f = v.fields;
  // Units 0 is the only defined value, but a file saying otherwise still
  // holds the same pixels; recording 0 is bottom-up; halftoning algorithm 3
  // (super-circle) with its two parameters; colour encoding 0 (RGB).
  f.os2 = {{40, 1}, {44, 0}, {46, 3}, {48, 12}, {52, 12}, {56, 0}, {60, 0xBEEF}};
  const vimg::Decoded windows = vimg::Decode(MakeBmp(40, v.fields, v.palette, v.pixels));
  const vimg::Decoded os2 = vimg::Decode(MakeBmp(64, f, v.palette, v.pixels));
  ASSERT_TRUE(os2.ok());
  EXPECT_TRUE(SamePixels(os2.image, windows.image));
}

TEST(BmpOs2, Os2OnlyCompressionsAreRefused) {
  struct Case {
    const char* name;
    std::uint32_t size;
    Fields fields;
    vimg::Error want;
  };
  const Case cases[] = {
      {"Huffman 1D, 64-byte header", 64, {.width = 8, .height = 1, .bpp = 1, .compression = 3}, vimg::Error::Unsupported},
      {"Huffman 1D, 20-byte header", 20, {.width = 8, .height = 1, .bpp = 1, .compression = 3}, vimg::Error::Unsupported},
      {"RLE24, 64-byte header", 64, {.width = 2, .height = 1, .bpp = 24, .compression = 4}, vimg::Error::Unsupported},
      {"RLE24, 36-byte header", 36, {.width = 2, .height = 1, .bpp = 24, .compression = 4}, vimg::Error::Unsupported},
      {"unknown compression 9", 64, {.width = 2, .height = 1, .bpp = 24, .compression = 9}, vimg::Error::Malformed},
      {"header past the end of the file", 64, {.width = 2, .height = 1, .bpp = 24}, vimg::Error::Malformed},
  };
  for (const Case& c : cases) {
    Bytes file = MakeBmp(c.size, c.fields, Palette(2), Bytes(16, 0x55));
    if (std::string(c.name) == "header past the end of the file") file.resize(14 + 30);
    const auto [img, err] = vimg::detail::DecodeBmp(file);
    EXPECT_TRUE(img.isNull()) << c.name;
    EXPECT_EQ(err, c.want) << c.name;
  }
}

}  // namespace

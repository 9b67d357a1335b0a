// Helpers shared by the image library tests: byte writers for files built by
// hand, fixture and file access, and the pixel expectations of the decoders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/image/image.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// Little-endian, as BMP, ICO and little-endian TIFF store their numbers.
inline void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

inline std::string fixture(const std::string& name) { return std::string(VADRELLE_FIXTURES) + "/" + name; }

// Empty when the file cannot be read.
inline Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline Bytes readFixture(const std::string& name) { return readFile(fixture(name)); }

inline void writeFile(const std::filesystem::path& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// An expected pixel of a decoded picture, as 8-bit R, G, B, A.
struct Px {
  int x, y, r, g, b, a;
};

// The colour fixtures are 16 x 16: four 8 x 8 quadrants of flat colour,
// sampled at their centres.
inline const std::vector<Px> kQuadrants = {{4, 4, 220, 40, 30, 255},
                                           {12, 4, 30, 200, 60, 255},
                                           {4, 12, 40, 50, 210, 255},
                                           {12, 12, 240, 240, 240, 255}};

// Expected pixel: colour 0xRRGGBB and alpha (-1: a 24-bit picture).
struct Probe {
  int x, y;
  std::uint32_t rgb;
  int alpha = -1;
};

// A file built by hand and what its decoded picture must be.
struct Case {
  std::string name;
  Bytes file;
  int width, height, depth, fileDepth;
  std::vector<Probe> probes;
};

// The stored bytes of one pixel, for failure messages.
inline std::string describe(const vimg::Image& img, int x, int y) {
  const std::uint8_t* p = img.row(y) + x * img.bytesPerPixel();
  char s[64];
  std::snprintf(s, sizeof s, "B%d G%d R%d A%d", p[0], p[1], p[2], img.depth() == 32 ? p[3] : -1);
  return s;
}

// Size, depths and probed pixels of a decoded (non-null) picture.
inline void expectDecoded(const vimg::Image& img, const Case& c) {
  EXPECT_EQ(img.width(), c.width);
  EXPECT_EQ(img.height(), c.height);
  EXPECT_EQ(img.depth(), c.depth);
  EXPECT_EQ(img.fileDepth(), c.fileDepth);
  for (const Probe& p : c.probes) {
    const std::uint8_t* px = img.row(p.y) + p.x * img.bytesPerPixel();
    const std::uint32_t got = (std::uint32_t{px[2]} << 16) | (std::uint32_t{px[1]} << 8) | px[0];
    EXPECT_EQ(got, p.rgb) << "at (" << p.x << ", " << p.y << "): " << describe(img, p.x, p.y);
    if (p.alpha >= 0) EXPECT_EQ(px[3], p.alpha) << "alpha at (" << p.x << ", " << p.y << ")";
  }
}

}  // namespace testsupport

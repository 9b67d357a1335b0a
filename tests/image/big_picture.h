// Large pictures of real, compressible content, built without ever holding
// their pixels: horizontal bands of 64 rows, each band one of five kinds,
// compressed once per kind and repeated. A 20000 x 20000 picture is a few
// megabytes on disk and builds in about a second.
//
// Pixel (x, y), with kind = (y / 64) % 5, r = y % 64 and p = x % 16:
//   R = p * 13 + kind * 50 + r, G = p * 7 + kind * 31 + (x / 1024) * 3,
//   B = p ^ (kind * 77), each modulo 256.
#pragma once

#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bigpicture {

constexpr int kBand = 64;

struct Rgb {
  std::uint8_t r, g, b;
};

inline Rgb PixelAt(int x, int y) {
  const int kind = (y / kBand) % 5, r = y % kBand, p = x % 16;
  return {static_cast<std::uint8_t>(p * 13 + kind * 50 + r),
          static_cast<std::uint8_t>(p * 7 + kind * 31 + (x / 1024) * 3),
          static_cast<std::uint8_t>(p ^ (kind * 77))};
}

// Rows [y0, y0 + rows) of a band as R, G, B bytes, each row preceded by
// `filter` bytes: none for TIFF; for PNG one, the first row unfiltered and
// the others by their difference from the row above (filter type Up).
inline std::vector<std::uint8_t> BandBytes(int width, int y0, int rows, bool png) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(rows) * (static_cast<std::size_t>(width) * 3 + 1));
  for (int r = 0; r < rows; ++r) {
    if (png) out.push_back(r == 0 ? 0 : 2);
    for (int x = 0; x < width; ++x) {
      if (png && r > 0) {
        out.insert(out.end(), {1, 0, 0});
        continue;
      }
      const Rgb c = PixelAt(x, y0 + r);
      out.insert(out.end(), {c.r, c.g, c.b});
    }
  }
  return out;
}

// Raw deflate of `data` ending byte-aligned with the history dropped, so
// that copies of it can be laid one after the other in one stream.
inline std::vector<std::uint8_t> DeflateAlone(const std::vector<std::uint8_t>& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FULL_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

inline void PutBe32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

inline void PngChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t n) {
  PutBe32(out, static_cast<std::uint32_t>(n));
  const std::size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + n);
  PutBe32(out, static_cast<std::uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(n + 4))));
}

// An 8-bit RGB PNG.
inline std::vector<std::uint8_t> Png(int width, int height) {
  struct Piece {
    std::vector<std::uint8_t> deflated;
    uLong adler;
    std::size_t size;
  };
  std::map<std::pair<int, int>, Piece> pieces;  // (kind, rows) -> its compressed band
  std::vector<std::uint8_t> z = {0x78, 0x9C};
  uLong adler = adler32(0, nullptr, 0);
  for (int y0 = 0; y0 < height; y0 += kBand) {
    const int rows = std::min(kBand, height - y0), kind = (y0 / kBand) % 5;
    auto it = pieces.find({kind, rows});
    if (it == pieces.end()) {
      const std::vector<std::uint8_t> raw = BandBytes(width, y0, rows, true);
      Piece p{DeflateAlone(raw), adler32(adler32(0, nullptr, 0), raw.data(), static_cast<uInt>(raw.size())), raw.size()};
      it = pieces.emplace(std::make_pair(kind, rows), std::move(p)).first;
    }
    z.insert(z.end(), it->second.deflated.begin(), it->second.deflated.end());
    adler = adler32_combine(adler, it->second.adler, static_cast<z_off_t>(it->second.size));
  }
  z.insert(z.end(), {0x03, 0x00});  // the final, empty block
  PutBe32(z, static_cast<std::uint32_t>(adler));

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  PutBe32(ihdr, static_cast<std::uint32_t>(width));
  PutBe32(ihdr, static_cast<std::uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  PngChunk(out, "IHDR", ihdr.data(), ihdr.size());
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  for (std::size_t at = 0; at < z.size(); at += kChunk)
    PngChunk(out, "IDAT", z.data() + at, std::min(kChunk, z.size() - at));
  PngChunk(out, "IEND", nullptr, 0);
  return out;
}

// An 8-bit RGB TIFF of Deflate strips of one band each, written to `path`.
inline bool Tiff(const std::string& path, int width, int height) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(kBand));
  std::map<std::pair<int, int>, std::vector<std::uint8_t>> strips;
  bool ok = true;
  for (int y0 = 0, s = 0; y0 < height && ok; y0 += kBand, ++s) {
    const int rows = std::min(kBand, height - y0), kind = (y0 / kBand) % 5;
    auto it = strips.find({kind, rows});
    if (it == strips.end()) {
      const std::vector<std::uint8_t> raw = BandBytes(width, y0, rows, false);
      std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
      uLongf n = static_cast<uLongf>(packed.size());
      compress2(packed.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 6);
      packed.resize(n);
      it = strips.emplace(std::make_pair(kind, rows), std::move(packed)).first;
    }
    ok = TIFFWriteRawStrip(tif, static_cast<std::uint32_t>(s), it->second.data(),
                           static_cast<tmsize_t>(it->second.size())) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

}  // namespace bigpicture

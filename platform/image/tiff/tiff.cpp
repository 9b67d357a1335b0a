// TIFF decoder over libtiff, reading from memory through client callbacks.
// libtiff's messages go to per-handle handlers: warnings are dropped, errors
// only counted, and nothing reaches stderr.
//
// Strips and tiles are decoded one at a time with TIFFReadEncodedStrip and
// TIFFReadEncodedTile, converted here to B,G,R,A and written straight into
// their upright place, so that:
// - a missing, short or damaged strip is skipped and its area stays zero
//   (the picture's fresh memory costs nothing until written);
// - the work is bounded by the bytes the strips really hold, not by the
//   size the header declares;
// - the Orientation tag is applied without a second full-size copy.
//
// Given a Region, only the strips or tiles under its stored window are
// decoded, and only the window's pixels kept, as stored.
//
// A decode opens the bytes, reads the tags, chooses how the samples become
// B,G,R,A and how the strips or tiles lie, and only then makes the picture
// and reads into it.

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/image/decoders.h"
#include "platform/image/load/region.h"
#include "platform/image/metadata/exif_from_tiff.h"
#include "platform/image/metadata/icc.h"
#include "platform/image/picture/placer.h"

namespace vimg::detail {

namespace {

// Old-style JPEG and the old code for Deflate: refused on purpose.
constexpr std::uint16_t kOldJpeg = 6;
constexpr std::uint16_t kOldDeflate = 32946;

struct Source {
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t pos;
  int errors;
};

tmsize_t OnRead(thandle_t h, void* out, tmsize_t n) {
  auto* s = static_cast<Source*>(h);
  if (n <= 0 || s->pos >= s->size) return 0;
  const std::uint64_t k = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->size - s->pos);
  std::memcpy(out, s->data + s->pos, k);
  s->pos += k;
  return static_cast<tmsize_t>(k);
}

tmsize_t OnWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t OnSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Source*>(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = s->pos;
  else if (whence == SEEK_END) base = s->size;
  else if (whence != SEEK_SET) return static_cast<toff_t>(-1);
  // toff_t is unsigned; a relative seek backwards arrives wrapped around.
  const std::uint64_t target = base + off;
  if (whence != SEEK_SET && off > ~std::uint64_t{0} / 2 && target > base) return static_cast<toff_t>(-1);
  s->pos = target;
  return target;
}

int OnClose(thandle_t) { return 0; }
toff_t OnSize(thandle_t h) { return static_cast<Source*>(h)->size; }

int OnMap(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<Source*>(h);
  // libtiff only reads a mapping opened for reading.
  *base = const_cast<std::uint8_t*>(s->data);
  *size = s->size;
  return 1;
}

void OnUnmap(thandle_t, void*, toff_t) {}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

int OnError(TIFF*, void* user, const char*, const char*, va_list) {
  if (user) ++static_cast<Source*>(user)->errors;
  return 1;
}

// Messages raised before a handle exists go to the process-wide handlers.
void SilenceGlobalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
  });
}

struct Handle {
  TIFF* tif = nullptr;
  ~Handle() {
    if (tif) TIFFClose(tif);
  }
};

struct Options {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  ~Options() {
    if (opts) TIFFOpenOptionsFree(opts);
  }
};

// An open handle over the bytes, and what must outlive it.
struct Reader {
  Source src{};
  Options options;
  Handle handle;
};

// --- Samples to B,G,R,A -----------------------------------------------------

enum class Colour { Grey, Palette, Rgb, Cmyk, Lab };
enum class Alpha { None, Associated, Unassociated };

struct Format {
  Colour colour = Colour::Grey;
  int bps = 8;
  int spp = 1;   // samples a pixel in the file
  int used = 1;  // the first samples that make the colour and alpha; the rest are ignored
  Alpha alpha = Alpha::None;
  int alphaIndex = 0;
  // XOR-ed into every sample: the sign bit for signed samples, which maps
  // -32768..32767 (or -128..127) onto 0..65535 (0..255) in order.
  std::uint16_t flip = 0;
  std::vector<std::uint8_t> scale;  // sample value to 8 bits
  std::vector<std::uint8_t> grey;   // the same for grey, inverted for min-is-white
  std::array<std::vector<std::uint8_t>, 3> cmap;
};

// Unpacks samples first, first + stride, ... (`count` of them) of `bps`
// bits from a byte-aligned row into every `step`-th slot of `out`. libtiff
// has already put 16-bit samples in host order and undone any bit order
// reversal.
void Unpack(const std::uint8_t* src, int bps, std::size_t first, std::size_t stride, std::size_t count,
            std::uint16_t* out, std::size_t step, std::uint16_t flip) {
  if (bps == 8) {
    for (std::size_t i = 0; i < count; ++i) out[i * step] = static_cast<std::uint16_t>(src[first + i * stride] ^ flip);
  } else if (bps == 16) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint16_t v;
      std::memcpy(&v, src + 2 * (first + i * stride), 2);
      out[i * step] = static_cast<std::uint16_t>(v ^ flip);
    }
  } else {
    const unsigned mask = (1u << bps) - 1;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t bit = (first + i * stride) * static_cast<std::size_t>(bps);
      const unsigned v = (src[bit >> 3] >> (8 - bps - static_cast<int>(bit & 7))) & mask;
      out[i * step] = static_cast<std::uint16_t>(v ^ flip);
    }
  }
}

// CIE L*a*b* (D50, as TIFF defines it) to sRGB (D65): XYZ, Bradford
// adaptation from D50 to D65, then the sRGB matrix and transfer curve.
void LabToBgr(double L, double a, double b, std::uint8_t* out) {
  auto finv = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
  const double fy = (L + 16) / 116;
  const double x = 0.96422 * finv(fy + a / 500), y = finv(fy), z = 0.82521 * finv(fy - b / 200);
  // Bradford D50 -> D65, then XYZ -> linear sRGB, multiplied out.
  static const double m[3][3] = {
      {3.1338561, -1.6168667, -0.4906146},
      {-0.9787684, 1.9161415, 0.0334540},
      {0.0719453, -0.2289914, 1.4052427},
  };
  for (int c = 0; c < 3; ++c) {
    double v = m[c][0] * x + m[c][1] * y + m[c][2] * z;
    v = std::clamp(v, 0.0, 1.0);
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    out[2 - c] = static_cast<std::uint8_t>(std::lround(v * 255));
  }
}

// One row of n pixels, `spp` samples each, to B,G,R,A. Alpha comes out
// straight, as in PNG: associated alpha is divided back out.
void ConvertRow(const Format& f, const std::uint16_t* s, int n, std::uint8_t* out) {
  for (int i = 0; i < n; ++i, s += f.used, out += 4) {
    unsigned r, g, b;
    switch (f.colour) {
      case Colour::Grey: r = g = b = f.grey[s[0]]; break;
      case Colour::Palette: r = f.cmap[0][s[0]], g = f.cmap[1][s[0]], b = f.cmap[2][s[0]]; break;
      case Colour::Rgb: r = f.scale[s[0]], g = f.scale[s[1]], b = f.scale[s[2]]; break;
      case Colour::Cmyk: {
        // The naive conversion libtiff's own reader uses.
        const unsigned k = 255 - f.scale[s[3]];
        r = k * (255 - f.scale[s[0]]) / 255;
        g = k * (255 - f.scale[s[1]]) / 255;
        b = k * (255 - f.scale[s[2]]) / 255;
        break;
      }
      case Colour::Lab: {
        // L is unsigned; a and b are signed whatever the sample format says.
        if (f.bps == 8) {
          LabToBgr(s[0] * 100.0 / 255, static_cast<std::int8_t>(s[1]), static_cast<std::int8_t>(s[2]), out);
        } else {
          LabToBgr(s[0] * 100.0 / 65535, static_cast<std::int16_t>(s[1]) / 256.0,
                   static_cast<std::int16_t>(s[2]) / 256.0, out);
        }
        b = out[0], g = out[1], r = out[2];
        break;
      }
      default: r = g = b = 0; break;
    }
    unsigned a = 255;
    if (f.alpha != Alpha::None) {
      a = f.scale[s[f.alphaIndex]];
      if (f.alpha == Alpha::Associated && a != 0 && a != 255) {
        r = std::min(255u, (r * 255 + a / 2) / a);
        g = std::min(255u, (g * 255 + a / 2) / a);
        b = std::min(255u, (b * 255 + a / 2) / a);
      }
    }
    out[0] = static_cast<std::uint8_t>(b);
    out[1] = static_cast<std::uint8_t>(g);
    out[2] = static_cast<std::uint8_t>(r);
    out[3] = static_cast<std::uint8_t>(a);
  }
}

// --- Reading strips and tiles -----------------------------------------------

struct Layout {
  bool tiled = false;
  std::uint32_t width = 0, height = 0;  // stored picture
  std::uint32_t chunkW = 0, chunkH = 0;  // a strip is the picture's width
  std::uint32_t across = 0, down = 0;    // chunks per plane
  int planes = 1;
  std::uint64_t rowBytes = 0;    // one row of one plane of a chunk
  std::uint64_t chunkBytes = 0;  // one plane of a whole chunk
};

// The stored pixels to read: columns [x0, x1) and rows [y0, y1). The
// placer's picture starts at (x0, y0).
struct Area {
  std::uint32_t x0, y0, x1, y1;
};

// Decodes every strip or tile the file really holds over `area` into
// `place`. A chunk that is missing, lies outside the file or fails to decode
// is skipped; reading stops once the chunks have read the file over
// kMaxTiffDataReads times, or decoded far more than the bytes they read can
// hold. Chunks beside the area count towards the bytes read as they are,
// and towards the bytes decoded at least nothing and at most their whole
// size; where the stop would depend on which, `unsure` is set and reading
// stops, for the caller to read everything instead. Returns the stored rows
// reached: those below the last row placed were never written.
int ReadChunks(TIFF* tif, const Layout& L, const Format& f, std::uint64_t fileSize, const RowPlacer& place,
               const Area& area, bool* unsure = nullptr) {
  // Planes beyond the colour and alpha ones are never read.
  const int planes = L.planes == 1 ? 1 : f.used;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
  for (int p = 0; p < planes; ++p)
    buffers.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(L.chunkBytes)));
  const std::size_t visible = std::min(L.chunkW, L.width);
  std::vector<std::uint16_t> samples(visible * static_cast<std::size_t>(f.used));
  std::vector<std::uint8_t> bgra(visible * 4);
  const std::uint32_t perPlane = L.across * L.down;
  std::uint64_t read = 0, decoded = 0, decodedAtMost = 0;
  int reached = 0;
  // Whether the next chunk would decode past the bound, at the least and
  // the most the chunks beside the area may have decoded.
  const auto over = [&](std::uint64_t d) { return d + L.chunkBytes > kTiffFreeDecodedBytes + read * kMaxTiffExpansion; };
  const auto stops = [&] {
    if (over(decoded)) return true;
    if (!over(decodedAtMost)) return false;
    if (unsure) *unsure = true;
    return true;
  };

  for (std::uint32_t c = 0; c < perPlane; ++c) {
    const std::uint32_t x0 = (c % L.across) * L.chunkW, y0 = (c / L.across) * L.chunkH;
    if (y0 >= area.y1) break;  // chunks run from the top
    const int cw = static_cast<int>(std::min(L.chunkW, L.width - x0));
    std::uint64_t rows = std::min(L.chunkH, L.height - y0);
    const bool wanted = x0 < area.x1 && x0 + static_cast<std::uint32_t>(cw) > area.x0 && y0 + rows > area.y0;
    if (!wanted) {
      for (int p = 0; p < planes; ++p) {
        const std::uint32_t idx = static_cast<std::uint32_t>(p) * perPlane + c;
        const std::uint64_t off = TIFFGetStrileOffset(tif, idx), count = TIFFGetStrileByteCount(tif, idx);
        if (count == 0 || off >= fileSize || count > fileSize - off) break;
        read += count;
        if (read > fileSize * kMaxTiffDataReads || stops()) return reached;
        decodedAtMost += L.chunkBytes;  // no read gives more
      }
      continue;
    }
    bool ok = true;
    for (int p = 0; p < planes && ok; ++p) {
      const std::uint32_t idx = static_cast<std::uint32_t>(p) * perPlane + c;
      const std::uint64_t off = TIFFGetStrileOffset(tif, idx), count = TIFFGetStrileByteCount(tif, idx);
      if (count == 0 || off >= fileSize || count > fileSize - off) {
        ok = false;
        break;
      }
      read += count;
      if (read > fileSize * kMaxTiffDataReads || stops()) return reached;
      const tmsize_t n = L.tiled ? TIFFReadEncodedTile(tif, idx, buffers[p].get(), static_cast<tmsize_t>(L.chunkBytes))
                                 : TIFFReadEncodedStrip(tif, idx, buffers[p].get(), static_cast<tmsize_t>(L.chunkBytes));
      if (n <= 0) {
        ok = false;
        break;
      }
      decoded += static_cast<std::uint64_t>(n);
      decodedAtMost += static_cast<std::uint64_t>(n);
      rows = std::min<std::uint64_t>(rows, static_cast<std::uint64_t>(n) / L.rowBytes);
    }
    if (!ok) continue;
    // The chunk's columns inside the area.
    const std::uint32_t from = std::max(x0, area.x0), to = std::min(x0 + static_cast<std::uint32_t>(cw), area.x1);
    const std::size_t skip = from - x0, n = to - from, used = static_cast<std::size_t>(f.used);
    const int px = static_cast<int>(from - area.x0);
    for (std::uint64_t r = 0; r < rows; ++r) {
      const int y = static_cast<int>(y0 + r);
      if (y0 + r < area.y0 || y0 + r >= area.y1) continue;
      const int py = static_cast<int>(y0 + r - area.y0);
      for (int k = 0; k < f.used; ++k) {
        const bool contig = planes == 1;
        const std::uint8_t* row = buffers[contig ? 0 : k].get() + r * L.rowBytes;
        Unpack(row, f.bps, contig ? k + skip * static_cast<std::size_t>(f.spp) : skip, contig ? f.spp : 1, n,
               samples.data() + k, used, f.flip);
      }
      if (std::uint8_t* d = place.directRun(px, py)) {
        ConvertRow(f, samples.data(), static_cast<int>(n), d);
      } else {
        ConvertRow(f, samples.data(), static_cast<int>(n), bgra.data());
        place.place(bgra.data(), px, py, static_cast<int>(n));
      }
      reached = std::max(reached, y + 1);
    }
  }
  return reached;
}

// The stored rows' worth of pixels that the strips or tiles lying inside
// the file could hold (the first plane's): what a picture turned a quarter
// has to pay its placing with, known before anything is decoded.
int RowsWithData(TIFF* tif, const Layout& L, std::uint64_t fileSize) {
  std::uint64_t pixels = 0;
  for (std::uint32_t c = 0; c < L.across * L.down; ++c) {
    const std::uint64_t off = TIFFGetStrileOffset(tif, c), count = TIFFGetStrileByteCount(tif, c);
    if (count == 0 || off >= fileSize || count > fileSize - off) continue;
    const std::uint32_t x0 = (c % L.across) * L.chunkW, y0 = (c / L.across) * L.chunkH;
    pixels += std::uint64_t{std::min(L.chunkW, L.width - x0)} * std::min(L.chunkH, L.height - y0);
  }
  return static_cast<int>(std::min<std::uint64_t>((pixels + L.width - 1) / L.width, L.height));
}

// True when every strip or tile lies inside the file, none is empty and
// together they do not read more bytes than the file holds: the condition
// for handing a variant to libtiff's RGBA reader, which writes its whole
// raster whatever the data.
bool AllDataPresent(TIFF* tif, std::uint64_t fileSize) {
  const std::uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t off = TIFFGetStrileOffset(tif, i), count = TIFFGetStrileByteCount(tif, i);
    if (count == 0 || off >= fileSize || count > fileSize - off) return false;
    total += count;
    if (total > fileSize) return false;
  }
  return true;
}

// libtiff's RGBA reader for the variants it converts better than we would
// (YCbCr without JPEG, subsampled; LogLuv), one band of strips or tiles at a
// time, placed like our own rows. It is told the picture is stored top-left,
// so it neither flips nor turns: the placer does that.
bool ReadWithRgbaReader(TIFF* tif, std::uint32_t w, std::uint32_t h, std::uint32_t band, const RowPlacer& place) {
  char why[1024] = {};
  TIFFRGBAImage ri;
  if (!TIFFRGBAImageOK(tif, why) || !TIFFRGBAImageBegin(&ri, tif, 1, why)) return false;
  ri.orientation = ORIENTATION_TOPLEFT;
  ri.req_orientation = ORIENTATION_TOPLEFT;
  band = std::max<std::uint32_t>(1, std::min(band, h));
  std::unique_ptr<std::uint32_t[]> raster =
      std::make_unique_for_overwrite<std::uint32_t[]>(static_cast<std::size_t>(w) * band);
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * 4);
  for (std::uint32_t y0 = 0; y0 < h; y0 += band) {
    const std::uint32_t rows = std::min(band, h - y0);
    ri.row_offset = static_cast<int>(y0);
    ri.col_offset = 0;
    if (!TIFFRGBAImageGet(&ri, raster.get(), w, rows)) break;
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint32_t* src = raster.get() + static_cast<std::size_t>(r) * w;
      // Colours come premultiplied by alpha; ours carry straight alpha.
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint32_t v = src[x];
        unsigned rr = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v);
        const unsigned a = TIFFGetA(v);
        if (a != 0 && a != 255) {
          rr = std::min(255u, (rr * 255 + a / 2) / a);
          g = std::min(255u, (g * 255 + a / 2) / a);
          b = std::min(255u, (b * 255 + a / 2) / a);
        }
        std::uint8_t* q = bgra.data() + 4 * x;
        q[0] = static_cast<std::uint8_t>(b);
        q[1] = static_cast<std::uint8_t>(g);
        q[2] = static_cast<std::uint8_t>(rr);
        q[3] = static_cast<std::uint8_t>(a);
      }
      place.place(bgra.data(), 0, static_cast<int>(y0 + r), static_cast<int>(w));
    }
  }
  TIFFRGBAImageEnd(&ri);
  return true;
}

std::vector<std::uint8_t> ScaleTable(int bps, bool invert) {
  const std::uint32_t n = 1u << bps, max = n - 1;
  std::vector<std::uint8_t> t(n);
  for (std::uint32_t v = 0; v < n; ++v) {
    const std::uint32_t s = bps == 16 ? (v + 128) / 257 : v * 255 / max;
    t[v] = static_cast<std::uint8_t>(invert ? 255 - s : s);
  }
  return t;
}

// --- Opening and the tags ----------------------------------------------------

// Opens the bytes: errors are counted in the reader's source, warnings
// dropped, and no single allocation of libtiff's may pass kMaxPixelBytes.
Error Open(Bytes b, Reader& r) {
  SilenceGlobalHandlers();
  r.src = Source{b.data(), b.size(), 0, 0};
  if (!r.options.opts) return Error::NoMemory;
  TIFFOpenOptionsSetErrorHandlerExtR(r.options.opts, OnError, &r.src);
  TIFFOpenOptionsSetWarningHandlerExtR(r.options.opts, OnWarning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(r.options.opts, static_cast<tmsize_t>(kMaxPixelBytes));
  r.handle.tif = TIFFClientOpenExt("memory", "r", &r.src, OnRead, OnWrite, OnSeek, OnClose, OnSize, OnMap, OnUnmap,
                                   r.options.opts);
  return r.handle.tif ? Error::None : Error::Malformed;
}

// What the first directory says of the stored picture.
struct Tags {
  std::uint32_t width = 0, height = 0;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
  std::uint16_t orientation = ORIENTATION_TOPLEFT, inkset = INKSET_CMYK, photometric = 0;
  std::uint16_t extras = 0;
  std::uint16_t* extraInfo = nullptr;
};

// The tags, with their defaults, checked for what no decode can go on
// without: a compression we have, a size within the limits, and samples
// that add up.
Error ReadTags(TIFF* tif, Tags& t) {
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &t.compression);
  if (t.compression == kOldJpeg || t.compression == kOldDeflate) return Error::Unsupported;
  if (!TIFFIsCODECConfigured(t.compression)) return Error::Unsupported;

  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height))
    return Error::Malformed;
  if (t.width < 1 || t.height < 1) return Error::Malformed;
  if (t.width > static_cast<std::uint32_t>(kMaxDimension) || t.height > static_cast<std::uint32_t>(kMaxDimension))
    return Error::TooLarge;

  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &t.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &t.sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &t.orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &t.extras, &t.extraInfo);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &t.inkset);
  if (t.spp < 1 || t.extras >= t.spp) return Error::Malformed;

  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric)) {
    const int colourChannels = t.spp - t.extras;
    const bool fax = t.compression == COMPRESSION_CCITTRLE || t.compression == COMPRESSION_CCITTFAX3 ||
                     t.compression == COMPRESSION_CCITTFAX4 || t.compression == COMPRESSION_CCITTRLEW;
    if (colourChannels == 1) t.photometric = fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    else if (colourChannels == 3) t.photometric = PHOTOMETRIC_RGB;
    else return Error::Unsupported;
  }
  return Error::None;
}

// --- How the samples become B,G,R,A ------------------------------------------

// How a decode reads the picture: our own conversion by `format` and
// `layout`, or libtiff's RGBA reader by bands of `layout.chunkH` rows.
struct Plan {
  Format format;
  bool viaRgbaReader = false;
  Layout layout;
};

// The palette as 8-bit values.
Error ReadColourMap(TIFF* tif, int bps, Format& f) {
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) return Error::Malformed;
  const std::size_t n = std::size_t{1} << bps;
  // Some writers store 8-bit entries in the 16-bit map.
  bool eightBit = true;
  for (std::size_t i = 0; i < n; ++i) eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
  const std::uint16_t* maps[3] = {red, green, blue};
  for (int c = 0; c < 3; ++c) {
    f.cmap[c].resize(n);
    for (std::size_t i = 0; i < n; ++i)
      f.cmap[c][i] = static_cast<std::uint8_t>(eightBit ? maps[c][i] : maps[c][i] * 255u / 65535u);
  }
  return Error::None;
}

// Our own conversion for grey, palette, RGB, CMYK and Lab samples: which
// sample sizes and formats we take, the tables from samples to 8 bits, and
// which sample, if any, is alpha.
Error ChooseSampleConversion(TIFF* tif, const Tags& t, Format& f) {
  const int bps = t.bps;
  if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16) return Error::Unsupported;
  // Floating-point samples have no range to map to 8 bits. Signed integer
  // samples are offset by half their range: -32768..32767 becomes 0..255
  // in order, zero mid-grey, which keeps the picture's contrast.
  const std::uint16_t format = t.sampleFormat;
  if (format == SAMPLEFORMAT_INT && f.colour != Colour::Lab) f.flip = static_cast<std::uint16_t>(1u << (bps - 1));
  else if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID && format != SAMPLEFORMAT_INT)
    return Error::Unsupported;
  const int needed = f.colour == Colour::Rgb || f.colour == Colour::Lab ? 3 : f.colour == Colour::Cmyk ? 4 : 1;
  if (t.spp < needed) return Error::Unsupported;
  if (f.colour == Colour::Cmyk && t.inkset != INKSET_CMYK) return Error::Unsupported;
  if (f.colour == Colour::Lab && bps != 8 && bps != 16) return Error::Unsupported;
  f.scale = ScaleTable(bps, false);
  if (f.colour == Colour::Grey) f.grey = ScaleTable(bps, t.photometric == PHOTOMETRIC_MINISWHITE);
  if (f.colour == Colour::Palette) {
    if (Error e = ReadColourMap(tif, bps, f); e != Error::None) return e;
  }
  // The first extra sample is alpha when it says so. libtiff's reader also
  // takes an unspecified fourth sample of RGB for associated alpha.
  if (t.extras >= 1 && f.colour != Colour::Cmyk) {
    const std::uint16_t kind = t.extraInfo ? t.extraInfo[0] : EXTRASAMPLE_UNSPECIFIED;
    if (kind == EXTRASAMPLE_ASSOCALPHA) f.alpha = Alpha::Associated;
    else if (kind == EXTRASAMPLE_UNASSALPHA) f.alpha = Alpha::Unassociated;
    else if (f.colour == Colour::Rgb && t.spp > 3) f.alpha = Alpha::Associated;
    f.alphaIndex = t.spp - t.extras;
  }
  // Extra samples that overlap the colour ones are not alpha.
  if (f.alphaIndex < needed) f.alpha = Alpha::None;
  f.used = f.alpha != Alpha::None ? f.alphaIndex + 1 : needed;
  return Error::None;
}

// Our conversion or libtiff's, by the photometric interpretation. JPEG
// compressed YCbCr is turned to RGB by libjpeg itself, which `t` then says.
Error ChooseConversion(TIFF* tif, Tags& t, Plan& plan) {
  if (t.photometric == PHOTOMETRIC_YCBCR && t.compression == COMPRESSION_JPEG && t.planar == PLANARCONFIG_CONTIG) {
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    t.photometric = PHOTOMETRIC_RGB;
  }
  Format& f = plan.format;
  f.bps = t.bps;
  f.spp = t.spp;
  switch (t.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: f.colour = Colour::Grey; break;
    case PHOTOMETRIC_PALETTE: f.colour = Colour::Palette; break;
    case PHOTOMETRIC_RGB: f.colour = Colour::Rgb; break;
    case PHOTOMETRIC_SEPARATED: f.colour = Colour::Cmyk; break;
    case PHOTOMETRIC_CIELAB: f.colour = Colour::Lab; break;
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV: plan.viaRgbaReader = true; return Error::None;
    default: return Error::Unsupported;
  }
  return ChooseSampleConversion(tif, t, f);
}

// How the strips or tiles lie, checked against each other and against the
// file's size before anything is allocated for them.
Error MeasureLayout(TIFF* tif, const Tags& t, std::uint64_t fileSize, Plan& plan) {
  Layout& L = plan.layout;
  L.tiled = TIFFIsTiled(tif);
  L.width = t.width;
  L.height = t.height;
  L.planes = t.planar == PLANARCONFIG_SEPARATE ? t.spp : 1;
  if (L.tiled) {
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &L.chunkW) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &L.chunkH))
      return Error::Malformed;
    L.chunkBytes = TIFFTileSize64(tif);
    L.rowBytes = TIFFTileRowSize64(tif);
  } else {
    std::uint32_t rps = t.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    L.chunkW = t.width;
    L.chunkH = std::clamp<std::uint32_t>(rps, 1, t.height);
    L.chunkBytes = TIFFVStripSize64(tif, L.chunkH);
    L.rowBytes = TIFFScanlineSize64(tif);
  }
  if (L.chunkW == 0 || L.chunkH == 0 || L.chunkBytes == 0 || L.rowBytes == 0) return Error::Malformed;
  if (L.tiled && std::max(L.chunkW, L.chunkH) > std::max({t.width, t.height, kMaxTiffTileSide}))
    return Error::Malformed;
  if (L.chunkBytes > kTiffSmallStrip && L.chunkBytes / kMaxTiffExpansion > fileSize) return Error::Malformed;
  L.across = static_cast<std::uint32_t>((std::uint64_t{t.width} + L.chunkW - 1) / L.chunkW);
  L.down = static_cast<std::uint32_t>((std::uint64_t{t.height} + L.chunkH - 1) / L.chunkH);
  if (plan.viaRgbaReader) return AllDataPresent(tif, fileSize) ? Error::None : Error::Unsupported;
  // Our row reader walks rows of `chunkW` pixels: libtiff's sizes must
  // agree, or the tags contradict each other.
  const int perRow = L.planes == 1 ? t.spp : 1;
  if (L.rowBytes < (std::uint64_t{L.chunkW} * perRow * t.bps + 7) / 8) return Error::Malformed;
  const std::uint64_t chunks = std::uint64_t{L.across} * L.down * L.planes;
  if (chunks > (L.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif))) return Error::Malformed;
  return Error::None;
}

// --- Reading -----------------------------------------------------------------

// The stored window of `region`, as stored, made from the budget and read
// into by the plan.
Decoded ReadWindow(TIFF* tif, const Tags& t, const Plan& plan, std::uint64_t fileSize, MemoryBudget* memory,
                   Region& region) {
  if (plan.viaRgbaReader) return Error::Unsupported;  // libtiff's reader walks whole bands
  region.setPicture(static_cast<int>(t.width), static_cast<int>(t.height), t.orientation);
  Decoded made = Image::tryCreate(region.width(), region.height(), 32, t.spp * t.bps, memory);
  if (!made) return made.error;
  const RowPlacer place(made.image, 1);
  const auto at = [](int v) { return static_cast<std::uint32_t>(v); };
  bool unsure = false;
  ReadChunks(tif, plan.layout, plan.format, fileSize, place,
             {at(region.x0()), at(region.y0()), at(region.x1()), at(region.y1())}, &unsure);
  if (unsure) return Error::Unsupported;
  return made;
}

// The upright picture, made from the budget and read into by the plan.
Decoded ReadPicture(TIFF* tif, const Tags& t, const Plan& plan, std::uint64_t fileSize, MemoryBudget* memory) {
  const bool turns = OrientationSwapsSides(t.orientation);
  const int outW = static_cast<int>(turns ? t.height : t.width), outH = static_cast<int>(turns ? t.width : t.height);
  Decoded made = Image::tryCreate(outW, outH, 32, t.spp * t.bps, memory);
  if (!made) return made.error;
  const RowPlacer place(made.image, t.orientation);
  if (plan.viaRgbaReader) {
    if (!ReadWithRgbaReader(tif, t.width, t.height, plan.layout.chunkH, place)) return Error::Unsupported;
  } else if (turns && !place.turnPays(RowsWithData(tif, plan.layout, fileSize))) {
    place.markRowsReached(0);
  } else {
    place.markRowsReached(ReadChunks(tif, plan.layout, plan.format, fileSize, place, {0, 0, t.width, t.height}));
  }
  return made;
}

// What describes the picture travels with it: an RGB profile only when the
// pixels are still RGB (grey, CMYK and Lab were converted here), and the
// tags as EXIF for the upright size. Null when there is neither.
std::shared_ptr<const Metadata> MetadataOf(TIFF* tif, Bytes b, const Tags& t, const Plan& plan) {
  auto meta = std::make_shared<Metadata>();
  const Colour colour = plan.format.colour;
  const bool rgbPixels = colour == Colour::Rgb || colour == Colour::Palette || t.photometric == PHOTOMETRIC_YCBCR;
  std::uint32_t iccSize = 0;
  void* iccData = nullptr;
  if (!plan.viaRgbaReader || t.photometric == PHOTOMETRIC_YCBCR) {
    if (rgbPixels && TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &iccData) && iccData && iccSize > 0) {
      const std::span<const std::uint8_t> icc(static_cast<const std::uint8_t*>(iccData), iccSize);
      if (IccIsRgb(icc)) meta->icc.assign(icc.begin(), icc.end());
    }
  }
  const bool turns = OrientationSwapsSides(t.orientation);
  meta->exif = ExifFromTiff(b, static_cast<int>(turns ? t.height : t.width), static_cast<int>(turns ? t.width : t.height));
  if (meta->icc.empty() && meta->exif.empty()) return nullptr;
  return meta;
}

}  // namespace

bool SniffTiff(Bytes b) {
  if (b.size() < 8) return false;
  const std::uint8_t* p = b.data();
  const bool little = p[0] == 'I' && p[1] == 'I' && p[3] == 0 && (p[2] == 42 || p[2] == 43);
  const bool big = p[0] == 'M' && p[1] == 'M' && p[2] == 0 && (p[3] == 42 || p[3] == 43);
  return little || big;
}

Decoded DecodeTiff(Bytes b, const DecodeContext& context) {
  if (!SniffTiff(b)) return Error::UnknownFormat;
  Reader reader;
  if (Error e = Open(b, reader); e != Error::None) return e;
  TIFF* tif = reader.handle.tif;
  Tags tags;
  if (Error e = ReadTags(tif, tags); e != Error::None) return e;
  Plan plan;
  if (Error e = ChooseConversion(tif, tags, plan); e != Error::None) return e;
  if (Error e = MeasureLayout(tif, tags, b.size(), plan); e != Error::None) return e;
  Decoded made = context.region ? ReadWindow(tif, tags, plan, b.size(), context.memory, *context.region)
                                : ReadPicture(tif, tags, plan, b.size(), context.memory);
  if (!made) return made;
  made.image.setMetadata(MetadataOf(tif, b, tags, plan));
  return made;
}

}  // namespace vimg::detail

// TIFF decoder over libtiff, reading from memory through client callbacks.
// libtiff's messages go to per-handle handlers: warnings are dropped, errors
// only counted, and nothing reaches stderr.

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "decoders.h"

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

}  // namespace

bool SniffTiff(Bytes b) {
  if (b.size() < 8) return false;
  const std::uint8_t* p = b.data();
  const bool little = p[0] == 'I' && p[1] == 'I' && p[3] == 0 && (p[2] == 42 || p[2] == 43);
  const bool big = p[0] == 'M' && p[1] == 'M' && p[2] == 0 && (p[3] == 42 || p[3] == 43);
  return little || big;
}

Decoded DecodeTiff(Bytes b) {
  if (!SniffTiff(b)) return Error::UnknownFormat;
  SilenceGlobalHandlers();

  Source src{b.data(), b.size(), 0, 0};
  Options options;
  if (!options.opts) return Error::NoMemory;
  TIFFOpenOptionsSetErrorHandlerExtR(options.opts, OnError, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(options.opts, OnWarning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.opts, static_cast<tmsize_t>(kMaxPixelBytes));

  Handle h;
  h.tif = TIFFClientOpenExt("memory", "r", &src, OnRead, OnWrite, OnSeek, OnClose, OnSize, OnMap, OnUnmap,
                            options.opts);
  if (!h.tif) return Error::Malformed;
  TIFF* tif = h.tif;

  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression == kOldJpeg || compression == kOldDeflate) return Error::Unsupported;

  std::uint32_t w = 0, h32 = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h32))
    return Error::Malformed;
  if (w < 1 || h32 < 1) return Error::Malformed;
  if (w > static_cast<std::uint32_t>(kMaxDimension) || h32 > static_cast<std::uint32_t>(kMaxDimension))
    return Error::TooLarge;

  std::uint16_t spp = 1, bps = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);

  char why[1024] = {};
  if (!TIFFRGBAImageOK(tif, why)) return Error::Unsupported;

  const std::uint64_t chunk = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  if (chunk == 0) return Error::Malformed;
  if (chunk > kTiffSmallStrip && chunk / kMaxTiffExpansion > src.size) return Error::Malformed;

  Decoded made = Image::tryCreate(static_cast<int>(w), static_cast<int>(h32), 32, spp * bps);
  if (!made) return made.error;
  Image img = std::move(made.image);
  // 32-bit rows are exactly width * 4 bytes, so libtiff can fill the picture
  // in place. It stops at the first damaged strip or tile, leaving the rest
  // zero; its result is deliberately not checked.
  std::uint8_t* bits = img.mutableBits();
  TIFFReadRGBAImageOriented(tif, w, h32, reinterpret_cast<std::uint32_t*>(bits), ORIENTATION_TOPLEFT, 1);

  // libtiff packs each pixel as a native 32-bit A,B,G,R word; unpack it
  // in place into B,G,R,A bytes. Its colours come premultiplied by alpha
  // (it multiplies unassociated alpha itself), while our pictures, like
  // PNG, carry straight alpha: divide back where alpha is partial.
  const std::size_t n = static_cast<std::size_t>(w) * h32;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = bits + 4 * i;
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    unsigned r = TIFFGetR(v), g = TIFFGetG(v), bl = TIFFGetB(v);
    const unsigned a = TIFFGetA(v);
    if (a != 0 && a != 255) {
      r = std::min(255u, (r * 255 + a / 2) / a);
      g = std::min(255u, (g * 255 + a / 2) / a);
      bl = std::min(255u, (bl * 255 + a / 2) / a);
    }
    p[0] = static_cast<std::uint8_t>(bl);
    p[1] = static_cast<std::uint8_t>(g);
    p[2] = static_cast<std::uint8_t>(r);
    p[3] = static_cast<std::uint8_t>(a);
  }
  return img;
}

}  // namespace vimg::detail

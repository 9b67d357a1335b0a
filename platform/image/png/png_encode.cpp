// The PNG writer: no row filters, strongest deflate level, no interlace. True
// colour for pictures from true-colour files; a palette of 2^depth colours for
// pictures whose file had a depth of 8 bits or less, with a tRNS chunk when
// the picture is not fully opaque.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include <libdeflate.h>
#include <png.h>

#include "platform/image/write/atomic_file.h"
#include "platform/image/write/save_error.h"
#include "platform/image/codec.h"
#include "platform/image/deflate/deflate.h"
#include "platform/image/metadata/exif.h"
#include "platform/image/metadata/icc.h"
#include "platform/image/png/quantize.h"

namespace vimg {

namespace {

// 1/2.2 x 100000, the gamma the palette files carry: the samples are the
// source's, which were encoded for a display of gamma 2.2 (sRGB), and a
// gAMA-aware viewer shows them as such.
constexpr png_fixed_point kPaletteGamma = 45455;

// The name the iCCP chunk gives the profile; readers go by the bytes.
constexpr char kProfileName[] = "ICC profile";

[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

struct Layout {
  int colourType;
  int bitDepth;
  // Palette case only: the entries, their alpha (a tRNS chunk of the first
  // transCount, 0 for none), and the mapper of an opaque or of a transparent
  // picture.
  const png_color* palette;
  int paletteSize;
  const png_byte* trans;
  int transCount;
  const detail::PaletteMapper* mapper;
  const detail::AlphaPaletteMapper* alphaMapper;
  // The source's RGB profile (iCCP) and the crop's EXIF (eXIf); empty when
  // absent, and then no chunk is written.
  std::span<const std::uint8_t> icc;
  std::span<const std::uint8_t> exif;
};

// One filtered row as PNG stores it: filter byte 0 (None), then the samples
// in file order, palette indices packed most significant bits first.
void FillRow(const Image& img, const Layout& layout, int y, std::uint8_t* out) {
  *out++ = 0;
  const auto w = static_cast<std::size_t>(img.width());
  if (layout.palette) {
    const auto mapRow = [&](std::uint8_t* to) {
      if (layout.alphaMapper) {
        layout.alphaMapper->mapRow(img, y, to);
      } else {
        layout.mapper->mapRow(img, y, to);
      }
    };
    const int depth = layout.bitDepth;
    if (depth == 8) {
      mapRow(out);
      return;
    }
    thread_local std::vector<std::uint8_t> indices;
    indices.resize(w);
    mapRow(indices.data());
    const std::uint8_t* in = indices.data();
    const int perByte = 8 / depth;
    for (std::size_t x = 0; x < w; x += static_cast<std::size_t>(perByte)) {
      unsigned byte = 0;
      for (int i = 0; i < perByte; ++i) {
        const unsigned v = x + static_cast<std::size_t>(i) < w ? in[x + static_cast<std::size_t>(i)] : 0u;
        byte |= v << (8 - depth * (i + 1));
      }
      *out++ = static_cast<std::uint8_t>(byte);
    }
    return;
  }
  // Rows are B, G, R[, A] in memory.
  const std::uint8_t* in = img.row(y);
  if (img.depth() == 32) {
    for (std::size_t x = 0; x < w; ++x, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = in[3];
    }
  } else {
    for (std::size_t x = 0; x < w; ++x, in += 3, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
}

// Sets the chunks before the image data. libpng reports errors by longjmp,
// so only plain C state lives here and in its callers; the palette was
// chosen by the caller beforehand.
void SetHead(png_structp png, png_infop info, const Image& img, const Layout& layout, bool withProfile) {
  const auto w = static_cast<png_uint_32>(img.width()), h = static_cast<png_uint_32>(img.height());
  png_set_IHDR(png, info, w, h, layout.bitDepth, layout.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (layout.palette) {
    png_set_PLTE(png, info, layout.palette, layout.paletteSize);
    png_set_gAMA_fixed(png, info, kPaletteGamma);
    if (layout.transCount > 0) png_set_tRNS(png, info, layout.trans, layout.transCount, nullptr);
  }
  if (withProfile)
    png_set_iCCP(png, info, kProfileName, PNG_COMPRESSION_TYPE_BASE, layout.icc.data(),
                 static_cast<png_uint_32>(layout.icc.size()));
  if (!layout.exif.empty())
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(layout.exif.size()), const_cast<png_bytep>(layout.exif.data()));
}

// Runs body(png, info) on a new write structure, set up as every use here
// wants it; false when libpng reported an error. libpng reports errors by
// longjmp back here, so only plain C state may live in body. Benign errors
// are warnings: libpng calls some real-world profiles, such as the sRGB
// profile of 1998 that countless cameras embed, "known incorrect" and would
// otherwise fail the write over a chunk it accepts.
template <class Body>
bool WithWriteStruct(Body&& body) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_benign_errors(png, 1);
    ok = body(png, info);
  }
  png_destroy_write_struct(&png, &info);
  return ok;
}

void DiscardBytes(png_structp, png_bytep, png_size_t) {}
void NoFlush(png_structp) {}

// libpng checks a profile against the colour type and its own rules, and
// one it refuses ends the save, or (as a mere warning) leaves the colour
// information invalid, which drops the gAMA chunk too. So the head is first
// written, with the same set-up, to nowhere: the profile is written only
// where it is taken, and the rest of the head stays as it would be without.
bool ProfileIsTaken(const Image& img, const Layout& layout) {
  return WithWriteStruct([&](png_structp png, png_infop info) {
    png_set_write_fn(png, nullptr, DiscardBytes, NoFlush);
    SetHead(png, info, img, layout, true);
    if (png_get_valid(png, info, PNG_INFO_iCCP) == 0) return false;
    if (layout.palette && png_get_valid(png, info, PNG_INFO_gAMA) == 0) return false;
    png_write_info(png, info);
    return true;
  });
}

bool WriteHead(std::FILE* out, const Image& img, const Layout& layout) {
  const bool withProfile = !layout.icc.empty() && ProfileIsTaken(img, layout);
  return WithWriteStruct([&](png_structp png, png_infop info) {
    png_init_io(png, out);
    SetHead(png, info, img, layout, withProfile);
    png_write_info(png, info);
    return true;
  });
}

bool WriteChunk(std::FILE* out, const char* type, std::span<const std::uint8_t> data) {
  const auto n = static_cast<std::uint32_t>(data.size());
  const std::uint8_t length[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                  static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  std::uint32_t crc = libdeflate_crc32(0, type, 4);
  // A null buffer would ask for the initial value, as with zlib.
  if (!data.empty()) crc = libdeflate_crc32(crc, data.data(), data.size());
  const std::uint8_t crcBytes[4] = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                                    static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
  return std::fwrite(length, 1, 4, out) == 4 && std::fwrite(type, 1, 4, out) == 4 &&
         std::fwrite(data.data(), 1, data.size(), out) == data.size() && std::fwrite(crcBytes, 1, 4, out) == 4;
}

// The image data is one zlib stream made on all cores (see deflate.h), one
// IDAT chunk per piece, written outside libpng so that no longjmp crosses
// the threads; IEND follows it.
bool Compress(detail::AtomicFile& file, const Image& img, const Layout& layout) {
  std::FILE* out = file.stream();
  if (!WriteHead(out, img, layout)) return false;
  const std::size_t samplesPerPixel = layout.palette ? 1 : (img.depth() == 32 ? 4 : 3);
  const std::size_t rowBytes =
      1 + (static_cast<std::size_t>(img.width()) * samplesPerPixel * static_cast<std::size_t>(layout.bitDepth) + 7) / 8;
  // Each part starts with an empty window, which costs some compression at
  // every join; palette rows, a third of the bytes of true colour ones, take
  // parts twice as large for about the same time a part.
  detail::ParallelDeflateOptions options;
  if (layout.palette) {
    options.partBytes *= 2;
    // On the indices of a photo, level 7 makes smaller files than level 9,
    // in half the time; on flatter pictures level 9 can do better.
    options.quickLevel = 7;
  }
  const bool data = detail::ParallelZlib(
      img.height(), rowBytes, [&](int y, std::uint8_t* row) { FillRow(img, layout, y, row); },
      [&](std::span<const std::uint8_t> piece) {
        if (!WriteChunk(out, "IDAT", piece)) return false;
        file.writeAhead();
        return true;
      },
      options);
  return data && WriteChunk(out, "IEND", {});
}

// PNG allows palette depths of 1, 2, 4 and 8 bits; other file depths up to 8
// take the next allowed one rather than failing the save.
int PaletteBitDepth(int fileDepth) {
  if (fileDepth <= 2) return fileDepth;
  return fileDepth <= 4 ? 4 : 8;
}

}  // namespace

Error SavePng(const Image& img, const std::string& path) {
  if (img.isNull() || (img.depth() != 24 && img.depth() != 32)) return Error::WriteFailed;
  detail::AtomicFile file(path);
  if (!file.ok()) return detail::SaveRefusal(path, file.error());

  Layout layout{img.depth() == 32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, 8, nullptr, 0, nullptr, 0,
                nullptr, nullptr, {}, {}};
  std::vector<png_color> palette;
  std::vector<png_byte> trans;
  std::unique_ptr<detail::PaletteMapper> mapper;
  std::unique_ptr<detail::AlphaPaletteMapper> alphaMapper;
  std::vector<std::uint8_t> exif;
  if (const Metadata* meta = img.metadata()) {
    if (IccIsRgb(meta->icc)) layout.icc = meta->icc;
    try {
      if (!meta->exif.empty()) exif = ExifForCrop(meta->exif, img.width(), img.height());
    } catch (const std::bad_alloc&) {
      return Error::NoMemory;
    }
    layout.exif = exif;
  }
  if (img.fileDepth() >= 1 && img.fileDepth() <= 8) {
    // An opaque picture's palette comes from the colour channels alone, and
    // its file has no tRNS chunk; a picture with transparency gets entries
    // with alpha, and a tRNS chunk for those not fully opaque.
    layout.colourType = PNG_COLOR_TYPE_PALETTE;
    layout.bitDepth = PaletteBitDepth(img.fileDepth());
    const std::size_t pixels = static_cast<std::size_t>(img.width()) * static_cast<std::size_t>(img.height());
    try {
      if (detail::HasTransparency(img)) {
        const auto entries = detail::ChooseAlphaPalette(img, 1 << layout.bitDepth);
        alphaMapper = std::make_unique<detail::AlphaPaletteMapper>(entries, pixels);
        for (const auto& e : entries) {
          palette.push_back({e.r, e.g, e.b});
          trans.push_back(e.a);
          if (e.a != 255) layout.transCount = static_cast<int>(trans.size());
        }
      } else {
        const auto colours = detail::ChoosePalette(img, 1 << layout.bitDepth);
        // Rows are mapped as the compressing threads ask for them.
        mapper = std::make_unique<detail::PaletteMapper>(colours, pixels);
        for (const auto& c : colours) palette.push_back({c.r, c.g, c.b});
      }
    } catch (const std::bad_alloc&) {
      return Error::NoMemory;
    }
    layout.palette = palette.data();
    layout.paletteSize = static_cast<int>(palette.size());
    layout.trans = trans.data();
    layout.mapper = mapper.get();
    layout.alphaMapper = alphaMapper.get();
  }
  errno = 0;
  if (!Compress(file, img, layout) || !file.commit()) return detail::WriteFailure(errno);
  return Error::None;
}

}  // namespace vimg

// The PNG writer: no row filters, strongest zlib level, no interlace. True
// colour for pictures from true-colour files; a palette of 2^depth colours for
// pictures whose file had a depth of 8 bits or less.
#include <csetjmp>
#include <cstdio>
#include <new>
#include <vector>

#include <png.h>

#include "atomic_file.h"
#include "codec.h"
#include "quantize.h"

namespace vimg {

namespace {

// 1.8 x 100000, the gamma the palette files carry.
constexpr png_fixed_point kPaletteGamma = 180000;

[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

struct Layout {
  int colourType;
  int bitDepth;
  const png_color* palette;  // palette case only
  int paletteSize;
  const std::uint8_t* indices;  // one byte a pixel, rows top to bottom
};

// libpng reports errors by longjmp, so only plain C state lives here; the
// palette and the index rows were made by the caller beforehand.
bool Compress(std::FILE* out, const Image& img, const Layout& layout) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_compression_level(png, 9);
  const auto w = static_cast<png_uint_32>(img.width()), h = static_cast<png_uint_32>(img.height());
  png_set_IHDR(png, info, w, h, layout.bitDepth, layout.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (layout.palette) {
    png_set_PLTE(png, info, layout.palette, layout.paletteSize);
    png_set_gAMA_fixed(png, info, kPaletteGamma);
  }
  png_write_info(png, info);
  if (layout.palette) {
    if (layout.bitDepth < 8) png_set_packing(png);
    for (png_uint_32 y = 0; y < h; ++y) png_write_row(png, layout.indices + static_cast<std::size_t>(y) * w);
  } else {
    // Rows are B, G, R[, A] in memory: libpng swaps while writing them as they are.
    png_set_bgr(png);
    for (png_uint_32 y = 0; y < h; ++y) png_write_row(png, img.row(static_cast<int>(y)));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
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
  if (!file.ok()) return Error::WriteFailed;

  Layout layout{img.depth() == 32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, 8, nullptr, 0, nullptr};
  std::vector<png_color> palette;
  std::vector<std::uint8_t> indices;
  if (img.fileDepth() >= 1 && img.fileDepth() <= 8) {
    // The palette comes from the colour channels alone and alpha is dropped,
    // not flattened: no transparency chunk is written, and a palette picture
    // that had one keeps the true colours of its transparent entries, so
    // ignoring alpha gives back the original palette where flattening would
    // add white entries to it.
    layout.colourType = PNG_COLOR_TYPE_PALETTE;
    layout.bitDepth = PaletteBitDepth(img.fileDepth());
    try {
      const auto colours = detail::ChoosePalette(img, 1 << layout.bitDepth);
      indices = detail::MapToPalette(img, colours);
      for (const auto& c : colours) palette.push_back({c.r, c.g, c.b});
    } catch (const std::bad_alloc&) {
      return Error::NoMemory;
    }
    layout.palette = palette.data();
    layout.paletteSize = static_cast<int>(palette.size());
    layout.indices = indices.data();
  }
  if (!Compress(file.stream(), img, layout) || !file.commit()) return Error::WriteFailed;
  return Error::None;
}

}  // namespace vimg

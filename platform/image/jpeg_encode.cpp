// The JPEG writer: libjpeg's defaults at the chosen quality, written through
// a temporary file so that a failure never costs the file being replaced.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>

#include "atomic_file.h"
#include "codec.h"
#include "jpeg_encode.h"

namespace vimg {

namespace detail {

void FlattenRowOnWhite(const Image& img, int y, std::uint8_t* rgbOut) {
  const std::uint8_t* p = img.row(y);
  for (int x = 0, w = img.width(); x < w; ++x, p += 4, rgbOut += 3) {
    rgbOut[0] = OnWhite(p[2], p[3]);
    rgbOut[1] = OnWhite(p[1], p[3]);
    rgbOut[2] = OnWhite(p[0], p[3]);
  }
}

}  // namespace detail

namespace {

struct ErrorTrap {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void OnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1); }

// A library writes nothing to the terminal.
void Silent(j_common_ptr) {}

constexpr int kBatch = 16;

// libjpeg reports errors by longjmp, so only plain C state lives here: the
// compressor, a pointer array, and a row buffer the caller owns.
bool Compress(std::FILE* out, const Image& img, int quality, std::uint8_t* rgbRow) {
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  ErrorTrap trap;
  cinfo.err = jpeg_std_error(&trap.pub);
  trap.pub.error_exit = OnError;
  trap.pub.output_message = Silent;
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = static_cast<JDIMENSION>(img.width());
  cinfo.image_height = static_cast<JDIMENSION>(img.height());
  cinfo.input_components = 3;
  // 24-bit rows are B, G, R already: libjpeg-turbo reads them in place.
  const bool direct = img.depth() == 24;
  cinfo.in_color_space = direct ? JCS_EXT_BGR : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, FALSE);
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPROW rows[kBatch];
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    if (direct) {
      const int n = std::min(kBatch, img.height() - y);
      for (int i = 0; i < n; ++i) rows[i] = const_cast<JSAMPROW>(img.row(y + i));
      jpeg_write_scanlines(&cinfo, rows, static_cast<JDIMENSION>(n));
    } else {
      detail::FlattenRowOnWhite(img, y, rgbRow);
      rows[0] = rgbRow;
      jpeg_write_scanlines(&cinfo, rows, 1);
    }
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

Error SaveJpeg(const Image& img, const std::string& path, int setting) {
  if (img.isNull() || (img.depth() != 24 && img.depth() != 32)) return Error::WriteFailed;
  std::vector<std::uint8_t> rgbRow;
  try {
    if (img.depth() == 32) rgbRow.resize(static_cast<std::size_t>(img.width()) * 3);
  } catch (const std::bad_alloc&) {
    return Error::NoMemory;
  }
  detail::AtomicFile file(path);
  if (!file.ok()) return Error::WriteFailed;
  const int quality = std::clamp(setting, 0, 10) * 10;
  if (!Compress(file.stream(), img, quality, rgbRow.data()) || !file.commit()) return Error::WriteFailed;
  return Error::None;
}

}  // namespace vimg

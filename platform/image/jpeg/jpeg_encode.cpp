// The JPEG writer: libjpeg's defaults at the chosen quality, written through
// a temporary file so that a failure never costs the file being replaced.
// A picture carrying its source's EXIF or colour profile writes them as a
// camera does: APP1 "Exif" right after SOI (no JFIF segment, which would
// claim that place), then the profile's APP2 markers. Without them the file
// is exactly libjpeg's own.
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include <jpeglib.h>

#include "platform/image/write/atomic_file.h"
#include "platform/image/write/save_error.h"
#include "platform/image/codec.h"
#include "platform/image/metadata/exif.h"
#include "platform/image/metadata/icc.h"
#include "platform/image/jpeg/jpeg_encode.h"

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

// The marker payloads a picture's metadata asks for, made before compression
// so that nothing is allocated inside the setjmp scope.
struct Markers {
  std::vector<std::uint8_t> exif;                // APP1: "Exif\0\0" and the crop's block
  std::vector<std::vector<std::uint8_t>> icc;  // APP2 payloads
};

Markers MarkersFor(const Image& img) {
  Markers m;
  const Metadata* meta = img.metadata();
  if (!meta) return m;
  if (!meta->exif.empty()) {
    const auto block = ExifForCrop(meta->exif, img.width(), img.height());
    // A block one segment cannot hold is left out rather than split, which
    // no reader would join.
    if (!block.empty() && block.size() <= kMaxExifBytes) {
      static constexpr std::uint8_t kSignature[] = {'E', 'x', 'i', 'f', 0, 0};
      m.exif.assign(std::begin(kSignature), std::end(kSignature));
      m.exif.insert(m.exif.end(), block.begin(), block.end());
    }
  }
  if (IccIsRgb(meta->icc)) m.icc = IccToJpegApp2(meta->icc);
  return m;
}

// libjpeg reports errors by longjmp, so only plain C state lives here: the
// compressor, a pointer array, and a row buffer the caller owns.
bool Compress(std::FILE* out, const Image& img, int quality, const Markers& markers, std::uint8_t* rgbRow) {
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
  if (!markers.exif.empty()) cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  if (!markers.exif.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, markers.exif.data(), static_cast<unsigned>(markers.exif.size()));
  for (const auto& payload : markers.icc)
    jpeg_write_marker(&cinfo, JPEG_APP0 + 2, payload.data(), static_cast<unsigned>(payload.size()));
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
  Markers markers;
  try {
    if (img.depth() == 32) rgbRow.resize(static_cast<std::size_t>(img.width()) * 3);
    markers = MarkersFor(img);
  } catch (const std::bad_alloc&) {
    return Error::NoMemory;
  }
  detail::AtomicFile file(path);
  if (!file.ok()) return detail::SaveRefusal(path, file.error());
  const int quality = std::clamp(setting, 0, 10) * 10;
  errno = 0;
  if (!Compress(file.stream(), img, quality, markers, rgbRow.data()) || !file.commit()) {
    return detail::WriteFailure(errno);
  }
  return Error::None;
}

}  // namespace vimg

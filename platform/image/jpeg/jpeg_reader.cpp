#include "platform/image/jpeg/jpeg_reader.h"

#include <jerror.h>

#include <cstring>
#include <span>
#include <vector>

#include "platform/image/metadata/exif.h"
#include "platform/image/metadata/icc.h"
#include "platform/image/limits.h"

namespace vimg::detail {

namespace {

[[noreturn]] void OnError(j_common_ptr cinfo) { longjmp(ReaderOf(cinfo)->jump, 1); }

void OnMessage(j_common_ptr cinfo, int level) {
  // Warnings are silent. The end of the entropy-coded data is noted so that
  // decoding stops instead of painting invented grey rows; a segment cut
  // short by damage is not an end, libjpeg resumes at its next restart marker.
  JpegReader* r = ReaderOf(cinfo);
  if (level >= 0) return;
  r->warned = 1;
  if (!r->readingRows) return;
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF) r->dataEnded = 1;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (code == JWRN_HIT_MARKER && JpegMarkerEndsData(*d, d->unread_marker)) r->dataEnded = 1;
}

void OnOutput(j_common_ptr) {}

void OnProgress(j_common_ptr cinfo) {
  // A safety net for every mode: the full decode counts scans and their work
  // itself, before libjpeg walks them.
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxJpegScans) {
    ReaderOf(cinfo)->overLimit = 1;
    OnError(cinfo);
  }
}

constexpr int kMarkerMaxLength = 0xFFFF;

bool StartsWith(const jpeg_saved_marker_ptr m, const char* sig, std::size_t n) {
  return m->data_length >= n && std::memcmp(m->data, sig, n) == 0;
}

}  // namespace

JpegReader* ReaderOf(j_common_ptr cinfo) {
  return reinterpret_cast<JpegReader*>(reinterpret_cast<char*>(cinfo->err) - offsetof(JpegReader, pub));
}

void InitJpegReader(JpegReader* r) {
  r->cinfo.err = jpeg_std_error(&r->pub);
  r->pub.error_exit = OnError;
  r->pub.emit_message = OnMessage;
  r->pub.output_message = OnOutput;
  r->progress.progress_monitor = OnProgress;
}

bool ReadJpegHeader(JpegReader* r, const std::uint8_t* data, std::size_t size, JpegColour colour) {
  if (setjmp(r->jump)) return false;
  jpeg_create_decompress(&r->cinfo);
  r->cinfo.mem->max_memory_to_use = kMaxJpegCodecMemory;
  r->cinfo.progress = &r->progress;
  if (r->keepMetadata) {
    // Each saved marker is at most 64 KB, and libjpeg keeps only the ones
    // the file holds: the memory is bounded by the file's own size.
    jpeg_save_markers(&r->cinfo, JPEG_APP0 + 1, kMarkerMaxLength);
    jpeg_save_markers(&r->cinfo, JPEG_APP0 + 2, kMarkerMaxLength);
  }
  jpeg_mem_src(&r->cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&r->cinfo, TRUE) != JPEG_HEADER_OK) return false;
  const J_COLOR_SPACE in = r->cinfo.jpeg_color_space;
  if ((in == JCS_CMYK || in == JCS_YCCK) && colour == JpegColour::BgrOrCmyk) {
    r->cinfo.out_color_space = JCS_CMYK;
  } else if (in == JCS_GRAYSCALE || in == JCS_YCbCr || in == JCS_RGB) {
    r->cinfo.out_color_space = JCS_EXT_BGR;
  } else {
    return false;
  }
  r->cinfo.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&r->cinfo);
  return true;
}

bool JpegMarkerEndsData(const jpeg_decompress_struct& cinfo, int marker) {
  // Without restart intervals nothing resynchronises: the scan is over. With
  // them, libjpeg skips markers below SOF0 (garbage) and resumes at a restart
  // marker; any other marker (EOI, SOS, a table) ends the scan's data.
  if (cinfo.restart_interval == 0) return true;
  if (marker < 0xC0) return false;
  return !(marker >= 0xD0 && marker <= 0xD7);
}

JpegHeaderInfo ReadJpegMetadata(const jpeg_decompress_struct& cinfo) {
  JpegHeaderInfo info;
  std::span<const std::uint8_t> exif;
  std::vector<std::span<const std::uint8_t>> app2;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && exif.empty() && StartsWith(m, "Exif\0\0", 6)) {
      exif = std::span<const std::uint8_t>(m->data + 6, m->data_length - 6);
    } else if (m->marker == JPEG_APP0 + 2 && app2.size() < kMaxIccMarkers) {
      app2.emplace_back(m->data, m->data_length);
    }
  }
  const int o = exif.empty() ? 0 : ExifOrientation(exif);
  info.orientation = o >= 1 && o <= 8 ? o : 1;
  // The pixels of grey, CMYK and YCCK files were converted to RGB, so their
  // profile no longer describes them; IccIsRgb alone would keep an RGB
  // profile wrongly attached to a grey file.
  std::vector<std::uint8_t> icc;
  const J_COLOR_SPACE in = cinfo.jpeg_color_space;
  if (!app2.empty() && (in == JCS_YCbCr || in == JCS_RGB)) {
    icc = IccFromJpegApp2(app2);
    if (!IccIsRgb(icc)) icc.clear();
  }
  if (exif.empty() && icc.empty()) return info;
  auto meta = std::make_shared<Metadata>();
  meta->exif.assign(exif.begin(), exif.end());
  meta->icc = std::move(icc);
  info.metadata = std::move(meta);
  return info;
}

}  // namespace vimg::detail

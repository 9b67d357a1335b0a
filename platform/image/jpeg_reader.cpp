/*
 * Sets up libjpeg decompression of an in-memory file: handlers that turn errors into a longjmp to
 * the reader's jump buffer, note warnings and cap progressive scans, then a header read under a
 * memory cap that chooses the output colour space. InitJpegReader must run before ReadJpegHeader,
 * which relies on its handlers.
 */
#include "jpeg_reader.h"

#include <jerror.h>

#include "limits.h"

namespace vimg::detail {

namespace {

[[noreturn]] void OnError(j_common_ptr cinfo) { longjmp(ReaderOf(cinfo)->jump, 1); }

void OnMessage(j_common_ptr cinfo, int level) {
  // Warnings are silent. A premature end of the entropy-coded data is noted
  // so that decoding stops instead of painting invented grey rows.
  JpegReader* r = ReaderOf(cinfo);
  if (level >= 0) return;
  r->warned = 1;
  // A marker hit only counts as exhausted data while rows are being read; during the header it is
  // just a warning.
  if (r->readingRows && cinfo->err->msg_code == JWRN_HIT_MARKER) r->dataExhausted = 1;
}

void OnOutput(j_common_ptr) {}

void OnProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  // Only progressive files are counted; baseline files pass regardless of scan count.
  if (d->progressive_mode && d->input_scan_number > kMaxJpegScans) OnError(cinfo);
}

}  // namespace

JpegReader* ReaderOf(j_common_ptr cinfo) {
  // Valid only when cinfo's err points at some JpegReader's pub.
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
  // Any libjpeg error lands here and returns false; the caller still destroys the decompressor.
  if (setjmp(r->jump)) return false;
  jpeg_create_decompress(&r->cinfo);
  r->cinfo.mem->max_memory_to_use = kMaxJpegCodecMemory;
  r->cinfo.progress = &r->progress;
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

}  // namespace vimg::detail

// The libjpeg set-up shared by the full JPEG decode and the partial crop: one
// context, one set of error and progress handlers, one header reader with the
// library's limits applied.
//
// libjpeg reports errors by longjmp. Everything the jump may cross is plain C
// state (the JpegReader below); callers keep their Image outside the setjmp
// scopes and hand only raw row pointers into them.
#pragma once

#include <setjmp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <jpeglib.h>

namespace vimg::detail {

struct JpegReader {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr pub;
  jpeg_progress_mgr progress;
  jmp_buf jump;
  // Set once scanlines are being read: from then on, the entropy decoder
  // running out of data means the rest of the picture is filler.
  int readingRows;
  int dataExhausted;
  // Any warning at all, for callers that would rather not trust the file.
  int warned;
};

// The reader whose error manager `cinfo` uses.
JpegReader* ReaderOf(j_common_ptr cinfo);

// Installs the handlers: errors jump to `jump`, warnings are silent but noted,
// and a progressive file with more scans than kMaxJpegScans is an error.
void InitJpegReader(JpegReader* r);

enum class JpegColour { BgrOrCmyk, BgrOnly };

// Creates the decompressor over `data`, reads the header and picks the output
// colour space: BGR for grey, YCbCr and RGB files; CMYK for CMYK and YCCK
// files unless `colour` is BgrOnly. False when the content is not a readable
// JPEG image (or a refused colour space). The caller destroys the
// decompressor with jpeg_destroy_decompress in every case.
bool ReadJpegHeader(JpegReader* r, const std::uint8_t* data, std::size_t size, JpegColour colour);

}  // namespace vimg::detail

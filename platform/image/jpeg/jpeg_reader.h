// The libjpeg set-up shared by the full JPEG decode and the partial crop: one
// context, one set of error and progress handlers, one header reader with the
// library's limits applied, and the metadata found in the header.
//
// libjpeg reports errors by longjmp. Everything the jump may cross is plain C
// state (the JpegReader below); callers keep their Image outside the setjmp
// scopes and hand only raw row pointers into them.
#pragma once

#include <setjmp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <memory>
#include <jpeglib.h>

#include "platform/image/picture/image.h"

namespace vimg::detail {

struct JpegReader {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr pub;
  jpeg_progress_mgr progress;
  jmp_buf jump;
  // Set once entropy-coded data is being read: from then on, a marker that
  // is not a restart marker, or the end of the bytes, means the data of the
  // current scan has ended and whatever libjpeg would go on producing is
  // invented.
  int readingRows;
  int dataEnded;
  // Any warning at all, for callers that would rather not trust the file.
  int warned;
  // Set when the error was a cap of ours rather than a fault of the file.
  int overLimit;
  // Set once a row has been produced; an error before then leaves nothing
  // worth showing.
  int producedRows;
  int failed;
  // Bytes of the file up to the end of the last complete scan of a
  // multi-scan file: what a retry can decode when a later part is broken.
  std::size_t completeScansEnd;
  const std::uint8_t* data;  // the bytes being read
  // Ask for the APP1 (EXIF) and APP2 (ICC) markers to be kept.
  int keepMetadata;
};

// The reader whose error manager `cinfo` uses.
JpegReader* ReaderOf(j_common_ptr cinfo);

// Installs the handlers: errors jump to `jump`, warnings are silent but noted,
// and a file with more scans than kMaxJpegScans is an error.
void InitJpegReader(JpegReader* r);

enum class JpegColour { BgrOrCmyk, BgrOnly };

// Creates the decompressor over `data`, reads the header and picks the output
// colour space: BGR for grey, YCbCr and RGB files; CMYK for CMYK and YCCK
// files unless `colour` is BgrOnly. False when the content is not a readable
// JPEG image (or a refused colour space). The caller destroys the
// decompressor with jpeg_destroy_decompress in every case.
bool ReadJpegHeader(JpegReader* r, const std::uint8_t* data, std::size_t size, JpegColour colour);

// True when the entropy decoder stopped at `marker` because the data ended
// there for good, rather than at a restart marker it resynchronises on.
bool JpegMarkerEndsData(const jpeg_decompress_struct& cinfo, int marker);

// What the saved markers of a header read with keepMetadata say.
struct JpegHeaderInfo {
  std::shared_ptr<const Metadata> metadata;  // null when the file has neither EXIF nor an RGB profile
  int orientation = 1;                       // 1 to 8; 1 when absent, out of range or damaged
};
JpegHeaderInfo ReadJpegMetadata(const jpeg_decompress_struct& cinfo);

}  // namespace vimg::detail

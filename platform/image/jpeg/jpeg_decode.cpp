// JPEG decoder over libjpeg-turbo, reading straight from memory.
//
// libjpeg reports errors by longjmp. Everything the jump may cross is plain C
// state (the JpegReader, the RowTarget and libjpeg's own pool memory); the
// Image lives in DecodeJpeg's frame, which calls the setjmp scopes but is
// never itself jumped over.
//
// The decoded picture is upright: the EXIF orientation is applied while the
// rows arrive, in the final picture, never through a second full-size copy.
// Orientations 1 to 4 decode each row straight into its final place
// (mirrored there, still in the cache, for 2 and 3); 5 to 8 decode a band
// of rows, which the placer writes into the final picture's columns.
//
// The data decides the work. A single-scan file is read row by row until
// the entropy-coded data really ends (a restart marker after a damaged
// segment is not an end); the rows of the iMCU row holding the end are
// kept, and nothing below is produced, so the rest stays the zero of fresh
// memory. A multi-scan file is read scan by scan under a count and a work
// cap (refused beyond them); a scan whose data ends early ends the input
// (an arithmetic-coded one only once it has gone as far past its end as a
// single scan may), and only the rows some scan reached are produced.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <jerror.h>

#include "platform/image/decoders.h"
#include "platform/image/jpeg/jpeg_reader.h"
#include "platform/image/limits.h"
#include "platform/image/picture/placer.h"
#include "platform/image/picture/progress.h"

namespace vimg::detail {

namespace {

// Rows decoded at a time; for orientations 5 to 8 also the height of the
// band that is transposed into the picture: 256 rows make 768-byte runs in
// each destination row (64 rows cost half again as much on a 24-megapixel
// photo), for a band of at most 25 MB at the widest picture.
constexpr JDIMENSION kBand = 256;

// Adobe writes CMYK inverted (0 = full ink), so the stored values are
// already "1 - ink"; other writers store plain ink amounts.
void CmykRowToBgr(const JSAMPLE* src, std::uint8_t* dst, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, src += 4, dst += 3) {
    unsigned c = src[0], m = src[1], y = src[2], k = src[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    dst[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
    dst[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    dst[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
  }
}

// Where the stored rows go, and whom to tell of the rows that are final.
// Plain state, as the jump may cross it.
struct RowTarget {
  const RowPlacer* place;
  // Told of each row that is final, when the rows land top to bottom.
  RowProgress* progress;
  // Set when the rows were read but left out of a turned picture: too few
  // for the upright rows they would all touch.
  bool* leftOut;
};

// The arithmetic decoder never warns when it meets a marker: it supplies
// zeros, as its format allows, and goes on. A marker that ends the data is
// the end for it too.
bool ArithmeticDataEnded(const j_decompress_ptr cinfo) {
  return cinfo->arith_code && cinfo->unread_marker && JpegMarkerEndsData(*cinfo, cinfo->unread_marker);
}

JDIMENSION RowsPerIMcu(const j_decompress_ptr cinfo) {
  return static_cast<JDIMENSION>(cinfo->max_v_samp_factor * cinfo->min_DCT_scaled_size);
}

// Reads output rows up to `limit` into the target. With `watchEnd` (a
// single-scan file being decoded as it is read), the limit shrinks to the
// end of the iMCU row where the data ended.
//
// A turned picture's stored rows are its columns, so even one band touches
// every upright row. The first band is placed only if the rows the data
// really reached (known by then, or the band is full) pay for that.
void ReadRows(JpegReader* ctx, const RowTarget& t, JDIMENSION limit, bool watchEnd) {
  j_decompress_ptr cinfo = &ctx->cinfo;
  const JDIMENSION width = cinfo->output_width;
  const bool cmyk = cinfo->out_color_space == JCS_CMYK;
  const bool inverted = cinfo->saw_Adobe_marker;
  const RowPlacer& place = *t.place;
  const bool transposes = OrientationSwapsSides(place.orientation());
  // Rows decoded straight into their upright place, needing nothing more.
  const bool finalAsRead = !cmyk && place.landingRowsAreFinal();
  auto common = reinterpret_cast<j_common_ptr>(cinfo);
  JSAMPARRAY band = transposes ? (*cinfo->mem->alloc_sarray)(common, JPOOL_IMAGE, width * 3, kBand) : nullptr;
  JSAMPARRAY scratch = cmyk ? (*cinfo->mem->alloc_sarray)(common, JPOOL_IMAGE, width * 4, kBand) : nullptr;
  JSAMPROW dest[kBand], rows[kBand];
  bool endFound = false;
  // Rows with data of their own, not counting the arithmetic decoder's
  // zeros past its end.
  JDIMENSION dataRows = limit;
  while (cinfo->output_scanline < limit) {
    const JDIMENSION y0 = cinfo->output_scanline;
    const JDIMENSION n = std::min(kBand, limit - y0);
    for (JDIMENSION i = 0; i < n; ++i) {
      dest[i] = transposes ? band[i] : place.landingRow(static_cast<int>(y0 + i));
      rows[i] = cmyk ? scratch[i] : dest[i];
    }
    JDIMENSION got = 0;
    bool stalled = false;
    while (got < n && cinfo->output_scanline < limit) {
      // Never more than the limit: one call may hand out the rows held back
      // for the upsampler's context together with the next iMCU row's.
      const JDIMENSION k = jpeg_read_scanlines(cinfo, rows + got, std::min(n - got, limit - cinfo->output_scanline));
      if (k == 0) {
        stalled = true;
        break;
      }
      got += k;
      ctx->producedRows = 1;
      if (t.progress && finalAsRead) t.progress->publish(static_cast<int>(y0 + got));
      if (watchEnd && !endFound && (ctx->dataEnded || ArithmeticDataEnded(cinfo))) {
        // Rows of the iMCU rows decoded so far are kept: the one holding the
        // end has real data up to it. Nothing after is produced, except for
        // an arithmetic-coded file, whose encoder leaves out trailing zero
        // bytes: a flat picture may decode many rows from them.
        endFound = true;
        std::uint64_t end = std::uint64_t{cinfo->input_iMCU_row} * RowsPerIMcu(cinfo);
        dataRows = static_cast<JDIMENSION>(std::min<std::uint64_t>(end, limit));
        if (!ctx->dataEnded) end += kMaxJpegPixelsPastArithmeticEnd / width + RowsPerIMcu(cinfo);
        limit = static_cast<JDIMENSION>(std::min<std::uint64_t>(limit, std::max<std::uint64_t>(end, cinfo->output_scanline)));
      }
    }
    if (cmyk)
      for (JDIMENSION i = 0; i < got; ++i) CmykRowToBgr(scratch[i], dest[i], width, inverted);
    if (transposes) {
      if (y0 == 0 && (endFound || !watchEnd) && !place.turnPays(static_cast<int>(dataRows))) {
        *t.leftOut = true;
        break;
      }
      place.placeRows(band, static_cast<int>(y0), static_cast<int>(got));
    } else {
      place.finishRows(static_cast<int>(y0), static_cast<int>(got));
    }
    if (t.progress && !finalAsRead) t.progress->publish(static_cast<int>(y0 + got));
    if (stalled) break;
  }
}

// A single-scan file: decoded while it is read. Errors end decoding
// silently: the rows not reached stay as they are (zero).
void ReadSingleScan(JpegReader* ctx, const RowTarget& t) {
  if (setjmp(ctx->jump)) {
    ctx->failed = 1;
    return;
  }
  j_decompress_ptr cinfo = &ctx->cinfo;
  if (!jpeg_start_decompress(cinfo)) return;
  ctx->readingRows = 1;
  ReadRows(ctx, t, cinfo->output_height, true);
}

enum class ScanOutcome { Read, OverLimit };

// A multi-scan file: every scan is taken in first, each one counted with the
// blocks it covers before libjpeg walks it, then the picture is produced
// once from the coefficients, down to the last row any scan reached.
ScanOutcome ReadMultiScan(JpegReader* ctx, const RowTarget& t) {
  if (setjmp(ctx->jump)) {
    ctx->failed = 1;
    return ctx->overLimit ? ScanOutcome::OverLimit : ScanOutcome::Read;
  }
  j_decompress_ptr cinfo = &ctx->cinfo;
  cinfo->buffered_image = TRUE;
  if (!jpeg_start_decompress(cinfo)) return ScanOutcome::Read;
  ctx->readingRows = 1;
  const JDIMENSION total = cinfo->total_iMCU_rows;
  auto scanBlocks = [cinfo] {
    std::uint64_t blocks = 0;
    for (int i = 0; i < cinfo->comps_in_scan; ++i)
      blocks += std::uint64_t{cinfo->cur_comp_info[i]->width_in_blocks} * cinfo->cur_comp_info[i]->height_in_blocks;
    return blocks;
  };
  int scans = 1;
  std::uint64_t work = scanBlocks();
  if (work > kMaxJpegScanBlocks) return ScanOutcome::OverLimit;
  JDIMENSION reached = 0;  // iMCU rows that some scan has data for
  bool cutInScan = false;
  // The iMCU row where the current arithmetic-coded scan's data ended, once
  // it has: its decoder goes on from zeros, which a flat picture's encoder
  // leaves out, but a scan of nothing would walk the whole picture with them.
  JDIMENSION arithmeticEnd = 0;
  bool arithmeticEnded = false;
  for (bool more = true; more;) {
    switch (jpeg_consume_input(cinfo)) {
      case JPEG_REACHED_SOS:
        ++scans;
        work += scanBlocks();
        if (scans > kMaxJpegScans || work > kMaxJpegScanBlocks) return ScanOutcome::OverLimit;
        ctx->dataEnded = 0;
        arithmeticEnded = false;
        break;
      case JPEG_ROW_COMPLETED:
        // An arithmetic-coded scan may go on past its data's end as far as
        // a single-scan file would; past that it is cut like a Huffman one.
        if (!arithmeticEnded && ArithmeticDataEnded(cinfo)) {
          arithmeticEnded = true;
          arithmeticEnd = cinfo->input_iMCU_row;
        }
        if (arithmeticEnded && std::uint64_t{cinfo->input_iMCU_row - arithmeticEnd} * RowsPerIMcu(cinfo) *
                                       cinfo->output_width >
                                   kMaxJpegPixelsPastArithmeticEnd) {
          ctx->dataEnded = 1;
        }
        if (ctx->dataEnded) {
          // The rest of this scan would be a walk over blocks with no data,
          // and anything after it belongs to a damaged file.
          reached = std::max(reached, cinfo->input_iMCU_row);
          cutInScan = true;
          more = false;
        }
        break;
      case JPEG_SCAN_COMPLETED:
        reached = total;
        // The marker that follows, if already read, belongs to the next part.
        ctx->completeScansEnd = static_cast<std::size_t>(cinfo->src->next_input_byte - ctx->data) -
                                (cinfo->unread_marker ? 2 : 0);
        ctx->dataEnded = 0;
        arithmeticEnded = false;
        break;
      default:  // JPEG_REACHED_EOI (or a suspension, which memory input never causes)
        more = false;
        break;
    }
  }
  if (reached == 0) return ScanOutcome::Read;
  // Output from an earlier scan number when the current one stopped midway,
  // so that libjpeg does not walk the rest of it first; the coefficients are
  // shared, so the partial scan's data is in the picture all the same.
  const int outScan = cutInScan && cinfo->input_scan_number > 1 ? cinfo->input_scan_number - 1 : cinfo->input_scan_number;
  if (!jpeg_start_output(cinfo, outScan)) return ScanOutcome::Read;
  const std::uint64_t rows = std::uint64_t{reached} * RowsPerIMcu(cinfo);
  ReadRows(ctx, t, static_cast<JDIMENSION>(std::min<std::uint64_t>(rows, cinfo->output_height)), false);
  return ScanOutcome::Read;
}

}  // namespace

bool SniffJpeg(Bytes b) { return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8; }

namespace {

// One decode of `b`. When a multi-scan file breaks after complete scans
// (a file cut inside a later scan's header, say), `*retryAt` tells how many
// of its bytes hold them.
Decoded DecodeOnce(Bytes b, const DecodeContext& context, std::size_t* retryAt) {
  JpegReader ctx{};
  InitJpegReader(&ctx);
  ctx.data = b.data();
  ctx.keepMetadata = 1;
  if (!ReadJpegHeader(&ctx, b.data(), b.size(), JpegColour::BgrOrCmyk)) {
    jpeg_destroy_decompress(&ctx.cinfo);
    return Error::Malformed;
  }
  const JDIMENSION w = ctx.cinfo.output_width, h = ctx.cinfo.output_height;
  if (w < 1 || h < 1 || w > static_cast<JDIMENSION>(kMaxDimension) || h > static_cast<JDIMENSION>(kMaxDimension)) {
    jpeg_destroy_decompress(&ctx.cinfo);
    return Error::TooLarge;
  }
  JpegHeaderInfo info = ReadJpegMetadata(ctx.cinfo);
  const bool swaps = OrientationSwapsSides(info.orientation);
  Decoded made =
      Image::tryCreate(static_cast<int>(swaps ? h : w), static_cast<int>(swaps ? w : h), 24, 24, context.memory);
  if (!made) {
    jpeg_destroy_decompress(&ctx.cinfo);
    return made.error;
  }
  Image img = std::move(made.image);
  const RowPlacer place(img, info.orientation);
  RowProgress* progress = place.rowsArriveTopDown() ? context.progress : nullptr;
  bool leftOut = false;
  const RowTarget target{&place, progress, &leftOut};
  if (progress) progress->start(img);
  ScanOutcome outcome = ScanOutcome::Read;
  if (jpeg_has_multiple_scans(&ctx.cinfo)) {
    outcome = ReadMultiScan(&ctx, target);
  } else {
    ReadSingleScan(&ctx, target);
  }
  const int libraryError = ctx.pub.msg_code;
  const int rowsOut = static_cast<int>(ctx.cinfo.output_scanline);
  jpeg_destroy_decompress(&ctx.cinfo);
  if (outcome == ScanOutcome::OverLimit) return Error::TooLarge;
  // An error before the first row (the coefficient buffer beyond
  // kMaxJpegCodecMemory, a bad table or scan header) leaves a blank
  // picture, which is no load; an error further down keeps the rows above.
  if (ctx.failed && !ctx.producedRows) {
    *retryAt = ctx.completeScansEnd;
    return libraryError == JERR_OUT_OF_MEMORY || libraryError == JERR_NO_BACKING_STORE ? Error::TooLarge
                                                                                       : Error::Malformed;
  }
  place.markRowsReached(leftOut ? 0 : rowsOut);
  img.setMetadata(std::move(info.metadata));
  return img;
}

}  // namespace

Decoded DecodeJpeg(Bytes b, const DecodeContext& context) {
  if (!SniffJpeg(b)) return Error::UnknownFormat;
  std::size_t retryAt = 0;
  Decoded first = DecodeOnce(b, context, &retryAt);
  if (first || first.error != Error::Malformed || retryAt < 4 || retryAt > b.size()) return first;
  // The complete scans, closed as a whole file is: libjpeg cannot go on
  // after an error, so they are decoded again on their own (at most twice
  // the work of the scans that were read).
  std::vector<std::uint8_t> part(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(retryAt));
  part.insert(part.end(), {0xFF, 0xD9});
  std::size_t ignored = 0;
  return DecodeOnce(part, context, &ignored);
}

}  // namespace vimg::detail

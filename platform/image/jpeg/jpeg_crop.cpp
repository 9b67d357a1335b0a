// Cropping a JPEG file without decoding all of it.
//
// A crop of a large photograph needs only the rows down to the rectangle's
// bottom, and only the columns around it. libjpeg-turbo can skip rows and
// narrow the decoded columns; the rectangle is widened by one iMCU on each
// side so that chroma upsampling sees the same neighbours as in a full
// decode, which makes the result identical to LoadFile() followed by Grab().
// Anything unusual (CMYK, a warning of any kind, an error, several scans,
// an EXIF orientation other than 1) is refused, so that the caller's full
// load decides and the two paths can never disagree: the full load alone
// counts scans, stops at the end of the data and makes the picture upright,
// and the rectangle then counts in the upright picture.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/decoders.h"
#include "platform/image/jpeg/jpeg_reader.h"

namespace vimg {

namespace {

using detail::JpegReader;

struct Window {
  int x0, y0, x1, y1;  // the part of the picture inside the rectangle
  int outX, outY;      // where it lands in the crop
};

// Only plain C state below the setjmp: the crop's rows and a scratch row
// were allocated by the caller.
bool ReadJpegWindow(JpegReader* ctx, const Window& win, std::uint8_t* outBits, std::size_t outStride,
                    std::uint8_t* scratch) {
  if (setjmp(ctx->jump)) return false;
  j_decompress_ptr cinfo = &ctx->cinfo;
  if (!jpeg_start_decompress(cinfo)) return false;
  const int width = static_cast<int>(cinfo->output_width), height = static_cast<int>(cinfo->output_height);
  const int mcuW = cinfo->max_h_samp_factor * DCTSIZE, mcuH = cinfo->max_v_samp_factor * DCTSIZE;
  JDIMENSION left = static_cast<JDIMENSION>(std::max(0, win.x0 - mcuW));
  JDIMENSION cols = static_cast<JDIMENSION>(std::min(width, win.x1 + mcuW)) - left;
  if (static_cast<int>(cols) < width) jpeg_crop_scanline(cinfo, &left, &cols);
  // Rows above are skipped, but the last two iMCU rows before the window are
  // decoded and dropped, so that the upsampler's context never depends on how
  // the library resumes after a skip.
  const int firstRow = std::max(0, win.y0 - 2 * mcuH);
  if (firstRow > 0 && jpeg_skip_scanlines(cinfo, static_cast<JDIMENSION>(firstRow)) != static_cast<JDIMENSION>(firstRow))
    return false;
  const std::size_t from = static_cast<std::size_t>(win.x0 - static_cast<int>(left)) * 3;
  const std::size_t bytes = static_cast<std::size_t>(win.x1 - win.x0) * 3;
  const std::size_t to = static_cast<std::size_t>(win.outX) * 3;
  JSAMPROW row = scratch;
  while (static_cast<int>(cinfo->output_scanline) < win.y1 && static_cast<int>(cinfo->output_scanline) < height) {
    const int y = static_cast<int>(cinfo->output_scanline);
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1 || ctx->warned) return false;
    if (y >= win.y0) std::copy_n(scratch + from, bytes, outBits + outStride * static_cast<std::size_t>(win.outY + y - win.y0) + to);
  }
  return !ctx->warned;
}

}  // namespace

Decoded CropJpeg(std::span<const std::uint8_t> data, int x, int y, int w, int h) {
  if (!detail::SniffJpeg(data)) return Error::UnknownFormat;
  JpegReader ctx{};
  detail::InitJpegReader(&ctx);
  ctx.keepMetadata = 1;
  Image out;
  detail::JpegHeaderInfo info;
  if (detail::ReadJpegHeader(&ctx, data.data(), data.size(), detail::JpegColour::BgrOnly) && !ctx.warned &&
      !jpeg_has_multiple_scans(&ctx.cinfo) && (info = detail::ReadJpegMetadata(ctx.cinfo)).orientation == 1) {
    const std::int64_t width = ctx.cinfo.output_width, height = ctx.cinfo.output_height;
    Window win{static_cast<int>(std::max<std::int64_t>(x, 0)), static_cast<int>(std::max<std::int64_t>(y, 0)),
               static_cast<int>(std::min<std::int64_t>(std::int64_t{x} + w, width)),
               static_cast<int>(std::min<std::int64_t>(std::int64_t{y} + h, height)), 0, 0};
    // In 64 bits, since X or Y may be INT_MIN; only an empty window, whose
    // offset is never used, can reach the cap.
    win.outX = static_cast<int>(std::min<std::int64_t>(std::int64_t{win.x0} - x, w));
    win.outY = static_cast<int>(std::min<std::int64_t>(std::int64_t{win.y0} - y, h));
    if (width >= 1 && height >= 1 && width <= kMaxDimension && height <= kMaxDimension) {
      // The library's decoder holds every JPEG as 24 bits with file depth 24;
      // a rectangle wholly outside the picture is all zero.
      out = Image::create(w, h, 24, 24);
      std::vector<std::uint8_t> scratch(static_cast<std::size_t>(width) * 3);
      // A rectangle wholly outside still has the first row decoded, into a
      // pixel of its own: the full load fails on a file whose data breaks
      // before its first row, and so must the crop.
      const bool outside = win.x0 >= win.x1 || win.y0 >= win.y1;
      Image none = outside ? Image::create(1, 1, 24, 24) : Image{};
      Image& into = outside ? none : out;
      if (outside) win = {0, 0, 1, 1, 0, 0};
      if (!out.isNull() && !into.isNull() &&
          !ReadJpegWindow(&ctx, win, into.mutableBits(), into.stride(), scratch.data()))
        out = {};
    }
  }
  jpeg_destroy_decompress(&ctx.cinfo);
  if (out.isNull()) return Error::Unsupported;
  out.setMetadata(std::move(info.metadata));
  return out;
}


}  // namespace vimg

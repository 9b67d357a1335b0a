// Cropping a JPEG file without decoding all of it.
//
// A crop of a large photograph needs only the rows down to the rectangle's
// bottom, and only the columns around it. libjpeg-turbo can skip rows and
// narrow the decoded columns; the rectangle is widened by one iMCU on each
// side so that chroma upsampling sees the same neighbours as in a full
// decode, which makes the result identical to LoadFile() followed by Grab().
// Anything unusual (CMYK, a warning of any kind, an error, several scans)
// is refused, so that the caller's full load decides and the two paths can
// never disagree: the full load alone counts scans and stops at the end of
// the data. An EXIF orientation maps the upright rectangle to the stored
// rows and columns, which are turned once cut.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/decoders.h"
#include "platform/image/jpeg/jpeg_reader.h"
#include "platform/image/load/region.h"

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
  Decoded out = Error::Unsupported;
  if (detail::ReadJpegHeader(&ctx, data.data(), data.size(), detail::JpegColour::BgrOnly) && !ctx.warned &&
      !jpeg_has_multiple_scans(&ctx.cinfo)) {
    detail::JpegHeaderInfo info = detail::ReadJpegMetadata(ctx.cinfo);
    const std::int64_t width = ctx.cinfo.output_width, height = ctx.cinfo.output_height;
    if (width >= 1 && height >= 1 && width <= kMaxDimension && height <= kMaxDimension) {
      // The stored rows and columns under the upright rectangle. One wholly
      // outside still has the first row decoded: the full load fails on a
      // file whose data breaks before its first row, and so must the crop.
      Region region(x, y, w, h);
      region.setPicture(static_cast<int>(width), static_cast<int>(height), info.orientation);
      const Window win{region.x0(), region.y0(), region.x1(), region.y1(), 0, 0};
      // The library's decoder holds every JPEG as 24 bits with file depth 24.
      Image stored = Image::create(region.width(), region.height(), 24, 24);
      std::vector<std::uint8_t> scratch(static_cast<std::size_t>(width) * 3);
      if (!stored.isNull() && ReadJpegWindow(&ctx, win, stored.mutableBits(), stored.stride(), scratch.data())) {
        stored.setMetadata(std::move(info.metadata));
        out = region.finish(std::move(stored));
      }
    }
  }
  jpeg_destroy_decompress(&ctx.cinfo);
  if (!out) return Error::Unsupported;
  return out;
}

}  // namespace vimg

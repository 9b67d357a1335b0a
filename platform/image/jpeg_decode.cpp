// JPEG decoder over libjpeg-turbo, reading straight from memory.
//
// libjpeg reports errors by longjmp. Everything the jump may cross is plain C
// state (the JpegReader); the Image lives in DecodeJpeg's frame, which calls
// the two setjmp scopes but is never itself jumped over.

#include <cstddef>

#include "decoders.h"
#include "jpeg_reader.h"
#include "limits.h"

namespace vimg::detail {

namespace {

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

// Decodes the scanlines into `bits`. Errors end decoding silently: the rows
// not reached stay as they are (zero).
void ReadPixels(JpegReader* ctx, std::uint8_t* bits, std::size_t stride) {
  if (setjmp(ctx->jump)) return;
  j_decompress_ptr cinfo = &ctx->cinfo;
  if (!jpeg_start_decompress(cinfo)) return;
  ctx->readingRows = 1;
  const JDIMENSION height = cinfo->output_height;
  if (cinfo->out_color_space == JCS_CMYK) {
    JSAMPARRAY scratch = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                     cinfo->output_width * 4, 1);
    const bool inverted = cinfo->saw_Adobe_marker;
    while (cinfo->output_scanline < height && !ctx->dataExhausted) {
      const JDIMENSION y = cinfo->output_scanline;
      if (jpeg_read_scanlines(cinfo, scratch, 1) != 1) break;
      CmykRowToBgr(scratch[0], bits + stride * y, cinfo->output_width, inverted);
    }
  } else {
    // Straight into the picture's rows, a few at a time.
    constexpr JDIMENSION kBatch = 16;
    JSAMPROW rows[kBatch];
    while (cinfo->output_scanline < height && !ctx->dataExhausted) {
      const JDIMENSION y = cinfo->output_scanline;
      const JDIMENSION n = height - y < kBatch ? height - y : kBatch;
      for (JDIMENSION i = 0; i < n; ++i) rows[i] = bits + stride * (y + i);
      if (jpeg_read_scanlines(cinfo, rows, n) == 0) break;
    }
  }
}

}  // namespace

bool SniffJpeg(Bytes b) { return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8; }

Decoded DecodeJpeg(Bytes b) {
  if (!SniffJpeg(b)) return Error::UnknownFormat;

  JpegReader ctx{};
  InitJpegReader(&ctx);
  if (!ReadJpegHeader(&ctx, b.data(), b.size(), JpegColour::BgrOrCmyk)) {
    jpeg_destroy_decompress(&ctx.cinfo);
    return Error::Malformed;
  }
  const JDIMENSION w = ctx.cinfo.output_width, h = ctx.cinfo.output_height;
  if (w < 1 || h < 1 || w > static_cast<JDIMENSION>(kMaxDimension) || h > static_cast<JDIMENSION>(kMaxDimension)) {
    jpeg_destroy_decompress(&ctx.cinfo);
    return Error::TooLarge;
  }
  Decoded made = Image::tryCreate(static_cast<int>(w), static_cast<int>(h), 24, 24);
  if (!made) {
    jpeg_destroy_decompress(&ctx.cinfo);
    return made.error;
  }
  Image img = std::move(made.image);
  ReadPixels(&ctx, img.mutableBits(), img.stride());
  jpeg_destroy_decompress(&ctx.cinfo);
  return img;
}

}  // namespace vimg::detail

// JPEG decoder over libjpeg-turbo, reading straight from memory.
//
// libjpeg reports errors by longjmp. Everything the jump may cross is plain C
// state (the Ctx below); the Image lives in decodeJpeg's frame, which calls
// the two setjmp scopes but is never itself jumped over.

#include <jerror.h>
#include <setjmp.h>

#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <jpeglib.h>

#include "decoders.h"
#include "limits.h"

namespace vimg::detail {

namespace {

struct Ctx {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr pub;
  jpeg_progress_mgr progress;
  jmp_buf jump;
  // Set once scanlines are being read: from then on, the entropy decoder
  // running out of data means the rest of the picture is filler.
  int readingRows;
  int dataExhausted;
};

void OnError(j_common_ptr cinfo) {
  auto* ctx = reinterpret_cast<Ctx*>(reinterpret_cast<char*>(cinfo->err) - offsetof(Ctx, pub));
  longjmp(ctx->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  // Warnings are silent. A premature end of the entropy-coded data is noted
  // so that decoding stops instead of painting invented grey rows.
  auto* ctx = reinterpret_cast<Ctx*>(reinterpret_cast<char*>(cinfo->err) - offsetof(Ctx, pub));
  if (level < 0 && ctx->readingRows && cinfo->err->msg_code == JWRN_HIT_MARKER) ctx->dataExhausted = 1;
}

void OnOutput(j_common_ptr) {}

void OnProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->progressive_mode && d->input_scan_number > kMaxJpegScans) OnError(cinfo);
}

// Reads the header and picks the output colour space. Returns false when the
// content is not a readable JPEG image.
bool ReadHeader(Ctx* ctx, const std::uint8_t* data, std::size_t size) {
  if (setjmp(ctx->jump)) return false;
  jpeg_create_decompress(&ctx->cinfo);
  ctx->cinfo.mem->max_memory_to_use = kMaxJpegCodecMemory;
  ctx->cinfo.progress = &ctx->progress;
  jpeg_mem_src(&ctx->cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&ctx->cinfo, TRUE) != JPEG_HEADER_OK) return false;
  const J_COLOR_SPACE in = ctx->cinfo.jpeg_color_space;
  if (in == JCS_CMYK || in == JCS_YCCK) {
    ctx->cinfo.out_color_space = JCS_CMYK;
  } else if (in == JCS_GRAYSCALE || in == JCS_YCbCr || in == JCS_RGB) {
    ctx->cinfo.out_color_space = JCS_EXT_BGR;
  } else {
    return false;
  }
  ctx->cinfo.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&ctx->cinfo);
  return true;
}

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
void ReadPixels(Ctx* ctx, std::uint8_t* bits, std::size_t stride) {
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

  Ctx ctx{};
  ctx.cinfo.err = jpeg_std_error(&ctx.pub);
  ctx.pub.error_exit = OnError;
  ctx.pub.emit_message = OnMessage;
  ctx.pub.output_message = OnOutput;
  ctx.progress.progress_monitor = OnProgress;

  if (!ReadHeader(&ctx, b.data(), b.size())) {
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

// JPEG decoder over libjpeg-turbo, reading straight from memory.
//
// libjpeg reports errors by longjmp. Everything the jump may cross is plain C
// state (the JpegReader); the Image lives in DecodeJpeg's frame, which calls
// the two setjmp scopes but is never itself jumped over.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>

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

// A fresh process pays more for the first touch of each page of a large
// picture than for decoding into it. This touches the picture's memory on
// another core, from the last rows back towards the first, while the decoder
// fills it from the top; where they meet, the populate finds the pages
// present and returns. Populating never changes what a page holds, so the
// two never race on the pixels. Joined before the picture is handed out.
class Prefaulter {
 public:
  Prefaulter(std::uint8_t* bits, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    if (size < kMinBytes) return;
    try {
      thread_ = std::thread([bits, size] {
        constexpr std::size_t kChunk = std::size_t{2} << 20;
        const auto base = reinterpret_cast<std::uintptr_t>(bits);
        std::uintptr_t end = base + size;
        while (end > base) {
          const std::uintptr_t start = end - base > kChunk ? ((end - kChunk) & ~(std::uintptr_t{4095})) : base;
          const std::uintptr_t aligned = start & ~(std::uintptr_t{4095});
          // Unsupported by an older kernel: the decoder takes the faults.
          if (madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_POPULATE_WRITE) != 0) return;
          end = start;
        }
      });
    } catch (const std::system_error&) {
      // No thread: the decoder takes the faults itself.
    }
#else
    (void)bits;
    (void)size;
#endif
  }
  ~Prefaulter() {
    if (thread_.joinable()) thread_.join();
  }
  Prefaulter(const Prefaulter&) = delete;
  Prefaulter& operator=(const Prefaulter&) = delete;

 private:
  // Below this the faults cost less than starting a thread.
  static constexpr std::size_t kMinBytes = std::size_t{8} << 20;
  std::thread thread_;
};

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
  {
    Prefaulter prefault(img.mutableBits(), img.byteSize());
    ReadPixels(&ctx, img.mutableBits(), img.stride());
  }
  jpeg_destroy_decompress(&ctx.cinfo);
  return img;
}

}  // namespace vimg::detail

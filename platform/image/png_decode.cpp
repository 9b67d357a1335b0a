// PNG decoder over libpng, reading from memory through a read callback.
//
// libpng reports errors by longjmp to the setjmp in readHeader or readPixels.
// Those two functions hold only plain C state; the Image is created and owned
// by DecodePng, which the jump never crosses.

#include <png.h>

#include <cstring>

#include "decoders.h"

namespace vimg::detail {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Chunks whose content we never use; libpng skips them unread.
constexpr png_byte kIgnoredChunks[] =
    "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0hIST\0pCAL\0sCAL\0tIME\0";

struct Ctx {
  png_structp png;
  png_infop info;
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
  // Header results.
  png_uint_32 width, height;
  int fileDepth;
  int channels;
  int passes;
};

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, png_size_t n) {
  auto* ctx = static_cast<Ctx*>(png_get_io_ptr(png));
  if (n > ctx->size - ctx->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, ctx->data + ctx->pos, n);
  ctx->pos += n;
}

// Greyscale, palette and greyscale-with-alpha files give their bit depth;
// RGB and RGBA files the depth held (an RGB file with tRNS is held as 32).
int FileDepthOf(int colorType, int bitDepth, int channels) {
  const bool rgb = colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA;
  return rgb ? channels * 8 : bitDepth;
}

bool ReadHeader(Ctx* ctx) {
  png_structp png = ctx->png;
  png_infop info = ctx->info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, kMaxDimension, kMaxDimension);
  png_set_chunk_cache_max(png, kMaxPngCachedChunks);
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(kMaxPngChunkBytes));
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                              static_cast<int>(sizeof kIgnoredChunks / 5));
  png_set_read_fn(png, ctx, OnRead);
  png_read_info(png, info);

  png_uint_32 w = 0, h = 0;
  int bitDepth = 0, colorType = 0;
  png_get_IHDR(png, info, &w, &h, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  ctx->width = w;
  ctx->height = h;

  // Palette to RGB, greyscale below 8 bits to 8, transparency chunk to alpha.
  png_set_expand(png);
  // Rounded 16-to-8 scaling (v * 255 / 65535) rather than dropping the low byte.
  if (bitDepth == 16) png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  ctx->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  ctx->channels = png_get_channels(png, info);
  ctx->fileDepth = FileDepthOf(colorType, bitDepth, ctx->channels);
  return ctx->channels == 3 || ctx->channels == 4;
}

// Errors end decoding silently; rows (or interlace passes) not reached stay zero.
void ReadPixels(Ctx* ctx, std::uint8_t* bits, std::size_t stride) {
  png_structp png = ctx->png;
  if (setjmp(png_jmpbuf(png))) return;
  for (int pass = 0; pass < ctx->passes; ++pass)
    for (png_uint_32 y = 0; y < ctx->height; ++y) png_read_row(png, bits + stride * y, nullptr);
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

bool SniffPng(Bytes b) { return b.size() >= 8 && std::memcmp(b.data(), kSignature, 8) == 0; }

Decoded DecodePng(Bytes b) {
  if (!SniffPng(b)) return Error::UnknownFormat;

  // libpng's own size limit reports a plain error; look at the header first
  // so that a valid but oversized picture says so.
  if (b.size() >= 24 && std::memcmp(b.data() + 12, "IHDR", 4) == 0) {
    const std::uint32_t w = BigEndian32(b.data() + 16), h = BigEndian32(b.data() + 20);
    const std::uint32_t pngMax = 0x7FFFFFFFu;
    if ((w > kMaxDimension && w <= pngMax) || (h > kMaxDimension && h <= pngMax)) return Error::TooLarge;
  }

  Ctx ctx{};
  ctx.data = b.data();
  ctx.size = b.size();
  ctx.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!ctx.png) return Error::NoMemory;
  ctx.info = png_create_info_struct(ctx.png);
  if (!ctx.info) {
    png_destroy_read_struct(&ctx.png, nullptr, nullptr);
    return Error::NoMemory;
  }

  if (!ReadHeader(&ctx)) {
    png_destroy_read_struct(&ctx.png, &ctx.info, nullptr);
    return Error::Malformed;
  }
  Decoded made = Image::tryCreate(static_cast<int>(ctx.width), static_cast<int>(ctx.height), ctx.channels * 8,
                            ctx.fileDepth);
  if (!made) {
    png_destroy_read_struct(&ctx.png, &ctx.info, nullptr);
    return made.error;
  }
  Image img = std::move(made.image);
  ReadPixels(&ctx, img.mutableBits(), img.stride());
  png_destroy_read_struct(&ctx.png, &ctx.info, nullptr);
  return img;
}

}  // namespace vimg::detail

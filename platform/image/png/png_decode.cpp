// PNG decoder over libpng's progressive reader, fed from memory.
//
// The progressive reader hands over every row as soon as it is inflated, so
// a file cut inside its image data keeps every row before the cut (the
// sequential reader asks for the compressed data in blocks and loses the
// last, partial one). libpng reports errors by longjmp to the setjmp in
// ReadHeader or ReadPixels. Those two functions hold only plain C state; the
// Image is created and owned by DecodePngAs, which the jump never crosses:
// the header callback pauses the reader, the picture is made, and the rest
// of the data is fed to the reader again.
//
// An eXIf chunk's orientation is applied once the pixels are read, as a
// JPEG's EXIF orientation is, and the block travels with the picture; the
// chunk may come before or after the image data.
//
// Given a Region, only the stored window's rows and columns are kept, and
// reading stops after its last row unless an eXIf chunk still follows.

#include <png.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/image/decoders.h"
#include "platform/image/load/region.h"
#include "platform/image/metadata/exif.h"
#include "platform/image/metadata/icc.h"
#include "platform/image/picture/placer.h"
#include "platform/image/picture/byte_order.h"

namespace vimg::detail {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Chunks whose content we never use; libpng skips them unread.
constexpr png_byte kIgnoredChunks[] =
    "tEXt\0zTXt\0iTXt\0sPLT\0hIST\0pCAL\0sCAL\0tIME\0";
// libpng's progressive reader has no handler for eXIf and drops it, so it
// comes to OnUnknownChunk, before or after the image data.
constexpr png_byte kExifChunk[] = "eXIf";

struct Ctx {
  png_structp png;
  png_infop info;
  bool force32;  // add opaque alpha to pictures without it
  // Header results.
  bool haveHeader;
  std::size_t unread;  // bytes at the end of the data the reader has not seen
  png_uint_32 width, height;
  bool interlaced;
  int fileDepth;
  int channels;
  bool colour;
  // Where the rows go.
  std::uint8_t* bits;
  std::size_t stride;
  png_uint_32 rowsWritten;  // rows below the last one written stay zero
  std::vector<std::uint8_t>* exif;  // the first eXIf chunk's block
  Region* region;     // keep only its window; `bits` is then the window's
  bool stopAfterRegion;  // nothing below the window is needed
};

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// Keeps the first eXIf chunk's block and drops any other, so that a file of
// many cannot make libpng hold them all; other chunks take their usual way.
int OnUnknownChunk(png_structp png, png_unknown_chunkp chunk) {
  if (std::memcmp(chunk->name, kExifChunk, 4) != 0) return 0;
  auto* ctx = static_cast<Ctx*>(png_get_user_chunk_ptr(png));
  if (ctx->exif->empty() && chunk->data && chunk->size > 0) {
    try {
      ctx->exif->assign(chunk->data, chunk->data + chunk->size);
    } catch (const std::bad_alloc&) {
      ctx->exif->clear();  // the picture loads without it
    }
  }
  return 1;
}

// Greyscale, palette and greyscale-with-alpha files give their bit depth;
// RGB and RGBA files the depth held (an RGB file with tRNS is held as 32).
int FileDepthOf(int colorType, int bitDepth, int channels) {
  const bool rgb = colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA;
  return rgb ? channels * 8 : bitDepth;
}

// Called at the first IDAT chunk: sets the transformations, records the
// header and pauses the reader so that the picture can be made outside it.
void OnInfo(png_structp png, png_infop info) {
  auto* ctx = static_cast<Ctx*>(png_get_progressive_ptr(png));
  png_uint_32 w = 0, h = 0;
  int bitDepth = 0, colorType = 0, interlace = PNG_INTERLACE_NONE;
  png_get_IHDR(png, info, &w, &h, &bitDepth, &colorType, &interlace, nullptr, nullptr);
  ctx->interlaced = interlace != PNG_INTERLACE_NONE;
  ctx->width = w;
  ctx->height = h;
  ctx->colour = (colorType & PNG_COLOR_MASK_COLOR) != 0;

  // Palette to RGB, greyscale below 8 bits to 8, transparency chunk to alpha.
  png_set_expand(png);
  // Rounded 16-to-8 scaling (v * 255 / 65535) rather than dropping the low byte.
  if (bitDepth == 16) png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (ctx->force32 && !alpha) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  ctx->channels = png_get_channels(png, info);
  ctx->fileDepth = FileDepthOf(colorType, bitDepth, alpha ? 4 : 3);
  ctx->haveHeader = true;
  ctx->unread = png_process_data_pause(png, 0);
}

void OnRow(png_structp png, png_bytep row, png_uint_32 y, int) {
  auto* ctx = static_cast<Ctx*>(png_get_progressive_ptr(png));
  // Interlaced files give no row where a pass leaves it unchanged.
  if (!row || !ctx->bits || y >= ctx->height) return;
  if (const Region* r = ctx->region) {
    const std::size_t px = static_cast<std::size_t>(ctx->channels);
    if (r->holdsRow(static_cast<int>(y)))
      std::memcpy(ctx->bits + ctx->stride * (y - static_cast<png_uint_32>(r->y0())),
                  row + static_cast<std::size_t>(r->x0()) * px, static_cast<std::size_t>(r->width()) * px);
    // The error path ends the read quietly, as at the end of the data.
    if (ctx->stopAfterRegion && static_cast<int>(y) + 1 >= r->y1()) png_error(png, "window read");
    return;
  }
  png_progressive_combine_row(png, ctx->bits + ctx->stride * y, row);
  if (y >= ctx->rowsWritten) ctx->rowsWritten = y + 1;
}

bool ReadHeader(Ctx* ctx, const std::uint8_t* data, std::size_t size) {
  png_structp png = ctx->png;
  png_infop info = ctx->info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, kMaxDimension, kMaxDimension);
  png_set_chunk_cache_max(png, kMaxPngCachedChunks);
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(kMaxPngChunkBytes));
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                              static_cast<int>(sizeof kIgnoredChunks / 5));
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kExifChunk, 1);
  png_set_read_user_chunk_fn(png, ctx, OnUnknownChunk);
  png_set_progressive_read_fn(png, ctx, OnInfo, OnRow, nullptr);
  png_process_data(png, info, const_cast<png_bytep>(data), size);
  return ctx->haveHeader && (ctx->channels == 3 || ctx->channels == 4);
}

// Errors and the end of the data end decoding silently; rows (or interlace
// passes) not reached stay zero.
void ReadPixels(Ctx* ctx, const std::uint8_t* rest, std::size_t size) {
  png_structp png = ctx->png;
  if (setjmp(png_jmpbuf(png))) return;
  if (size > 0) png_process_data(png, ctx->info, const_cast<png_bytep>(rest), size);
}

// The file's RGB colour profile, for a colour file only: grey pixels are
// converted to RGB on loading, so a profile for them would not describe ours.
std::vector<std::uint8_t> RgbProfile(const Ctx& ctx) {
  if (!ctx.colour || !png_get_valid(ctx.png, ctx.info, PNG_INFO_iCCP)) return {};
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (!png_get_iCCP(ctx.png, ctx.info, &name, &compression, &profile, &length) || !profile) return {};
  const std::span<const std::uint8_t> bytes(profile, length);
  if (!IccIsRgb(bytes)) return {};
  return {bytes.begin(), bytes.end()};
}

struct ReadStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStruct() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

}  // namespace

bool SniffPng(Bytes b) { return b.size() >= 8 && std::memcmp(b.data(), kSignature, 8) == 0; }

namespace {

// The first eXIf chunk's orientation (0 without one), and whether it comes
// after the image data, found by walking the chunks without decoding them.
struct ExifAhead {
  int orientation = 0;
  bool afterData = false;
};

ExifAhead FindExif(Bytes b) {
  ExifAhead found;
  bool data = false;
  std::size_t pos = 8;
  while (b.size() - pos >= 12) {
    const std::uint32_t length = GetBe32(b.data() + pos);
    const std::uint8_t* type = b.data() + pos + 4;
    if (length > b.size() - pos - 12 || std::memcmp(type, "IEND", 4) == 0) break;
    if (std::memcmp(type, "IDAT", 4) == 0) data = true;
    if (std::memcmp(type, kExifChunk, 4) == 0 && length > 0) {
      found.orientation = ExifOrientation(b.subspan(pos + 8, length));
      found.afterData = data;
      break;
    }
    pos += 12 + std::size_t{length};
  }
  return found;
}

constexpr int Upright(int orientation) { return orientation >= 2 && orientation <= 8 ? orientation : 1; }

Decoded DecodePngAs(Bytes b, bool force32, const DecodeContext& context) {
  if (!SniffPng(b)) return Error::UnknownFormat;

  // libpng's own size limit reports a plain error; look at the header first
  // so that a valid but oversized picture says so.
  if (b.size() >= 24 && std::memcmp(b.data() + 12, "IHDR", 4) == 0) {
    const std::uint32_t w = GetBe32(b.data() + 16), h = GetBe32(b.data() + 20);
    const std::uint32_t pngMax = 0x7FFFFFFFu;
    if ((w > kMaxDimension && w <= pngMax) || (h > kMaxDimension && h <= pngMax)) return Error::TooLarge;
  }

  ReadStruct rs;
  rs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!rs.png) return Error::NoMemory;
  rs.info = png_create_info_struct(rs.png);
  if (!rs.info) return Error::NoMemory;
  Ctx ctx{};
  ctx.png = rs.png;
  ctx.info = rs.info;
  ctx.force32 = force32;
  std::vector<std::uint8_t> exif;
  ctx.exif = &exif;

  if (!ReadHeader(&ctx, b.data(), b.size()) || ctx.unread > b.size()) return Error::Malformed;
  // A window needs the orientation before the rows: an eXIf chunk before the
  // image data has been read by now; one after it is found ahead, and then
  // the data is read to its end for libpng to reach the chunk too.
  int windowOrientation = 1;
  if (Region* r = context.region) {
    // Interlace passes revisit every row; the icon's 32-bit reading is whole.
    if (ctx.interlaced || force32) return Error::Unsupported;
    const ExifAhead ahead = exif.empty() ? FindExif(b) : ExifAhead{ExifOrientation(exif), false};
    windowOrientation = Upright(ahead.orientation);
    r->setPicture(static_cast<int>(ctx.width), static_cast<int>(ctx.height), windowOrientation);
    ctx.region = r;
    ctx.stopAfterRegion = !ahead.afterData;
  }
  const int madeW = ctx.region ? ctx.region->width() : static_cast<int>(ctx.width);
  const int madeH = ctx.region ? ctx.region->height() : static_cast<int>(ctx.height);
  Decoded made = Image::tryCreate(madeW, madeH, ctx.channels * 8, ctx.fileDepth, context.memory);
  if (!made) return made.error;
  Image img = std::move(made.image);
  ctx.bits = img.mutableBits();
  ctx.stride = img.stride();
  ReadPixels(&ctx, b.data() + (b.size() - ctx.unread), ctx.unread);
  if (ctx.region) {
    // The chunk found ahead must be the one the reader kept.
    if (Upright(exif.empty() ? 0 : ExifOrientation(exif)) != windowOrientation) return Error::Unsupported;
    std::vector<std::uint8_t> icc = RgbProfile(ctx);
    if (!icc.empty() || !exif.empty())
      img.setMetadata(std::make_shared<const Metadata>(Metadata{std::move(icc), std::move(exif)}));
    return img;
  }
  const int rowsWritten = static_cast<int>(ctx.rowsWritten);
  img.setRowsWritten(rowsWritten, Image::RowOrder::TopDown);

  std::vector<std::uint8_t> icc = RgbProfile(ctx);
  const int orientation = exif.empty() ? 0 : ExifOrientation(exif);
  if (orientation >= 2 && orientation <= 8) {
    // The eXIf chunk may follow the pixel data, so the rows are turned once
    // decoded. Only the rows the data reached are placed: a small file
    // declaring a huge picture must not cost a pass over pixels it never
    // held, nor a turn by a quarter that spreads a few rows over every
    // upright row. The upright copy counts against the same budget.
    Decoded turned = TurnDecodedRows(img, rowsWritten, orientation, context.memory);
    if (!turned) return turned.error;
    img = std::move(turned.image);
  }
  if (!icc.empty() || !exif.empty())
    img.setMetadata(std::make_shared<const Metadata>(Metadata{std::move(icc), std::move(exif)}));
  return img;
}

}  // namespace

Decoded DecodePng(Bytes b, const DecodeContext& context) { return DecodePngAs(b, false, context); }

Decoded DecodePng32(Bytes b, const DecodeContext& context) { return DecodePngAs(b, true, context); }

}  // namespace vimg::detail

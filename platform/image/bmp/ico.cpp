// Icon files (.ico): one picture is chosen from the directory and returned
// as a 32-bit image with its transparency as alpha, so that it can be drawn
// on a menu or, when a user opens an icon file, fitted and cropped like any
// other picture.
//
// Choice: the first directory entry gives the reference size; among the
// entries of that width and height the one with the most bits per pixel
// wins, the earlier one among equals.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/image/picture/byte_order.h"
#include "platform/image/picture/byte_reader.h"
#include "platform/image/decoders.h"

namespace vimg::detail {

namespace {

constexpr std::size_t kIconHeaderSize = 6;
constexpr std::size_t kDirEntrySize = 16;
constexpr std::size_t kInfoHeaderSize = 40;

struct Entry {
  int width = 0, height = 0;
  int bits = 0;
  std::uint32_t size = 0, offset = 0;
};

bool IsPng(Bytes b) {
  static constexpr std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return b.size() >= 8 && std::equal(sig, sig + 8, b.begin());
}

// The entry's data, clipped to the file.
Bytes EntryData(Bytes b, const Entry& e) {
  if (e.offset >= b.size()) return {};
  return b.subspan(e.offset, std::min<std::size_t>(e.size, b.size() - e.offset));
}

// Some writers leave the directory's bit count at 0; the image then tells.
int BitsOf(Bytes b, const Entry& e) {
  if (e.bits != 0) return e.bits;
  const Bytes d = EntryData(b, e);
  if (IsPng(d)) return 32;
  return peekU16(d, 14);
}

// Decoded straight into a 32-bit picture: converting a 24-bit decode would
// hold two full-size copies at once (7 GB for a 130 KB icon declaring
// 32767 x 32767).
Decoded FromPng(Bytes data, int fileDepth, const DecodeContext& context) {
  Decoded decoded = DecodePng32(data, context);
  if (!decoded) return decoded.error == Error::None ? Error::Malformed : decoded.error;
  decoded.image.setFileDepth(fileDepth);
  return decoded;
}

// A device-independent bitmap whose height counts the colour bitmap and the
// 1-bit transparency mask that follows it.
Decoded FromBitmap(Bytes d, const DecodeContext& context) {
  ByteReader r(d);
  const std::uint32_t headerSize = r.u32();
  const std::int64_t width = r.i32();
  const std::int64_t doubled = r.i32();
  r.u16();  // planes
  const int bpp = r.u16();
  const std::uint32_t compression = r.u32();
  r.skip(12);  // image size, resolution
  const std::uint32_t colorsUsed = r.u32();
  if (!r.ok() || headerSize < kInfoHeaderSize || headerSize > d.size()) return Error::Malformed;
  const std::int64_t height = doubled / 2;
  if (width <= 0 || height <= 0) return Error::Malformed;
  if (width > kMaxDimension || height > kMaxDimension) return Error::TooLarge;
  if (compression != 0) return Error::Unsupported;
  switch (bpp) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: return Error::Malformed;
  }
  if (colorsUsed > 256 || (bpp <= 8 && colorsUsed > (1u << bpp))) return Error::Malformed;
  const std::uint32_t paletteCount = bpp <= 8 ? (colorsUsed ? colorsUsed : 1u << bpp) : colorsUsed;

  std::array<std::array<std::uint8_t, 3>, 256> pal{};
  ByteReader p(d, headerSize);
  for (std::uint32_t i = 0; i < paletteCount; ++i) {
    auto e = p.bytes(4);
    if (e.empty()) return Error::Malformed;
    pal[i] = {e[0], e[1], e[2]};
  }

  const auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
  const std::uint64_t colourStride = (w * static_cast<std::uint64_t>(bpp) + 31) / 32 * 4;
  const std::uint64_t maskStride = (w + 31) / 32 * 4;
  const std::uint64_t colourOffset = std::uint64_t{headerSize} + std::uint64_t{paletteCount} * 4;
  // An icon is only built from a complete colour bitmap; this also bounds
  // the picture by the file's size. A missing mask reads as opaque.
  if (colourOffset > d.size() || colourStride * h > d.size() - colourOffset) return Error::Malformed;
  const std::uint64_t maskOffset = colourOffset + colourStride * h;
  auto masked = [&](std::uint64_t row, std::uint64_t x) {
    const std::uint64_t at = maskOffset + row * maskStride + x / 8;
    return at < d.size() && ((d[static_cast<std::size_t>(at)] >> (7 - x % 8)) & 1);
  };

  Decoded made = Image::tryCreate(static_cast<int>(width), static_cast<int>(height), 32, bpp, context.memory);
  if (!made) return made.error;
  Image img = std::move(made.image);
  std::uint8_t alphaSeen = 0;
  for (std::uint64_t row = 0; row < h; ++row) {
    const std::uint8_t* src = d.data() + colourOffset + row * colourStride;
    std::uint8_t* dst = img.mutableRow(static_cast<int>(h - 1 - row));  // stored bottom-up
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint8_t* o = dst + 4 * x;
      switch (bpp) {
        case 1: case 2: case 4: case 8: {
          const std::uint64_t bit = x * static_cast<std::uint64_t>(bpp);
          const unsigned idx = (src[bit / 8] >> (8 - bpp - static_cast<int>(bit % 8))) & ((1u << bpp) - 1);
          std::copy_n(pal[idx].data(), 3, o);
          break;
        }
        case 16: {
          const unsigned px = GetLe16(src + 2 * x);
          o[0] = static_cast<std::uint8_t>(((px & 31) * 255 + 15) / 31);
          o[1] = static_cast<std::uint8_t>((((px >> 5) & 31) * 255 + 15) / 31);
          o[2] = static_cast<std::uint8_t>((((px >> 10) & 31) * 255 + 15) / 31);
          break;
        }
        case 24: std::copy_n(src + 3 * x, 3, o); break;
        case 32:
          std::copy_n(src + 4 * x, 4, o);
          alphaSeen |= o[3];
          break;
      }
      if (bpp != 32) o[3] = masked(row, x) ? 0 : 255;
    }
  }
  // A 32-bit image with no alpha at all was made for systems that used the
  // mask only; the mask is then the transparency.
  if (bpp == 32 && alphaSeen == 0) {
    for (std::uint64_t row = 0; row < h; ++row) {
      std::uint8_t* dst = img.mutableRow(static_cast<int>(h - 1 - row));
      for (std::uint64_t x = 0; x < w; ++x) dst[4 * x + 3] = masked(row, x) ? 0 : 255;
    }
  }
  return img;
}

}  // namespace

bool SniffIcon(Bytes b) { return b.size() >= 4 && peekU16(b, 0) == 0 && peekU16(b, 2) == 1; }

Decoded DecodeIconFile(Bytes b, const DecodeContext& context) {
  if (!SniffIcon(b)) return Error::UnknownFormat;
  const std::size_t count = peekU16(b, 4);
  if (count == 0 || b.size() < kIconHeaderSize + count * kDirEntrySize) return Error::Malformed;

  std::vector<Entry> entries(count);
  ByteReader r(b, kIconHeaderSize);
  for (Entry& e : entries) {
    const int w = r.u8(), h = r.u8();
    e.width = w ? w : 256;
    e.height = h ? h : 256;
    r.skip(4);  // colour count, reserved, planes
    e.bits = r.u16();
    e.size = r.u32();
    e.offset = r.u32();
  }
  if (!r.ok()) return Error::Malformed;

  std::size_t best = 0;
  int bestBits = BitsOf(b, entries[0]);
  for (std::size_t i = 1; i < count; ++i) {
    if (entries[i].width != entries[0].width || entries[i].height != entries[0].height) continue;
    const int bits = BitsOf(b, entries[i]);
    if (bits > bestBits) {
      best = i;
      bestBits = bits;
    }
  }

  const Bytes data = EntryData(b, entries[best]);
  if (data.empty()) return Error::Malformed;
  if (IsPng(data)) return FromPng(data, bestBits, context);
  return FromBitmap(data, context);
}

}  // namespace vimg::detail

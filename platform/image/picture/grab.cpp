// Cutting a rectangle out of a picture.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/image/codec.h"

namespace vimg {

Image Grab(const Image& src, int x, int y, int w, int h) {
  if (src.isNull() || w < 1 || h < 1 || w > kMaxDimension || h > kMaxDimension) return {};
  // Zero-filled: whatever lies outside the source stays black and, at 32
  // bits, fully transparent.
  Image out = Image::create(w, h, src.depth(), src.fileDepth());
  if (out.isNull()) return {};
  out.setMetadata(src.sharedMetadata());
  // 64-bit bounds: the origin may be anywhere in the int range.
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + w, src.width());
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + h, src.height());
  if (x0 >= x1 || y0 >= y1) return out;
  const std::size_t bpp = static_cast<std::size_t>(src.bytesPerPixel());
  const std::size_t bytes = static_cast<std::size_t>(x1 - x0) * bpp;
  const std::size_t dstX = static_cast<std::size_t>(x0 - x) * bpp;
  std::uint8_t* bits = out.mutableBits();
  for (std::int64_t sy = y0; sy < y1; ++sy) {
    std::uint8_t* d = bits + out.stride() * static_cast<std::size_t>(sy - y);
    std::memcpy(d + dstX, src.row(static_cast<int>(sy)) + static_cast<std::size_t>(x0) * bpp, bytes);
  }
  return out;
}

}  // namespace vimg

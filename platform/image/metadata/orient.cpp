#include "platform/image/metadata/orient.h"

#include <algorithm>
#include <cstring>

namespace vimg {

namespace {

// Side of the square blocks the transposing cases walk: 64 x 64 pixels of
// 4 bytes are 16 KiB read and 16 KiB written, which stays in the L1/L2
// caches while the source rows and the destination rows are both strided.
constexpr int kTile = 64;

// Orientations 2 to 4: every destination row is one source row, read
// forwards or backwards.
template <int Bpp>
void flipRows(const Image& src, Image& dst, bool mirrorX, bool mirrorY) {
  const int w = src.width(), h = src.height();
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = src.row(mirrorY ? h - 1 - y : y);
    std::uint8_t* d = dst.mutableRow(y);
    if (!mirrorX) {
      std::memcpy(d, s, static_cast<std::size_t>(w) * Bpp);
      continue;
    }
    const std::uint8_t* sp = s + static_cast<std::size_t>(w - 1) * Bpp;
    for (int x = 0; x < w; ++x, d += Bpp, sp -= Bpp) std::memcpy(d, sp, Bpp);
  }
}

// Orientations 5 to 8: destination pixel (x, y) comes from source column y
// (or w-1-y) of source row x (or h-1-x). Walked in tiles so that neither the
// source's columns nor the destination's rows thrash the cache.
template <int Bpp, bool FlipSrcCol, bool FlipSrcRow>
void transpose(const Image& src, Image& dst) {
  const int sw = src.width(), sh = src.height();
  const int dw = sh, dh = sw;
  std::uint8_t* dbase = dst.mutableBits();
  const std::size_t dstride = dst.stride();
  constexpr std::ptrdiff_t step = FlipSrcCol ? -Bpp : Bpp;
  for (int ty = 0; ty < dh; ty += kTile) {
    const int yEnd = std::min(dh, ty + kTile);
    const int sx0 = FlipSrcCol ? sw - 1 - ty : ty;
    for (int tx = 0; tx < dw; tx += kTile) {
      const int xEnd = std::min(dw, tx + kTile);
      // One source row per destination column of the tile: read forwards
      // (or backwards), written down the column.
      for (int x = tx; x < xEnd; ++x) {
        const std::uint8_t* s = src.row(FlipSrcRow ? sh - 1 - x : x) + static_cast<std::ptrdiff_t>(sx0) * Bpp;
        std::uint8_t* d = dbase + dstride * static_cast<std::size_t>(ty) + static_cast<std::size_t>(x) * Bpp;
        for (int y = ty; y < yEnd; ++y, s += step, d += dstride) std::memcpy(d, s, Bpp);
      }
    }
  }
}

template <int Bpp>
void orient(const Image& src, Image& dst, int orientation) {
  switch (orientation) {
    case 2: flipRows<Bpp>(src, dst, true, false); break;
    case 3: flipRows<Bpp>(src, dst, true, true); break;
    case 4: flipRows<Bpp>(src, dst, false, true); break;
    case 5: transpose<Bpp, false, false>(src, dst); break;
    case 6: transpose<Bpp, false, true>(src, dst); break;
    case 7: transpose<Bpp, true, true>(src, dst); break;
    case 8: transpose<Bpp, true, false>(src, dst); break;
    default: break;
  }
}

}  // namespace

Image ApplyOrientation(const Image& stored, int orientation) {
  if (stored.isNull() || orientation < 2 || orientation > 8) return stored;
  const bool swaps = orientation >= 5;
  const int w = swaps ? stored.height() : stored.width();
  const int h = swaps ? stored.width() : stored.height();
  Image out = Image::create(w, h, stored.depth(), stored.fileDepth());
  if (out.isNull()) return Image{};
  out.setMetadata(stored.sharedMetadata());
  if (stored.depth() == 32) {
    orient<4>(stored, out, orientation);
  } else {
    orient<3>(stored, out, orientation);
  }
  return out;
}

}  // namespace vimg

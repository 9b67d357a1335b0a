/*
 * Writes the rows of a picture as stored in its file straight into the upright picture, by
 * orientation. RowPlacer keeps the stored width w_ and height h_ and maps each stored pixel
 * through at(), which yields its destination and the step to the next stored pixel; rows are
 * copied forwards, scattered backwards or down columns, or, for orientations 5 to 8, transposed a
 * band at a time. markRowsReached then records which upright rows a stopped decode left zero.
 * TurnDecodedRows applies the same placement to a picture already decoded as stored.
 */
#include "platform/image/picture/placer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/image/limits.h"

namespace vimg {

namespace {

// Pixels written `step` bytes apart, read one after the other. The pixel
// size is a constant so that each copy is a plain load and store.
template <int Bpp>
void Scatter(std::uint8_t* d, std::ptrdiff_t step, const std::uint8_t* s, int n) {
  // step is Bpp for a forward run, minus Bpp for a mirrored one, or plus or minus a stride when a
  // stored row becomes an upright column.
  for (int i = 0; i < n; ++i, d += step, s += Bpp) std::memcpy(d, s, Bpp);
}

template <int Bpp>
void Mirror(std::uint8_t* row, int width) {
  std::uint8_t* a = row;
  std::uint8_t* b = row + static_cast<std::size_t>(width - 1) * Bpp;
  for (; a < b; a += Bpp, b -= Bpp) {
    std::uint8_t t[Bpp];
    std::memcpy(t, a, Bpp);
    std::memcpy(a, b, Bpp);
    std::memcpy(b, t, Bpp);
  }
}

// Stored rows y0 .. y0+n-1 of a w x h picture into the upright one,
// orientations 5 to 8: stored pixel (sx, sy) goes to upright row sx (or
// w-1-sx) and column sy (or h-1-sy). Walked in tiles of stored columns so
// that the band's columns stay in the cache while each upright row gets one
// contiguous run.
template <int Bpp>
void Transpose(std::uint8_t* bits, std::ptrdiff_t stride, int orientation, const std::uint8_t* const* rows, int y0,
               int n, int w, int h) {
  const bool flipCol = orientation == 7 || orientation == 8;  // stored column -> upright row reversed
  const bool flipRow = orientation == 6 || orientation == 7;  // stored row -> upright column reversed
  // With flipRow, stored row y0+i lands in column h-1-y0-i, so the band starts at h-y0-n: h = 10,
  // y0 = 2, n = 3 gives columns 5 to 7, with row y0 in column 7.
  const int dx0 = flipRow ? h - y0 - n : y0;
  constexpr int kTile = 64;
  for (int tx = 0; tx < w; tx += kTile) {
    const int txEnd = std::min(w, tx + kTile);
    for (int sx = tx; sx < txEnd; ++sx) {
      const int dy = flipCol ? w - 1 - sx : sx;
      std::uint8_t* d = bits + stride * dy + static_cast<std::ptrdiff_t>(dx0) * Bpp;
      const std::size_t off = static_cast<std::size_t>(sx) * Bpp;
      if (flipRow) {
        for (int i = 0; i < n; ++i) std::memcpy(d + static_cast<std::ptrdiff_t>(n - 1 - i) * Bpp, rows[i] + off, Bpp);
      } else {
        for (int i = 0; i < n; ++i, d += Bpp) std::memcpy(d, rows[i] + off, Bpp);
      }
    }
  }
}

}  // namespace

// Taking mutableBits here detaches the upright picture from any sharer once; every later write
// goes through bits_.
RowPlacer::RowPlacer(Image& upright, int orientation)
    : image_(&upright),
      bits_(upright.mutableBits()),
      stride_(static_cast<std::ptrdiff_t>(upright.stride())),
      bpp_(upright.bytesPerPixel()),
      orientation_(orientation >= 1 && orientation <= 8 ? orientation : 1) {
  const bool swaps = OrientationSwapsSides(orientation_);
  w_ = swaps ? upright.height() : upright.width();
  h_ = swaps ? upright.width() : upright.height();
}

// Example, orientation 6 with a stored 4 x 3 picture: stored (0, 0) goes to upright row 0, column
// 2, and step is one stride, down that column.
std::uint8_t* RowPlacer::at(std::ptrdiff_t x, std::ptrdiff_t y, std::ptrdiff_t& step) const {
  const std::ptrdiff_t px = bpp_, w = w_, h = h_, s = stride_;
  switch (orientation_) {
    case 2: step = -px; return bits_ + y * s + (w - 1 - x) * px;
    case 3: step = -px; return bits_ + (h - 1 - y) * s + (w - 1 - x) * px;
    case 4: step = px; return bits_ + (h - 1 - y) * s + x * px;
    case 5: step = s; return bits_ + x * s + y * px;
    case 6: step = s; return bits_ + x * s + (h - 1 - y) * px;
    case 7: step = -s; return bits_ + (w - 1 - x) * s + (h - 1 - y) * px;
    case 8: step = -s; return bits_ + (w - 1 - x) * s + y * px;
    default: step = px; return bits_ + y * s + x * px;
  }
}

// For orientations 1 to 4, the upright row stored row y fills; orientations 2 and 3 leave it
// unmirrored until finishRows. Null for 5 to 8.
std::uint8_t* RowPlacer::landingRow(int y) const {
  if (OrientationSwapsSides(orientation_)) return nullptr;
  const bool flipY = orientation_ == 3 || orientation_ == 4;
  return bits_ + stride_ * (flipY ? h_ - 1 - y : y);
}

void RowPlacer::finishRows(int y0, int n) const {
  // Rows written through landingRow need this afterwards; rows placed by place() are already
  // mirrored.
  if (orientation_ != 2 && orientation_ != 3) return;
  for (int i = 0; i < n; ++i) {
    std::uint8_t* row = landingRow(y0 + i);
    if (bpp_ == 4) {
      Mirror<4>(row, w_);
    } else {
      Mirror<3>(row, w_);
    }
  }
}

void RowPlacer::placeRows(const std::uint8_t* const* rows, int y0, int n) const {
  if (!OrientationSwapsSides(orientation_)) {
    for (int i = 0; i < n; ++i) place(rows[i], 0, y0 + i, w_);
  } else if (bpp_ == 4) {
    Transpose<4>(bits_, stride_, orientation_, rows, y0, n, w_, h_);
  } else {
    Transpose<3>(bits_, stride_, orientation_, rows, y0, n, w_, h_);
  }
}

void RowPlacer::place(const std::uint8_t* pixels, int x, int y, int n) const {
  std::ptrdiff_t step = 0;
  std::uint8_t* d = at(x, y, step);
  // Forward runs (orientations 1 and 4) take one memcpy; the others go pixel by pixel.
  if (step == bpp_) {
    std::memcpy(d, pixels, static_cast<std::size_t>(n) * static_cast<std::size_t>(bpp_));
  } else if (bpp_ == 4) {
    Scatter<4>(d, step, pixels, n);
  } else {
    Scatter<3>(d, step, pixels, n);
  }
}

std::uint8_t* RowPlacer::directRun(int x, int y) const {
  std::ptrdiff_t step = 0;
  std::uint8_t* d = at(x, y, step);
  // A decoder may write a run straight here only when it lands forwards and contiguously; null
  // otherwise.
  return step == bpp_ ? d : nullptr;
}

bool RowPlacer::turnPays(int dataRows) const {
  if (!OrientationSwapsSides(orientation_) || dataRows >= h_) return true;
  if (dataRows <= 0) return false;
  // The upright rows are w_ long runs of stride_ bytes each.
  const std::uint64_t touched = static_cast<std::uint64_t>(stride_) * static_cast<std::uint64_t>(w_);
  const std::uint64_t data = std::uint64_t{static_cast<unsigned>(dataRows)} * static_cast<unsigned>(w_) * static_cast<unsigned>(bpp_);
  return touched <= detail::kTurnFreeBytes + detail::kMaxTurnedBytesPerDataByte * data;
}

void RowPlacer::markRowsReached(int reached) const {
  if (OrientationSwapsSides(orientation_)) {
    // Stored rows become upright columns that touch every upright row, so no row is known zero
    // unless none was reached.
    if (reached == 0) image_->setZeroRows(0, image_->height());
    return;
  }
  // Orientations 3 and 4 put stored row 0 at the bottom, so the unwritten rows are the top ones.
  image_->setRowsWritten(reached, orientation_ <= 2 ? Image::RowOrder::TopDown : Image::RowOrder::BottomUp);
}

Decoded TurnDecodedRows(const Image& stored, int rowsWritten, int orientation, MemoryBudget* memory) {
  const bool swap = OrientationSwapsSides(orientation);
  Decoded turned = Image::tryCreate(swap ? stored.height() : stored.width(), swap ? stored.width() : stored.height(),
                                    stored.depth(), stored.fileDepth(), memory);
  if (!turned) return turned;
  const RowPlacer placer(turned.image, orientation);
  // When turning does not pay, nothing is placed and the whole result is marked zero; a failed
  // tryCreate above returns its error.
  const int placed = placer.turnPays(rowsWritten) ? rowsWritten : 0;
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(placed));
  for (int y = 0; y < placed; ++y) rows[static_cast<std::size_t>(y)] = stored.row(y);
  placer.placeRows(rows.data(), 0, placed);
  placer.markRowsReached(placed);
  return turned;
}

}  // namespace vimg

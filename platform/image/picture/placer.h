// Rows of a picture, in the order its file stores them, placed into the
// upright picture by the EXIF/TIFF orientation value while they arrive: a
// decoder that turns its picture this way never holds a second full-size
// copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image/picture/image.h"

namespace vimg {

// The values whose upright picture has the stored one's sides swapped.
constexpr bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Where stored pixel (x, y) of a W x H picture lands upright (the table
// below), and the stored pixel shown at upright (u, v): the inverse.
constexpr void UprightPixelOf(int orientation, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                              std::int64_t& u, std::int64_t& v) {
  switch (orientation) {
    case 2: u = w - 1 - x, v = y; break;
    case 3: u = w - 1 - x, v = h - 1 - y; break;
    case 4: u = x, v = h - 1 - y; break;
    case 5: u = y, v = x; break;
    case 6: u = h - 1 - y, v = x; break;
    case 7: u = h - 1 - y, v = w - 1 - x; break;
    case 8: u = y, v = w - 1 - x; break;
    default: u = x, v = y; break;
  }
}
constexpr void StoredPixelOf(int orientation, std::int64_t u, std::int64_t v, std::int64_t w, std::int64_t h,
                             std::int64_t& x, std::int64_t& y) {
  switch (orientation) {
    case 2: x = w - 1 - u, y = v; break;
    case 3: x = w - 1 - u, y = h - 1 - v; break;
    case 4: x = u, y = h - 1 - v; break;
    case 5: x = v, y = u; break;
    case 6: x = v, y = h - 1 - u; break;
    case 7: x = w - 1 - v, y = h - 1 - u; break;
    case 8: x = w - 1 - v, y = u; break;
    default: x = u, y = v; break;
  }
}

// Stored pixel (x, y) of a W x H picture lands at upright pixel
//   1 (x, y)          2 (W-1-x, y)        3 (W-1-x, H-1-y)    4 (x, H-1-y)
//   5 (y, x)          6 (H-1-y, x)        7 (H-1-y, W-1-x)    8 (y, W-1-x)
// and any other value is taken as 1. Holds plain pointers only, so that it
// may be crossed by a codec library's longjmp.
class RowPlacer {
 public:
  // `upright` already has the upright size (the stored sides swapped for 5
  // to 8) and 3 or 4 bytes a pixel; writable access is taken here, once,
  // and `upright` must outlive the placer.
  RowPlacer(Image& upright, int orientation);

  int orientation() const { return orientation_; }
  int storedWidth() const { return w_; }
  int storedHeight() const { return h_; }

  // Orientations 1 to 4 turn each stored row into one upright row: where
  // stored row `y` goes, for a decoder to write its pixels there in stored
  // order; finishRows() then puts them the right way round. Null for 5 to 8.
  std::uint8_t* landingRow(int y) const;
  // True when a landing row is final as soon as it is written (1 and 4).
  bool landingRowsAreFinal() const { return orientation_ == 1 || orientation_ == 4; }
  // Stored rows y0 .. y0+n-1, written through landingRow(), mirrored in
  // place where the orientation asks (2 and 3). Once for each row: a row
  // written again (a later pass) needs finishing again.
  void finishRows(int y0, int n) const;

  // Whole stored rows y0 .. y0+n-1 from `rows`, for any orientation. A band
  // of rows for 5 to 8 is written in tiles of stored columns, so that the
  // band stays in the cache while each upright row gets one run.
  void placeRows(const std::uint8_t* const* rows, int y0, int n) const;

  // `n` pixels of stored row `y` from column `x`: a tile's share of a row.
  void place(const std::uint8_t* pixels, int x, int y, int n) const;
  // Where those pixels can be written straight, in stored order; null when
  // they run backwards or down a column.
  std::uint8_t* directRun(int x, int y) const;

  // True when the stored rows are the upright rows from the top (1 and 2),
  // so that a reader can follow a decode row by row.
  bool rowsArriveTopDown() const { return orientation_ <= 2; }

  // For 5 to 8 the stored rows are upright columns, so placing even a few
  // touches every upright row: a small file declaring a huge picture would
  // cost the whole picture's memory. True when the first `dataRows` stored
  // rows, all a decode that stopped early has, are worth that; always true
  // for 1 to 4 and for a picture decoded whole. A decoder that is told no
  // places nothing and marks 0 rows reached.
  bool turnPays(int dataRows) const;

  // The decode wrote stored rows [0, reached) and stopped. For 1 to 4 the
  // upright rows never written are marked on the picture (from the bottom
  // up for 3 and 4); for 5 to 8 the stored rows are upright columns, and
  // only a decode that wrote none marks the picture, all of it.
  void markRowsReached(int reached) const;

 private:
  // The upright address of stored pixel (x, y), and the step to (x + 1, y).
  std::uint8_t* at(std::ptrdiff_t x, std::ptrdiff_t y, std::ptrdiff_t& step) const;

  Image* image_;
  std::uint8_t* bits_;
  std::ptrdiff_t stride_;
  int w_, h_;  // the stored picture's size
  int bpp_;
  int orientation_;
};

// `stored`, decoded as the file stores it with rows [0, rowsWritten)
// holding data, turned upright by `orientation` (2 to 8) into a picture
// taken from `memory`. Only rows that pay (RowPlacer::turnPays) are placed,
// and the rows never reached are marked.
Decoded TurnDecodedRows(const Image& stored, int rowsWritten, int orientation, MemoryBudget* memory);

}  // namespace vimg

// The part of a picture a crop needs. A decoder given a Region reads only
// the stored rows and columns under the rectangle and returns them as they
// lie in the file (not turned upright); finish() makes the crop of them.
#pragma once

#include <cstdint>
#include <span>

#include "platform/image/picture/image.h"

namespace vimg {

class Region {
 public:
  // The rectangle at (x, y) of size w x h of the upright picture; it may lie
  // partly or wholly outside.
  Region(int x, int y, int w, int h) : x_(x), y_(y), w_(w), h_(h) {}

  // Told by the decoder once it has read its header: the stored picture's
  // size and the orientation that makes it upright (any value outside 1 to
  // 8 counts as 1, as for the full load). Sets the stored window.
  void setPicture(int storedWidth, int storedHeight, int orientation);

  // The stored window: columns [x0, x1) and rows [y0, y1) of the stored
  // picture. Never empty: a rectangle wholly outside the picture still has
  // the decoder read one pixel, so that the file is checked as far as the
  // full load checks it before its rows.
  int x0() const { return sx0_; }
  int y0() const { return sy0_; }
  int x1() const { return sx1_; }
  int y1() const { return sy1_; }
  int width() const { return sx1_ - sx0_; }
  int height() const { return sy1_ - sy0_; }
  bool holdsRow(int y) const { return y >= sy0_ && y < sy1_; }

  // The crop from the decoded window (width() x height(), stored order, with
  // the source's metadata): turned upright and placed in a w x h picture
  // whose pixels outside the source are zero, as Grab() leaves them.
  Decoded finish(Decoded window) const;

 private:
  int x_, y_, w_, h_;
  int orientation_ = 1;
  bool outside_ = false;  // no pixel of the rectangle lies in the picture
  // The rectangle clipped to the upright picture.
  std::int64_t ux0_ = 0, uy0_ = 0, ux1_ = 0, uy1_ = 0;
  int sx0_ = 0, sy0_ = 0, sx1_ = 1, sy1_ = 1;
};

namespace detail {

// The crop by a partial read alone: JPEG through CropJpeg(), BMP, PNG,
// TIFF, TGA and JPEG 2000 through their decoders given a Region. An error
// when the format or the variant has no partial read (Unsupported) or the
// read fails; the caller then decodes the whole picture.
Decoded CropPart(std::span<const std::uint8_t> bytes, int x, int y, int w, int h);

}  // namespace detail

}  // namespace vimg

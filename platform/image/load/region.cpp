/*
 * Crops a picture from a decoder's partial read. setPicture() runs first, once the stored size and
 * orientation are known. It clips the upright rectangle to the picture and maps the clipped
 * corners back to the stored window the decoder reads. finish() then checks that window, turns it
 * upright and places it in a w x h picture.
 */
#include "platform/image/load/region.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/image/metadata/orient.h"
#include "platform/image/picture/placer.h"

namespace vimg {

void Region::setPicture(int storedWidth, int storedHeight, int orientation) {
  orientation_ = orientation >= 1 && orientation <= 8 ? orientation : 1;
  const bool swaps = OrientationSwapsSides(orientation_);
  // Upright sides: a side-swapping orientation turns a stored 100 x 50 picture into 50 x 100.
  const std::int64_t W = swaps ? storedHeight : storedWidth, H = swaps ? storedWidth : storedHeight;
  // 64-bit: the origin may be anywhere in the int range.
  ux0_ = std::max<std::int64_t>(x_, 0);
  uy0_ = std::max<std::int64_t>(y_, 0);
  ux1_ = std::min<std::int64_t>(std::int64_t{x_} + w_, W);
  uy1_ = std::min<std::int64_t>(std::int64_t{y_} + h_, H);
  // For example, x = -10 with w = 5 gives ux0 = 0 and ux1 = -5, so the rectangle is outside.
  outside_ = ux0_ >= ux1_ || uy0_ >= uy1_;
  if (outside_) {
    // A one-pixel stored window at the origin, so the decoder still reads and checks the file.
    sx0_ = sy0_ = 0;
    sx1_ = sy1_ = 1;
    return;
  }
  std::int64_t ax = 0, ay = 0, bx = 0, by = 0;
  StoredPixelOf(orientation_, ux0_, uy0_, storedWidth, storedHeight, ax, ay);
  StoredPixelOf(orientation_, ux1_ - 1, uy1_ - 1, storedWidth, storedHeight, bx, by);
  // Orientation may flip or swap axes, so the mapped corners are ordered by min and max to form
  // the stored window.
  sx0_ = static_cast<int>(std::min(ax, bx));
  sx1_ = static_cast<int>(std::max(ax, bx) + 1);
  sy0_ = static_cast<int>(std::min(ay, by));
  sy1_ = static_cast<int>(std::max(ay, by) + 1);
}

Decoded Region::finish(Decoded window) const {
  if (!window) return window;
  const Image& stored = window.image;
  // A window of another size than setPicture() promised is refused rather than copied.
  if (stored.width() != width() || stored.height() != height()) return Error::Malformed;
  Image upright;
  if (!outside_) {
    upright = ApplyOrientation(stored, orientation_);
    if (upright.isNull()) return Error::NoMemory;
    if (upright.width() != ux1_ - ux0_ || upright.height() != uy1_ - uy0_) return Error::Malformed;
    // The rectangle lies wholly inside: the window is the crop.
    if (ux0_ == x_ && uy0_ == y_ && upright.width() == w_ && upright.height() == h_) return upright;
  }
  Image out = Image::create(w_, h_, stored.depth(), stored.fileDepth());
  if (out.isNull()) return Error::NoMemory;
  out.setMetadata(stored.sharedMetadata());
  // A rectangle wholly outside yields the w x h picture as created, with the source's metadata
  // only.
  if (outside_) return out;
  const std::size_t bpp = static_cast<std::size_t>(out.bytesPerPixel());
  const std::size_t bytes = static_cast<std::size_t>(upright.width()) * bpp;
  // For example, x = -10 puts the upright window 10 pixels in, at 10 * bpp bytes into each row.
  const std::size_t dx = static_cast<std::size_t>(ux0_ - x_) * bpp;
  const int dy = static_cast<int>(uy0_ - y_);
  for (int r = 0; r < upright.height(); ++r) std::memcpy(out.mutableRow(dy + r) + dx, upright.row(r), bytes);
  return out;
}

}  // namespace vimg

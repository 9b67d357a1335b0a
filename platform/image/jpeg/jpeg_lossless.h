// Cutting a rectangle out of a JPEG file without decoding it: the DCT
// coefficients of the blocks that cover the rectangle are copied into a new
// file, so the crop loses nothing, however often it is cut again.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/image/picture/image.h"

namespace vimg {

// What happens to a top-left corner that is not on the file's block grid
// (every 8 or 16 pixels, from the chroma sampling): moved up and left to it,
// or refused with Error::OffBlockBoundary.
enum class LosslessCorner { MoveToBlock, Exact };

struct LosslessCut {
  Error error = Error::None;  // None on success
  // The rectangle really written, in the upright picture's pixels. With
  // Error::OffBlockBoundary, the one MoveToBlock would write.
  int x = 0, y = 0, w = 0, h = 0;
  // The block grid's step in the upright picture's pixels; 0 when the
  // file's header could not be read.
  int blockWidth = 0, blockHeight = 0;
};

// Copies the DCT coefficients of the blocks covering the rectangle of the
// upright picture into a JPEG file at `path` (atomic save like SaveJpeg).
// The rectangle is first clipped to the picture. The right and bottom edges
// stay where asked, cutting their last blocks. EXIF (with the crop's size,
// without its thumbnail), ICC profiles, XMP packets and comments are
// carried. A file that makes libjpeg warn (cut short, damaged data) is
// refused, never written with invented blocks.
LosslessCut SaveJpegLossless(std::span<const std::uint8_t> source, int x, int y, int w, int h,
                             LosslessCorner corner, const std::string& path);

}  // namespace vimg

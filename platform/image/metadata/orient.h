// Turning a picture as stored in its file into the upright picture, by the
// EXIF/TIFF orientation value its file carries.
#pragma once

#include "platform/image/picture/image.h"

namespace vimg {

// The transform that makes `stored` upright for an orientation value:
// 1 as stored, 2 mirrored horizontally, 3 rotated 180 degrees, 4 mirrored
// vertically, 5 transposed, 6 rotated 90 degrees clockwise, 7 transversed,
// 8 rotated 90 degrees counter-clockwise. Values 5 to 8 swap width and
// height. Any other value (and 1) returns `stored` itself, sharing its
// pixels. Depth and file depth are kept. A null Image when the new picture
// cannot be allocated.
Image ApplyOrientation(const Image& stored, int orientation);

}  // namespace vimg

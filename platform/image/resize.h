// The smooth resize with an explicit thread count, for tests and benchmarks
// that compare one thread with several.
#pragma once

#include "image.h"

namespace vimg {

// `threads` = 0 picks the count itself: the VADRELLE_THREADS environment
// variable when it holds a positive number, otherwise two, and one for small
// pictures. A positive value is used as given (capped at 8). The pixels of the
// result never depend on the thread count.
Image ResizeSmooth(const Image& src, int width, int height, int threads);

}  // namespace vimg

// What the resize operations share: the vector instruction switches, the
// thread count for a picture, and one entry point per operation. Private to
// the image library.
#pragma once

#include <cstdint>

#include "platform/image/picture/image.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VIMG_RESIZE_SSE2 1
#if defined(__GNUC__) && !defined(__AVX__)
// Hot loops get an AVX version chosen at run time.
#include <immintrin.h>
#define VIMG_RESIZE_AVX_DISPATCH 1
#endif
#endif

namespace vimg::resize_detail {

// The thread count for `work` pixels (source plus destination): `requested`
// when positive, otherwise ThreadCount()'s choice, and one for small
// pictures.
int ChooseThreads(int requested, std::int64_t work);

// 24 bits: exact area averaging.
Image ResizeArea(const Image& src, int width, int height, int threads);

// 32 bits: two passes of the Mitchell-Netravali cubic.
Image ResizeMitchell(const Image& src, int width, int height, int threads);

}  // namespace vimg::resize_detail

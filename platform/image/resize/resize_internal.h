// What the resize operations share: the vector instruction switches, the
// split of destination rows into bands run on threads, and one entry point per
// operation. Private to the image library.
#pragma once

#include <cstdint>
#include <functional>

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
// when positive (capped), otherwise the VADRELLE_THREADS variable or two, and
// one for small pictures.
int ChooseThreads(int requested, std::int64_t work);

// Runs body(begin, end) on contiguous bands of [0, rows), one per thread.
// The bands depend only on `rows` and the thread count, so the pixels never
// depend on which thread made them. False when a band ran out of memory.
bool ForBands(int rows, int threads, const std::function<void(int, int)>& body);

// 24 bits: exact area averaging.
Image ResizeArea(const Image& src, int width, int height, int threads);

// 32 bits: two passes of the Mitchell-Netravali cubic.
Image ResizeMitchell(const Image& src, int width, int height, int threads);

}  // namespace vimg::resize_detail

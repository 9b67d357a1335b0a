// Smooth resize. 24-bit pictures are area-averaged with exact integer
// arithmetic (resize_area.cpp); 32-bit pictures go through two passes of the
// Mitchell-Netravali cubic (resize_mitchell.cpp). Both split their rows
// between threads in fixed bands (ForBands), so the result is the same
// whatever the thread count.
#include "platform/image/resize/resize.h"

#include <cstdint>
#include <new>

#include "platform/image/codec.h"
#include "platform/image/picture/threads.h"
#include "platform/image/resize/resize_internal.h"

namespace vimg {

namespace {

bool ValidSize(int w, int h) { return w >= 1 && h >= 1 && w <= kMaxDimension && h <= kMaxDimension; }

// Below this much work a second thread costs more than it saves.
constexpr std::int64_t kThreadThreshold = std::int64_t{1} << 18;

}  // namespace

int resize_detail::ChooseThreads(int requested, std::int64_t work) {
  if (requested > 0) return detail::ThreadCount(requested);
  return work < kThreadThreshold ? 1 : detail::ThreadCount();
}

Image ResizeSmooth(const Image& src, int width, int height, int threads) {
  if (src.isNull()) return {};
  if (width == src.width() && height == src.height()) return src;
  if (!ValidSize(width, height)) return {};
  try {
    if (src.depth() == 24) return resize_detail::ResizeArea(src, width, height, threads);
    if (src.depth() == 32) return resize_detail::ResizeMitchell(src, width, height, threads);
  } catch (const std::bad_alloc&) {
  }
  return {};
}

Image ResizeSmooth(const Image& src, int width, int height) { return ResizeSmooth(src, width, height, 0); }

}  // namespace vimg

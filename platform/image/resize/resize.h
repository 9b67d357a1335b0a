// The smooth resize with an explicit thread count, for tests and benchmarks
// that compare one thread with several.
#pragma once

#include <memory>

#include "platform/image/picture/image.h"

namespace vimg {

// `threads` = 0 picks the count itself, as detail::ThreadCount does (the
// VADRELLE_THREADS environment variable, otherwise one a core), and one for
// small pictures. A positive value is used as given, up to kMaxThreads. The
// pixels of the result never depend on the thread count.
Image ResizeSmooth(const Image& src, int width, int height, int threads);

// ResizeSmooth of a 24-bit picture made row by row, top to bottom, while the
// picture's rows arrive: a row is made as soon as the source rows under it
// are final, and the result has the same pixels as ResizeSmooth. Not usable
// (null result) when the sizes are equal or invalid, or memory ran out.
class RowOrderFit {
 public:
  RowOrderFit();
  RowOrderFit(int srcWidth, int srcHeight, int width, int height, int fileDepth);
  ~RowOrderFit();
  RowOrderFit(RowOrderFit&&) noexcept;
  RowOrderFit& operator=(RowOrderFit&&) noexcept;

  bool usable() const { return s_ != nullptr; }
  // Makes every row whose source rows lie in the top `rowsReady` rows of
  // `src`; `src` must be a 24-bit picture of the size given at construction.
  void advance(const Image& src, int rowsReady);
  // The resized picture once every row is made, then the fit is spent; null
  // before.
  Image take();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vimg

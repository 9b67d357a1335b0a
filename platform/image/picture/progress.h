// The top rows of a picture still being decoded, for a reader on another
// thread that works on them meanwhile (the program fits its preview so, and
// the fit is done when the decode is).
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/image/picture/image.h"

namespace vimg {

class RowProgress {
 public:
  struct State {
    Image picture;        // shares the pixels being decoded; null until known
    int rows = 0;         // rows [0, rows) of it are final
    bool finished = false;
  };

  // Decoder side. `picture` is the final picture, top row first; it is held
  // here (sharing its pixels) so that they outlive any reader, and must not
  // be written through another Image afterwards.
  void start(const Image& picture);
  void publish(int rows);
  // The decode is over, whatever its result.
  void finish();

  // Reader side: waits until more than `rowsSeen` rows are final, a new
  // picture has started, or the decode is over.
  State wait(const Image& pictureSeen, int rowsSeen);
  // Back to the start; drops the shared pixels.
  void reset();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  State s_;
};

}  // namespace vimg

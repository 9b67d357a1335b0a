/*
 * Passes decoded rows from the decoder thread to readers: each change is made under the mutex,
 * then all waiters are woken.
 */
#include "platform/image/picture/progress.h"

namespace vimg {

void RowProgress::start(const Image& picture) {
  {
    std::lock_guard lock(m_);
    s_.picture = picture;
    s_.rows = 0;
  }
  cv_.notify_all();
}

void RowProgress::publish(int rows) {
  {
    std::lock_guard lock(m_);
    // Counts only grow: publishing 5 after 7 changes nothing and wakes no one.
    if (rows <= s_.rows) return;
    s_.rows = rows;
  }
  cv_.notify_all();
}

void RowProgress::finish() {
  {
    std::lock_guard lock(m_);
    s_.finished = true;
  }
  cv_.notify_all();
}

RowProgress::State RowProgress::wait(const Image& pictureSeen, int rowsSeen) {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] {
    // A new picture is told apart by its pixel address.
    return s_.finished || s_.rows > rowsSeen || s_.picture.bits() != pictureSeen.bits();
  });
  return s_;
}

void RowProgress::reset() {
  std::lock_guard lock(m_);
  s_ = State{};
}

}  // namespace vimg

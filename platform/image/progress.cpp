/*
 * RowProgress is a mutex and condition variable mailbox: a producer calls start with the picture
 * being filled, publish with row counts and finish, while a consumer passes wait the picture and
 * row count it last saw and gets a copy of the state once something changed. PrefaultAhead is such
 * a consumer, making pages a window past the published rows present and restarting when the
 * picture changes. A thread-local pointer, set and restored by RowProgressScope, exposes the
 * current RowProgress.
 */
#include "progress.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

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
    // Counts only grow; an equal or smaller count wakes no one.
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
    // Pictures are compared by pixel address, so starting a different buffer wakes the waiter.
    return s_.finished || s_.rows > rowsSeen || s_.picture.bits() != pictureSeen.bits();
  });
  return s_;
}

void RowProgress::reset() {
  std::lock_guard lock(m_);
  s_ = State{};
}

void PrefaultAhead(RowProgress& progress, std::size_t windowBytes) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  Image seen;
  int rows = 0;
  std::uintptr_t done = 0;  // end of the memory made present so far
  for (;;) {
    const RowProgress::State s = progress.wait(seen, rows);
    if (s.finished) return;
    if (s.picture.bits() != seen.bits()) {
      seen = s.picture;
      done = 0;
    }
    rows = s.rows;
    if (seen.isNull()) continue;
    const auto begin = reinterpret_cast<std::uintptr_t>(seen.bits());
    const std::uintptr_t end = begin + seen.byteSize();
    const std::uintptr_t reached = begin + static_cast<std::uintptr_t>(rows) * seen.stride();
    const std::uintptr_t from = std::max(done, begin & ~(page - 1));
    // With 4096-byte pages, begin 0x10000, rows reaching 0x10800 and an 8192-byte window, to is
    // 0x12000, unless the picture's page-rounded end comes first.
    const std::uintptr_t to = std::min((end + page - 1) & ~(page - 1), (reached + windowBytes) & ~(page - 1));
    if (to <= from) continue;
    // The pixels are not written: only the pages behind them are made.
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) return;
    done = to;
  }
#else
  (void)progress;
  (void)windowBytes;
#endif
}

namespace detail {

namespace {
thread_local RowProgress* tProgress = nullptr;
}  // namespace

RowProgress* CurrentRowProgress() { return tProgress; }

// Scopes nest: each destructor restores the pointer found at construction.
RowProgressScope::RowProgressScope(RowProgress* p) : outer_(tProgress) { tProgress = p; }
RowProgressScope::~RowProgressScope() { tProgress = outer_; }

}  // namespace detail

}  // namespace vimg

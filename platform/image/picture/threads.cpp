/*
 * Picks the thread count, and splits rows into bands that run on worker threads, with band 0 on
 * the caller.
 */
#include "platform/image/picture/threads.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/image/limits.h"

namespace vimg::detail {

int ThreadCount(int requested) {
  if (requested > 0) return std::min(requested, kMaxThreads);
  if (const char* env = std::getenv("VADRELLE_THREADS")) {
    const int v = std::atoi(env);
    if (v > 0) return std::min(v, kMaxThreads);
  }
  // hardware_concurrency may report 0, which the clamp raises to 1.
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads);
}

WorkerThreads::WorkerThreads(int count, std::function<void(int)> work) : work_(std::move(work)) {
  for (int i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([this, i] { work_(i); });
    } catch (...) {
      // A refused thread ends the loop; size() then reports how many started.
      break;
    }
  }
}

WorkerThreads::~WorkerThreads() { join(); }

void WorkerThreads::join() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

bool ForBands(int rows, int bands, const std::function<void(int, int, int)>& work) {
  bands = std::max(1, std::min(bands, rows));
  std::atomic<bool> ok{true};
  auto run = [&](int band) {
    try {
      // Band bounds are computed in 64 bits: rows 10 and bands 3 give [0,3), [3,6) and [6,10).
      work(band, static_cast<int>(std::int64_t{rows} * band / bands),
           static_cast<int>(std::int64_t{rows} * (band + 1) / bands));
    } catch (...) {
      ok = false;
    }
  };
  WorkerThreads others(bands - 1, [&](int i) { run(i + 1); });
  // Bands 1 to others.size() run on the started threads; any band above those runs here.
  for (int band = others.size() + 1; band < bands; ++band) run(band);
  run(0);
  others.join();
  return ok;
}

}  // namespace vimg::detail

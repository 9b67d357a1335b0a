// The band split shared by the resize operations.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/image/resize/resize_internal.h"

namespace vimg::resize_detail {

namespace {

// Below this much work a second thread costs more than it saves.
constexpr std::int64_t kThreadThreshold = std::int64_t{1} << 18;
constexpr int kMaxThreads = 8;

}  // namespace

int ChooseThreads(int requested, std::int64_t work) {
  if (requested > 0) return std::min(requested, kMaxThreads);
  if (work < kThreadThreshold) return 1;
  int n = 2;
  if (const char* env = std::getenv("VADRELLE_THREADS")) {
    const int v = std::atoi(env);
    if (v > 0) n = v;
  }
  return std::min(n, kMaxThreads);
}

// A thread that cannot be started has its band run here instead.
bool ForBands(int rows, int threads, const std::function<void(int, int)>& body) {
  threads = std::max(1, std::min(threads, rows));
  std::atomic<bool> ok{true};
  auto run = [&](int b, int e) {
    try {
      body(b, e);
    } catch (...) {
      ok = false;
    }
  };
  auto bandStart = [&](int t) { return static_cast<int>(std::int64_t{rows} * t / threads); };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(run, bandStart(t), bandStart(t + 1));
    } catch (...) {
      run(bandStart(t), bandStart(t + 1));
    }
  }
  run(0, bandStart(1));
  for (auto& th : pool) th.join();
  return ok;
}

}  // namespace vimg::resize_detail

// The threads the library's parallel work runs on: how many, how rows are
// shared out among them, and a pool of workers. The PNG writer's deflate and
// palette, the resizers and the JPEG 2000 decoder all take their count from
// here, so one setting governs them all.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace vimg::detail {

// The threads for work split across the cores: `requested` when positive,
// otherwise the VADRELLE_THREADS environment variable when it holds a
// positive number, otherwise one a core; at most kMaxThreads.
int ThreadCount(int requested = 0);

// Runs work(band, begin, end) on `bands` contiguous bands of [0, rows), band
// 0 on the calling thread and each other band on a thread of its own. The
// bands depend only on `rows` and their count (never more bands than rows),
// so a result merged band by band never depends on which thread made what.
// A band whose thread cannot be started runs on the calling thread. False
// when a band threw (memory ran out); the other bands still ran.
bool ForBands(int rows, int bands, const std::function<void(int band, int begin, int end)>& work);

// Up to `count` threads, each running work(index) once, index from 0; fewer
// when the system refuses more, which size() tells. join() waits for them
// all; the destructor joins too, so the work must end by itself. The work
// must not throw: nothing would catch it on its thread.
class WorkerThreads {
 public:
  WorkerThreads(int count, std::function<void(int)> work);
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  int size() const { return static_cast<int>(threads_.size()); }
  void join();

 private:
  std::function<void(int)> work_;
  std::vector<std::thread> threads_;
};

}  // namespace vimg::detail

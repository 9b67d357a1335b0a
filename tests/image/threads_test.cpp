// The one thread count the library's parallel work takes (the PNG writer,
// the palette, the resizers, the JPEG 2000 decoder), and the band split and
// workers they run on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/limits.h"
#include "platform/image/picture/threads.h"

namespace {

using vimg::detail::ForBands;
using vimg::detail::kMaxThreads;
using vimg::detail::ThreadCount;

int Cores() { return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads); }

TEST(ThreadCount, RequestThenEnvironmentThenCoresAllCapped) {
  const struct {
    const char* name;
    int requested;
    const char* env;  // nullptr: unset
    int expected;
  } cases[] = {
      {"a request wins over the variable", 3, "5", 3},
      {"a request beyond the cap", 1000, nullptr, kMaxThreads},
      {"the variable", 0, "5", 5},
      {"the variable beyond the cap", 0, "1000", kMaxThreads},
      {"one thread asked for", 0, "1", 1},
      {"zero is no setting", 0, "0", Cores()},
      {"a negative count is no setting", 0, "-4", Cores()},
      {"text is no setting", 0, "many", Cores()},
      {"nothing set", 0, nullptr, Cores()},
  };
  for (const auto& c : cases) {
    if (c.env) {
      setenv("VADRELLE_THREADS", c.env, 1);
    } else {
      unsetenv("VADRELLE_THREADS");
    }
    EXPECT_EQ(ThreadCount(c.requested), c.expected) << c.name;
  }
  unsetenv("VADRELLE_THREADS");
}

struct Band {
  int band, begin, end;
  std::thread::id thread;
  bool operator<(const Band& o) const { return band < o.band; }
};

std::vector<Band> RunBands(int rows, int bands) {
  std::mutex m;
  std::vector<Band> seen;
  EXPECT_TRUE(ForBands(rows, bands, [&](int band, int begin, int end) {
    std::lock_guard lock(m);
    seen.push_back({band, begin, end, std::this_thread::get_id()});
  }));
  std::sort(seen.begin(), seen.end());
  return seen;
}

// The bands cover the rows once, in order, split only by the row and band
// counts; band 0 runs on the caller, the others on threads of their own.
TEST(ForBands, FixedContiguousBandsCoverEveryRowOnce) {
  const struct {
    int rows, bands, expectedBands;
  } cases[] = {
      {10, 3, 3}, {7, 7, 7}, {1000, 16, 16}, {5, 1, 1},
      {3, 8, 3},  // never more bands than rows: no band is empty
      {0, 4, 1},  // nothing to do still calls once, with an empty band
      {9, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows in " + std::to_string(c.bands) + " bands");
    const std::vector<Band> seen = RunBands(c.rows, c.bands);
    ASSERT_EQ(static_cast<int>(seen.size()), c.expectedBands);
    std::set<std::thread::id> threads;
    for (int b = 0; b < c.expectedBands; ++b) {
      const Band& band = seen[static_cast<std::size_t>(b)];
      EXPECT_EQ(band.band, b);
      EXPECT_EQ(band.begin, static_cast<int>(static_cast<long long>(c.rows) * b / c.expectedBands));
      EXPECT_EQ(band.end, static_cast<int>(static_cast<long long>(c.rows) * (b + 1) / c.expectedBands));
      if (c.rows > 0) {
        EXPECT_LT(band.begin, band.end);
      }
      threads.insert(band.thread);
    }
    EXPECT_EQ(seen.front().thread, std::this_thread::get_id());
    EXPECT_EQ(static_cast<int>(threads.size()), c.expectedBands);
  }
}

// A band that runs out of memory fails the whole, and the other bands still
// run to their end (their threads are joined, nothing is left running).
TEST(ForBands, ABandThatThrowsGivesFalseAfterTheOthersRan) {
  for (int failing : {0, 2}) {
    std::mutex m;
    std::vector<int> finished;
    const bool ok = ForBands(40, 4, [&](int band, int, int) {
      if (band == failing) throw std::bad_alloc();
      std::lock_guard lock(m);
      finished.push_back(band);
    });
    EXPECT_FALSE(ok) << "band " << failing;
    EXPECT_EQ(finished.size(), 3u) << "band " << failing;
  }
}

TEST(WorkerThreads, EachIndexRunsOnceOnItsOwnThread) {
  std::mutex m;
  std::vector<int> indexes;
  std::set<std::thread::id> threads;
  vimg::detail::WorkerThreads workers(5, [&](int i) {
    std::lock_guard lock(m);
    indexes.push_back(i);
    threads.insert(std::this_thread::get_id());
  });
  ASSERT_EQ(workers.size(), 5);
  workers.join();
  std::sort(indexes.begin(), indexes.end());
  EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(threads.size(), 5u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

}  // namespace

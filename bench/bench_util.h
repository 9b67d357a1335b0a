// Timing, memory and process helpers shared by the benchmarks.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

inline double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Best of `reps` runs: the least disturbed by the rest of the machine.
inline double best(const std::function<void()>& f, int reps) {
  double b = 1e30;
  for (int i = 0; i < reps; ++i) {
    const double t0 = now();
    f();
    b = std::min(b, now() - t0);
  }
  return b;
}

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:"); -1 when absent.
inline long statusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

// Runs a program with its standard output sent to `out`, extra environment
// entries added; its exit status, or -1 when it could not run.
inline int run(const std::vector<std::string>& args, const char* out = "/dev/null",
               const std::vector<std::string>& env = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  envStore.insert(envStore.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  const std::size_t n = t.size();
  return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
}

// The medians of two programs run as fresh processes in turn, `runs` times
// each (at least 5): start-up costs such as first touches of memory count
// every time, and the median keeps one disturbed run from deciding. Both
// negative when a run failed.
inline void alternatedMedians(const std::vector<std::string>& first, const std::vector<std::string>& firstEnv,
                              const std::vector<std::string>& second, int runs, double* firstMedian,
                              double* secondMedian) {
  runs = std::max(runs, 5);
  std::vector<double> a, b;
  *firstMedian = *secondMedian = -1;
  for (int i = 0; i < runs; ++i) {
    double t0 = now();
    if (run(first, "/dev/null", firstEnv) != 0) return;
    a.push_back(now() - t0);
    t0 = now();
    if (run(second) != 0) return;
    b.push_back(now() - t0);
  }
  *firstMedian = median(a);
  *secondMedian = median(b);
}

}  // namespace bench

// What vadrelle-crop says while it runs a job file: on a terminal one line
// of progress rewritten in place; in a pipe or a log one line a job.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "cli/job.h"

namespace vcrop {

// "12/200 done, 1 failed, 3.4 a second, 0:54 left" after `seconds` since the
// first job started; the rate and time left once anything is done.
std::string ProgressLine(int done, int total, int failed, double seconds);

// "ok 12 in.jpg -> out.jpg", with the rectangle written when the crop
// moved it.
std::string DoneLine(const Job& job, const JobOutcome& outcome);

// Thread-safe: workers report as they finish.
class Reporter {
 public:
  // `terminal`: progress on `err`; otherwise one line a job on `out`.
  // Failures always go to `err`, as "line 12: why".
  Reporter(bool terminal, std::FILE* out, std::FILE* err);

  // The `total` jobs begin: from now on progress is shown and timed.
  void start(int total);

  // A job file line that is no job: failed, but outside the `total` jobs
  // and their rate.
  void bad(int line, const std::string& why);
  void done(const Job& job, const JobOutcome& outcome);
  // The last progress line, ended.
  void finish();
  int failed() const;

 private:
  void drawLocked(bool force);
  void clearLocked();

  mutable std::mutex mutex_;
  int total_ = 0;
  bool started_ = false;
  const bool terminal_;
  std::FILE* out_;
  std::FILE* err_;
  int done_ = 0, failed_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace vcrop

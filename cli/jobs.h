// vadrelle-crop --jobs: every line of a job file run as its own crop, on
// several threads.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/job.h"

namespace vcrop {

// A stretch of consecutive jobs run by one worker, one after the other.
struct Piece {
  std::size_t begin = 0, end = 0;
};

// The jobs cut into pieces for `workers`: each run of consecutive jobs on
// the same input stays in one piece, so its source is decoded once, unless
// it is longer than an even share of all the jobs; then it is split so that
// every worker gets some.
std::vector<Piece> CutIntoPieces(const std::vector<Job>& jobs, int workers);

// The job file's text: the file at `path`, or standard input for "-". False,
// with the message in `error`, when it cannot be read whole.
bool ReadJobFile(const std::string& path, std::string& text, std::string& error);

// Runs every job of `text` on `workers` threads, reporting to `out` and
// `err` (progress on `err` when `terminal`). Returns how many lines failed,
// bad lines included.
int RunJobs(const std::string& text, Lossless lossless, int workers, bool terminal, std::FILE* out, std::FILE* err);

}  // namespace vcrop

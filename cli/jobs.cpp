#include "cli/jobs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <new>

#include "cli/progress.h"
#include "platform/image/limits.h"
#include "platform/image/picture/threads.h"

namespace vcrop {

namespace {

JobOutcome OutOfMemory() {
  JobOutcome o;
  o.error = vimg::ErrorMessage(vimg::Error::NoMemory);
  return o;
}

// The jobs of one piece. A source that more than one of them crops is
// decoded for the first and kept until the piece ends, so a worker never
// holds more than one.
void RunPiece(const std::vector<Job>& jobs, Piece piece, Reporter& reporter) {
  const auto decoding = std::count_if(jobs.begin() + static_cast<std::ptrdiff_t>(piece.begin),
                                      jobs.begin() + static_cast<std::ptrdiff_t>(piece.end),
                                      [](const Job& j) { return j.lossless == Lossless::Off; });
  vimg::Image source;
  bool loaded = false;
  for (std::size_t i = piece.begin; i < piece.end; ++i) {
    const Job& job = jobs[i];
    JobOutcome outcome;
    try {
      if (job.lossless != Lossless::Off || decoding < 2) {
        outcome = RunJob(job);
      } else {
        if (!loaded) {
          std::string ignored;
          source = LoadSource(job.input, ignored);
          loaded = true;
        }
        // A picture too large to hold whole may still give each crop alone
        // (a JPEG decodes only the rectangle): then each job goes its own way,
        // and fails, if it does, with its own reason.
        outcome = source.isNull() ? RunJob(job) : RunJobOn(job, source);
      }
    } catch (const std::bad_alloc&) {
      outcome = OutOfMemory();
    }
    try {
      reporter.done(job, outcome);
    } catch (const std::bad_alloc&) {
    }
  }
}

}  // namespace

std::vector<Piece> CutIntoPieces(const std::vector<Job>& jobs, int workers) {
  std::vector<Piece> pieces;
  const std::size_t share = (jobs.size() + static_cast<std::size_t>(std::max(workers, 1)) - 1) /
                            static_cast<std::size_t>(std::max(workers, 1));
  for (std::size_t i = 0; i < jobs.size();) {
    std::size_t end = i + 1;
    while (end < jobs.size() && jobs[end].input == jobs[i].input) ++end;
    // A run longer than the share is cut into equal parts of at most that.
    const std::size_t run = end - i, parts = (run + share - 1) / share;
    for (std::size_t k = 0; k < parts; ++k) {
      pieces.push_back({i + run * k / parts, i + run * (k + 1) / parts});
    }
    i = end;
  }
  return pieces;
}

bool ReadJobFile(const std::string& path, std::string& text, std::string& error) {
  text.clear();
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "standard input" : path;
  std::FILE* f = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  vimg::Error why = vimg::Error::None;
  if (!f) {
    why = errno == ENOENT || errno == ENOTDIR ? vimg::Error::NotFound
          : errno == EACCES                   ? vimg::Error::ReadDenied
          : errno == ENOMEM                   ? vimg::Error::NoMemory
                                              : vimg::Error::Io;
  } else {
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
      if (text.size() + got > vimg::kMaxJobFileBytes) {
        why = vimg::Error::TooLarge;
        break;
      }
      text.append(buffer, got);
    }
    if (why == vimg::Error::None && std::ferror(f)) why = errno == EISDIR ? vimg::Error::IsFolder : vimg::Error::Io;
    if (!standardInput) std::fclose(f);
  }
  if (why == vimg::Error::None) return true;
  text.clear();
  error = "cannot read the job file " + name + ": " +
          (why == vimg::Error::TooLarge
               ? "longer than " + std::to_string(vimg::kMaxJobFileBytes >> 20) + " MiB; split it into several"
               : std::string(vimg::ErrorMessage(why)));
  return false;
}

int RunJobs(const std::string& text, Lossless lossless, int workers, bool terminal, std::FILE* out, std::FILE* err) {
  // Bad lines are told at once, before any crop runs; only jobs are kept.
  Reporter reporter(terminal, out, err);
  std::vector<Job> jobs;
  ForEachJobLine(text, lossless, [&](ParsedLine& l) {
    if (l.kind == ParsedLine::Bad) reporter.bad(l.job.line, l.error);
    if (l.kind == ParsedLine::Crop) jobs.push_back(std::move(l.job));
  });
  reporter.start(static_cast<int>(jobs.size()));
  workers = std::clamp(workers, 1, std::max<int>(1, static_cast<int>(jobs.size())));
  const std::vector<Piece> pieces = CutIntoPieces(jobs, workers);
  std::atomic<std::size_t> next{0};
  const auto work = [&](int) {
    for (std::size_t p; (p = next.fetch_add(1)) < pieces.size();) RunPiece(jobs, pieces[p], reporter);
  };
  {
    // The calling thread is one of the workers.
    vimg::detail::WorkerThreads others(workers - 1, work);
    work(0);
    others.join();
  }
  reporter.finish();
  return reporter.failed();
}

}  // namespace vcrop

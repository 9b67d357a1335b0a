// vadrelle-crop: the cropper's cut-and-save path without the window.
//
//   vadrelle-crop [--lossless[=exact]] INPUT X Y WIDTH HEIGHT OUTPUT
//   vadrelle-crop --resize WIDTH HEIGHT INPUT OUTPUT
//   vadrelle-crop [--lossless[=exact]] [-j N] --jobs FILE
//   vadrelle-crop --help | --version
//
// INPUT is recognised by its content. OUTPUT is a PNG file when its name ends
// in ".png" in any letter case, otherwise a JPEG file at quality 90.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/job.h"
#include "cli/jobs.h"
#include "platform/image/codec.h"
#include "platform/image/picture/threads.h"

namespace {

constexpr const char* kUsage =
    "usage: vadrelle-crop INPUT X Y WIDTH HEIGHT OUTPUT | vadrelle-crop --resize WIDTH HEIGHT INPUT OUTPUT";

constexpr const char* kJobsUsage = "usage: vadrelle-crop [--lossless[=exact]] [-j N] --jobs FILE";

constexpr const char* kHelp =
    "Cuts the rectangle of corner X, Y and size WIDTH x HEIGHT out of INPUT, or\n"
    "resizes INPUT to WIDTH x HEIGHT, and writes OUTPUT: a PNG file when its name\n"
    "ends in .png, otherwise a JPEG file at quality 90.\n"
    "\n"
    "With --jobs, runs the crops of FILE (- for standard input), one a line written as\n"
    "INPUT X Y WIDTH HEIGHT OUTPUT, quoted as in a shell; # starts a comment.\n"
    "Consecutive lines on the same INPUT decode it once. Progress is shown\n"
    "when standard error is a terminal; otherwise each crop done prints\n"
    "\"ok LINE INPUT -> OUTPUT\" on standard output.\n"
    "A failed line is reported as \"line N: why\" and the others still run.\n"
    "Exit code: the number of failed lines (125 for 125 or more); 126 when\n"
    "the job file cannot be read or the options are wrong.\n"
    "\n"
    "  --lossless        copy the JPEG's blocks as they are, the corner moved\n"
    "                    up and left onto the block grid; prints X Y W H written\n"
    "  --lossless=exact  the same, refused when the corner is off the grid\n"
    "                    (both also at the start of a job file's line)\n"
    "  -j N              run N crops at a time (default: one a core)\n"
    "  --jobs FILE       run the crops listed in FILE\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n";

// A job file that never ran, or bad options for one: set apart from the
// count of failed lines, which stops at 125.
constexpr int kJobsNotRun = 126;
constexpr int kMaxFailedCode = 125;

int FailWith(const std::string& message, int code = 1) {
  std::fprintf(stderr, "vadrelle-crop: %s\n", message.c_str());
  return code;
}

int Save(const vimg::Image& img, const std::string& output) {
  const vcrop::JobOutcome saved = vcrop::SaveCrop(img, output);
  return saved.ok ? 0 : FailWith(saved.error);
}

bool IsJobsOption(std::string_view a) { return a == "--jobs" || a.starts_with("--jobs="); }

int RunJobFile(const std::vector<std::string_view>& args) {
  std::string file;
  bool haveFile = false;
  int workers = 0;
  vcrop::Lossless lossless = vcrop::Lossless::Off;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--lossless") {
      lossless = vcrop::Lossless::MoveToBlock;
    } else if (a == "--lossless=exact") {
      lossless = vcrop::Lossless::Exact;
    } else if ((a == "-j" || a == "--jobs") && i + 1 == args.size()) {
      return FailWith(kJobsUsage, kJobsNotRun);
    } else if (a.starts_with("-j")) {
      const std::string_view n = a == "-j" ? args[++i] : a.substr(2);
      if (!vcrop::ParseWholeNumber(n, workers) || workers < 1) {
        return FailWith("-j must be a whole number from 1: '" + std::string(n) + "'", kJobsNotRun);
      }
    } else if (IsJobsOption(a) && !haveFile) {
      file = a == "--jobs" ? std::string(args[++i]) : std::string(a.substr(7));
      haveFile = true;
    } else {
      return FailWith(kJobsUsage, kJobsNotRun);
    }
  }
  std::string text, error;
  if (!vcrop::ReadJobFile(file, text, error)) return FailWith(error, kJobsNotRun);
  const int failed =
      vcrop::RunJobs(text, lossless, vimg::detail::ThreadCount(workers), isatty(STDERR_FILENO) == 1, stdout, stderr);
  return std::min(failed, kMaxFailedCode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::printf("%s\n%s\n\n%s", kUsage, kJobsUsage, kHelp);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("vadrelle-crop %s\n", VADRELLE_VERSION);
    return 0;
  }
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (std::any_of(args.begin(), args.end(), IsJobsOption)) return RunJobFile(args);
  std::string error;
  if (argc == 6 && args[0] == "--resize") {
    int w = 0, h = 0;
    if (!vcrop::ParseSize("WIDTH", args[1], w, error) || !vcrop::ParseSize("HEIGHT", args[2], h, error))
      return FailWith(error);
    const vimg::Image src = vcrop::LoadSource(argv[4], error);
    if (src.isNull()) return FailWith(error);
    const vimg::Image out = vimg::ResizeSmooth(src, w, h);
    if (out.isNull()) return FailWith("cannot resize: " + std::string(vimg::ErrorMessage(vimg::Error::NoMemory)));
    return Save(out, argv[5]);
  }
  const bool lossless = argc == 8 && (args[0] == "--lossless" || args[0] == "--lossless=exact");
  if (!lossless && (argc != 7 || args[0].starts_with("--"))) return FailWith(kUsage);
  vcrop::Job job;
  if (!vcrop::ParseJobWords(std::vector<std::string>(args.begin(), args.end()), vcrop::Lossless::Off, job, error)) {
    return FailWith(error);
  }
  const vcrop::JobOutcome done = vcrop::RunJob(job);
  if (!done.ok) return FailWith(done.error);
  if (done.wroteRect) std::printf("%d %d %d %d\n", done.x, done.y, done.w, done.h);
  return 0;
}

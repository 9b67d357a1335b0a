// vadrelle-crop's job file reader on arbitrary bytes. Besides not crashing:
// lines come in order, each a job within the command line's bounds or a
// reason, and the pieces for the workers cover the jobs in order, each on a
// single source.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cli/job.h"
#include "cli/jobs.h"
#include "platform/image/limits.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte picks the mode for the lines that name none.
  const auto lossless = static_cast<vcrop::Lossless>(size > 0 ? data[0] % 3 : 0);
  std::vector<vcrop::Job> jobs;
  int last = 0;
  vcrop::ForEachJobLine(text, lossless, [&](vcrop::ParsedLine& l) {
    check(l.job.line > last);
    last = l.job.line;
    if (l.kind == vcrop::ParsedLine::Bad) {
      check(!l.error.empty());
      return;
    }
    check(l.kind == vcrop::ParsedLine::Crop);
    check(l.job.w >= 1 && l.job.w <= vimg::kMaxDimension && l.job.h >= 1 && l.job.h <= vimg::kMaxDimension);
    jobs.push_back(l.job);
  });
  for (const int workers : {1, 2, 7}) {
    std::size_t next = 0;
    for (const vcrop::Piece& p : vcrop::CutIntoPieces(jobs, workers)) {
      check(p.begin == next && p.end > p.begin);
      for (std::size_t i = p.begin; i < p.end; ++i) check(jobs[i].input == jobs[p.begin].input);
      next = p.end;
    }
    check(next == jobs.size());
  }
  return 0;
}

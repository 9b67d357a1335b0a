// One zlib stream made by several threads: the data is cut into parts that
// are deflated independently and joined, the way parallel gzip tools do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace vimg::detail {

struct ParallelDeflateOptions {
  int threads = 0;                       // 0: ThreadCount()'s choice
  std::size_t partBytes = std::size_t{1} << 21;  // input bytes a part aims at, in whole rows
  int level = 9;
  // When set, each part is deflated at this level first, and again at
  // `level` only when that shrank it below a quarter; the smaller is kept.
  int quickLevel = 0;
};

// Deflates `rows` rows of `rowBytes` bytes each into one zlib stream.
// fillRow(y, out) writes row y's bytes; it is called from worker threads,
// for different rows at once. sink(piece) receives the stream in order, on
// the calling thread; it returns false to stop. At most a few parts per
// thread are held at any time, so memory stays a small fraction of the data.
// False when memory ran out, the sink refused, or the stream could not be
// made.
bool ParallelZlib(int rows, std::size_t rowBytes, const std::function<void(int, std::uint8_t*)>& fillRow,
                  const std::function<bool(std::span<const std::uint8_t>)>& sink,
                  const ParallelDeflateOptions& options = {});

}  // namespace vimg::detail

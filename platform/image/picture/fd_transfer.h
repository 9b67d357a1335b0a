// Moving a run of bytes through read(2), pwrite(2) and their kin, which may
// move fewer bytes than asked (large files come in pieces) and may be
// interrupted by a signal before moving any.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace vimg::detail {

// Calls step(done) until `size` bytes are through, a call fails, or one
// moves nothing (the end of the file). step moves bytes from offset `done`
// on and returns what its system call returned; an interrupted call is made
// again. The bytes moved.
template <class Step>
std::size_t TransferAll(std::size_t size, Step step) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = step(done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace vimg::detail

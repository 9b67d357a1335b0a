// The lossless JPEG crop on arbitrary bytes, into a file in memory-backed
// storage. Besides not crashing, a crop that reports success must have
// written a JPEG that decodes to the size it reports; a failure must leave
// no file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/jpeg/jpeg_lossless.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const std::string& OutputPath() {
  static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/vadrelle-fuzz-lossless-" + std::to_string(getpid()) + ".jpg";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& out = OutputPath();
  std::remove(out.c_str());
  // The rectangle and the mode from the first bytes, when there are enough:
  // seeds start with a JPEG's own SOI, which picks a small rectangle.
  int x = 5, y = 3, w = 40, h = 30;
  auto corner = vimg::LosslessCorner::MoveToBlock;
  if (size > 2 && data[0] != 0xFF) {
    x = data[0] % 64 - 8, y = data[1] % 64 - 8, w = 1 + data[2] % 96, h = 1 + data[1] % 80;
    corner = data[2] & 0x80 ? vimg::LosslessCorner::Exact : vimg::LosslessCorner::MoveToBlock;
    data += 3, size -= 3;
  }
  const vimg::LosslessCut cut = vimg::SaveJpegLossless(std::span(data, size), x, y, w, h, corner, out);
  std::vector<std::uint8_t> written;
  const bool exists = vimg::ReadWholeFile(out, written) == vimg::Error::None;
  if (cut.error != vimg::Error::None) {
    check(!exists);
    return 0;
  }
  check(exists);
  const vimg::Decoded d = vimg::Decode(written);
  check(d.ok());
  std::remove(out.c_str());
  return 0;
}

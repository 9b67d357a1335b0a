// The companion's crop against the full load's: for any bytes and any
// rectangle, CropFile() must give exactly what Grab(Decode()) gives, and may
// only succeed where that fails for want of the whole picture's memory.
// The first six bytes choose the rectangle; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/image/codec.h"

namespace {

bool Same(const vimg::Image& a, const vimg::Image& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.depth() != b.depth() || a.fileDepth() != b.fileDepth())
    return false;
  const std::size_t bytes = static_cast<std::size_t>(a.width()) * static_cast<std::size_t>(a.bytesPerPixel());
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.row(y), b.row(y), bytes) != 0) return false;
  const vimg::Metadata *ma = a.metadata(), *mb = b.metadata();
  if (!ma || !mb) return ma == mb;
  return ma->icc == mb->icc && ma->exif == mb->exif;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const int x = static_cast<std::int8_t>(data[0]) * 3, y = static_cast<std::int8_t>(data[1]) * 3;
  const int w = 1 + (data[2] | (data[3] & 1) << 8), h = 1 + (data[4] | (data[5] & 1) << 8);
  const std::span<const std::uint8_t> file(data + 6, size - 6);
  const vimg::Decoded cut = vimg::CropFile(file, x, y, w, h);
  const vimg::Decoded whole = vimg::Decode(file);
  if (!whole) {
    if (cut && whole.error != vimg::Error::NoMemory) __builtin_trap();
    return 0;
  }
  if (!cut || !Same(cut.image, vimg::Grab(whole.image, x, y, w, h))) __builtin_trap();
  return 0;
}

// One libFuzzer target per decoder, chosen at build time by VIMG_FUZZ_FORMAT,
// plus the whole table ("decode"). Each input goes the way a loaded file
// goes: the decoder's test first, then the decoder.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image/codec.h"
#include "platform/image/decoders.h"

namespace {

using vimg::detail::Bytes;

// Each returns false when the input is not for this decoder.
#define VIMG_ENTRY(Name)                                 \
  bool run(Bytes b, vimg::Decoded& out) {               \
    if (!vimg::detail::Sniff##Name(b)) return false;    \
    out = vimg::detail::Decode##Name(b);                \
    return true;                                        \
  }

#if VIMG_FUZZ_FORMAT == 1
VIMG_ENTRY(Bmp)
#elif VIMG_FUZZ_FORMAT == 2
bool run(Bytes b, vimg::Decoded& out) {
  if (!vimg::detail::SniffIcon(b)) return false;
  out = vimg::DecodeIcon(b);
  return true;
}
#elif VIMG_FUZZ_FORMAT == 3
VIMG_ENTRY(Tga)
#elif VIMG_FUZZ_FORMAT == 4
VIMG_ENTRY(Jpeg)
#elif VIMG_FUZZ_FORMAT == 5
// Both OpenJPEG readers: the bare code-stream and the JP2 container.
bool run(Bytes b, vimg::Decoded& out) {
  if (vimg::detail::SniffJ2k(b)) {
    out = vimg::detail::DecodeJ2k(b);
  } else if (vimg::detail::SniffJp2(b)) {
    out = vimg::detail::DecodeJp2(b);
  } else {
    return false;
  }
  return true;
}
#elif VIMG_FUZZ_FORMAT == 6
VIMG_ENTRY(Png)
#elif VIMG_FUZZ_FORMAT == 7
VIMG_ENTRY(Tiff)
#elif VIMG_FUZZ_FORMAT == 9
VIMG_ENTRY(Webp)
#elif VIMG_FUZZ_FORMAT == 10
VIMG_ENTRY(Jxl)
#elif VIMG_FUZZ_FORMAT == 11
VIMG_ENTRY(Heif)
#else
bool run(Bytes b, vimg::Decoded& out) {
  out = vimg::Decode(b);
  return true;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vimg::Decoded out = vimg::Error::None;
  if (!run(Bytes(data, size), out)) return 0;
  const vimg::Image& img = out.image;
  // A result must be a picture the rest of the program can hold, and a
  // failure must say why.
  if (img.isNull()) {
    if (out.error == vimg::Error::None) __builtin_trap();
    return 0;
  }
  if (img.width() < 1 || img.width() > vimg::kMaxDimension || img.height() < 1 ||
      img.height() > vimg::kMaxDimension || (img.depth() != 24 && img.depth() != 32) ||
      img.stride() < static_cast<std::size_t>(img.width()) * static_cast<std::size_t>(img.bytesPerPixel())) {
    __builtin_trap();
  }
  // Read the first and the last row: both must lie inside the buffer.
  volatile std::uint8_t sink = img.row(0)[0] ^ img.row(img.height() - 1)[img.stride() - 1];
  (void)sink;
  return 0;
}

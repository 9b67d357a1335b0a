// Bounds on what a JPEG file may make libjpeg do, shared by every decoder of
// the library (the full load and the command-line crop).
#pragma once

namespace vimg::detail {

// Every scan of a progressive file costs a pass over the whole picture: a
// few kilobytes declaring a huge picture and many empty scans would keep
// libjpeg busy for minutes. Real encoders write a few dozen scans at most.
inline constexpr int kMaxJpegScans = 100;

// Coefficient buffers of progressive and multi-scan files; beyond this the
// library refuses instead of allocating.
inline constexpr long kMaxJpegCodecMemory = 1L << 30;

}  // namespace vimg::detail

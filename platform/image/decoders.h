// The decoder table's entries, one file pair per format. Each sniff looks at
// the first bytes only; each decode checks dimensions before allocating and
// returns the reason on failure.
#pragma once

#include <cstdint>
#include <span>

#include "platform/image/picture/image.h"

namespace vimg::detail {

using Bytes = std::span<const std::uint8_t>;

bool SniffBmp(Bytes b);
Decoded DecodeBmp(Bytes b);

bool SniffIcon(Bytes b);
Decoded DecodeIconFile(Bytes b);

bool SniffJpeg(Bytes b);
Decoded DecodeJpeg(Bytes b);

bool SniffJ2k(Bytes b);
Decoded DecodeJ2k(Bytes b);

bool SniffPng(Bytes b);
Decoded DecodePng(Bytes b);
// The same pixels as a 32-bit picture (opaque alpha added where the file has
// none), decoded straight into it: for the icon decoder, which would
// otherwise hold a second full-size copy.
Decoded DecodePng32(Bytes b);

bool SniffTiff(Bytes b);
Decoded DecodeTiff(Bytes b);

bool SniffTga(Bytes b);
Decoded DecodeTga(Bytes b);

}  // namespace vimg::detail

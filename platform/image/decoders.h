// The decoder table's entries, one file pair per format. Each sniff looks at
// the first bytes only; each decode checks dimensions before allocating and
// returns a null Image with the reason on failure.
#pragma once

#include <cstdint>
#include <span>

#include "image.h"

namespace vimg::detail {

using Bytes = std::span<const std::uint8_t>;

bool sniffBmp(Bytes b);
Image decodeBmp(Bytes b, Error* err);

bool sniffIcon(Bytes b);
Image decodeIconFile(Bytes b, Error* err);

bool sniffJpeg(Bytes b);
Image decodeJpeg(Bytes b, Error* err);

bool sniffJ2k(Bytes b);
Image decodeJ2k(Bytes b, Error* err);

bool sniffPng(Bytes b);
Image decodePng(Bytes b, Error* err);

bool sniffTiff(Bytes b);
Image decodeTiff(Bytes b, Error* err);

bool sniffTga(Bytes b);
Image decodeTga(Bytes b, Error* err);

}  // namespace vimg::detail

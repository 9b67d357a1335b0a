// The decoder table's entries, one file pair per format. Each sniff looks at
// the first bytes only; each decode checks dimensions before allocating and
// returns the reason on failure. Everything a decode needs beyond the bytes
// comes in its DecodeContext.
#pragma once

#include <cstdint>
#include <span>

#include "platform/image/picture/image.h"

namespace vimg {
class RowProgress;
}

namespace vimg::detail {

using Bytes = std::span<const std::uint8_t>;

// What the load gives its decoder. Without a budget each allocation is
// checked alone against the memory the system can give; without a
// progress nobody follows the rows.
struct DecodeContext {
  MemoryBudget* memory = nullptr;   // the load's, shared with its file read
  RowProgress* progress = nullptr;  // told of rows final in row order, where the decoder can
};

bool SniffBmp(Bytes b);
Decoded DecodeBmp(Bytes b, const DecodeContext& context = {});

bool SniffIcon(Bytes b);
Decoded DecodeIconFile(Bytes b, const DecodeContext& context = {});

bool SniffJpeg(Bytes b);
Decoded DecodeJpeg(Bytes b, const DecodeContext& context = {});

bool SniffJ2k(Bytes b);
Decoded DecodeJ2k(Bytes b, const DecodeContext& context = {});

bool SniffPng(Bytes b);
Decoded DecodePng(Bytes b, const DecodeContext& context = {});
// The same pixels as a 32-bit picture (opaque alpha added where the file has
// none), decoded straight into it: for the icon decoder, which would
// otherwise hold a second full-size copy.
Decoded DecodePng32(Bytes b, const DecodeContext& context = {});

bool SniffTiff(Bytes b);
Decoded DecodeTiff(Bytes b, const DecodeContext& context = {});

bool SniffTga(Bytes b);
Decoded DecodeTga(Bytes b, const DecodeContext& context = {});

bool SniffHeif(Bytes b);
Decoded DecodeHeif(Bytes b, const DecodeContext& context = {});

}  // namespace vimg::detail

// The decoder table's entries, one file pair per format. Each sniff looks at
// the first bytes only; each decode checks dimensions before allocating and
// returns the reason on failure. Everything a decode needs beyond the bytes
// comes in its DecodeContext.
#pragma once

#include <cstdint>
#include <span>

#include "platform/image/picture/image.h"

namespace vimg {
class Region;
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
  // A crop's part only, for the decoders that can read it (BMP, PNG, TIFF, TGA):
  // they return the stored window as Region describes, or refuse.
  Region* region = nullptr;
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

// JPEG 2000 in its JP2 container (the signature box first).
bool SniffJp2(Bytes b);
Decoded DecodeJp2(Bytes b, const DecodeContext& context = {});

bool SniffWebp(Bytes b);
Decoded DecodeWebp(Bytes b, const DecodeContext& context = {});

bool SniffJxl(Bytes b);
Decoded DecodeJxl(Bytes b, const DecodeContext& context = {});

bool SniffHeif(Bytes b);
Decoded DecodeHeif(Bytes b, const DecodeContext& context = {});

}  // namespace vimg::detail

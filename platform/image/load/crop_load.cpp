// A crop read straight from a file's bytes, for the companion: the formats
// whose decoders can read part of a picture give only the rectangle's rows
// and columns; everything else takes the full load and Grab().
#include <new>

#include "platform/image/codec.h"
#include "platform/image/decoders.h"
#include "platform/image/load/region.h"

namespace vimg {

namespace {

using detail::Bytes;
using detail::DecodeContext;

// The decoder that reads part of the picture, when the full load would hand
// the bytes to that same decoder first: BMP leads the decoder table, and no
// decoder before PNG, TIFF, a JPEG 2000 code-stream or JP2 takes their
// signatures (a JP2's third byte, zero, is no TGA picture type). TGA has
// none: it is read here only when no decoder before it in the table would
// look first.
using PartDecoder = Decoded (*)(Bytes, const DecodeContext&);
PartDecoder PartDecoderFor(Bytes bytes) {
  if (detail::SniffBmp(bytes)) return detail::DecodeBmp;
  if (detail::SniffPng(bytes)) return detail::DecodePng;
  if (detail::SniffTiff(bytes)) return detail::DecodeTiff;
  if (detail::SniffJ2k(bytes)) return detail::DecodeJ2k;
  if (detail::SniffJp2(bytes)) return detail::DecodeJp2;
  if (detail::SniffTga(bytes) && !detail::SniffIcon(bytes)) return detail::DecodeTga;
  return nullptr;
}

}  // namespace

namespace detail {

Decoded CropPart(std::span<const std::uint8_t> bytes, int x, int y, int w, int h) {
  if (w < 1 || h < 1 || w > kMaxDimension || h > kMaxDimension) return Error::Unsupported;
  if (SniffJpeg(bytes)) return CropJpeg(bytes, x, y, w, h);
  const PartDecoder decode = PartDecoderFor(bytes);
  if (!decode) return Error::Unsupported;
  MemoryBudget memory;
  Region region(x, y, w, h);
  try {
    return region.finish(decode(bytes, DecodeContext{.memory = &memory, .region = &region}));
  } catch (const std::bad_alloc&) {
    return Error::NoMemory;
  }
}

}  // namespace detail

Decoded CropFile(std::span<const std::uint8_t> bytes, int x, int y, int w, int h) {
  if (w < 1 || h < 1 || w > kMaxDimension || h > kMaxDimension) return Error::Unsupported;
  // A refusal may be a variant read only whole: the full load decides.
  if (Decoded cut = detail::CropPart(bytes, x, y, w, h)) return cut;
  Decoded whole = Decode(bytes);
  if (!whole) return whole;
  Image cut = Grab(whole.image, x, y, w, h);
  if (cut.isNull()) return Error::NoMemory;
  return cut;
}

}  // namespace vimg

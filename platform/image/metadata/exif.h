// EXIF metadata of a photo: reading its orientation and preparing the block
// its crop carries. A bounded parser of our own over the TIFF structure that
// follows "Exif\0\0" in a JPEG APP1 segment (either byte order):
// - every read is bounds-checked and the work is bounded by construction
//   (a fixed set of IFDs, capped entry counts, no recursion), so a hostile
//   block costs microseconds and can be fuzzed on its own;
// - the crop's block is edited in place, so offsets inside maker notes,
//   which are relative to the start of the block, stay valid;
// - no dependency beyond the C++ library.
// A TIFF source's block is built anew instead (exif_from_tiff.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/image/limits.h"

namespace vimg {

// The Orientation tag (0x0112) of IFD0, 1 to 8; 0 when it is absent, out of
// range, or the block is damaged. Never throws.
int ExifOrientation(std::span<const std::uint8_t> tiff);

// The block for a crop of `width` x `height` pixels, edited in place from
// the source's block: Orientation set to 1, PixelXDimension and
// PixelYDimension (0xA002/0xA003) set to the crop's size, the IFD1 thumbnail
// unlinked and its bytes cut off the end (or zeroed where something else is
// stored after them, so the crop does not carry a picture of what was cut
// away). Every other byte stays where it was. When the Exif IFD lacks the
// pixel dimensions, a copy of it with them added is appended and IFD0 is
// pointed at it. Empty when the block is damaged: the crop then gets no
// EXIF rather than a broken one.
std::vector<std::uint8_t> ExifForCrop(std::span<const std::uint8_t> tiff, int width, int height);

// The same edit for a crop whose pixels stay as the source stored them (a
// JPEG cut without decoding): Orientation is kept, and `width` x `height`
// is the stored crop's size.
std::vector<std::uint8_t> ExifForStoredCrop(std::span<const std::uint8_t> tiff, int width, int height);

}  // namespace vimg

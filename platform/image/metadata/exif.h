// EXIF metadata: reading the orientation of a photo and preparing the block
// a crop carries. A bounded parser of our own over the TIFF structure that
// follows "Exif\0\0" in a JPEG APP1 segment (either byte order):
// - every read is bounds-checked and the work is bounded by construction
//   (a fixed set of IFDs, capped entry counts, no recursion), so a hostile
//   block costs microseconds and can be fuzzed on its own;
// - the crop's block is edited in place, so offsets inside maker notes,
//   which are relative to the start of the block, stay valid;
// - no dependency beyond the C++ library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vimg {

// --- Limits (to move to the library's limits header) ---

// The largest block one JPEG APP1 segment carries: 65535 minus the length
// field and "Exif\0\0". Also the cap on a block we build.
inline constexpr std::size_t kMaxExifBytes = 65527;
// IFD0, its Exif, GPS and Interoperability IFDs and IFD1 are all we visit;
// a chain or tree deeper than this is not a photo's metadata.
inline constexpr int kMaxExifIfds = 5;
// Real IFDs hold a few dozen tags (a few hundred at most); a larger count is
// a forged header and would only make us walk garbage.
inline constexpr std::uint32_t kMaxIfdEntries = 1000;

// --- Functions ---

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

// A standalone EXIF block for a crop of a TIFF file: a new TIFF structure
// (in the file's byte order) whose IFD0 holds the file's descriptive tags
// (ImageDescription, Make, Model, Software, DateTime, Artist, Copyright),
// Orientation 1 and a copy of the file's Exif IFD with its values relocated
// and the pixel dimensions set. No image data, strips or profile; the maker
// note and the Interoperability IFD pointer are left out, since their
// offsets cannot be relocated. Empty when the file has none of these tags,
// is damaged, or the block would exceed kMaxExifBytes.
std::vector<std::uint8_t> ExifFromTiff(std::span<const std::uint8_t> tiffFile, int width, int height);

}  // namespace vimg

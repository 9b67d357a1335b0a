// An EXIF block for the crop of a TIFF file, built from the file's own tags:
// a TIFF source has no EXIF block to edit, and its IFDs point at strips and
// values that a crop cannot carry.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/image/limits.h"

namespace vimg {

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

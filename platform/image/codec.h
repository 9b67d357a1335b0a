// Whole-picture operations of the image library: load by content, smooth
// resize, grab, and the two writers. Plain C++; no toolkit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/image/picture/image.h"

namespace vimg {

// Recognises the format from the first bytes (BMP, icon, JPEG, JPEG 2000
// code-stream, PNG, TIFF, TGA, JP2, WebP, JPEG XL, HEIF/AVIF, in that order)
// and decodes it.
Decoded Decode(std::span<const std::uint8_t> bytes);

// The whole file's bytes, read in one go (a read interrupted by a signal is
// resumed). On failure `data` is left empty and the error tells why: NotFound,
// ReadDenied, IsFolder, TooLarge beyond kMaxFileBytes, NoMemory, or Io for
// anything else (a device, a FIFO, a read error).
Error ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& data);

// ReadWholeFile(), then Decode().
Decoded LoadFile(const std::string& path);

class RowProgress;
// LoadFile() telling `progress` of the rows as they become final, where the
// format and the picture allow (JPEG, upright or mirrored rows); the caller
// calls progress->finish() once this returns.
Decoded LoadFile(const std::string& path, RowProgress* progress);

// Icon file image (.ico) by the picture-choice rule, as a 32-bit picture;
// file depth = the chosen entry's bits per pixel.
Decoded DecodeIcon(std::span<const std::uint8_t> bytes);

// The rectangle at (x, y) of size w x h of a JPEG file, decoding only the
// rows and columns it needs: the same pixels as Grab(Decode(bytes), ...).
// Refuses (any error) whatever it cannot do exactly so, such as CMYK files or
// files that raise a warning, for the caller to fall back on the full load.
Decoded CropJpeg(std::span<const std::uint8_t> bytes, int x, int y, int w, int h);

// The rectangle at (x, y) of size w x h of the upright picture the bytes
// hold: the same picture as Grab(Decode(bytes), x, y, w, h), pixels, depths
// and metadata, or the same error. JPEG, BMP, PNG and TIFF files are read
// only as far as the rectangle needs, with memory for the rectangle alone;
// other formats, and the variants a partial read cannot give exactly (such
// as interlaced PNG), are decoded whole. Unsupported for a size outside 1
// to kMaxDimension.
Decoded CropFile(std::span<const std::uint8_t> bytes, int x, int y, int w, int h);

// Same size: returns `src` (shared pixels). 24-bit: area averaging.
// 32-bit: separable Mitchell-Netravali (B = C = 1/3). Null on failure.
Image ResizeSmooth(const Image& src, int width, int height);

// The rectangle at (x, y) of size w x h; pixels outside `src` are zero.
Image Grab(const Image& src, int x, int y, int w, int h);

// Writers. Both write a temporary file beside `path` and rename it over
// `path` only when everything succeeded; an existing target that cannot be
// written is refused and left untouched. Error::None on success; otherwise
// why: FolderMissing, WriteDenied, ReadOnlyTarget, FolderRefusesNewFiles,
// IsFolder, DiskFull, NoMemory or WriteFailed.
[[nodiscard]] Error SaveJpeg(const Image& img, const std::string& path, int setting);  // quality = clamp(setting,0,10)*10
[[nodiscard]] Error SavePng(const Image& img, const std::string& path);

}  // namespace vimg

// Whole-picture operations of the image library: load by content, smooth
// resize, grab, and the two writers. Plain C++; no toolkit.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image.h"

namespace vimg {

// Recognises the format from the first bytes (BMP, icon, JPEG, JPEG 2000
// code-stream, PNG, TIFF, TGA, in that order) and decodes it. A null Image
// on failure, with the reason in `err`.
Image decode(std::span<const std::uint8_t> bytes, Error* err = nullptr);

// Reads the whole file in one go, then decode().
Image loadFile(const std::string& path, Error* err = nullptr);

// Icon file image (.ico) by the picture-choice rule, as a 32-bit picture;
// file depth = the chosen entry's bits per pixel.
Image decodeIcon(std::span<const std::uint8_t> bytes, Error* err = nullptr);

// Same size: returns `src` (shared pixels). 24-bit: area averaging.
// 32-bit: separable Mitchell-Netravali (B = C = 1/3). Null on failure.
Image resizeSmooth(const Image& src, int width, int height);

// The rectangle at (x, y) of size w x h; pixels outside `src` are zero.
Image grab(const Image& src, int x, int y, int w, int h);

// Writers. Both write a temporary file beside `path` and rename it over
// `path` only when everything succeeded; an existing target that cannot be
// written is refused and left untouched.
bool saveJpeg(const Image& img, const std::string& path, int setting, Error* err = nullptr);  // quality = clamp(setting,0,10)*10
bool savePng(const Image& img, const std::string& path, Error* err = nullptr);

}  // namespace vimg

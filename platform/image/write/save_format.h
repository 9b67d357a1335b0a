// How a picture is saved under a chosen name, shared by the program's save
// button and the command-line companion.
#pragma once

#include <string_view>

namespace vimg {

// The save setting for JPEG files (quality = setting x 10).
inline constexpr int kJpegSaveSetting = 9;

// A PNG file when the text after the last "." of the name's last part (after
// the last "/" or "\\") is "png" in any letter case; otherwise a JPEG file.
bool SavesAsPng(std::string_view path);

}  // namespace vimg

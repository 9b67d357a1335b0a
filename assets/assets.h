// The files built into the executable: the save chime and the icons, each
// the complete image of its file (RIFF/WAVE and Windows .ico).
#pragma once

#include <cstdint>
#include <span>

namespace assets {

std::span<const std::uint8_t> ChimeWav();    // 13,144 bytes, 8000 Hz 16-bit stereo PCM
std::span<const std::uint8_t> HelpIcon();    // question mark; 5 images
std::span<const std::uint8_t> DonateIcon();  // donation sign; 5 images
std::span<const std::uint8_t> ToolIcon();    // spanner; 7 images
std::span<const std::uint8_t> AppIcon();     // application icon; 8 images, 256 px first

}  // namespace assets

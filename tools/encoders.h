// The small file writers of the generator: PCM WAV, Windows icon and PNG,
// each written field by field so that the bytes depend on nothing but the
// input (no zlib, no toolkit).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "tools/picture.h"

namespace assets_gen {

using Bytes = std::vector<std::uint8_t>;

// A canonical 44-byte RIFF/WAVE header and 16-bit PCM samples, interleaved
// when there is more than one channel.
Bytes EncodeWav(int rate, int channels, std::span<const std::int16_t> samples);

// One image of an icon file: its width and height, and its bits per pixel
// (4 and 8 use the fixed palette, 32 carries alpha).
struct IconFormat {
  int size;
  int bits;
};

// An icon file holding `pictures[i]` in `formats[i]`, in that order. Each
// picture's size must be its format's.
Bytes EncodeIcon(std::span<const Picture> pictures, std::span<const IconFormat> formats);

// An 8-bit RGBA PNG in stored (uncompressed) deflate blocks.
Bytes EncodePng(const Picture& pic);

// Writes the whole file; false, with a message on stderr, when it fails.
bool WriteFile(const std::filesystem::path& path, const Bytes& data);

}  // namespace assets_gen

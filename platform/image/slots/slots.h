// The numbered picture slots the program addresses its images by.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/image/picture/image.h"

namespace vimg::slots {

inline constexpr int kCount = 64;

// A failed operation leaves its target slot as it was unless stated
// otherwise. Loads and saves tell why they failed (Error::None on success);
// the others return true on success.
Error Load(int slot, const std::string& path);                    // target replaced only on success
bool LoadIcon(int slot, std::span<const std::uint8_t> iconFile);  // picture-choice rule
bool Copy(int from, int to);                                      // shares pixels; false when `from` is empty
bool IsPresent(int slot);
void Release(int slot);
void ReleaseAll();
int Width(int slot);   // 0 when empty
int Height(int slot);
bool Resize(int slot, int width, int height);  // smooth, in place
bool Grab(int from, int to, int x, int y, int width, int height);
Error SaveJpeg(int slot, const std::string& path, int setting);  // Error::NoSlot when the slot is empty
Error SavePng(int slot, const std::string& path);

// Direct access for drawing and tests; null when the slot is empty or out of range.
const Image* Get(int slot);
void Put(int slot, Image img);

}  // namespace vimg::slots

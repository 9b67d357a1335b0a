// The numbered slots. Every operation builds its result first and stores it
// only on success, so a failure never empties a slot that held a picture.
#include "slots.h"

#include <array>
#include <utility>

#include "codec.h"

namespace vimg::slots {

namespace {

// A single array shared by every slot function, created on first use. A null Image marks an empty
// slot, so nothing beyond the array records whether a slot is filled.
std::array<Image, kCount>& table() {
  static std::array<Image, kCount> t;
  return t;
}

bool valid(int slot) { return slot >= 0 && slot < kCount; }

// Returns null for an index out of range and for an empty slot. Otherwise the pointer refers to
// the array entry itself and shows whatever is stored there later.
Image* at(int slot) {
  if (!valid(slot)) return nullptr;
  Image& img = table()[static_cast<std::size_t>(slot)];
  return img.isNull() ? nullptr : &img;
}

// Refusing a null image is what keeps a failed decode, resize or grab from emptying the slot it
// targets.
bool store(int slot, Image img) {
  if (!valid(slot) || img.isNull()) return false;
  table()[static_cast<std::size_t>(slot)] = std::move(img);
  return true;
}

}  // namespace

// The slot is checked before the file is read, so a bad index never decodes anything.
bool Load(int slot, const std::string& path) {
  if (!valid(slot)) return false;
  return store(slot, loadFile(path));
}

bool LoadIcon(int slot, std::span<const std::uint8_t> iconFile) {
  if (!valid(slot)) return false;
  return store(slot, decodeIcon(iconFile));
}

bool Copy(int from, int to) {
  const Image* src = at(from);
  if (!src || !valid(to)) return false;
  return store(to, *src);
}

bool IsPresent(int slot) { return at(slot) != nullptr; }

void Release(int slot) {
  if (valid(slot)) table()[static_cast<std::size_t>(slot)] = Image{};
}

void ReleaseAll() {
  for (Image& img : table()) img = Image{};
}

int Width(int slot) {
  const Image* img = at(slot);
  return img ? img->width() : 0;
}

int Height(int slot) {
  const Image* img = at(slot);
  return img ? img->height() : 0;
}

// Equal sizes return true without resampling. Otherwise the new picture is built from the old one
// before store overwrites that same entry.
bool Resize(int slot, int width, int height) {
  const Image* img = at(slot);
  if (!img || width < 1 || height < 1) return false;
  if (img->width() == width && img->height() == height) return true;
  return store(slot, resizeSmooth(*img, width, height));
}

// Only the size is checked here; x and y go to grab unchecked, and a null result leaves `to`
// unchanged.
bool Grab(int from, int to, int x, int y, int width, int height) {
  const Image* src = at(from);
  if (!src || !valid(to) || width < 1 || height < 1) return false;
  return store(to, grab(*src, x, y, width, height));
}

// False covers both an empty slot and a failed save.
bool SaveJpeg(int slot, const std::string& path, int setting) {
  const Image* img = at(slot);
  return img && saveJpeg(*img, path, setting);
}

bool SavePng(int slot, const std::string& path) {
  const Image* img = at(slot);
  return img && savePng(*img, path);
}

const Image* Get(int slot) { return at(slot); }

// Unlike store, this accepts a null image, so Put with an empty Image clears the slot.
void Put(int slot, Image img) {
  if (!valid(slot)) return;
  table()[static_cast<std::size_t>(slot)] = std::move(img);
}

}  // namespace vimg::slots

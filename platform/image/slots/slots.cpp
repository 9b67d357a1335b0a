// The numbered slots. Every operation builds its result first and stores it
// only on success, so a failure never empties a slot that held a picture.
#include "platform/image/slots/slots.h"

#include <array>
#include <utility>

#include "platform/image/codec.h"

namespace vimg::slots {

namespace {

// One array behind all slot functions, created on first call; an entry holding a null Image is an
// empty slot.
std::array<Image, kCount>& Table() {
  static std::array<Image, kCount> t;
  return t;
}

bool Valid(int slot) { return slot >= 0 && slot < kCount; }

// Null for an index outside 0..kCount-1 or an empty entry. Otherwise it points into the array, so
// a later Store or Put to that slot changes what it shows.
Image* At(int slot) {
  if (!Valid(slot)) return nullptr;
  Image& img = Table()[static_cast<std::size_t>(slot)];
  return img.isNull() ? nullptr : &img;
}

// A null image is refused and the old picture stays, which is how every operation below keeps its
// target on failure.
bool Store(int slot, Image img) {
  if (!Valid(slot) || img.isNull()) return false;
  Table()[static_cast<std::size_t>(slot)] = std::move(img);
  return true;
}

}  // namespace

// A failed decode that reports Error::None is returned as Error::Malformed, so a caller never sees
// success without a stored picture from the decoder. An invalid slot is rejected before the file
// is read.
Error Load(int slot, const std::string& path) {
  if (!Valid(slot)) return Error::NoSlot;
  Decoded loaded = LoadFile(path);
  if (!loaded) return loaded.error == Error::None ? Error::Malformed : loaded.error;
  Store(slot, std::move(loaded.image));
  return Error::None;
}

// The decoder's error is dropped here; callers only learn success or failure.
bool LoadIcon(int slot, std::span<const std::uint8_t> iconFile) {
  if (!Valid(slot)) return false;
  return Store(slot, DecodeIcon(iconFile).image);
}

bool Copy(int from, int to) {
  const Image* src = At(from);
  if (!src || !Valid(to)) return false;
  return Store(to, *src);
}

bool IsPresent(int slot) { return At(slot) != nullptr; }

void Release(int slot) {
  if (Valid(slot)) Table()[static_cast<std::size_t>(slot)] = Image{};
}

void ReleaseAll() {
  for (Image& img : Table()) img = Image{};
}

int Width(int slot) {
  const Image* img = At(slot);
  return img ? img->width() : 0;
}

int Height(int slot) {
  const Image* img = At(slot);
  return img ? img->height() : 0;
}

// Equal sizes return true without resampling; the resized picture is complete before it replaces
// the one it was made from.
bool Resize(int slot, int width, int height) {
  const Image* img = At(slot);
  if (!img || width < 1 || height < 1) return false;
  if (img->width() == width && img->height() == height) return true;
  return Store(slot, ResizeSmooth(*img, width, height));
}

// Only the size is checked here; x and y are passed on unchecked.
bool Grab(int from, int to, int x, int y, int width, int height) {
  const Image* src = At(from);
  if (!src || !Valid(to) || width < 1 || height < 1) return false;
  return Store(to, Grab(*src, x, y, width, height));
}

// Qualified with vimg:: because the unqualified name would find this function. An empty slot gives
// Error::NoSlot; otherwise the save's own result is returned.
Error SaveJpeg(int slot, const std::string& path, int setting) {
  const Image* img = At(slot);
  return img ? vimg::SaveJpeg(*img, path, setting) : Error::NoSlot;
}

Error SavePng(int slot, const std::string& path) {
  const Image* img = At(slot);
  return img ? vimg::SavePng(*img, path) : Error::NoSlot;
}

const Image* Get(int slot) { return At(slot); }

// Accepts a null image, so Put can clear a slot, which Store never does.
void Put(int slot, Image img) {
  if (!Valid(slot)) return;
  Table()[static_cast<std::size_t>(slot)] = std::move(img);
}

}  // namespace vimg::slots

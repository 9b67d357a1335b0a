// Colour quantizer for palette PNGs: chooses a fixed number of colours for a
// picture and maps every pixel to the nearest of them, without dithering.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/image/picture/image.h"

namespace vimg::detail {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Exactly `count` colours (2 to 256) for the picture's colour channels; alpha
// is not read. A picture with at most `count` distinct colours gets exactly
// those, in ascending (R, G, B) order, so a palette picture survives a round
// trip; otherwise a median cut of the colour histogram refined by k-means.
// Entries beyond the colours found repeat the first entry, so the nearest-
// colour rule below never picks them.
std::vector<Rgb> ChoosePalette(const Image& img, int count);

// The palette entry at the least squared RGB distance; among equally near
// entries, the one with the lowest index.
int NearestIndex(std::span<const Rgb> palette, Rgb c);

// nearestIndex for many look-ups: entries sorted by green, searched outward
// from the colour's green value and cut off once green alone is too far.
class NearestFinder {
 public:
  explicit NearestFinder(std::span<const Rgb> palette);
  int find(Rgb c) const;

 private:
  struct Entry {
    int g, r, b, index;
  };
  std::vector<Entry> byGreen_;
};

// The palette index of each pixel of a row, as MapToPalette gives it, for
// rows mapped on several threads at once. `pixels`, the picture's size,
// tells whether remembering answers is worth its table.
class PaletteMapper {
 public:
  PaletteMapper(std::span<const Rgb> palette, std::size_t pixels);
  ~PaletteMapper();
  PaletteMapper(const PaletteMapper&) = delete;
  PaletteMapper& operator=(const PaletteMapper&) = delete;
  // Row y's width indices; thread-safe.
  void mapRow(const Image& img, int y, std::uint8_t* out) const;

 private:
  struct Answers;
  // For large pictures: the colour cube in 16 x 16 x 16 cells, each with
  // the entries, in index order, that can be nearest to a colour in it.
  struct Grid {
    std::vector<std::uint32_t> start;  // cell k's entries: entries[start[k]] up to entries[start[k + 1]]
    std::vector<std::uint8_t> entries;
  };
  int nearest(Rgb c) const;

  NearestFinder finder_;
  std::vector<Rgb> palette_;
  Grid grid_;
  std::unique_ptr<Answers> answers_;
};

// Palette index of each pixel, rows top to bottom, width x height bytes.
std::vector<std::uint8_t> MapToPalette(const Image& img, std::span<const Rgb> palette);

// --- Palettes with transparency ---

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// True for a 32-bit picture with a pixel that is not fully opaque.
bool HasTransparency(const Image& img);

// Exactly `count` entries (2 to 256) for the colours and alpha of a picture
// with transparency, those not fully opaque first, so that a tRNS chunk need
// list only them. A picture with at most `count` distinct colour-and-alpha
// values gets exactly those; otherwise fully transparent pixels, whatever
// their colour channels hold, share one entry of their own, and the others
// get a median cut refined by k-means over colours premultiplied by alpha.
// Entries beyond the values found repeat the last one, which the mapping
// below never picks.
std::vector<Rgba> ChooseAlphaPalette(const Image& img, int count);

// Each pixel's nearest entry: by colour premultiplied by alpha, and alpha;
// among equally near entries, the one nearest in plain colour, then the
// lowest index, so that an entry equal to the pixel always wins. For rows
// mapped on several threads at once; `pixels`, the picture's size, tells
// whether remembering answers is worth its table.
class AlphaPaletteMapper {
 public:
  AlphaPaletteMapper(std::span<const Rgba> palette, std::size_t pixels);
  ~AlphaPaletteMapper();
  AlphaPaletteMapper(const AlphaPaletteMapper&) = delete;
  AlphaPaletteMapper& operator=(const AlphaPaletteMapper&) = delete;
  // Row y's width indices; thread-safe.
  void mapRow(const Image& img, int y, std::uint8_t* out) const;

 private:
  struct Entry {
    std::int64_t pr, pg, pb, pa;  // premultiplied, and alpha, all times 255
    int r, g, b;
  };
  int nearest(std::uint32_t bgra) const;

  std::vector<Entry> entries_;
  // For large pictures: premultiplied space in 16^4 cells, each with the
  // entries, in index order, that can be nearest to a pixel in it.
  std::vector<std::uint32_t> cellStart_;  // cell k's entries: cellEntries_[cellStart_[k]] up to [cellStart_[k + 1]]
  std::vector<std::uint8_t> cellEntries_;
  // Answers by pixel value, as value << 32 | index + 1 (0: empty slot).
  std::unique_ptr<std::atomic<std::uint64_t>[]> answers_;
};

}  // namespace vimg::detail

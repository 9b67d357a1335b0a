// The generator's picture: what the icon drawings produce and the icon and
// PNG writers consume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace assets_gen {

struct Rgba {
  std::uint8_t r, g, b, a;
};

// A square picture; rows from the top down.
struct Picture {
  int size = 0;
  std::vector<Rgba> pixels;
  const Rgba& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * size + x]; }
};

}  // namespace assets_gen

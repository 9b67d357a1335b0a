// Helpers of the JPEG writer, shared with its tests.
#pragma once

#include <cstdint>

#include "platform/image/picture/image.h"

namespace vimg::detail {

// One channel of a pixel laid on a white background: floor((a*c + 255*(255-a)) / 255).
constexpr std::uint8_t OnWhite(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>((unsigned{a} * c + 255u * (255u - a)) / 255u);
}

// Row `y` of a 32-bit picture flattened onto white, as R, G, B triples.
void FlattenRowOnWhite(const Image& img, int y, std::uint8_t* rgbOut);

}  // namespace vimg::detail

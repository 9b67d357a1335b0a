// How large a loaded picture is shown: the preview size and scale derived
// from the picture's size and the screen limits measured at start-up.
#pragma once

#include <cstdint>

#include "common/state.h"

namespace vad {

// The orientation codes; constants, so they are not kept among the
// program-wide values.
inline constexpr std::uint8_t kLandscape = 0;
inline constexpr std::uint8_t kPortrait = 1;

struct PreviewFit {
  std::int32_t width = 0;
  std::int32_t height = 0;
  float scale = 0.0f;  // source pixels per preview pixel
  std::uint8_t orientation = kLandscape;
  bool halved = false;
};

// A landscape picture (or a square one) fills the maximum canvas width, a
// portrait one the maximum display height; a preview larger than the window
// limits is halved, once. Both sides are at least 1 pixel.
PreviewFit ComputePreviewFit(int sourceWidth, int sourceHeight, const SizeLimits& limits);

}  // namespace vad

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
  bool shrunk = false;  // made smaller to keep the window on the screen
};

// A landscape picture (or a square one) fills the maximum canvas width, a
// portrait one the maximum display height; a preview larger than the window
// limits is halved, once. Both sides are at least 1 pixel. Where the limits
// hold a room (roomWidth, roomHeight, common/room.h) that this preview overflows, it is
// then shrunk into it (KeepInRoom).
PreviewFit ComputePreviewFit(int sourceWidth, int sourceHeight, const SizeLimits& limits);

// `fit` unchanged when it fits the room (or no room is known); otherwise the
// largest preview of the picture's shape inside it, its scale the source
// side over the preview side that binds, as the fit computes it, so a frame
// still maps to the source rectangle under it.
PreviewFit KeepInRoom(const PreviewFit& fit, int sourceWidth, int sourceHeight, int roomWidth, int roomHeight);

}  // namespace vad

#include "crop/fit.h"

#include <algorithm>

namespace vad {

namespace {

// The other side of the preview: a 32-bit product divided with truncation
// toward zero. Picture sides are at most 32767, so the product of one with a
// screen limit stays well inside 32 bits; 64 bits only guards odd hooks.
std::int32_t ScaledSide(int side, int previewSide, int referenceSide) {
  if (referenceSide <= 0) return 0;
  const std::int64_t product = static_cast<std::int64_t>(side) * previewSide;
  return static_cast<std::int32_t>(product / referenceSide);
}

}  // namespace

PreviewFit ComputePreviewFit(int w, int h, const SizeLimits& limits) {
  PreviewFit fit;
  // A square picture keeps the starting orientation, landscape.
  fit.orientation = w < h ? kPortrait : kLandscape;

  if (fit.orientation == kLandscape) {
    fit.scale = static_cast<float>(w) / static_cast<float>(limits.maxCanvasWidth);
    fit.width = limits.maxCanvasWidth;
    fit.height = ScaledSide(h, fit.width, w);
  } else {
    fit.scale = static_cast<float>(h) / static_cast<float>(limits.maxDisplayHeight);
    fit.height = limits.maxDisplayHeight;
    fit.width = ScaledSide(w, fit.height, h);
  }

  // Tested once only: a halved preview may still exceed the window limits.
  if (fit.width > limits.maxWindowWidth || fit.height > limits.maxWindowHeight) {
    fit.width /= 2;
    fit.height /= 2;
    fit.scale *= 2.0f;
    fit.halved = true;
  }

  // A very elongated picture would truncate to an empty preview, which no
  // image can have; one pixel keeps it visible and selectable.
  fit.width = std::max<std::int32_t>(fit.width, 1);
  fit.height = std::max<std::int32_t>(fit.height, 1);
  return KeepInRoom(fit, w, h, limits.roomWidth, limits.roomHeight);
}

PreviewFit KeepInRoom(const PreviewFit& fit, int w, int h, int roomWidth, int roomHeight) {
  if (roomWidth <= 0 || roomHeight <= 0 || w <= 0 || h <= 0) return fit;
  if (fit.width <= roomWidth && fit.height <= roomHeight) return fit;
  PreviewFit out = fit;
  out.shrunk = true;
  // The side that reaches its bound first, compared exactly in 64 bits.
  if (static_cast<std::int64_t>(w) * roomHeight >= static_cast<std::int64_t>(h) * roomWidth) {
    out.width = roomWidth;
    out.height = ScaledSide(h, roomWidth, w);
    out.scale = static_cast<float>(w) / static_cast<float>(roomWidth);
  } else {
    out.height = roomHeight;
    out.width = ScaledSide(w, roomHeight, h);
    out.scale = static_cast<float>(h) / static_cast<float>(roomHeight);
  }
  out.width = std::clamp<std::int32_t>(out.width, 1, roomWidth);
  out.height = std::clamp<std::int32_t>(out.height, 1, roomHeight);
  return out;
}

}  // namespace vad

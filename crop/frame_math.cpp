#include "crop/frame_math.h"

#include <cmath>
#include <limits>

namespace vad {

namespace {

std::int32_t ClampToInt32(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (v <= lo) return std::numeric_limits<std::int32_t>::min();
  if (v >= hi) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

}  // namespace

double RoundHalfEven(double v) {
  if (!std::isfinite(v)) return v;
  const double below = std::floor(v);
  // The fractional part of a double is always representable, so this is exact.
  const double fraction = v - below;
  if (fraction > 0.5) return below + 1.0;
  if (fraction < 0.5) return below;
  return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

std::int32_t GrabOrigin(std::int32_t frameStart, float previewScale) {
  // The product is stored as a float first: 944 x 0.0534957... is
  // 50.49999839 exactly but 50.5 in single precision, which rounds up to 51.
  const volatile float product = static_cast<float>(frameStart) * previewScale;
  return ClampToInt32(std::round(static_cast<double>(product)));
}

std::int32_t RealFrameSize(std::int32_t frameStart, std::int32_t frameCurrent, float previewScale) {
  const double span = static_cast<double>(frameCurrent) - static_cast<double>(frameStart);
  return ClampToInt32(RoundHalfEven(span * static_cast<double>(previewScale)));
}

}  // namespace vad

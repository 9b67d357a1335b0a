// Canvas pixels to source pixels. The frame's corner and its size are rounded
// by two different rules, so a half-way product can land on different sides.
#pragma once

#include <cstdint>

namespace vad {

// start x scale rounded to single precision, then to the nearest integer with
// halves away from zero.
std::int32_t GrabOrigin(std::int32_t frameStart, float previewScale);

// (current - start) x scale taken exactly, then rounded to the nearest
// integer with halves to even. May be zero or negative.
std::int32_t RealFrameSize(std::int32_t frameStart, std::int32_t frameCurrent, float previewScale);

// Nearest integer, halves to even, whatever the floating-point rounding mode.
double RoundHalfEven(double v);

}  // namespace vad

#include "tools/chime.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tools/portable_math.h"

namespace assets_gen {
namespace {

constexpr int kRate = 8000;
constexpr int kFrames = 3275;
constexpr int kPeak = 27850;  // about 85 % of full scale

// The click before scaling; the grain comes from a fixed-seed LCG so that
// it is the same on every run.
std::vector<double> Strokes() {
  std::vector<double> raw(kFrames);
  std::uint32_t seed = 0x5EED1234u;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;  // [-1, 1)
  };
  for (int n = 0; n < kFrames; ++n) {
    double t = static_cast<double>(n) / kRate;
    double grain = noise();
    double s = 0;
    // First stroke: sharp attack, gone well before 60 ms.
    double e1 = (1 - Exp(-t / 0.0008)) * Exp(-t / 0.0105);
    s += e1 * (0.60 * Sin(2 * kPi * 1750 * t) + 0.25 * Sin(2 * kPi * 880 * t) + 0.15 * grain);
    // Second stroke from 140 ms, softer and longer, fading out by 400 ms.
    double t2 = t - 0.140;
    if (t2 >= 0) {
      double e2 = 0.72 * (1 - Exp(-t2 / 0.0012)) * Exp(-t2 / 0.040);
      s += e2 * (0.55 * Sin(2 * kPi * 1320 * t2) + 0.30 * Sin(2 * kPi * 660 * t2) + 0.15 * grain);
    }
    // Closing fade so the very end is silence whatever the decay left.
    if (t > 0.370) s *= Clamp01((0.400 - t) / 0.030);
    raw[n] = s;
  }
  return raw;
}

}  // namespace

Bytes MakeChimeWav() {
  const std::vector<double> raw = Strokes();
  double peak = 0;
  for (double v : raw) peak = std::max(peak, v < 0 ? -v : v);

  // The same samples on the left and the right.
  std::vector<std::int16_t> stereo;
  stereo.reserve(raw.size() * 2);
  for (double v : raw) {
    const auto s = static_cast<std::int16_t>(Round(v * kPeak / peak));
    stereo.push_back(s);
    stereo.push_back(s);
  }
  return EncodeWav(kRate, 2, stereo);
}

}  // namespace assets_gen

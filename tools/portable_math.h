// Maths that gives the same doubles on every machine: only +, -, *, / and
// sqrt (all correctly rounded in IEEE 754), with our own sine and
// exponential instead of libm's, whose last bits differ between versions.
// The build switches off floating-point contraction for every file that
// includes this.
#pragma once

namespace assets_gen {

inline constexpr double kPi = 3.14159265358979323846;

inline double Floor(double x) {
  auto i = static_cast<long long>(x);
  return static_cast<double>(x < static_cast<double>(i) ? i - 1 : i);
}

// Taylor series after reducing to [-pi, pi]; far more accurate than 16-bit
// samples need, and the same everywhere.
inline double Sin(double x) {
  x -= 2 * kPi * Floor(x / (2 * kPi));
  if (x > kPi) x -= 2 * kPi;
  double term = x, sum = x;
  for (int n = 1; n < 14; ++n) {
    term *= -x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

// exp(x) = exp(x / 2^k)^(2^k) with a short series for the small argument.
inline double Exp(double x) {
  int halvings = 0;
  while (x > 0.5 || x < -0.5) {
    x /= 2;
    ++halvings;
  }
  double term = 1, sum = 1;
  for (int n = 1; n < 16; ++n) {
    term *= x / n;
    sum += term;
  }
  while (halvings-- > 0) sum *= sum;
  return sum;
}

inline double Sqrt(double x) { return x <= 0 ? 0 : __builtin_sqrt(x); }

inline double Clamp01(double x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }

inline long Round(double x) { return static_cast<long>(x < 0 ? x - 0.5 : x + 0.5); }

}  // namespace assets_gen

/*
 * Checks two ways a canvas distance becomes a source distance: GrabOrigin(start, scale) and
 * RealFrameSize(start, current, scale). The expected values show the two rounding halves
 * differently. RoundHalfEven is also tested on its own. Each table row runs through both functions
 * as one parameterised test.
 */
#include "crop/frame_math.h"

#include <gtest/gtest.h>

namespace {

struct FrameCase {
  const char* name;
  float scale;
  int start, current;
  int grabOrigin, realSize;
};

// Traced: 5 × 2.5 = 12.5 gives an origin of 13, but (10 − 5) × 2.5 = 12.5 gives a size of 12.
// Likewise 7 × 1.5 = 10.5 → 11 while 3 × 1.5 = 4.5 → 4, and (0 − 3) × 1.5 = −4.5 → −4. A current
// before the start gives a zero or negative size, not an error.
const FrameCase kFrameCases[] = {
    {"2.5: the two rules split a half", 2.5f, 5, 10, 13, 12},
    {"2.5: both halves go up", 2.5f, 3, 6, 8, 8},
    {"1.5: origin up, size to even", 1.5f, 7, 10, 11, 4},
    {"1.3 as a float just under", 1.2999999523162842f, 100, 200, 130, 130},
    {"single-precision product reaches the half", 0.05349576100707054f, 944, 1000, 51, 3},
    {"small negative size rounds to zero", 0.4000000059604645f, 4, 3, 2, 0},
    {"scale 0.5, one pixel left: zero, no error", 0.5f, 10, 9, 5, 0},
    {"scale 0.6, one pixel left: negative", 0.6f, 10, 9, 6, -1},
    {"negative half goes to even", 1.5f, 3, 0, 5, -4},
    {"origin at zero", 3.0f, 0, 200, 0, 600},
    {"no movement", 2.0f, 40, 40, 80, 0},
};

class FrameMathTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameMathTest, RoundsBothWays) {
  const FrameCase& c = GetParam();
  SCOPED_TRACE(c.name);
  EXPECT_EQ(vad::GrabOrigin(c.start, c.scale), c.grabOrigin);
  EXPECT_EQ(vad::RealFrameSize(c.start, c.current, c.scale), c.realSize);
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, FrameMathTest, ::testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(FrameMath, ExactProductIsBelowTheHalfThatSinglePrecisionReaches) {
  // Guards the fixture above: the case only proves the float rounding when
  // the exact product is really below 50.5.
  const double exact = 944.0 * static_cast<double>(0.05349576100707054f);
  EXPECT_LT(exact, 50.5);
  // The two products differ only in precision. The 51 expected above therefore needs GrabOrigin to
  // form its product in float; a double product would round to 50.
  EXPECT_EQ(944.0f * 0.05349576100707054f, 50.5f);
}

TEST(FrameMath, RoundHalfEvenTable) {
  const struct {
    double in, out;
  } rows[] = {{12.5, 12}, {7.5, 8},   {4.5, 4},   {-0.5, 0},     {-1.5, -2}, {-2.5, -2},
              {0.5, 0},   {1.5, 2},   {12.4999, 12}, {12.5001, 13}, {-0.4, 0},  {-0.6, -1}};
  for (const auto& r : rows) {
    EXPECT_EQ(vad::RoundHalfEven(r.in), r.out) << r.in;
  }
}

}  // namespace

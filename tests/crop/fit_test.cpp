#include "crop/fit.h"

#include <gtest/gtest.h>

namespace {

using vad::ComputePreviewFit;
using vad::kLandscape;
using vad::kPortrait;
using vad::SizeLimits;

// 1280 x 1024 with a 40-pixel taskbar along the bottom.
constexpr SizeLimits k1280x1024{.maxWindowWidth = 1250, .maxWindowHeight = 934, .maxCanvasWidth = 1248, .maxDisplayHeight = 874};
// 1920 x 1080, same taskbar.
constexpr SizeLimits k1920x1080{.maxWindowWidth = 1890, .maxWindowHeight = 990, .maxCanvasWidth = 1888, .maxDisplayHeight = 930};
// 1080 x 1920, a display turned upright.
constexpr SizeLimits k1080x1920{.maxWindowWidth = 1050, .maxWindowHeight = 1830, .maxCanvasWidth = 1048, .maxDisplayHeight = 1770};
// 3440 x 1440 ultra-wide.
constexpr SizeLimits k3440x1440{.maxWindowWidth = 3410, .maxWindowHeight = 1350, .maxCanvasWidth = 3408, .maxDisplayHeight = 1290};

struct FitCase {
  const char* name;
  SizeLimits limits;
  int w, h;
  std::uint8_t orientation;
  bool halved;
  int previewWidth, previewHeight;
  double scale;  // as printed, 7 significant digits
};

const FitCase kCases[] = {
    {"4000x3000 landscape, height over the window limit, halved", k1280x1024, 4000, 3000, kLandscape, true, 624, 468, 6.410256},
    {"3000x4000 portrait, 655.5 truncated", k1280x1024, 3000, 4000, kPortrait, false, 655, 874, 4.576659},
    {"1920x1080 fits as is", k1280x1024, 1920, 1080, kLandscape, false, 1248, 702, 1.538462},
    {"640x480 enlarged then halved", k1280x1024, 640, 480, kLandscape, true, 624, 468, 1.025641},
    {"1000x1000 square counts as landscape", k1280x1024, 1000, 1000, kLandscape, true, 624, 624, 1.602564},
    {"4000x3000 on a 1920x1080 desktop", k1920x1080, 4000, 3000, kLandscape, true, 944, 708, 4.237288},
    {"1200x1900 on an upright desktop: portrait width halved", k1080x1920, 1200, 1900, kPortrait, true, 558, 885, 2.146893},
    {"2000x2000 ultra-wide: halved once, still too tall", k3440x1440, 2000, 2000, kLandscape, true, 1704, 1704, 1.173709},
    {"2500x2 elongated: at least one pixel high", k1280x1024, 2500, 2, kLandscape, false, 1248, 1, 2.003205},
    {"2x2500 elongated: at least one pixel wide", k1280x1024, 2, 2500, kPortrait, false, 1, 874, 2.860412},
    {"1x1 single pixel enlarged", k1280x1024, 1, 1, kLandscape, true, 624, 624, 0.0016026},
};

class PreviewFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(PreviewFitTest, MatchesWorkedExample) {
  const FitCase& c = GetParam();
  SCOPED_TRACE(c.name);
  const vad::PreviewFit fit = ComputePreviewFit(c.w, c.h, c.limits);
  EXPECT_EQ(fit.orientation, c.orientation);
  EXPECT_EQ(fit.halved, c.halved);
  EXPECT_EQ(fit.width, c.previewWidth);
  EXPECT_EQ(fit.height, c.previewHeight);
  EXPECT_NEAR(fit.scale, c.scale, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Desktops, PreviewFitTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(PreviewFit, ScaleIsTheSinglePrecisionQuotient) {
  // The scale is a float quotient, doubled exactly when halved: no double
  // precision leaks into what the frame arithmetic later multiplies by.
  const vad::PreviewFit fit = ComputePreviewFit(3000, 4000, k1280x1024);
  EXPECT_EQ(fit.scale, 4000.0f / 874.0f);
  const vad::PreviewFit halved = ComputePreviewFit(4000, 3000, k1280x1024);
  EXPECT_EQ(halved.scale, (4000.0f / 1248.0f) * 2.0f);
}

TEST(PreviewFit, HalvingIsDecidedOnTheUnhalvedSizeOnly) {
  // 1248 x 935 is one row over 934: halved to 624 x 467 (935 / 2 truncated).
  const vad::PreviewFit over = ComputePreviewFit(1248, 935, k1280x1024);
  EXPECT_TRUE(over.halved);
  EXPECT_EQ(over.width, 624);
  EXPECT_EQ(over.height, 467);
  // Exactly at the limit is not too big.
  const vad::PreviewFit at = ComputePreviewFit(1248, 934, k1280x1024);
  EXPECT_FALSE(at.halved);
  EXPECT_EQ(at.height, 934);
}

}  // namespace

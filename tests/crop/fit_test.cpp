#include "crop/fit.h"

#include <gtest/gtest.h>

#include "common/room.h"
#include "crop/frame_math.h"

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

// --- The window on the usable desktop ---------------------------------------

struct Desktop {
  const char* name;
  SizeLimits limits;  // as start-up derives them, with a 20-pixel menu bar
  vad::Desk desk;
};

// No window manager (the Xvfb a test runs), 1920 x 1200 and 1366 x 768.
const Desktop k1920x1200{"1920x1200",
                         {.maxWindowWidth = 1890, .maxWindowHeight = 1150, .chromeHeight = 98,
                          .maxCanvasWidth = 1888, .maxDisplayHeight = 1130},
                         {.usableWidth = 1920, .usableHeight = 1200}};
const Desktop k1366x768{"1366x768",
                        {.maxWindowWidth = 1336, .maxWindowHeight = 718, .chromeHeight = 98,
                         .maxCanvasWidth = 1334, .maxDisplayHeight = 698},
                        {.usableWidth = 1366, .usableHeight = 768}};
// 1920 x 1080 with a 40-pixel taskbar and a window manager's frame: a
// 29-pixel title bar and 1-pixel borders.
const Desktop kTaskbar{"1920x1080, taskbar, frame",
                       {.maxWindowWidth = 1890, .maxWindowHeight = 990, .chromeHeight = 98,
                        .maxCanvasWidth = 1888, .maxDisplayHeight = 930},
                       {.usableWidth = 1920, .usableHeight = 1040, .frameLeft = 1, .frameTop = 29,
                        .frameRight = 1, .frameBottom = 1}};

struct RoomCase {
  const Desktop* desktop;
  int w, h;
  bool shrunk;
  int previewWidth, previewHeight;
  float scale;  // the single-precision quotient of the binding sides
  char binds;   // 'w' or 'h': the side whose quotient the scale is
};

const RoomCase kRoomCases[] = {
    // Portrait photos: the display height limit forgets the buttons and menu.
    {&k1920x1200, 3000, 4000, true, 810, 1081, 4000.0f / 1081.0f, 'h'},
    {&k1366x768, 3000, 4000, true, 486, 649, 4000.0f / 649.0f, 'h'},
    {&kTaskbar, 3000, 4000, true, 668, 891, 4000.0f / 891.0f, 'h'},
    // A landscape close to the screen's own shape.
    {&k1920x1200, 1920, 1000, false, 1888, 983, 1920.0f / 1888.0f, 'w'},
    {&k1366x768, 1920, 1000, true, 1246, 649, 1000.0f / 649.0f, 'h'},
    {&kTaskbar, 1920, 1000, true, 1710, 891, 1000.0f / 891.0f, 'h'},
    // 3:2 landscape: halved once as always, fits everywhere.
    {&k1920x1200, 3000, 2000, false, 944, 629, 3000.0f / 1888.0f * 2.0f, 'w'},
    {&k1366x768, 3000, 2000, false, 667, 444, 3000.0f / 1334.0f * 2.0f, 'w'},
    {&kTaskbar, 3000, 2000, false, 944, 629, 3000.0f / 1888.0f * 2.0f, 'w'},
    // Very thin: shrunk, still one pixel wide.
    {&k1366x768, 3, 3000, true, 1, 649, 3000.0f / 649.0f, 'h'},
};

class RoomTest : public ::testing::TestWithParam<RoomCase> {};

TEST_P(RoomTest, TheWindowStaysOnTheUsableDesktop) {
  const RoomCase& c = GetParam();
  SCOPED_TRACE(std::string(c.desktop->name) + ", " + std::to_string(c.w) + "x" + std::to_string(c.h));
  SizeLimits limits = c.desktop->limits;
  vad::SetRoom(limits, c.desktop->desk);
  const vad::PreviewFit fit = ComputePreviewFit(c.w, c.h, limits);
  EXPECT_EQ(fit.shrunk, c.shrunk);
  EXPECT_EQ(fit.width, c.previewWidth);
  EXPECT_EQ(fit.height, c.previewHeight);
  EXPECT_EQ(fit.scale, c.scale);

  // The whole window, frame included, placed one pixel in from the corner.
  const vad::Desk& d = c.desktop->desk;
  EXPECT_LE(1 + d.frameLeft + fit.width + d.frameRight, d.usableWidth);
  EXPECT_LE(1 + d.frameTop + fit.height + limits.chromeHeight + 20 + d.frameBottom, d.usableHeight);

  // Where it fits, the fit is the one made without a room, to the bit.
  const vad::PreviewFit plain = ComputePreviewFit(c.w, c.h, c.desktop->limits);
  if (!c.shrunk) {
    EXPECT_EQ(fit.width, plain.width);
    EXPECT_EQ(fit.height, plain.height);
    EXPECT_EQ(fit.scale, plain.scale);
  } else {
    EXPECT_LT(fit.height, plain.height);
  }

  // A frame over the whole preview is the whole source on the side that
  // binds (the scale is its quotient) and, on the other, the source less
  // what the truncated preview side leaves out: less than one preview pixel.
  const bool widthBinds = c.binds == 'w';
  const int bound = widthBinds ? c.w : c.h, other = widthBinds ? c.h : c.w;
  const int boundSide = widthBinds ? fit.width : fit.height, otherSide = widthBinds ? fit.height : fit.width;
  EXPECT_EQ(vad::GrabOrigin(0, fit.scale), 0);
  EXPECT_EQ(vad::RealFrameSize(0, boundSide, fit.scale), bound);
  EXPECT_EQ(vad::GrabOrigin(boundSide, fit.scale), bound);
  // (A side kept at one pixel for a very thin picture may reach past it.)
  if (otherSide > 1) {
    const int across = vad::RealFrameSize(0, otherSide, fit.scale);
    EXPECT_LE(across, other);
    EXPECT_GT(across, other - fit.scale - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, RoomTest, ::testing::ValuesIn(kRoomCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Room, TheWindowFrameAndChromeComeOffTheUsableArea) {
  SizeLimits limits{.chromeHeight = 98};
  vad::SetRoom(limits, {.usableWidth = 1366, .usableHeight = 768});
  EXPECT_EQ(limits.roomWidth, 1365);
  EXPECT_EQ(limits.roomHeight, 767 - 98 - 20);
  vad::SetRoom(limits, {.usableWidth = 1366, .usableHeight = 728, .frameLeft = 4, .frameTop = 30, .frameRight = 4,
                        .frameBottom = 4});
  EXPECT_EQ(limits.roomWidth, 1365 - 8);
  EXPECT_EQ(limits.roomHeight, 727 - 34 - 98 - 20);
  // A desktop too small for the chrome still leaves a one-pixel preview.
  vad::SetRoom(limits, {.usableWidth = 100, .usableHeight = 100});
  EXPECT_EQ(limits.roomHeight, 1);
}

TEST(Room, APreviewThatFitsExactlyIsLeftAlone) {
  const vad::PreviewFit fit{.width = 500, .height = 649, .scale = 2.5f};
  const vad::PreviewFit kept = vad::KeepInRoom(fit, 1250, 1622, 500, 649);
  EXPECT_FALSE(kept.shrunk);
  EXPECT_EQ(kept.scale, 2.5f);
  // One row more than the room: shrunk.
  EXPECT_TRUE(vad::KeepInRoom(fit, 1250, 1622, 500, 648).shrunk);
  // No room known: never shrunk.
  EXPECT_FALSE(vad::KeepInRoom(fit, 1250, 1622, 0, 0).shrunk);
}

}  // namespace

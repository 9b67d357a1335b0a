/*
 * Checks the desktop measurements behind the window's size limits. It covers which taskbar
 * rectangles count and for how many pixels, and the limits derived from a display and its bar. It
 * also covers the code for each OS version, the taskbar strip recovered from a screen and its
 * available area and the reverse, and where a button label is centred. Each test walks a table of
 * named cases and tags every failed expectation with the case's name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/buttons.h"
#include "app/metrics.h"
#include "common/state.h"
#include "platform/desktop/desktop.h"

namespace {

using desktop::Rect;

struct TaskbarCase {
  const char* name;
  std::optional<Rect> rect;
  int expected;
};

// As the table has it, only a rectangle starting at or left of x = 0, wider than tall and not at y
// = 0 gives a height. That height is bottom minus top kept to its low 8 bits: 1080 - 780 = 300
// gives 300 - 256 = 44, 256 gives 0 and 255 stays 255.
TEST(MeasureTaskbar, CountsOnlyABarAlongTheBottom) {
  const TaskbarCase cases[] = {
      {"bottom, 40 px", Rect{0, 1040, 1920, 1080}, 40},
      {"bottom, left a few pixels off screen", Rect{-2, 1038, 1922, 1082}, 44},
      {"top", Rect{0, 0, 1920, 40}, 0},
      {"left", Rect{0, 0, 62, 1080}, 0},
      {"right", Rect{1858, 0, 1920, 1080}, 0},
      {"bottom, starting right of the screen's edge", Rect{1, 1040, 1920, 1080}, 0},
      {"bottom, 300 px keeps its low 8 bits", Rect{0, 780, 1920, 1080}, 44},
      {"bottom, 256 px wraps to 0", Rect{0, 824, 1920, 1080}, 0},
      {"bottom, 255 px", Rect{0, 825, 1920, 1080}, 255},
      {"square is not wider than tall", Rect{0, 500, 100, 600}, 0},
      {"query failed", std::nullopt, 0},
      {"all-zero rectangle", Rect{}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(vad::MeasureTaskbar(c.rect), c.expected) << c.name;
}

struct LimitsCase {
  const char* name;
  int displayWidth, displayHeight;
  std::optional<Rect> taskbar;
  int menuBar;
  int taskbarHeight, usableHeight, maxWindowWidth, maxWindowHeight, maxCanvasWidth, maxDisplayHeight, chrome;
};

// Worked from the first case: usable 1080 - 40 = 1040, window 1920 - 30 = 1890 wide and 1040 - 50
// = 990 high, canvas 1888 wide, chrome 78 + 20 = 98. A bar on any other edge measures 0, and the
// last case's 300 px bar counts as 44 throughout.
TEST(SizeLimits, FollowTheDisplayAndTheTaskbar) {
  const LimitsCase cases[] = {
      {"1920x1080, taskbar at the bottom", 1920, 1080, Rect{0, 1040, 1920, 1080}, 20,
       40, 1040, 1890, 990, 1888, 930, 98},
      {"1920x1080, taskbar at the top", 1920, 1080, Rect{0, 0, 1920, 40}, 20,
       0, 1080, 1890, 1030, 1888, 1010, 98},
      {"1920x1080, taskbar at the left", 1920, 1080, Rect{0, 0, 40, 1080}, 25,
       0, 1080, 1890, 1030, 1888, 1010, 103},
      {"1920x1080, taskbar at the right", 1920, 1080, Rect{1880, 0, 1920, 1080}, 0,
       0, 1080, 1890, 1030, 1888, 1010, 78},
      {"1280x1024, 300 px bar counts as 44", 1280, 1024, Rect{0, 724, 1280, 1024}, 19,
       44, 980, 1250, 930, 1248, 866, 97},
  };
  for (const auto& c : cases) {
    desktop::Hooks hooks;
    // The hooks capture the case by reference; they are only called between SetHooks and the reset
    // below.
    hooks.displaySize = [&c] { return desktop::Size{c.displayWidth, c.displayHeight}; };
    hooks.taskbarRect = [&c] { return c.taskbar; };
    desktop::SetHooks(hooks);
    // Cleared first so nothing from an earlier case or test feeds the measurement.
    vad::ClearProgramState();
    // Called without a rectangle, the measurement asks the hooked taskbarRect instead.
    vad::g.taskbarHeight = vad::MeasureTaskbar();
    vad::MeasureDesktop();
    // Removed straight after measuring, so no later test runs on this case's display.
    desktop::SetHooks({});
    const int tb = vad::g.taskbarHeight;
    EXPECT_EQ(tb, c.taskbarHeight) << c.name;
    EXPECT_EQ(vad::g.desktopWidth, c.displayWidth) << c.name;
    EXPECT_EQ(vad::g.usableDesktopHeight, c.usableHeight) << c.name;
    // The limits take the measured values from g rather than the case's inputs, so a wrong
    // measurement also shows up here.
    const vad::SizeLimits l = vad::ComputeSizeLimits(vad::g.desktopWidth, vad::g.usableDesktopHeight, tb, c.menuBar);
    EXPECT_EQ(l.maxWindowWidth, c.maxWindowWidth) << c.name;
    EXPECT_EQ(l.maxWindowHeight, c.maxWindowHeight) << c.name;
    EXPECT_EQ(l.buttonHeight, 39) << c.name;
    EXPECT_EQ(l.chromeHeight, c.chrome) << c.name;
    EXPECT_EQ(l.maxCanvasWidth, c.maxCanvasWidth) << c.name;
    EXPECT_EQ(l.maxDisplayHeight, c.maxDisplayHeight) << c.name;
    // The taskbar comes off twice on the way to the display height.
    EXPECT_EQ(l.maxDisplayHeight, c.displayHeight - 2 * tb - 70) << c.name;
  }
}

struct OsCase {
  const char* name;
  desktop::OsVersion::Family family;
  int major, minor;
  bool workstation, queryOk;
  int code;
};

// 100 is what every combination outside the listed ones gets: other families, unlisted minors and
// any failed query, even one with XP's numbers. NT 3 gives 5 for any minor, 5.1 ignores the
// workstation flag, while 5.2, 6.0 and 6.1 split on it.
TEST(OsVersionCode, WholeTable) {
  using F = desktop::OsVersion::Family;
  const OsCase cases[] = {
      {"95", F::Win9x, 4, 0, false, true, 10},
      {"98", F::Win9x, 4, 10, true, true, 30},
      {"Me", F::Win9x, 4, 90, false, true, 40},
      {"9x, other minor", F::Win9x, 4, 3, false, true, 100},
      {"NT 3.51", F::NT, 3, 51, true, true, 5},
      {"NT 3.1", F::NT, 3, 10, false, true, 5},
      {"NT 4.0", F::NT, 4, 0, true, true, 20},
      {"2000", F::NT, 5, 0, false, true, 50},
      {"XP", F::NT, 5, 1, true, true, 60},
      {"XP, not a workstation", F::NT, 5, 1, false, true, 60},
      {"XP x64", F::NT, 5, 2, true, true, 60},
      {"Server 2003", F::NT, 5, 2, false, true, 65},
      {"NT 5.3", F::NT, 5, 3, true, true, 100},
      {"Vista", F::NT, 6, 0, true, true, 70},
      {"Server 2008", F::NT, 6, 0, false, true, 75},
      {"7", F::NT, 6, 1, true, true, 80},
      {"Server 2008 R2", F::NT, 6, 1, false, true, 75},
      {"8", F::NT, 6, 2, true, true, 100},
      {"10", F::NT, 10, 0, true, true, 100},
      {"NT 2", F::NT, 2, 0, true, true, 100},
      {"other family", F::Other, 5, 1, true, true, 100},
      {"failed query, XP numbers", F::NT, 5, 1, true, false, 100},
      {"failed query, nothing", F::Other, 0, 0, false, false, 100},
  };
  for (const auto& c : cases) {
    desktop::OsVersion v;
    v.family = c.family;
    v.major = c.major;
    v.minor = c.minor;
    v.workstation = c.workstation;
    v.queryOk = c.queryOk;
    EXPECT_EQ(desktop::OsVersionCode(v), c.code) << c.name;
  }
}

struct StripCase {
  const char* name;
  Rect available;
  std::optional<Rect> strip;
};

// Each strip is the part of the 1920 x 1080 screen that the available area leaves out along one
// edge; an available area equal to the screen gives none.
TEST(TaskbarFromScreen, TheStripTheAvailableAreaLeavesFree) {
  const Rect screen{0, 0, 1920, 1080};
  const StripCase cases[] = {
      {"bottom", Rect{0, 0, 1920, 1040}, Rect{0, 1040, 1920, 1080}},
      {"top", Rect{0, 32, 1920, 1080}, Rect{0, 0, 1920, 32}},
      {"left", Rect{48, 0, 1920, 1080}, Rect{0, 0, 48, 1080}},
      {"right", Rect{0, 0, 1870, 1080}, Rect{1870, 0, 1920, 1080}},
      {"none", Rect{0, 0, 1920, 1080}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = desktop::TaskbarFromScreen(screen, c.available);
    ASSERT_EQ(got.has_value(), c.strip.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->left, c.strip->left) << c.name;
    EXPECT_EQ(got->top, c.strip->top) << c.name;
    EXPECT_EQ(got->right, c.strip->right) << c.name;
    EXPECT_EQ(got->bottom, c.strip->bottom) << c.name;
  }
}

// A test's screen and taskbar give the usable area they imply: the strip
// comes off the edge it lies along; the round trip with the strip the
// available area leaves free gives that area back.
TEST(UsableWithout, TheStripComesOffItsEdge) {
  const desktop::Size screen{1920, 1080};
  const StripCase cases[] = {
      {"bottom", Rect{0, 0, 1920, 1040}, Rect{0, 1040, 1920, 1080}},
      {"top", Rect{0, 32, 1920, 1080}, Rect{0, 0, 1920, 32}},
      {"left", Rect{48, 0, 1920, 1080}, Rect{0, 0, 48, 1080}},
      {"right", Rect{0, 0, 1870, 1080}, Rect{1870, 0, 1920, 1080}},
      {"none", Rect{0, 0, 1920, 1080}, std::nullopt},
      {"a failed query (all zero)", Rect{0, 0, 1920, 1080}, Rect{}},
  };
  for (const auto& c : cases) {
    // A nullopt strip and an all-zero strip both leave the whole screen usable.
    const Rect got = desktop::UsableWithout(screen, c.strip);
    EXPECT_EQ(got.left, c.available.left) << c.name;
    EXPECT_EQ(got.top, c.available.top) << c.name;
    EXPECT_EQ(got.right, c.available.right) << c.name;
    EXPECT_EQ(got.bottom, c.available.bottom) << c.name;
  }
}

// The primary screen need not sit at the desktop's origin; its bar is
// measured from the screen's own corner.
TEST(TaskbarFromScreen, CountsFromThePrimaryScreensOwnCorner) {
  struct Case {
    const char* name;
    Rect screen, available;
    Rect strip;
    int measured;
  } const cases[] = {
      {"screen at x = 1920, 40 px bottom panel", Rect{1920, 0, 3840, 1080}, Rect{1920, 0, 3840, 1040},
       Rect{0, 1040, 1920, 1080}, 40},
      {"screen at x = 1920, 1280x1024, 30 px bottom panel", Rect{1920, 0, 3200, 1024}, Rect{1920, 0, 3200, 994},
       Rect{0, 994, 1280, 1024}, 30},
      {"screen at y = 1080, 32 px top bar", Rect{0, 1080, 1920, 2160}, Rect{0, 1112, 1920, 2160},
       Rect{0, 0, 1920, 32}, 0},
      {"screen at x = -1280 (left of the origin), 48 px bottom panel", Rect{-1280, 0, 0, 1024},
       Rect{-1280, 0, 0, 976}, Rect{0, 976, 1280, 1024}, 48},
      {"screen at (1920, 1080), 36 px left panel", Rect{1920, 1080, 3840, 2160}, Rect{1956, 1080, 3840, 2160},
       Rect{0, 0, 36, 1080}, 0},
  };
  for (const auto& c : cases) {
    const auto got = desktop::TaskbarFromScreen(c.screen, c.available);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->left, c.strip.left) << c.name;
    EXPECT_EQ(got->top, c.strip.top) << c.name;
    EXPECT_EQ(got->right, c.strip.right) << c.name;
    EXPECT_EQ(got->bottom, c.strip.bottom) << c.name;
    // Measured in the screen's own coordinates. In desktop coordinates the first strip would start
    // at x = 1920, and a bar starting right of x = 0 counts as 0 in MeasureTaskbar's table. Top
    // and left strips still count 0.
    EXPECT_EQ(vad::MeasureTaskbar(got), c.measured) << c.name;
  }
}

// Worked from the table: (430 - 121) / 2 = 154 leaves 155 pixels on the right, and (39 - 16) / 2 =
// 11. A label 5 pixels wider than the button gives -5 / 2 = -2, as does one 5 pixels taller.
TEST(LabelPosition, CentresWithTheOddPixelOnTheRight) {
  struct Case {
    int w, h, tw, th, x, y;
  } const cases[] = {
      {430, 39, 121, 16, 154, 11},
      {430, 39, 120, 17, 155, 11},
      {100, 39, 105, 16, -2, 11},  // wider than the button: truncated toward zero
      {100, 10, 50, 15, 25, -2},
  };
  for (const auto& c : cases) {
    const vad::LabelOrigin o = vad::LabelPosition(c.w, c.h, c.tw, c.th);
    EXPECT_EQ(o.x, c.x) << c.w << "x" << c.h << " label " << c.tw << "x" << c.th;
    EXPECT_EQ(o.y, c.y) << c.w << "x" << c.h << " label " << c.tw << "x" << c.th;
  }
}

}  // namespace

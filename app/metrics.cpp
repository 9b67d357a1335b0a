#include "app/metrics.h"

#include "common/state.h"

namespace vad {

int MeasureTaskbar(const std::optional<desktop::Rect>& taskbar) {
  // A failed query leaves the rectangle all zero, which does not count.
  const desktop::Rect r = taskbar.value_or(desktop::Rect{});
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  if (r.left <= 0 && r.top > 0 && width > height) return height & 0xFF;
  return 0;
}

int MeasureTaskbar() { return MeasureTaskbar(desktop::TaskbarRect()); }

void MeasureDesktop() {
  const desktop::Size s = desktop::PrimaryDisplaySize();
  g.desktopWidth = s.width;
  g.usableDesktopHeight = s.height - g.taskbarHeight;
}

SizeLimits ComputeSizeLimits(int desktopWidth, int usableDesktopHeight, int taskbarHeight, int menuBarHeight) {
  SizeLimits l;
  l.maxWindowWidth = desktopWidth - 30;
  l.maxWindowHeight = usableDesktopHeight - 50;
  l.buttonHeight = kButtonHeight;
  l.chromeHeight = 2 * l.buttonHeight + menuBarHeight;
  l.maxCanvasWidth = l.maxWindowWidth - 2;
  // The taskbar is already out of the usable height and comes off once more.
  l.maxDisplayHeight = l.maxWindowHeight - taskbarHeight - 20;
  return l;
}

}  // namespace vad

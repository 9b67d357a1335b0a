/*
 * Computes the preview room from the usable desktop and the main window's frame, storing it in the
 * program-wide limits: MeasureRoom gathers the figures and SetRoom does the arithmetic.
 */
#include "common/room.h"

#include <algorithm>

#include "common/numbers.h"
#include "platform/gui/gui.h"

namespace vad {

void SetRoom(SizeLimits& limits, const Desk& d) {
  // One pixel in from the corner, as the window is placed.
  const int clientWidth = d.usableWidth - 1 - d.frameLeft - d.frameRight;
  const int clientHeight = d.usableHeight - 1 - d.frameTop - d.frameBottom;
  limits.roomWidth = std::max(clientWidth, 1);
  // Example: usable height 1040, frame top 30 and bottom 8, chrome 80 give a client of 1001 and a
  // room of 1001 - 80 - 20 = 901.
  limits.roomHeight = std::max(clientHeight - limits.chromeHeight - 20, 1);
}

desktop::Rect MeasureRoom() {
  const desktop::Rect usable = desktop::UsableArea();
  const gui::Frame frame = gui::WindowFrame(kMainWindow);
  const Desk d{.usableWidth = usable.right - usable.left,
               .usableHeight = usable.bottom - usable.top,
               .frameLeft = frame.left,
               .frameTop = frame.top,
               .frameRight = frame.right,
               .frameBottom = frame.bottom};
  if (d.usableWidth > 0 && d.usableHeight > 0) {
    SetRoom(g.limits, d);
  } else {
    g.limits.roomWidth = g.limits.roomHeight = 0;
  }
  return usable;
}

}  // namespace vad

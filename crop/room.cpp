// The room the desktop leaves the fitted window, measured from the platform.
#include "common/numbers.h"
#include "common/state.h"
#include "crop/crop.h"
#include "crop/fit.h"
#include "platform/desktop/desktop.h"
#include "platform/gui/gui.h"

namespace vad {

desktop::Rect MeasureRoom() {
  const desktop::Rect usable = desktop::UsableArea();
  const gui::Frame frame = gui::WindowFrame(kMainWindow);
  Desk d;
  d.usableWidth = usable.right - usable.left;
  d.usableHeight = usable.bottom - usable.top;
  d.frameLeft = frame.left;
  d.frameTop = frame.top;
  d.frameRight = frame.right;
  d.frameBottom = frame.bottom;
  // A desktop that reports no usable area leaves the fit as it is.
  if (d.usableWidth > 0 && d.usableHeight > 0) {
    SetRoom(g.limits, d);
  } else {
    g.limits.roomWidth = g.limits.roomHeight = 0;
  }
  return usable;
}

}  // namespace vad

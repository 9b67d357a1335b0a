// The room the usable desktop leaves the fitted window: the largest preview
// whose window, frame included, stays inside it. Measured at start-up, so a
// preview made while a photo decodes already fits, and again at each fit,
// once a window manager has framed the window.
#pragma once

#include "common/state.h"
#include "platform/desktop/desktop.h"

namespace vad {

// The usable desktop (without taskbars and panels) and the window's frame
// as the system reports it (all zero without a window manager).
struct Desk {
  int usableWidth = 0, usableHeight = 0;
  int frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
};

// The room of a window placed one pixel in from the usable area's top-left
// corner: its client is the preview's width, and the preview's height plus
// the chrome and the 20 pixels of the status bar's strip. At least 1 x 1.
void SetRoom(SizeLimits& limits, const Desk& desk);

// Sets the room of the program-wide limits from the desktop and the main
// window as they are now (no bound where the desktop reports no usable
// area); the usable area, relative to the primary screen's corner.
desktop::Rect MeasureRoom();

}  // namespace vad

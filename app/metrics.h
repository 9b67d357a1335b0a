// Screen measurement and the size limits every later layout uses.
#pragma once

#include <optional>

#include "common/state.h"
#include "platform/desktop/desktop.h"

namespace vad {

// The taskbar height from its rectangle: only a bar along the bottom counts
// (left <= 0, top > 0, wider than tall), kept to its low 8 bits.
int MeasureTaskbar(const std::optional<desktop::Rect>& taskbar);
// The same on the desktop's own rectangle.
int MeasureTaskbar();

// Sets the desktop width and the usable desktop height; reads the taskbar
// height, so it runs after it is known.
void MeasureDesktop();

SizeLimits ComputeSizeLimits(int desktopWidth, int usableDesktopHeight, int taskbarHeight, int menuBarHeight);

inline constexpr int kButtonHeight = 39;

}  // namespace vad

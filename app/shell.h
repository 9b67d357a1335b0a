// Start-up, the main window, the event loop and shutdown.
#pragma once

#include <functional>

#include "platform/gui/gui.h"

namespace vad {

// Start-up after the toolkit is up: clears the program state, measures the
// screen, derives the size limits, makes the font, the sound and the icons,
// and builds the main window. False when the window could not be opened.
bool StartUp();

// Builds window 0 with its menu, the two drawn buttons, the status bar and
// the hidden image canvas, and accepts file drops.
void OpenMainWindow();

// One event, by the dispatch table.
void DispatchEvent(const gui::Event& e);
// Waits for and dispatches events until the quit flag is set.
void RunEventLoop();
// Fades and closes the window, releases everything; the exit code.
int ShutDown();

// The whole run: StartUp, the loop, ShutDown. Non-zero only when the main
// window could not be opened, since the user could then never quit.
int RunProgram();

// Test seam for the fade at exit (window, milliseconds); empty: the real one.
void SetFadeForTests(std::function<void(int, int)> fade);

}  // namespace vad

// Start-up, the main window, the event loop and shutdown.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/gui/gui.h"

namespace vad {

// Start-up after the toolkit is up: clears the program state, measures the
// screen, derives the size limits, makes the font, the sound and the icons,
// and builds the main window. False when the window could not be opened.
// With a picture coming (a file named on the command line) the window is
// left hidden, to appear once, where that picture's fit puts it.
bool StartUp(bool pictureComing = false);

// Builds window 0 with its menu, the two drawn buttons, the status bar and
// the hidden image canvas, and accepts file drops; shown in the middle of
// the screen, or left hidden.
void OpenMainWindow(bool shown = true);

// One event, by the dispatch table.
void DispatchEvent(const gui::Event& e);
// Waits for and dispatches events until the quit flag is set.
void RunEventLoop();
// Fades and closes the window, releases everything; the exit code.
int ShutDown();

// The whole run: StartUp, the loop, ShutDown. Files named on the command
// line arrive as one drop on the main window, queued after start-up, so they
// take exactly the path and the checks of a drop. Non-zero only when the main
// window could not be opened, since the user could then never quit.
int RunProgram(const std::vector<std::string>& files = {});

// With VADRELLE_EXIT_AFTER_SHOW=1 in the environment, the run ends as soon
// as the picture of the first drop has been painted (exit code 0), or right
// after that drop when it could not be shown (exit code 1). It lets a
// benchmark time the whole way from exec to the first picture on screen.
void SetExitAfterFirstPicture(bool on);

// Test seam for the fade at exit (window, milliseconds); empty: the real one.
void SetFadeForTests(std::function<void(int, int)> fade);

}  // namespace vad

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/command_line.h"
#include "common/numbers.h"
#include "common/room.h"
#include "app/shell.h"
#include "common/state.h"
#include "crop/crop.h"
#include "info/info.h"
#include "platform/desktop/desktop.h"
#include "platform/draw/draw.h"
#include "platform/gui/gui.h"
#include "platform/image/slots/slots.h"
#include "platform/sound/sound.h"

namespace vad {
namespace {

bool exitAfterFirstPicture = false;

// Ends the run once the first drop's picture is on screen. The quick exit
// skips the fade and the teardown, which the user does not wait for.
void ExitAfterFirstPicture() {
  const bool shown = vimg::slots::IsPresent(kSlotDisplay) && gui::WaitUntilPainted(kImageCanvas, 30000);
  std::fflush(nullptr);
  std::_Exit(shown ? 0 : 1);
}

std::function<void(int, int)>& fadeHook() {
  static std::function<void(int, int)> f;
  return f;
}

// A window left hidden for the file named on the command line appears once
// that file is dealt with: where the fit put it, or, when the file could not
// be shown, in the middle of the screen with the reason in its status bar.
void RevealMainWindow() {
  if (gui::WindowShown(kMainWindow)) return;
  const bool picture = vimg::slots::IsPresent(kSlotSource);
  gui::RevealWindow(kMainWindow, picture ? gui::Placement::AsPlaced : gui::Placement::Centred);
  if (!picture) return;
  // A window manager's frame is known only now: a fit made without it is
  // made again when the room it leaves is smaller.
  const SizeLimits before = g.limits;
  MeasureRoom();
  if (g.limits.roomWidth < before.roomWidth || g.limits.roomHeight < before.roomHeight) ShowLoadedImage();
}

void OpenSequence() {
  if (OpenWithDialog() == 1) ShowLoadedImage();
}

void OnMenu(int item) {
  switch (item) {
    case kMenuOpen:
      OpenSequence();
      break;
    case kMenuQuit:
      ReleaseImageSlots();
      g.quit = 1;
      break;
    case kMenuHelp:
      ShowHelp();
      break;
    case kMenuDonate:
      OpenWebPage();
      break;
    case kMenuAbout:
      ShowAbout();
      break;
    default:
      break;
  }
}

void OnLoadButton(const gui::Event& e) {
  if (e.type == gui::GadgetEvent::LeftPress) {
    gui::SetGadgetCursor(kLoadButton, gui::kHand);
    gui::SetGadgetData(kLoadButton, 1);
  } else if (e.type == gui::GadgetEvent::LeftRelease && gui::GetGadgetData(kLoadButton) == 1) {
    OpenSequence();
    gui::SetGadgetData(kLoadButton, 0);
  }
}

void OnImageCanvas(const gui::Event& e) {
  if (!vimg::slots::IsPresent(kSlotSource)) return;
  switch (e.type) {
    case gui::GadgetEvent::LeftPress:
      CanvasPressHandler(e.mouseX, e.mouseY);
      break;
    case gui::GadgetEvent::MouseMove:
      if (gui::GetGadgetData(kImageCanvas) == 1) CanvasMoveHandler(e.mouseX, e.mouseY);
      break;
    case gui::GadgetEvent::RightClick:
      if (g.selectionPresent == 1) CanvasClearHandler();
      break;
    case gui::GadgetEvent::LeftRelease:
      CanvasReleaseHandler();
      break;
    default:
      break;
  }
}

void OnSaveButton(const gui::Event& e) {
  if (!vimg::slots::IsPresent(kSlotCropped)) return;
  if (e.type == gui::GadgetEvent::LeftPress) {
    SavePressHandler();
  } else if (e.type == gui::GadgetEvent::LeftRelease) {
    SaveReleaseHandler();
  }
}

// Keys stand for what the mouse would do, with the same conditions.
void OnKey(int key) {
  switch (key) {
    case kKeySave:
      // A disabled save button ignores the click the key stands for.
      if (gui::GadgetEnabled(kSaveButton)) {
        OnSaveButton(gui::Event::Gadget(kSaveButton, gui::GadgetEvent::LeftPress));
        OnSaveButton(gui::Event::Gadget(kSaveButton, gui::GadgetEvent::LeftRelease));
      }
      break;
    case kKeyClear:
      OnImageCanvas(gui::Event::Gadget(kImageCanvas, gui::GadgetEvent::RightClick));
      break;
    default:
      break;
  }
}

}  // namespace

void SetExitAfterFirstPicture(bool on) { exitAfterFirstPicture = on; }

void SetFadeForTests(std::function<void(int, int)> fade) { fadeHook() = std::move(fade); }

void DispatchEvent(const gui::Event& e) {
  switch (e.kind) {
    case gui::EventKind::Menu:
      OnMenu(e.number);
      break;
    case gui::EventKind::FileDrop:
      if (OpenDroppedFile(e.files.c_str()) == 1) ShowLoadedImage();
      RevealMainWindow();
      break;
    case gui::EventKind::Gadget:
      if (e.number == kLoadButton) OnLoadButton(e);
      if (e.number == kImageCanvas) OnImageCanvas(e);
      if (e.number == kSaveButton) OnSaveButton(e);
      break;
    case gui::EventKind::Close:
      if (e.number == kMainWindow) g.quit = 1;
      break;
    case gui::EventKind::Key:
      OnKey(e.number);
      break;
  }
}

void RunEventLoop() {
  do {
    const gui::Event e = gui::WaitEvent();
    DispatchEvent(e);
    if (exitAfterFirstPicture && e.kind == gui::EventKind::FileDrop) ExitAfterFirstPicture();
  } while (g.quit != 1);
}

int ShutDown() {
  // Every system but the oldest Windows families fades the window out.
  if (desktop::OsVersionCode(desktop::QueryOsVersion()) > 60) {
    if (fadeHook()) {
      fadeHook()(kMainWindow, 1500);
    } else {
      gui::FadeOutWindow(kMainWindow, 1500);
    }
  }
  gui::CloseWindow(kMainWindow);
  sound::FreeSounds();
  draw::FreeButtonFont();
  vimg::slots::ReleaseAll();
  return 0;
}

}  // namespace vad

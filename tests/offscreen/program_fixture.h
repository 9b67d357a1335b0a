// A started program on a hooked display, silent unless asked, with no real
// waits, dialogs, message boxes, fade or browser: what they were asked is
// recorded in `calls`, and the dialogs answer what the test sets.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell.h"
#include "common/state.h"
#include "offscreen.h"
#include "platform/desktop/desktop.h"
#include "platform/gui/gui.h"
#include "platform/image/slots/slots.h"
#include "platform/sound/sound.h"

namespace vadtest {

struct DialogCall {
  std::string title, initialFile, patterns;
};

struct Calls {
  std::vector<std::pair<std::string, std::string>> messages;  // title, text
  std::vector<DialogCall> openDialogs;
  std::vector<DialogCall> saveDialogs;
  std::vector<std::string> urls;
  std::vector<std::pair<int, int>> fades;  // window, milliseconds
  std::vector<int> waits;
  std::string openAnswer;  // what the open dialog returns
  std::string saveAnswer;  // what the save dialog returns
};

// The screen the program measures at start-up.
struct Screen {
  int width = 1920, height = 1080;
  desktop::Rect taskbar{0, 1040, 1920, 1080};  // 40 pixels along the bottom
  std::optional<int> menuBarHeight;            // empty: the toolkit's own
};

class StartedProgram : public testing::Test {
 protected:
  explicit StartedProgram(Screen screen = {}, bool soundOutput = false)
      : screen_(screen), soundOutput_(soundOutput) {}

  void SetUp() override {
    calls = Calls{};
    desktop::SetHooks(Hooks());
    sound::SetOutputAvailableForTests(soundOutput_);
    gui::SetMessageRequester([this](const std::string& t, const std::string& x) { calls.messages.emplace_back(t, x); });
    gui::SetOpenFileRequester([this](const std::string& t, const std::string& i, const std::string& p) {
      calls.openDialogs.push_back({t, i, p});
      return calls.openAnswer;
    });
    gui::SetSaveFileRequester([this](const std::string& t, const std::string& i, const std::string& p) {
      calls.saveDialogs.push_back({t, i, p});
      return calls.saveAnswer;
    });
    vad::SetFadeForTests([this](int w, int ms) { calls.fades.emplace_back(w, ms); });
    vimg::slots::ReleaseAll();
    ASSERT_TRUE(vad::StartUp());
    Drain();
  }

  void TearDown() override {
    Drain();
    gui::CloseWindow(0);
    sound::FreeSounds();
    draw::FreeButtonFont();
    vimg::slots::ReleaseAll();
    gui::SetMessageRequester({});
    gui::SetOpenFileRequester({});
    gui::SetSaveFileRequester({});
    vad::SetFadeForTests({});
    desktop::SetHooks({});
    Drain();
  }

  // What a wait does besides being recorded; fixtures look at the program
  // in the middle of one through this.
  virtual void DuringWait(int /*milliseconds*/) {}

  // Everything queued so far, through the program's own dispatch.
  static void Pump() {
    gui::Event e;
    while (gui::PollEvent(e)) vad::DispatchEvent(e);
  }

  Calls calls;

  // The hooks SetUp installs; a test changes one of them and installs them again.
  desktop::Hooks Hooks() {
    desktop::Hooks h;
    h.displaySize = [this] { return desktop::Size{screen_.width, screen_.height}; };
    h.taskbarRect = [this] { return std::optional<desktop::Rect>(screen_.taskbar); };
    if (screen_.menuBarHeight) h.menuBarHeight = [this] { return *screen_.menuBarHeight; };
    h.openUrl = [this](const std::string& url) { calls.urls.push_back(url); };
    h.wait = [this](int ms) {
      calls.waits.push_back(ms);
      DuringWait(ms);
    };
    return h;
  }

 private:
  Screen screen_;
  bool soundOutput_;
};

}  // namespace vadtest

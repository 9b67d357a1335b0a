// A started program on a hooked 1920 x 1080 display with a 40-pixel taskbar
// along the bottom, silent, with no real waits, dialogs or browser.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/shell.h"
#include "app/state.h"
#include "platform/desktop/desktop.h"
#include "platform/gui/gui.h"
#include "platform/image/slots.h"
#include "platform/sound/sound.h"

namespace vadtest {

// What the fixture's hooks and requesters record, in call order; SetUp resets it, so each SetUp
// starts from empty.
struct Calls {
  std::vector<std::pair<std::string, std::string>> messages;  // title, text
  std::vector<std::string> openDialogs;
  std::vector<std::string> saveDialogs;
  std::vector<std::string> urls;
  std::vector<std::pair<int, int>> fades;
  std::vector<int> waits;
  std::string openAnswer;  // what the open dialog returns
};

// The lambdas capture calls by reference, so these hooks must be removed, as TearDown does, before
// calls goes away.
inline desktop::Hooks HookedDesktop(Calls& calls) {
  desktop::Hooks h;
  h.displaySize = [] { return desktop::Size{1920, 1080}; };
  h.taskbarRect = [] { return std::optional<desktop::Rect>(desktop::Rect{0, 1040, 1920, 1080}); };
  h.openUrl = [&calls](const std::string& url) { calls.urls.push_back(url); };
  h.wait = [&calls](int ms) { calls.waits.push_back(ms); };
  return h;
}

class StartedProgram : public testing::Test {
 protected:
  // Hooks, silenced sound, requesters and the fade are installed before StartUp, so it measures
  // the hooked display and opens nothing real. Slots are released first so no image survives from
  // an earlier test.
  void SetUp() override {
    calls = Calls{};
    desktop::SetHooks(HookedDesktop(calls));
    sound::SetOutputAvailableForTests(false);
    gui::SetMessageRequester([this](const std::string& t, const std::string& x) { calls.messages.emplace_back(t, x); });
    gui::SetOpenFileRequester([this](const std::string& title, const std::string&, const std::string&) {
      calls.openDialogs.push_back(title);
      return calls.openAnswer;
    });
    gui::SetSaveFileRequester([this](const std::string& title, const std::string&, const std::string&) {
      calls.saveDialogs.push_back(title);
      return std::string();
    });
    vad::SetFadeForTests([this](int w, int ms) { calls.fades.emplace_back(w, ms); });
    vimg::slots::ReleaseAll();
    ASSERT_TRUE(vad::StartUp());
    // Drains what start-up queued, so a test's PollEvent sees only events it caused.
    gui::Event stale;
    while (gui::PollEvent(stale)) {
    }
  }
  void TearDown() override {
    gui::CloseWindow(0);
    sound::FreeSounds();
    vimg::slots::ReleaseAll();
    // Requesters and the fade capture this, so they are cleared before the fixture is destroyed.
    gui::SetMessageRequester({});
    gui::SetOpenFileRequester({});
    gui::SetSaveFileRequester({});
    vad::SetFadeForTests({});
    desktop::SetHooks({});
  }

  Calls calls;
};

}  // namespace vadtest

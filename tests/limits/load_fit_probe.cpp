// The program's own load and fit of one file, as a drop on the window does
// it, in a process of its own so that a script can measure its time and
// memory: tests/limits/hostile_limits.py runs it offscreen on hostile files.
//
//   QT_QPA_PLATFORM=offscreen load_fit_probe FILE
//
// Prints one line and exits 0 when the picture was loaded and fitted, 1 when
// the load failed (the picture on screen would stay as it was), 2 when the
// program could not start.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/numbers.h"
#include "app/shell.h"
#include "common/state.h"
#include "crop/crop.h"
#include "platform/desktop/desktop.h"
#include "platform/gui/gui.h"
#include "platform/image/slots/slots.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_fit_probe FILE\n");
    return 2;
  }
  const char* path = argv[1];
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!gui::Init(argc, argv)) return 2;
  // A fixed 1920 x 1080 desktop, so that every run fits to the same canvas.
  desktop::Hooks hooks;
  hooks.displaySize = [] { return desktop::Size{1920, 1080}; };
  hooks.taskbarRect = [] { return std::optional<desktop::Rect>(desktop::Rect{0, 1040, 1920, 1080}); };
  hooks.menuBarHeight = [] { return 20; };
  hooks.wait = [](int) {};
  desktop::SetHooks(hooks);
  if (!vad::StartUp()) return 2;
  gui::ProcessPending();

  if (vad::OpenDroppedFile(path) != 1) {
    std::printf("load failed\n");
    return 1;
  }
  vad::ShowLoadedImage();
  gui::ProcessPending();
  const vimg::Image* source = vimg::slots::Get(vad::kSlotSource);
  // The picture's own bytes: the fit reads every one of them, and reading
  // fresh memory makes it resident on some kernels.
  std::printf("loaded %d x %d, preview %d x %d, picture %zu bytes\n", source->width(), source->height(),
              vad::g.previewWidth, vad::g.previewHeight, source->byteSize());
  return 0;
}

// What every widget test shares: the toolkit brought up offscreen by one
// main, a scratch folder for the files a test writes, and small readers of
// the window, its gadgets and the queued events.
#pragma once

#include <QImage>
#include <QWidget>
#include <filesystem>
#include <vector>

#include "platform/draw/draw.h"
#include "platform/gui/gui.h"
#include "platform/gui/qt_internal.h"

namespace vadtest {

// A private folder made by main for this run, removed when it ends. HOME,
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR point inside it, so no user setting
// leaks in.
const std::filesystem::path& ScratchDir();

// Every event queued so far, after the toolkit has handled its own.
inline std::vector<gui::Event> Drain() {
  std::vector<gui::Event> out;
  gui::Event e;
  while (gui::PollEvent(e)) out.push_back(e);
  return out;
}

inline QWidget* MainWindow() { return static_cast<QWidget*>(gui::NativeWindow(0)); }
inline QWidget* Gadget(int n) { return static_cast<QWidget*>(gui::NativeGadget(n)); }

// A pixel of a canvas's backing image, the picture the canvas shows.
inline draw::Rgb CanvasPixel(int gadget, int x, int y) {
  const QRgb p = gui::detail::FindCanvas(gadget)->backing().pixel(x, y);
  return {static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)), static_cast<std::uint8_t>(qBlue(p))};
}

}  // namespace vadtest

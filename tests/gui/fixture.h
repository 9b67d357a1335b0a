// The window most tests work on: a menu, two button-sized canvases, a status
// bar and a picture canvas, built like the program's main window.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <vector>

#include "platform/draw/draw.h"
#include "platform/gui/gui.h"
#include "platform/gui/qt_internal.h"
#include "offscreen.h"
#include "platform/image/slots/slots.h"

namespace guitest {

using vadtest::Drain;
using vadtest::Gadget;
inline QWidget* Window() { return vadtest::MainWindow(); }
inline draw::Rgb Pixel(int gadget, int x, int y) { return vadtest::CanvasPixel(gadget, x, y); }

inline constexpr draw::Rgb kWhite{255, 255, 255};
inline constexpr draw::Rgb kBlack{0, 0, 0};
inline constexpr draw::Rgb kRed{255, 0, 0};

class WindowTest : public ::testing::Test {
 protected:
  static constexpr int kButtonHeight = 39;

  void SetUp() override {
    ASSERT_TRUE(gui::OpenWindow(0, 430, 120, "Titre d'essai"));
    ASSERT_TRUE(gui::CreateMenu(0));
    gui::MenuTitle("Projet");
    gui::MenuItem(5, "Ouvrir une image", 27);
    gui::MenuBar();
    gui::MenuItem(6, "Quitter", 27);
    ASSERT_TRUE(gui::CreateCanvas(1, 1, 1, 430, kButtonHeight));
    ASSERT_TRUE(gui::CreateCanvas(2, 1, kButtonHeight + 1, 430, kButtonHeight));
    ASSERT_TRUE(gui::CreateStatusBar(4, 0));
    ASSERT_TRUE(gui::CreateCanvas(3, 1, 2 * kButtonHeight + 2, 200, 100));
    gui::HideGadget(3, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window()));
    Drain();
  }

  void TearDown() override {
    gui::CloseWindow(0);
    Drain();
  }

  // A point of a canvas in the top-level window's coordinates, for the
  // QWindow overloads of QTest, which behave like a real mouse.
  static QPoint InWindow(int gadget, QPoint p) { return Gadget(gadget)->mapTo(Window(), p); }
  static QWindow* Handle() { return Window()->windowHandle(); }
};

}  // namespace guitest

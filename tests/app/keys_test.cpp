// The keys of the window, pressed on the real widgets and handled by the
// program's own dispatch: each does what its menu item or mouse action does,
// under the same conditions.
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <fnmatch.h>

#include "common/numbers.h"
#include "platform/draw/draw.h"
#include "platform/image/codec.h"
#include "program_fixture.h"

namespace {

using vadtest::StartedProgram;

std::string WritePicture(const std::string& name, int w, int h) {
  const std::string path = (vadtest::ScratchDir() / name).string();
  vimg::Image img = vimg::Image::create(w, h, 24, 24);
  std::uint8_t* p = img.mutableBits();
  for (std::size_t i = 0; i < img.byteSize(); ++i) p[i] = static_cast<std::uint8_t>(i * 13 + i / 97);
  EXPECT_EQ(vimg::SavePng(img, path), vimg::Error::None);
  return path;
}

class Keys : public StartedProgram {
 protected:
  void SetUp() override {
    StartedProgram::SetUp();
    if (HasFatalFailure()) return;
    QWidget* w = vadtest::MainWindow();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  }

  // The key goes where a real one would: to the widget holding the focus.
  static void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : vadtest::MainWindow();
    QTest::keyClick(target, key, mods);
    Pump();
  }

  void Load() {
    calls.openAnswer = WritePicture("clefs.png", 640, 480);
    vad::DispatchEvent(gui::Event::Menu(vad::kMenuOpen));
    ASSERT_TRUE(vimg::slots::IsPresent(vad::kSlotSource));
  }

  // A small frame, drawn and captured through the dispatch as the canvas
  // reports a drag; the canvas holds the focus, as after a real click.
  static void Capture() {
    vad::DispatchEvent(gui::Event::Gadget(vad::kImageCanvas, gui::GadgetEvent::LeftPress, 20, 10));
    vad::DispatchEvent(gui::Event::Gadget(vad::kImageCanvas, gui::GadgetEvent::MouseMove, 60, 40));
    vad::DispatchEvent(gui::Event::Gadget(vad::kImageCanvas, gui::GadgetEvent::LeftRelease, 60, 40));
    vadtest::Gadget(vad::kImageCanvas)->setFocus();
    ASSERT_EQ(vad::g.selectionPresent, 1);
  }
};

TEST_F(Keys, CtrlOOpensTheDialogAndF1TheHelp) {
  Press(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(calls.openDialogs.size(), 1u);
  EXPECT_EQ(calls.openDialogs.at(0).title, "Charger une image");
  Press(Qt::Key_F1);
  ASSERT_EQ(calls.messages.size(), 1u);
  EXPECT_EQ(calls.messages[0].first, "Aide");
  // A plain O is nothing.
  Press(Qt::Key_O);
  EXPECT_EQ(calls.openDialogs.size(), 1u);
}

TEST_F(Keys, CtrlQQuitsAsTheMenuItemDoes) {
  Load();
  Press(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(vad::g.quit, 1);
  EXPECT_FALSE(vimg::slots::IsPresent(vad::kSlotSource)) << "the pictures are released, as by \"Quitter\"";
}

TEST_F(Keys, EscapeClearsACapturedFrameExactlyAsARightClick) {
  Load();
  // The same capture cleared both ways leaves the same canvas, status and button.
  Capture();
  vad::DispatchEvent(gui::Event::Gadget(vad::kImageCanvas, gui::GadgetEvent::RightClick, 30, 30));
  const QImage byMouse = gui::detail::FindCanvas(vad::kImageCanvas)->backing().copy();
  const QImage faceByMouse = gui::detail::FindCanvas(vad::kSaveButton)->backing().copy();
  const std::string first = gui::StatusText(vad::kStatusFirst), second = gui::StatusText(vad::kStatusSecond);
  EXPECT_EQ(first, "Cadre effacé !");

  Capture();
  ASSERT_TRUE(gui::GadgetEnabled(vad::kSaveButton));
  Press(Qt::Key_Escape);
  EXPECT_EQ(vad::g.selectionPresent, 0);
  EXPECT_FALSE(gui::GadgetEnabled(vad::kSaveButton));
  EXPECT_EQ(gui::StatusText(vad::kStatusFirst), first);
  EXPECT_EQ(gui::StatusText(vad::kStatusSecond), second);
  EXPECT_TRUE(gui::detail::FindCanvas(vad::kImageCanvas)->backing() == byMouse);
  EXPECT_TRUE(gui::detail::FindCanvas(vad::kSaveButton)->backing() == faceByMouse);

  // Without a captured frame, as a right click then, it changes nothing.
  gui::SetStatusText(vad::kStatusFirst, "rien");
  Press(Qt::Key_Escape);
  EXPECT_EQ(gui::StatusText(vad::kStatusFirst), "rien");
}

TEST_F(Keys, CtrlSSavesOnlyWhenTheSaveButtonIsEnabled) {
  Press(Qt::Key_S, Qt::ControlModifier);
  Load();
  Press(Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(calls.saveDialogs.empty()) << "nothing captured: the button is disabled";

  Capture();
  calls.saveAnswer = (vadtest::ScratchDir() / "clefs-crop.png").string();
  Press(Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(calls.saveDialogs.size(), 1u);
  EXPECT_EQ(gui::StatusText(vad::kStatusFirst), "Image Sauvée");
  EXPECT_FALSE(gui::GadgetEnabled(vad::kSaveButton));
  Press(Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(calls.saveDialogs.size(), 1u) << "saved: the button is disabled again";
}

}  // namespace

namespace {

// The open dialog's entries: the picture types of old first, then every picture the
// program reads whatever the letter case of its extension, then any file.
TEST_F(StartedProgram, TheOpenDialogListsEveryFileTheProgramReads) {
  vad::DispatchEvent(gui::Event::Menu(vad::kMenuOpen));
  ASSERT_EQ(calls.openDialogs.size(), 1u);
  std::vector<std::string> parts;
  std::stringstream in(calls.openDialogs[0].patterns);
  for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
  ASSERT_EQ(parts.size(), 6u) << calls.openDialogs[0].patterns;
  EXPECT_EQ(parts[0], "Fichier Image");
  EXPECT_EQ(parts[1], "*.jpg;*.png;*.bmp;*.tiff");
  EXPECT_EQ(parts[2], "Toutes les images");
  EXPECT_EQ(parts[4], "Tous les fichiers");
  EXPECT_EQ(parts[5], "*");

  std::vector<std::string> globs;
  std::stringstream list(parts[3]);
  for (std::string glob; std::getline(list, glob, ';');) globs.push_back(glob);
  const auto listed = [&](const std::string& name) {
    return std::any_of(globs.begin(), globs.end(), [&](const std::string& g) {
      return ::fnmatch(g.c_str(), name.c_str(), 0) == 0;  // case-sensitive, as a file system is
    });
  };
  for (const char* name : {"a.jpg", "a.JPG", "a.jpeg", "a.JPEG", "a.jpe", "a.png", "a.PNG", "a.bmp", "a.BMP",
                           "a.dib", "a.tif", "a.TIF", "a.tiff", "a.TIFF", "a.tga", "a.TGA", "a.ico", "a.ICO",
                           "a.j2k", "a.J2K", "a.j2c", "a.jpc"})
    EXPECT_TRUE(listed(name)) << name;
  for (const char* name : {"notes.txt", "a.jpg.txt", "jpg"}) EXPECT_FALSE(listed(name)) << name;
}

}  // namespace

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
// program reads whatever the letter case of its extension, then each newer format on its
// own, then any file.
struct DialogEntry {
  std::string description;
  std::vector<std::string> globs;
  bool lists(const std::string& name) const {
    return std::any_of(globs.begin(), globs.end(), [&](const std::string& g) {
      return ::fnmatch(g.c_str(), name.c_str(), 0) == 0;  // case-sensitive, as a file system is
    });
  }
};

std::vector<DialogEntry> ParseEntries(const std::string& patterns) {
  std::vector<std::string> parts;
  std::stringstream in(patterns);
  for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
  EXPECT_EQ(parts.size() % 2, 0u) << "a description without its patterns: " << patterns;
  std::vector<DialogEntry> entries;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    DialogEntry entry{parts[i], {}};
    std::stringstream list(parts[i + 1]);
    for (std::string glob; std::getline(list, glob, ';');) entry.globs.push_back(glob);
    entries.push_back(std::move(entry));
  }
  return entries;
}

TEST_F(StartedProgram, TheOpenDialogListsEveryFileTheProgramReads) {
  vad::DispatchEvent(gui::Event::Menu(vad::kMenuOpen));
  ASSERT_EQ(calls.openDialogs.size(), 1u);
  const std::string& patterns = calls.openDialogs[0].patterns;
  EXPECT_EQ(patterns.rfind("Fichier Image|*.jpg;*.png;*.bmp;*.tiff|", 0), 0u) << "the first entry as of old";
  const std::vector<DialogEntry> entries = ParseEntries(patterns);
  ASSERT_GE(entries.size(), 3u) << patterns;
  const auto find = [&](const std::string& description) -> const DialogEntry* {
    for (const DialogEntry& e : entries)
      if (e.description == description) return &e;
    ADD_FAILURE() << "no entry \"" << description << "\" in " << patterns;
    return nullptr;
  };
  EXPECT_EQ(entries[1].description, "Toutes les images");
  EXPECT_EQ(entries.back().description, "Tous les fichiers");
  EXPECT_EQ(entries.back().globs, std::vector<std::string>{"*"});

  // Each entry of its own lists exactly its format's names, in both letter cases;
  // every readable name is also under "Toutes les images".
  struct Format {
    const char* entry;  // nullptr: only under "Toutes les images"
    std::vector<std::string> names;
  };
  const std::vector<Format> formats = {
      {nullptr, {"a.jpg", "a.JPG", "a.jpeg", "a.JPEG", "a.jpe", "a.png", "a.PNG", "a.bmp", "a.BMP", "a.dib",
                 "a.tif", "a.TIF", "a.tiff", "a.TIFF", "a.tga", "a.TGA", "a.ico", "a.ICO"}},
      {"Image HEIC / HEIF", {"IMG_0042.HEIC", "a.heic", "a.heif", "a.HEIF", "DSCF0001.HIF", "a.hif"}},
      {"Image AVIF", {"a.avif", "a.AVIF"}},
      {"Image WebP", {"a.webp", "a.WEBP"}},
      {"Image JPEG XL", {"a.jxl", "a.JXL"}},
      {"Image JPEG 2000", {"a.jp2", "a.JP2", "a.j2k", "a.J2K", "a.j2c", "a.J2C", "a.jpc", "a.JPC"}},
  };
  const DialogEntry* all = find("Toutes les images");
  ASSERT_NE(all, nullptr);
  for (const Format& format : formats) {
    const DialogEntry* own = format.entry ? find(format.entry) : nullptr;
    for (const std::string& name : format.names) {
      EXPECT_TRUE(all->lists(name)) << "Toutes les images: " << name;
      if (own) EXPECT_TRUE(own->lists(name)) << format.entry << ": " << name;
    }
    if (!own) continue;
    // Narrowed to one format, the others' files are not shown.
    for (const Format& other : formats)
      for (const std::string& name : other.names)
        if (&other != &format) EXPECT_FALSE(own->lists(name)) << format.entry << " lists " << name;
  }
  for (const DialogEntry& entry : entries)
    for (const char* name : {"notes.txt", "a.jpg.txt", "jpg", "a.heic.part"})
      if (entry.description != "Tous les fichiers") EXPECT_FALSE(entry.lists(name)) << entry.description << ": " << name;
}

}  // namespace

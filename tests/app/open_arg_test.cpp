// Files named on the command line: one drop queued after start-up, and the
// decode begun early on another core, which must change nothing of a drop.
#include <QApplication>
#include <QEvent>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/numbers.h"
#include "common/state.h"
#include "crop/crop.h"
#include "app/command_line.h"
#include "crop/fit.h"
#include "platform/image/codec.h"
#include "platform/image/slots/slots.h"
#include "program_fixture.h"

namespace {

using vadtest::StartedProgram;

std::string WritePicture(const std::string& name, int w, int h, int seed) {
  const std::string path = (vadtest::ScratchDir() / name).string();
  vimg::Image img = vimg::Image::create(w, h, 24, 24);
  std::uint8_t* p = img.mutableBits();
  for (std::size_t i = 0; i < img.byteSize(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + seed);
  EXPECT_EQ(vimg::SavePng(img, path), vimg::Error::None);
  return path;
}

std::string WriteBytes(const std::string& name, const std::string& bytes) {
  const std::string path = (vadtest::ScratchDir() / name).string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

bool SamePixels(const vimg::Image& a, const vimg::Image& b) {
  return a.width() == b.width() && a.height() == b.height() && a.byteSize() == b.byteSize() &&
         std::memcmp(a.bits(), b.bits(), a.byteSize()) == 0;
}

// The whole run with `files` on its command line; the window is closed as
// soon as the loop has handled what start-up queued. `status` gets the
// status bar's two texts as the window closes.
int RunWith(const std::vector<std::string>& files, std::pair<std::string, std::string>* status = nullptr) {
  QTimer::singleShot(0, [] { gui::PostEvent(gui::Event::Close(vad::kMainWindow)); });
  if (status) {
    vad::SetFadeForTests([status](int, int) {
      *status = {gui::StatusText(vad::kStatusFirst), gui::StatusText(vad::kStatusSecond)};
    });
  }
  return vad::RunProgram(files);
}

TEST_F(StartedProgram, CommandLineFilesArriveAsOneDropAfterStartUp) {
  const std::string photo = WritePicture("arg.png", 300, 120, 1);
  const std::string other = WritePicture("arg2.png", 40, 90, 2);
  const std::string welcome = "Bienvenue !";
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string loadedPath;  // empty: nothing was loaded
    std::string status0, status1;  // empty status1: the start-up text stays
  } const cases[] = {
      {"no file: the empty window", {}, "", welcome, ""},
      {"one picture: loaded and fitted", {photo}, photo, welcome, ""},
      {"two pictures: a drop of several files loads nothing", {photo, other}, "", "Erreur",
       "une seule image à la fois"},
      {"a missing file: the load fails and says why", {photo + ".missing"}, "", "Erreur", "fichier introuvable"},
      {"a folder", {vadtest::ScratchDir().string()}, "", "Erreur", "c'est un dossier"},
  };
  for (const Case& c : cases) {
    SetUp();
    const std::string startStatus1 = gui::StatusText(vad::kStatusSecond);
    std::pair<std::string, std::string> status;
    EXPECT_EQ(RunWith(c.files, &status), 0) << c.name;
    EXPECT_EQ(vad::g.loadedFilePath, c.loadedPath) << c.name;
    EXPECT_EQ(status.first, c.status0) << c.name;
    EXPECT_EQ(status.second, c.status1.empty() ? startStatus1 : c.status1) << c.name;
    if (c.loadedPath.empty()) {
      EXPECT_EQ(vad::g.previewWidth, 0) << c.name;
    } else {
      const vad::PreviewFit fit = vad::ComputePreviewFit(300, 120, vad::g.limits);
      EXPECT_EQ(vad::g.previewWidth, fit.width) << c.name;
      EXPECT_EQ(vad::g.previewHeight, fit.height) << c.name;
    }
    // A drop shows no message box, whatever its outcome.
    EXPECT_TRUE(calls.messages.empty()) << c.name;
    TearDown();
  }
}

TEST_F(StartedProgram, EarlyDecodeGivesTheSamePictureAsAPlainDrop) {
  const std::string photo = WritePicture("early.png", 64, 48, 3);
  const vimg::Image expected = vimg::LoadFile(photo).image;
  vad::BeginCommandLineLoad({photo});
  vad::DispatchEvent(gui::Event::FileDrop(vad::kMainWindow, photo));
  EXPECT_EQ(vad::g.loadedFilePath, photo);
  EXPECT_TRUE(SamePixels(*vimg::slots::Get(vad::kSlotSource), expected));
  EXPECT_TRUE(gui::GadgetVisible(vad::kImageCanvas));
}

TEST_F(StartedProgram, EarlyDecodeOfAnotherFileIsDiscarded) {
  const std::string first = WritePicture("first.png", 64, 48, 4);
  const std::string second = WritePicture("second.png", 50, 30, 5);
  vad::BeginCommandLineLoad({first});
  vad::DispatchEvent(gui::Event::FileDrop(vad::kMainWindow, second));
  EXPECT_EQ(vad::g.loadedFilePath, second);
  EXPECT_TRUE(SamePixels(*vimg::slots::Get(vad::kSlotSource), vimg::LoadFile(second).image));
  // Taken once only: a later drop of the first file reads it afresh.
  vad::DispatchEvent(gui::Event::FileDrop(vad::kMainWindow, first));
  EXPECT_EQ(vad::g.loadedFilePath, first);
  EXPECT_TRUE(SamePixels(*vimg::slots::Get(vad::kSlotSource), vimg::LoadFile(first).image));
}

TEST_F(StartedProgram, EarlyDecodeOfABadFileFailsLikeADrop) {
  const std::string photo = WritePicture("kept.png", 64, 48, 6);
  vad::DispatchEvent(gui::Event::FileDrop(vad::kMainWindow, photo));
  ASSERT_EQ(vad::g.loadedFilePath, photo);
  const int previewWidth = vad::g.previewWidth;

  // A PNG signature and nothing after it.
  const std::string bad = WriteBytes("truncated.png", std::string("\x89PNG\r\n\x1a\n", 8));
  vad::BeginCommandLineLoad({bad});
  vad::DispatchEvent(gui::Event::FileDrop(vad::kMainWindow, bad));
  EXPECT_EQ(vad::g.loadedFilePath, photo);
  EXPECT_EQ(vad::g.previewWidth, previewWidth);
  EXPECT_TRUE(SamePixels(*vimg::slots::Get(vad::kSlotSource), vimg::LoadFile(photo).image));
  EXPECT_TRUE(calls.messages.empty());
  EXPECT_EQ(gui::StatusText(vad::kStatusFirst), "Erreur");
  EXPECT_EQ(gui::StatusText(vad::kStatusSecond), "image endommagée");
}

}  // namespace

namespace {

// A photo-like pattern; `seed` changes every pixel, not the size.
std::string WriteJpeg(const std::string& name, int w, int h, int seed = 0) {
  const std::string path = (vadtest::ScratchDir() / name).string();
  vimg::Image img = vimg::Image::create(w, h, 24, 24);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = img.mutableRow(y);
    for (int x = 0; x < w * 3; ++x) {
      p[x] = static_cast<std::uint8_t>((x * 5 + y * 11 + ((x * y) >> 4) + seed * 97) & 0xFF);
    }
  }
  EXPECT_EQ(vimg::SaveJpeg(img, path, 9), vimg::Error::None);
  return path;
}

// The preview is fitted while the early decode runs, and must be the very
// preview a plain drop makes.
TEST_F(StartedProgram, EarlyDecodeFitsThePreviewAsTheRowsArrive) {
  const std::string photo = WriteJpeg("early-fit.jpg", 1500, 700);
  vad::BeginCommandLineLoad({photo});
  ASSERT_EQ(vad::OpenDroppedFile(photo.c_str()), 1);
  const vimg::Image* source = vimg::slots::Get(vad::kSlotSource);
  ASSERT_NE(source, nullptr);
  const vad::PreviewFit fit = vad::ComputePreviewFit(source->width(), source->height(), vad::g.limits);
  ASSERT_NE(fit.width, source->width());
  // The load hands the early preview over in the working copy, before any
  // fit: a plain load leaves the source's own pixels there.
  const vimg::Image* working = vimg::slots::Get(vad::kSlotWorking);
  ASSERT_NE(working, nullptr);
  ASSERT_EQ(working->width(), fit.width);
  ASSERT_EQ(working->height(), fit.height);
  EXPECT_TRUE(SamePixels(*working, vimg::ResizeSmooth(*source, fit.width, fit.height)));
  // The fit keeps it.
  const vimg::Image early = *working;
  vad::ShowLoadedImage();
  EXPECT_TRUE(vimg::slots::Get(vad::kSlotWorking)->sharesPixelsWith(early));

  // Without the early decode the working copy starts as the source itself.
  ASSERT_EQ(vad::OpenDroppedFile(photo.c_str()), 1);
  EXPECT_TRUE(vimg::slots::Get(vad::kSlotWorking)->sharesPixelsWith(*vimg::slots::Get(vad::kSlotSource)));

  // The whole drop shows that same preview.
  vad::BeginCommandLineLoad({photo});
  vad::DispatchEvent(gui::Event::FileDrop(vad::kMainWindow, photo));
  EXPECT_TRUE(SamePixels(*vimg::slots::Get(vad::kSlotWorking),
                         vimg::ResizeSmooth(*vimg::slots::Get(vad::kSlotSource), fit.width, fit.height)));
}

// Two pictures of one size: only their pixels tell the early decode of one
// from the load of the other.
TEST_F(StartedProgram, AnEarlyPreviewNeverStandsInForAnotherPicture) {
  const std::string first = WriteJpeg("early-a.jpg", 900, 500, 1);
  const std::string second = WriteJpeg("early-b.jpg", 900, 500, 2);
  const vimg::Image secondPicture = vimg::LoadFile(second).image;
  ASSERT_FALSE(SamePixels(vimg::LoadFile(first).image, secondPicture));
  vad::BeginCommandLineLoad({first});
  vad::DispatchEvent(gui::Event::FileDrop(vad::kMainWindow, second));
  EXPECT_EQ(vad::g.loadedFilePath, second);
  EXPECT_TRUE(SamePixels(*vimg::slots::Get(vad::kSlotSource), secondPicture));
  EXPECT_TRUE(SamePixels(*vimg::slots::Get(vad::kSlotWorking),
                         vimg::ResizeSmooth(secondPicture, vad::g.previewWidth, vad::g.previewHeight)));
}

// Where the main window is each time it is shown, and where it is as the run
// ends: a run started with a file shows it once, where it then stays.
class WindowShows : public QObject {
 public:
  std::vector<QRect> shows;
  QRect last;
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* w = qobject_cast<QWidget*>(o);
    if (e->type() == QEvent::Show && w && w->isWindow() && w == gui::NativeWindow(vad::kMainWindow))
      shows.push_back(w->geometry());
    return false;
  }
};

TEST_F(StartedProgram, StartedWithAFileTheWindowAppearsOnceWhereItStays) {
  const std::string photo = WriteJpeg("once.jpg", 1600, 2400, 3);
  const std::string plain = WritePicture("once.png", 1500, 700, 4);
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool early;    // the decode begun before the window module, as the program does
    bool fitted;   // a picture is shown: the window has its fitted size
  };
  const Case cases[] = {
      {"portrait JPEG decoded early", {photo}, true, true},
      {"PNG", {plain}, false, true},
      {"missing file", {(vadtest::ScratchDir() / "absent.jpg").string()}, true, false},
      {"no file", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowShows seen;
    qApp->installEventFilter(&seen);
    vad::SetFadeForTests([&seen](int, int) {
      seen.last = static_cast<QWidget*>(gui::NativeWindow(vad::kMainWindow))->geometry();
    });
    if (c.early) vad::BeginCommandLineLoad(c.files);
    RunWith(c.files);
    qApp->removeEventFilter(&seen);
    ASSERT_EQ(seen.shows.size(), 1u);
    EXPECT_EQ(seen.shows[0], seen.last);
    if (c.fitted) {
      EXPECT_EQ(seen.last.width(), std::max(vad::g.previewWidth, gui::MenuBarWidth(vad::kMainWindow)));
      EXPECT_GT(seen.last.height(), vad::g.previewHeight);
    } else {
      EXPECT_EQ(seen.last.width(), 430);
    }
  }
}

}  // namespace

// The event loop's dispatch table and the ways out of it.
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/numbers.h"
#include "common/config.h"
#include "platform/image/codec.h"
#include "platform/draw/draw.h"
#include "program_fixture.h"

namespace {

using vadtest::StartedProgram;

// A small picture on disk, written by the image library's own writer.
std::string WritePicture(const std::string& name) {
  // The 64 by 48 picture's bytes are i * 7 kept to their low eight bits, so the pixels are not all
  // one colour. A failed SavePng fails the test, but the path is still returned.
  const std::string path = (vadtest::ScratchDir() / name).string();
  vimg::Image img = vimg::Image::create(64, 48, 24, 24);
  std::uint8_t* p = img.mutableBits();
  for (std::size_t i = 0; i < img.byteSize(); ++i) p[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(vimg::SavePng(img, path), vimg::Error::None);
  return path;
}

// An 8 by 8 picture whose pixels are never read; it only fills a slot.
vimg::Image SmallImage() { return vimg::Image::create(8, 8, 24, 24); }

// A press only arms the load button: its data becomes 1 and it shows the hand cursor, but no
// dialog opens. The release opens the dialog once and sets the data back to 0.
TEST_F(StartedProgram, LoadButtonPressThenReleaseOpensTheDialogOnce) {
  vad::DispatchEvent(gui::Event::Gadget(vad::kLoadButton, gui::GadgetEvent::LeftPress, 5, 5));
  EXPECT_EQ(gui::GadgetCursor(vad::kLoadButton), gui::kHand);
  EXPECT_EQ(gui::GetGadgetData(vad::kLoadButton), 1);
  EXPECT_TRUE(calls.openDialogs.empty());

  vad::DispatchEvent(gui::Event::Gadget(vad::kLoadButton, gui::GadgetEvent::LeftRelease, 5, 5));
  EXPECT_EQ(calls.openDialogs.size(), 1u);
  EXPECT_EQ(gui::GetGadgetData(vad::kLoadButton), 0);
  EXPECT_FALSE(gui::GadgetVisible(vad::kImageCanvas));  // cancelled: nothing shown

  // A release that no press armed does nothing; the hand stays.
  vad::DispatchEvent(gui::Event::Gadget(vad::kLoadButton, gui::GadgetEvent::LeftRelease, 5, 5));
  EXPECT_EQ(calls.openDialogs.size(), 1u);
  EXPECT_EQ(gui::GadgetCursor(vad::kLoadButton), gui::kHand);
}

// The drop case never opens a dialog, so its count must be 0. The load-button case uses gadget
// number 1 and the events' default coordinates.
TEST_F(StartedProgram, EveryOpeningPathShowsThePicture) {
  const std::string path = WritePicture("open.png");
  struct Case {
    const char* name;
    std::vector<gui::Event> events;
    bool throughDialog;
  } const cases[] = {
      {"menu item 5", {gui::Event::Menu(vad::kMenuOpen)}, true},
      {"load button", {gui::Event::Gadget(1, gui::GadgetEvent::LeftPress), gui::Event::Gadget(1, gui::GadgetEvent::LeftRelease)}, true},
      {"file drop", {gui::Event::FileDrop(vad::kMainWindow, path)}, false},
  };
  for (const auto& c : cases) {
    // Each case has its own SetUp and TearDown, so dialogs and slots from one case do not carry
    // into the next.
    SetUp();
    calls.openAnswer = path;
    for (const auto& e : c.events) vad::DispatchEvent(e);
    EXPECT_EQ(calls.openDialogs.size(), c.throughDialog ? 1u : 0u) << c.name;
    EXPECT_TRUE(vimg::slots::IsPresent(vad::kSlotSource)) << c.name;
    EXPECT_TRUE(gui::GadgetVisible(vad::kImageCanvas)) << c.name;
    EXPECT_EQ(vad::g.loadedFilePath, path) << c.name;
    TearDown();
  }
}

// A failed open shows no picture, only why it failed.
TEST_F(StartedProgram, FailedOpeningsShowNoPictureButTheirReason) {
  // The file is removed first, so the name matches no file. The drop opens no dialog, so the count
  // stays at one. The status shows the reason for the last failure.
  const std::string missing = (vadtest::ScratchDir() / "no-such-file.png").string();
  std::remove(missing.c_str());
  calls.openAnswer = missing;
  vad::DispatchEvent(gui::Event::Menu(vad::kMenuOpen));
  vad::DispatchEvent(gui::Event::FileDrop(vad::kMainWindow, missing));
  EXPECT_EQ(calls.openDialogs.size(), 1u);
  EXPECT_FALSE(vimg::slots::IsPresent(vad::kSlotSource));
  EXPECT_FALSE(gui::GadgetVisible(vad::kImageCanvas));
  EXPECT_EQ(gui::StatusText(vad::kStatusFirst), "Erreur");
  EXPECT_EQ(gui::StatusText(vad::kStatusSecond), "fichier introuvable");
}

// With no picture in kSlotSource, a press on the canvas neither arms it nor records a start. After
// SmallImage is put there, the same press at (17, 23) arms it and stores 17 and 23 as the frame
// start.
TEST_F(StartedProgram, ImageCanvasEventsNeedASourceImage) {
  vad::DispatchEvent(gui::Event::Gadget(vad::kImageCanvas, gui::GadgetEvent::LeftPress, 17, 23));
  EXPECT_EQ(gui::GetGadgetData(vad::kImageCanvas), 0);
  EXPECT_EQ(vad::g.frameStartX, 0);
  EXPECT_EQ(vad::g.frameStartY, 0);

  vimg::slots::Put(vad::kSlotSource, SmallImage());
  vad::DispatchEvent(gui::Event::Gadget(vad::kImageCanvas, gui::GadgetEvent::LeftPress, 17, 23));
  EXPECT_EQ(gui::GetGadgetData(vad::kImageCanvas), 1);
  EXPECT_EQ(vad::g.frameStartX, 17);
  EXPECT_EQ(vad::g.frameStartY, 23);
}

// A move with no press before it leaves the current corner at 0, 0, even with a picture loaded.
TEST_F(StartedProgram, CanvasMovesCountOnlyWhilePressed) {
  vimg::slots::Put(vad::kSlotSource, SmallImage());
  vad::DispatchEvent(gui::Event::Gadget(vad::kImageCanvas, gui::GadgetEvent::MouseMove, 30, 40));
  EXPECT_EQ(vad::g.frameCurrentX, 0);
  EXPECT_EQ(vad::g.frameCurrentY, 0);
}

// Setting selectionPresent to 1 is not enough. With kSlotCropped empty, the press and release
// leave the arrow cursor, data 0, no save dialog and status 0 at "Bienvenue !". Once a cropped
// picture is in the slot, the same press shows the hand and arms the button, and the release opens
// the save dialog.
TEST_F(StartedProgram, SaveButtonEventsNeedACroppedImage) {
  vad::g.selectionPresent = 1;
  vad::DispatchEvent(gui::Event::Gadget(vad::kSaveButton, gui::GadgetEvent::LeftPress, 3, 3));
  vad::DispatchEvent(gui::Event::Gadget(vad::kSaveButton, gui::GadgetEvent::LeftRelease, 3, 3));
  EXPECT_EQ(gui::GadgetCursor(vad::kSaveButton), gui::kArrow);
  EXPECT_EQ(gui::GetGadgetData(vad::kSaveButton), 0);
  EXPECT_TRUE(calls.saveDialogs.empty());
  EXPECT_EQ(gui::StatusText(0), "Bienvenue !");

  vimg::slots::Put(vad::kSlotCropped, SmallImage());
  vad::DispatchEvent(gui::Event::Gadget(vad::kSaveButton, gui::GadgetEvent::LeftPress, 3, 3));
  EXPECT_EQ(gui::GadgetCursor(vad::kSaveButton), gui::kHand);
  EXPECT_EQ(gui::GetGadgetData(vad::kSaveButton), 1);
  vad::DispatchEvent(gui::Event::Gadget(vad::kSaveButton, gui::GadgetEvent::LeftRelease, 3, 3));
  EXPECT_EQ(calls.saveDialogs.size(), 1u);
}

// Help and About each show one message. Donate shows none and opens EXPECTED_WEB_ADDRESS once.
// None of the three quits.
TEST_F(StartedProgram, InformationCommands) {
  vad::DispatchEvent(gui::Event::Menu(vad::kMenuHelp));
  vad::DispatchEvent(gui::Event::Menu(vad::kMenuAbout));
  vad::DispatchEvent(gui::Event::Menu(vad::kMenuDonate));
  ASSERT_EQ(calls.messages.size(), 2u);
  EXPECT_EQ(calls.messages[0].first, "Aide");
  EXPECT_EQ(calls.messages[1].first, "A propos de Vadrelle");
  ASSERT_EQ(calls.urls.size(), 1u);
  EXPECT_EQ(calls.urls[0], EXPECTED_WEB_ADDRESS);
  EXPECT_EQ(vad::g.quit, 0);
}

// Menu numbers 0, 4 and 10, closes of windows 1 and 3, load-button events other than press and
// release, and a press on the status bar must leave no trace the fixture records.
TEST_F(StartedProgram, IgnoredEvents) {
  const gui::Event ignored[] = {
      gui::Event::Menu(0), gui::Event::Menu(4), gui::Event::Menu(10), gui::Event::Close(1), gui::Event::Close(3),
      gui::Event::Gadget(vad::kLoadButton, gui::GadgetEvent::RightClick),
      gui::Event::Gadget(vad::kLoadButton, gui::GadgetEvent::MouseMove),
      gui::Event::Gadget(vad::kLoadButton, gui::GadgetEvent::Other),
      gui::Event::Gadget(vad::kStatusBar, gui::GadgetEvent::LeftPress),
  };
  for (const auto& e : ignored) vad::DispatchEvent(e);
  EXPECT_EQ(vad::g.quit, 0);
  EXPECT_EQ(gui::GetGadgetData(vad::kLoadButton), 0);
  EXPECT_EQ(gui::GadgetCursor(vad::kLoadButton), gui::kArrow);
  EXPECT_TRUE(calls.openDialogs.empty());
  EXPECT_TRUE(calls.messages.empty());
  EXPECT_TRUE(calls.urls.empty());
}

// One way out: the quitting event, the system version the hooks report, and whether shutdown must
// ask for a fade.
struct QuitCase {
  const char* name;
  gui::Event event;
  desktop::OsVersion os;
  bool fades;
};

// queryOk is set so the version counts as successfully read; the other fields are copied from the
// arguments as given.
desktop::OsVersion Os(desktop::OsVersion::Family f, int major, int minor, bool workstation) {
  desktop::OsVersion v;
  v.family = f;
  v.major = major;
  v.minor = minor;
  v.workstation = workstation;
  v.queryOk = true;
  return v;
}

// Per the table, only an NT 5.1 workstation shuts down without a fade; NT 5.2 and the other family
// do fade.
TEST_F(StartedProgram, QuitPathsEndTheLoopAndExitWithZero) {
  using F = desktop::OsVersion::Family;
  const QuitCase cases[] = {
      {"menu 6, this desktop", gui::Event::Menu(vad::kMenuQuit), Os(F::Other, 0, 0, false), true},
      {"close box, this desktop", gui::Event::Close(0), Os(F::Other, 0, 0, false), true},
      {"close box, XP", gui::Event::Close(0), Os(F::NT, 5, 1, true), false},
      {"menu 6, Server 2003", gui::Event::Menu(vad::kMenuQuit), Os(F::NT, 5, 2, false), true},
  };
  for (const auto& c : cases) {
    SetUp();
    desktop::Hooks h = Hooks();
    h.osVersion = [os = c.os] { return os; };
    desktop::SetHooks(h);
    vimg::slots::Put(vad::kSlotSource, SmallImage());
    vimg::slots::Put(vad::kSlotCropped, SmallImage());

    // Posted in order: the press before the quit must be handled, and the Help menu after it must
    // still be in the queue once RunEventLoop has returned.
    gui::PostEvent(gui::Event::Gadget(vad::kLoadButton, gui::GadgetEvent::LeftPress));
    gui::PostEvent(c.event);
    gui::PostEvent(gui::Event::Menu(vad::kMenuHelp));  // after the quit: never handled
    vad::RunEventLoop();

    EXPECT_EQ(vad::g.quit, 1) << c.name;
    EXPECT_EQ(gui::GetGadgetData(vad::kLoadButton), 1) << c.name << ": the event before the quit was handled";
    EXPECT_TRUE(calls.messages.empty()) << c.name;
    gui::Event rest;
    ASSERT_TRUE(gui::PollEvent(rest)) << c.name;
    EXPECT_EQ(rest.kind, gui::EventKind::Menu) << c.name;
    EXPECT_EQ(rest.number, vad::kMenuHelp) << c.name;
    // Only the "Quitter" menu frees the pictures before ShutDown. After a close box they stay
    // until ShutDown.
    if (c.event.kind == gui::EventKind::Menu)  // "Quitter" frees the pictures first
      EXPECT_FALSE(vimg::slots::IsPresent(vad::kSlotSource)) << c.name;

    // For either route, ShutDown must ask for exactly the fade (0, 1500) when the case expects
    // one, close window 0 and empty all five slots.
    vad::ShutDown();
    if (c.fades) {
      ASSERT_EQ(calls.fades.size(), 1u) << c.name;
      EXPECT_EQ(calls.fades[0], std::make_pair(0, 1500)) << c.name;
    } else {
      EXPECT_TRUE(calls.fades.empty()) << c.name;
    }
    EXPECT_EQ(gui::NativeWindow(0), nullptr) << c.name;
    for (int slot : {vad::kSlotSource, vad::kSlotCropped, vad::kSlotHelpIcon, vad::kSlotDonateIcon,
                     vad::kSlotToolIcon})
      EXPECT_FALSE(vimg::slots::IsPresent(slot)) << c.name << " slot " << slot;
    TearDown();
  }
}

// Closing the real widget must reach the loop as a quit.
TEST_F(StartedProgram, CloseBoxOfTheRealWindowQuits) {
  static_cast<QWidget*>(gui::NativeWindow(0))->close();
  vad::RunEventLoop();
  EXPECT_EQ(vad::g.quit, 1);
  // The window stays until the program closes it.
  EXPECT_NE(gui::NativeWindow(0), nullptr);
  vad::ShutDown();
  EXPECT_EQ(gui::NativeWindow(0), nullptr);
}

// The whole run ends with exit code 0 after one fade and with the window gone.
TEST_F(StartedProgram, WholeRunEndsWithExitCodeZero) {
  // Queued before the run starts, handled by its loop.
  gui::PostEvent(gui::Event::Close(vad::kMainWindow));
  EXPECT_EQ(vad::RunProgram(), 0);
  EXPECT_EQ(vad::g.quit, 1);
  EXPECT_EQ(gui::NativeWindow(0), nullptr);
  ASSERT_EQ(calls.fades.size(), 1u);
}

// A default Screen and true as the fixture's second argument, under which the test below expects
// sound to be available.
class StartedProgramWithSound : public StartedProgram {
 protected:
  StartedProgramWithSound() : StartedProgram(vadtest::Screen{}, true) {}
};

// After ShutDown, InspectSound finds no chime, the button font is unloaded, window 0 is gone and
// the four slots are empty.
TEST_F(StartedProgramWithSound, ShutDownReleasesWhatStartUpMade) {
  ASSERT_EQ(vad::g.soundAvailable, 1);
  ASSERT_TRUE(sound::InspectSound(vad::kChimeSound).has_value());
  ASSERT_TRUE(draw::ButtonFontLoaded());
  vimg::slots::Put(vad::kSlotCropped, SmallImage());

  vad::ShutDown();

  EXPECT_FALSE(sound::InspectSound(vad::kChimeSound).has_value());
  EXPECT_FALSE(draw::ButtonFontLoaded());
  EXPECT_EQ(gui::NativeWindow(0), nullptr);
  for (int slot : {vad::kSlotCropped, vad::kSlotHelpIcon, vad::kSlotDonateIcon, vad::kSlotToolIcon})
    EXPECT_FALSE(vimg::slots::IsPresent(slot)) << "slot " << slot;
}

}  // namespace

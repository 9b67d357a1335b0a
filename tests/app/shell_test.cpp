// The window as start-up leaves it, and the faces of the drawn buttons read
// back from the canvases' backing images.
#include <QAction>
#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <span>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <string>
#include <vector>

#include "common/buttons.h"
#include "common/config.h"
#include "common/numbers.h"
#include "assets/assets.h"
#include "program_fixture.h"
#include "platform/draw/draw.h"
#include "platform/gui/qt_internal.h"

namespace {

using vadtest::StartedProgram;

using vadtest::MainWindow;

// Maps a gadget number to its widget through the shared fixture helper.
QWidget* Widget(int gadget) { return vadtest::Gadget(gadget); }

// One picture of an .ico file as Qt's own reader decodes it: an independent
// reference for what the image library put into the icon slots. Premultiplied,
// the form Qt's reader goes through: its half-transparent pixels come back
// from it a few levels off the file's own bytes.
QImage IcoEntry(std::span<const std::uint8_t> file, int entry) {
  QByteArray bytes(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  // A missing entry gives a null image, which the 16 x 16 size assertion then rejects.
  if (!reader.jumpToImage(entry)) return {};
  return reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The 16 x 16 32-bit entry of each embedded icon file: entry 4 of the
// five-picture files, entry 5 of the seven-picture one.
struct IconCase {
  const char* name;
  int slot;
  // Accessor for the embedded bytes of the icon file, called on each use.
  std::span<const std::uint8_t> (*file)();
  int entry;
};
const IconCase kIcons[] = {
    {"help", vad::kSlotHelpIcon, &assets::HelpIcon, 4},
    {"donation", vad::kSlotDonateIcon, &assets::DonateIcon, 4},
    {"tool", vad::kSlotToolIcon, &assets::ToolIcon, 5},
};

// Compares every pixel of each icon slot with Qt's own decoding of the same .ico entry, counting
// all mismatches but reporting only the first.
TEST_F(StartedProgram, IconSlotsHoldTheSixteenPixel32BitPictures) {
  for (const IconCase& c : kIcons) {
    const QImage want = IcoEntry(c.file(), c.entry);
    ASSERT_EQ(want.size(), QSize(16, 16)) << c.name;
    const vimg::Image* got = vimg::slots::Get(c.slot);
    ASSERT_NE(got, nullptr) << c.name;
    ASSERT_EQ(got->width(), 16) << c.name;
    ASSERT_EQ(got->height(), 16) << c.name;
    ASSERT_EQ(got->depth(), 32) << c.name;
    int wrong = 0;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const std::uint8_t* p = got->row(y) + 4 * x;  // B, G, R, A
        // The slot's straight-alpha pixel is premultiplied to match the reader's form; otherwise
        // every half-transparent pixel would differ.
        const QRgb slot = qPremultiply(qRgba(p[2], p[1], p[0], p[3]));
        const QRgb file = reinterpret_cast<const QRgb*>(want.constScanLine(y))[x];
        if (slot != file && wrong++ == 0)
          ADD_FAILURE() << c.name << ": first differing pixel at " << x << "," << y;
      }
    }
    EXPECT_EQ(wrong, 0) << c.name << ": pixels that differ from the file's 16 x 16 32-bit picture";
  }
  // The three pictures differ, so a slot holding another icon's picture fails.
  EXPECT_NE(IcoEntry(assets::HelpIcon(), 4), IcoEntry(assets::DonateIcon(), 4));
}

// Finds each item by its text across both menus. It then checks the icon, rendered at 16 x 16,
// against the .ico entry of the slot that item should use.
TEST_F(StartedProgram, EachMenuItemShowsItsOwnIcon) {
  struct ItemIcon {
    const char* text;
    int slot;
  } const items[] = {
      {"Ouvrir une image", vad::kSlotToolIcon}, {"Quitter", vad::kSlotToolIcon}, {"Aide", vad::kSlotHelpIcon},
      {"A Propos", vad::kSlotHelpIcon},         {"Don", vad::kSlotDonateIcon},
  };
  QMenuBar* bar = MainWindow()->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  for (const ItemIcon& item : items) {
    QAction* action = nullptr;
    for (QAction* title : bar->actions()) {
      for (QAction* a : title->menu()->actions()) {
        // The last action with that text wins; no match leaves nullptr for the assertion below.
        if (a->text() == QString::fromUtf8(item.text)) action = a;
      }
    }
    ASSERT_NE(action, nullptr) << item.text;
    const IconCase* icon = nullptr;
    for (const IconCase& c : kIcons) {
      if (c.slot == item.slot) icon = &c;
    }
    ASSERT_NE(icon, nullptr);
    const QImage want = IcoEntry(icon->file(), icon->entry);
    // Converted to the premultiplied format IcoEntry returns, because QImage equality also
    // compares formats.
    const QImage shown =
        action->icon().pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(shown.size(), QSize(16, 16)) << item.text;
    EXPECT_EQ(shown, want) << item.text << " does not show the " << icon->name << " icon";
  }
}

// These match the limits test's first case: 1920 - 30 = 1890, 1040 - 50 = 990 and 1080 - 2 * 40 -
// 70 = 930, with the real menu bar height in place of 20.
TEST_F(StartedProgram, ProgramWideValuesOfTheHookedScreen) {
  EXPECT_EQ(vad::g.taskbarHeight, 40);
  EXPECT_EQ(vad::g.desktopWidth, 1920);
  EXPECT_EQ(vad::g.usableDesktopHeight, 1040);
  EXPECT_EQ(vad::g.versionSuffix, " v1.02");
  EXPECT_EQ(vad::g.limits.maxWindowWidth, 1890);
  EXPECT_EQ(vad::g.limits.maxWindowHeight, 990);
  EXPECT_EQ(vad::g.limits.buttonHeight, 39);
  // The toolkit's own menu bar, measured once at start-up.
  const int menuBar = desktop::MenuBarHeight();
  EXPECT_GT(menuBar, 0);
  EXPECT_EQ(vad::g.limits.chromeHeight, 78 + menuBar);
  EXPECT_EQ(vad::g.limits.maxCanvasWidth, 1888);
  EXPECT_EQ(vad::g.limits.maxDisplayHeight, 930);
  EXPECT_EQ(vad::g.quit, 0);
  EXPECT_EQ(vad::g.soundAvailable, 0);  // the tests start without output
  // Sound 0 has nothing to inspect while output is off.
  EXPECT_FALSE(sound::InspectSound(0).has_value());
  // Workflow values start cleared.
  EXPECT_EQ(vad::g.loadedFilePath, "");
  EXPECT_EQ(vad::g.selectionPresent, 0);
}

// The fixture has already run StartUp once; this second call must clear the values set here.
TEST_F(StartedProgram, StartUpClearsWhatAnEarlierRunLeft) {
  vad::g.loadedFilePath = "/tmp/old.png";
  vad::g.selectionPresent = 1;
  vad::g.quit = 1;
  ASSERT_TRUE(vad::StartUp());
  EXPECT_EQ(vad::g.loadedFilePath, "");
  EXPECT_EQ(vad::g.selectionPresent, 0);
  EXPECT_EQ(vad::g.quit, 0);
}

TEST_F(StartedProgram, WindowGadgetsAndStatusBar) {
  QWidget* w = MainWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle().toStdString(), "OSTREL - Vadrelle ! - v1.02");
  // 430 is the width the window has with no picture, as the command-line runs without one also
  // expect.
  EXPECT_EQ(w->width(), 430);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);

  // The two 39 px buttons are stacked from y = 1, with the hidden canvas below them. The canvas is
  // 1888 wide and 990 - 78 - 20 = 892 high, and the save button starts disabled.
  struct GadgetCase {
    int number, x, y, width, height;
    bool visible, enabled;
  } const cases[] = {
      {1, 1, 1, 430, 39, true, true},
      {2, 1, 40, 430, 39, true, false},
      {3, 1, 80, 1888, 990 - 2 * 39 - 20, false, true},
  };
  for (const auto& c : cases) {
    QWidget* g = Widget(c.number);
    ASSERT_NE(g, nullptr) << "gadget " << c.number;
    EXPECT_EQ(g->geometry(), QRect(c.x, c.y, c.width, c.height)) << "gadget " << c.number;
    EXPECT_EQ(gui::GadgetVisible(c.number), c.visible) << "gadget " << c.number;
    EXPECT_EQ(gui::GadgetEnabled(c.number), c.enabled) << "gadget " << c.number;
    // Every gadget starts with data 0 and the arrow cursor.
    EXPECT_EQ(gui::GetGadgetData(c.number), 0) << "gadget " << c.number;
    EXPECT_EQ(gui::GadgetCursor(c.number), gui::kArrow) << "gadget " << c.number;
  }

  // Status field 0 holds the greeting and field 1 the web address, which WebAddress also returns.
  EXPECT_EQ(gui::StatusText(0), "Bienvenue !");
  EXPECT_EQ(gui::StatusText(1), EXPECTED_WEB_ADDRESS);
  EXPECT_EQ(vad::WebAddress(), EXPECTED_WEB_ADDRESS);
  EXPECT_TRUE(w->acceptDrops());
  EXPECT_FALSE(w->windowIcon().isNull());
}

TEST_F(StartedProgram, MenusInOrderWithIconsAndNumbers) {
  QMenuBar* bar = MainWindow()->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  const QList<QAction*> titles = bar->actions();
  ASSERT_EQ(titles.size(), 2);

  struct Item {
    const char* text;  // nullptr: separator
    int number;
    const char* keys;  // as the menu shows them
  };
  // A nullptr text marks a separator. The numbers are the Menu event numbers each item posts, and
  // they need not follow display order: Aide 7, A Propos 9, Don 8.
  const std::vector<std::pair<std::string, std::vector<Item>>> expected = {
      {"Projet", {{"Ouvrir une image", 5, "Ctrl+O"}, {nullptr, 0, ""}, {"Quitter", 6, "Ctrl+Q"}}},
      {"A propos ?", {{"Aide", 7, "F1"}, {"A Propos", 9, ""}, {"Don", 8, ""}}},
  };
  for (std::size_t m = 0; m < expected.size(); ++m) {
    EXPECT_EQ(titles[m]->text().toStdString(), expected[m].first);
    QMenu* menu = titles[m]->menu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), static_cast<qsizetype>(expected[m].second.size())) << expected[m].first;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& want = expected[m].second[i];
      QAction* a = items[i];
      if (!want.text) {
        EXPECT_TRUE(a->isSeparator()) << expected[m].first << " entry " << i;
        continue;
      }
      EXPECT_EQ(a->text().toStdString(), want.text);
      EXPECT_FALSE(a->icon().isNull()) << want.text;
      // PortableText spells the keys the same way on every platform.
      EXPECT_EQ(a->shortcut().toString(QKeySequence::PortableText).toStdString(), want.keys) << want.text;
      EXPECT_TRUE(a->isShortcutVisibleInContextMenu()) << want.text;
      // Triggering posts a Menu event; SetUp drained the queue, so the next PollEvent returns this
      // item's event.
      a->trigger();
      gui::Event e;
      ASSERT_TRUE(gui::PollEvent(e)) << want.text;
      EXPECT_EQ(e.kind, gui::EventKind::Menu) << want.text;
      EXPECT_EQ(e.number, want.number) << want.text;
    }
  }
}

// Inclusive in either order, since fill can lie above ink in a channel: fill {1, 51, 3} against
// ink {0, 255, 0} has red falling from 1 to 0.
bool Between(int v, int a, int b) { return v >= std::min(a, b) && v <= std::max(a, b); }

// Checks a painted face: frame in ink, inside in fill, except inside the
// label's box, where every pixel is a blend of the two and some are ink.
void ExpectFace(int gadget, const std::string& label, draw::Rgb fill, draw::Rgb ink, const std::string& what) {
  const QImage& img = gui::detail::FindCanvas(gadget)->backing();
  const int w = gui::GadgetWidth(gadget), h = gui::GadgetHeight(gadget);
  ASSERT_EQ(img.width(), w) << what;
  ASSERT_EQ(img.height(), h) << what;
  // Text is measured with the button font inside a Start/Stop draw session on the gadget itself.
  ASSERT_TRUE(draw::Start(gadget));
  draw::UseButtonFont();
  const int tw = draw::TextWidth(label), th = draw::TextHeight();
  draw::Stop();
  ASSERT_GT(tw, 0) << what;
  ASSERT_GT(th, 0) << what;
  // Antialiased glyph edges inside this box may mix ink and fill, so only there are blends
  // accepted.
  const vad::LabelOrigin o = vad::LabelPosition(w, h, tw, th);
  const QRect box(o.x, o.y, tw, th);

  int inkPixels = 0, wrongOutside = 0, wrongInside = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const QColor c = img.pixelColor(x, y);
      if (box.contains(x, y)) {
        if (!Between(c.red(), fill.r, ink.r) || !Between(c.green(), fill.g, ink.g) || !Between(c.blue(), fill.b, ink.b))
          ++wrongInside;
        if (c.red() == ink.r && c.green() == ink.g && c.blue() == ink.b) ++inkPixels;
        continue;
      }
      // The frame is the one-pixel border, and every other pixel outside the box must be exactly
      // the fill.
      const bool frame = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      const draw::Rgb want = frame ? ink : fill;
      if (c.red() != want.r || c.green() != want.g || c.blue() != want.b) {
        if (wrongOutside++ == 0)
          ADD_FAILURE() << what << ": first wrong pixel outside the label box at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(wrongOutside, 0) << what;
  EXPECT_EQ(wrongInside, 0) << what << ": pixels of the label box that are neither ink, fill nor a blend";
  // More than 10 exact-ink pixels show that glyphs were drawn, not just the fill.
  EXPECT_GT(inkPixels, 10) << what << ": the label is missing";
}

// Load button: green on black; save button: red on dark red.
TEST_F(StartedProgram, FacesAfterStartUp) {
  ExpectFace(1, "Charger une image", {0, 0, 0}, {0, 255, 0}, "load button");
  ExpectFace(2, "Sauver la sélection", {75, 0, 18}, {255, 0, 0}, "save button");
}

TEST_F(StartedProgram, FacesAtOtherSizesRepaintEveryPixel) {
  struct Case {
    const char* name;
    int w, h;
    const char* label;
    draw::Rgb fill, ink;
  } const cases[] = {
      {"odd width", 431, 39, "Sauver la sélection", {1, 51, 3}, {0, 255, 0}},
      {"narrow, white on black", 200, 39, "Sauver la selection", {0, 0, 0}, {255, 255, 255}},
      {"taller", 300, 64, "Charger une image", {0, 0, 0}, {0, 255, 0}},
  };
  for (const auto& c : cases) {
    // kKeep leaves the position as it is and changes only the size.
    gui::ResizeGadget(2, gui::kKeep, gui::kKeep, c.w, c.h);
    // A face of other colours first: nothing of it may survive.
    vad::DrawButtonFace(2, "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", {9, 9, 9}, {200, 100, 50});
    // Painted over the long, differently coloured label, so any pixel it fails to repaint breaks
    // ExpectFace's exact checks.
    vad::DrawButtonFace(2, c.label, c.fill, c.ink);
    ExpectFace(2, c.label, c.fill, c.ink, c.name);
  }
}

TEST_F(StartedProgram, LabelWiderThanTheButtonCoversTheFrameAlongItsRows) {
  const std::string label = "Sauver la sélection";
  ASSERT_TRUE(draw::Start(1));
  draw::UseButtonFont();
  const int tw = draw::TextWidth(label);
  draw::Stop();
  const int w = tw - 5;  // (w - tw) = -5: x = -2
  gui::ResizeGadget(1, gui::kKeep, gui::kKeep, w, 39);
  const draw::Rgb fill{75, 0, 18}, ink{255, 0, 0};
  vad::DrawButtonFace(1, label, fill, ink);
  // With x = -2 the label box spans both side edges, so in its rows ExpectFace treats the frame
  // columns as label pixels.
  ExpectFace(1, label, fill, ink, "label wider than the button");

  const QImage& img = gui::detail::FindCanvas(1)->backing();
  // Uses the same measurements as the face, so y0 is the label box's top row.
  const int y0 = vad::LabelPosition(w, 39, tw, draw::TextHeight()).y;
  // The box's top row lies above the glyphs: its background hides the frame.
  EXPECT_EQ(img.pixelColor(0, y0), QColor(75, 0, 18));
  EXPECT_EQ(img.pixelColor(w - 1, y0), QColor(75, 0, 18));
  // Outside the label's rows the frame stays.
  EXPECT_EQ(img.pixelColor(0, y0 - 1), QColor(255, 0, 0));
}

TEST_F(StartedProgram, SetGadgetTextLeavesTheFaceAlone) {
  // copy() takes a detached snapshot, so the comparison below is against the face as it was.
  const QImage before = gui::detail::FindCanvas(1)->backing().copy();
  gui::SetGadgetText(1, "autre chose");
  // Pending work runs first, so any repaint the text change queued would show in the backing
  // image.
  gui::ProcessPending();
  EXPECT_EQ(gui::detail::FindCanvas(1)->backing(), before);
}

}  // namespace

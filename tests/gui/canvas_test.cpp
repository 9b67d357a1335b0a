// Canvases: backing image, mouse events, focus, and the drawing blocks on them.
#include "fixture.h"

#include <QFontInfo>

namespace guitest {
namespace {

using gui::EventKind;
using gui::GadgetEvent;

// One gadget event cut down to the fields the tests compare; the defaulted == compares gadget,
// type, x and y, so vectors of Seen compare element by element and in order.
struct Seen {
  int gadget;
  GadgetEvent type;
  int x, y;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Lets gtest print a Seen in failure messages; the event type goes out as its underlying integer.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{gadget " << s.gadget << ", type " << static_cast<int>(s.type) << ", " << s.x << "," << s.y << "}";
}

// Gadget events apart from moves without a button, which the pointer's way
// to the press point makes in any number.
std::vector<Seen> GadgetEvents(bool keepMoves = true) {
  // Drain is called once per call, and events of any kind other than Gadget are skipped rather
  // than returned.
  std::vector<Seen> out;
  for (const gui::Event& e : Drain()) {
    if (e.kind != EventKind::Gadget) continue;
    // With keepMoves false every MouseMove is dropped, including moves made while a button is
    // held.
    if (!keepMoves && e.type == GadgetEvent::MouseMove) continue;
    out.push_back({e.number, e.type, e.mouseX, e.mouseY});
  }
  return out;
}

// Stops at the first non-white pixel outside except; a default QRect contains no point, so by
// default the whole image is checked, and a 0x0 image counts as white.
bool AllWhite(const QImage& img, QRect except = {}) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (!except.contains(x, y) && img.pixel(x, y) != qRgb(255, 255, 255)) return false;
  return true;
}

// The test expects canvas 1 at 430 by kButtonHeight, white both in its backing image and in what
// the widget paints, with data 0 and the arrow cursor.
TEST_F(WindowTest, CanvasStartsWhiteAndShowsItsBackingImage) {
  QImage& backing = gui::detail::FindCanvas(1)->backing();
  EXPECT_EQ(backing.size(), QSize(430, kButtonHeight));
  EXPECT_TRUE(AllWhite(backing));
  EXPECT_TRUE(AllWhite(Gadget(1)->grab().toImage()));
  EXPECT_EQ(gui::GetGadgetData(1), 0);
  EXPECT_EQ(gui::GadgetCursor(1), gui::kArrow);
  EXPECT_EQ(Gadget(1)->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(WindowTest, ResizeKeepsTheOldDrawingTopLeftAndWhitensTheRest) {
  // Canvas 7 at (5, 6), 20x10, filled red so the kept area can be told from the new one.
  ASSERT_TRUE(gui::CreateCanvas(7, 5, 6, 20, 10));
  ASSERT_TRUE(draw::Start(7));
  draw::Box(0, 0, 20, 10, kRed);
  draw::Stop();

  // kKeep leaves x and y alone, so only the size changes and the geometry becomes (5, 6, 30, 25).
  gui::ResizeGadget(7, gui::kKeep, gui::kKeep, 30, 25);
  EXPECT_EQ(Gadget(7)->geometry(), QRect(5, 6, 30, 25));
  QImage img = gui::detail::FindCanvas(7)->backing();
  ASSERT_EQ(img.size(), QSize(30, 25));
  // The old 20x10 red block stays at the top left; the 10 new columns and 15 new rows are white.
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 30; ++x)
      ASSERT_EQ(img.pixel(x, y), (x < 20 && y < 10) ? qRgb(255, 0, 0) : qRgb(255, 255, 255)) << x << "," << y;

  // Shrinking crops: a 4x3 image lies wholly inside the old red block, so all 12 pixels must stay
  // red while x moves to 2 and y is kept at 6.
  gui::ResizeGadget(7, 2, gui::kKeep, 4, 3);
  EXPECT_EQ(Gadget(7)->geometry(), QRect(2, 6, 4, 3));
  img = gui::detail::FindCanvas(7)->backing();
  ASSERT_EQ(img.size(), QSize(4, 3));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(img.pixel(x, y), qRgb(255, 0, 0));
}

TEST_F(WindowTest, GadgetStateIsKeptPerCanvas) {
  gui::SetGadgetData(1, 1);
  gui::SetGadgetText(1, "texte");
  // Data is kept per canvas: setting it on canvas 1 leaves canvas 2 at 0.
  EXPECT_EQ(gui::GetGadgetData(1), 1);
  EXPECT_EQ(gui::GetGadgetData(2), 0);
  EXPECT_EQ(gui::GadgetText(1), "texte");
  EXPECT_TRUE(AllWhite(Gadget(1)->grab().toImage())) << "the text is not drawn";

  struct Case {
    int cursor;
    Qt::CursorShape shape;
  } cases[] = {{gui::kCross, Qt::CrossCursor}, {gui::kHand, Qt::PointingHandCursor}, {gui::kArrow, Qt::ArrowCursor}};
  for (const Case& c : cases) {
    gui::SetGadgetCursor(3, c.cursor);
    EXPECT_EQ(gui::GadgetCursor(3), c.cursor);
    EXPECT_EQ(Gadget(3)->cursor().shape(), c.shape);
  }

  // Canvas 3 is expected to start hidden; later tests show it explicitly before using it.
  EXPECT_FALSE(gui::GadgetVisible(3));
  gui::HideGadget(3, false);
  EXPECT_TRUE(gui::GadgetVisible(3));
  EXPECT_TRUE(Gadget(3)->isVisible());
  EXPECT_TRUE(gui::GadgetEnabled(2));
  gui::DisableGadget(2, true);
  EXPECT_FALSE(gui::GadgetEnabled(2));
  // An unknown gadget number reads as disabled and zero wide rather than failing.
  EXPECT_FALSE(gui::GadgetEnabled(99));
  EXPECT_EQ(gui::GadgetWidth(99), 0);
}

class MouseTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Room around canvas 3 to move the pointer outside it within the window.
    gui::ResizeWindow(0, 0, 0, 600, 400);
    gui::ResizeGadget(3, 50, 100, 200, 100);
    gui::HideGadget(3, false);
    // Parks the pointer in the far corner and drains, so each test starts with the pointer off
    // canvas 3 and no events queued.
    QTest::mouseMove(Handle(), QPoint(590, 390));
    Drain();
  }
};

TEST_F(MouseTest, DragReportsPressMovesAndReleaseClampedToTheCanvas) {
  // Moving to the press point first and draining drops the moves QTest makes on its way there, so
  // the expected list starts with the press.
  QTest::mouseMove(Handle(), InWindow(3, QPoint(10, 20)));
  Drain();
  QTest::mousePress(Handle(), Qt::LeftButton, {}, InWindow(3, QPoint(10, 20)));
  // Points are canvas-local, as the expected list shows; while the button is held they are clamped
  // to 0..199 and 0..99, so (260, 140) gives (199, 99), (-30, -40) gives (0, 0) and (120, 300)
  // gives (120, 99).
  for (QPoint p : {QPoint(50, 60), QPoint(260, 140) /* right of it */, QPoint(-30, -40) /* above and left */,
                   QPoint(120, 300) /* below */, QPoint(400, 500)})
    QTest::mouseMove(Handle(), InWindow(3, p));
  // The release is clamped like the moves: (400, 500) is reported as (199, 99).
  QTest::mouseRelease(Handle(), Qt::LeftButton, {}, InWindow(3, QPoint(400, 500)));
  const std::vector<Seen> expected = {
      {3, GadgetEvent::LeftPress, 10, 20},  {3, GadgetEvent::MouseMove, 50, 60},
      {3, GadgetEvent::MouseMove, 199, 99}, {3, GadgetEvent::MouseMove, 0, 0},
      {3, GadgetEvent::MouseMove, 120, 99}, {3, GadgetEvent::MouseMove, 199, 99},
      {3, GadgetEvent::LeftRelease, 199, 99},
  };
  EXPECT_EQ(GadgetEvents(), expected);
}

TEST_F(MouseTest, MovesWithoutAButtonAreReportedUnclamped) {
  QTest::mouseMove(Handle(), InWindow(3, QPoint(5, 6)));
  // (199, 99) is the last pixel inside the 200x100 canvas, so both moves must come back exactly as
  // made.
  QTest::mouseMove(Handle(), InWindow(3, QPoint(199, 99)));
  const std::vector<Seen> expected = {{3, GadgetEvent::MouseMove, 5, 6}, {3, GadgetEvent::MouseMove, 199, 99}};
  EXPECT_EQ(GadgetEvents(), expected);
}

TEST_F(MouseTest, RightClickFollowsTheReleaseOnlyOverTheCanvas) {
  struct Case {
    const char* name;
    QPoint release;
    std::vector<Seen> expected;
  } cases[] = {
      {"inside",
       {30, 40},
       {{3, GadgetEvent::Other, 30, 40}, {3, GadgetEvent::Other, 30, 40}, {3, GadgetEvent::RightClick, 30, 40}}},
      {"outside", {230, 40}, {{3, GadgetEvent::Other, 30, 40}, {3, GadgetEvent::Other, 199, 40}}},
  };
  for (const Case& c : cases) {
    QTest::mouseMove(Handle(), InWindow(3, QPoint(30, 40)));
    Drain();
    QTest::mousePress(Handle(), Qt::RightButton, {}, InWindow(3, QPoint(30, 40)));
    QTest::mouseRelease(Handle(), Qt::RightButton, {}, InWindow(3, c.release));
    // Moves are filtered out here, since the pointer's path is not part of the expected list.
    EXPECT_EQ(GadgetEvents(false), c.expected) << c.name;
    // Back to the far corner and drained, so the next case starts from outside the canvas again.
    QTest::mouseMove(Handle(), QPoint(590, 390));
    Drain();
  }
}

TEST_F(MouseTest, DisabledCanvasGetsNothingAndKeepsItsFace) {
  ASSERT_TRUE(draw::Start(2));
  // A dark fill makes any greying of the disabled face visible.
  draw::Box(0, 0, 430, kButtonHeight, {75, 0, 18});
  draw::Stop();
  gui::DisableGadget(2, true);
  // Captured after disabling but before any input, so the comparison shows whether the input
  // changed the face.
  const QImage before = Gadget(2)->grab().toImage();
  QTest::mouseMove(Handle(), InWindow(2, QPoint(20, 20)));
  QTest::mouseClick(Handle(), Qt::LeftButton, {}, InWindow(2, QPoint(20, 20)));
  QTest::mouseClick(Handle(), Qt::RightButton, {}, InWindow(2, QPoint(20, 20)));
  // Not even moves are reported for a disabled canvas.
  EXPECT_TRUE(GadgetEvents().empty());
  // Both grabs are converted to RGB32 so that the comparison is of pixels, not of image formats.
  const QImage after = Gadget(2)->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(after, before.convertToFormat(QImage::Format_RGB32));
  EXPECT_EQ(after.pixel(5, 5), qRgb(75, 0, 18)) << "no greying";
  EXPECT_FALSE(Gadget(2)->hasFocus());
}

QWidget* Focused() { return QApplication::focusWidget(); }

// Shift+Tab arrives as Backtab; QTest would add Shift key events of its own,
// which the program may see like any other key.
void PressTab(bool backwards = false) {
  // With nothing focused the key goes to the window; otherwise to the focused widget, as a real
  // keyboard would.
  QWidget* target = Focused() ? Focused() : Window();
  QTest::keyClick(target, backwards ? Qt::Key_Backtab : Qt::Key_Tab);
}

TEST_F(WindowTest, TabVisitsVisibleEnabledCanvasesInCreationOrder) {
  Window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window()));
  for (int g : {1, 2, 3}) EXPECT_FALSE(Gadget(g)->hasFocus()) << "no focus at start, gadget " << g;

  gui::DisableGadget(2, true);  // 3 is hidden: only the load button is left
  // With only canvas 1 focusable, Tab, a second Tab and Backtab all leave the focus on it.
  PressTab();
  EXPECT_EQ(Focused(), Gadget(1));
  PressTab();
  EXPECT_EQ(Focused(), Gadget(1));
  PressTab(true);
  EXPECT_EQ(Focused(), Gadget(1));

  gui::DisableGadget(2, false);
  gui::HideGadget(3, false);
  std::vector<QWidget*> order;
  // Starting from canvas 1, four Tabs visit 2, 3, 1, 2: creation order, wrapping round at the end.
  for (int i = 0; i < 4; ++i) {
    PressTab();
    order.push_back(Focused());
  }
  EXPECT_EQ(order, (std::vector<QWidget*>{Gadget(2), Gadget(3), Gadget(1), Gadget(2)}));
  // Backtab from canvas 2 goes back to canvas 1.
  PressTab(true);
  EXPECT_EQ(Focused(), Gadget(1));
  // The Tab keys must be used up by the focus moves and not reach the program as Other events.
  for (const Seen& s : GadgetEvents()) EXPECT_NE(s.type, GadgetEvent::Other) << "Tab reached the program: " << s;
}

TEST_F(WindowTest, DisablingTheFocusedCanvasHandsTheFocusToNoOtherCanvas) {
  gui::HideGadget(3, false);
  Window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window()));
  // The focus is set directly, so the test does not depend on the Tab order.
  Gadget(2)->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(Focused(), Gadget(2));
  gui::DisableGadget(2, true);
  // No canvas keeps the focus or is given it when the focused one is disabled.
  for (int g : {1, 2, 3}) EXPECT_FALSE(Gadget(g)->hasFocus()) << "gadget " << g;
}

TEST_F(MouseTest, ClickGivesTheFocus) {
  Window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window()));
  // A left click at (20, 20) in canvas 1 must also give it the focus.
  QTest::mouseClick(Handle(), Qt::LeftButton, {}, InWindow(1, QPoint(20, 20)));
  EXPECT_EQ(Focused(), Gadget(1));
}

TEST_F(WindowTest, FocusMarkIsDottedTwoPixelsInsideAndStaysOffTheBackingImage) {
  const int w = 430, h = kButtonHeight;
  ASSERT_TRUE(draw::Start(1));
  // A black face makes the white dots of the mark stand out.
  draw::Box(0, 0, w, h, kBlack);
  draw::Stop();
  Window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window()));
  PressTab();
  ASSERT_EQ(Focused(), Gadget(1));

  const QImage shown = Gadget(1)->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), QSize(w, h));
  int dots = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The ring is the rectangle inset by two pixels: columns 2 and w - 3 and rows 2 and h - 3,
      // each limited to that inset span.
      const bool onRing = (x == 2 || x == w - 3 || y == 2 || y == h - 3) && x >= 2 && x <= w - 3 && y >= 2 &&
                          y <= h - 3;
      // Every second ring pixel is white, where x + y is even: (2, 2) is a dot and (3, 2) is not.
      // Every other pixel must stay black.
      const bool dot = onRing && (x + y) % 2 == 0;
      ASSERT_EQ(shown.pixel(x, y), dot ? qRgb(255, 255, 255) : qRgb(0, 0, 0)) << x << "," << y;
      dots += dot;
    }
  // More dots than the width shows the ring runs round more than one edge.
  EXPECT_GT(dots, w);
  // The mark is only painted on screen; the backing image keeps black at (2, 2).
  EXPECT_EQ(gui::detail::FindCanvas(1)->backing().pixel(2, 2), qRgb(0, 0, 0));

  // Once the focus leaves, a fresh grab shows no mark.
  Gadget(1)->clearFocus();
  const QImage plain = Gadget(1)->grab().toImage();
  EXPECT_EQ(plain.pixel(2, 2), qRgb(0, 0, 0));
}

// --- drawing ---

class DrawTest : public WindowTest {
 protected:
  // A 12x10 canvas 8 at the origin, small enough to check every pixel in each case.
  static constexpr int kW = 12, kH = 10;
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(gui::CreateCanvas(8, 0, 0, kW, kH));
  }
  // Returns a copy, so later drawing does not change an image already taken.
  QImage Backing() { return gui::detail::FindCanvas(8)->backing(); }
};

// Pixels of the box with corners (l, t) and (r, b) inclusive, after
// normalisation; the outline is those on its first or last row or column.
struct Expected {
  // Corners are inclusive; l > r gives an empty box, as {1, 1, 0, 0} does for the zero-size cases.
  int l, t, r, b;
  bool inside(int x, int y) const { return x >= l && x <= r && y >= t && y <= b; }
  bool border(int x, int y) const { return inside(x, y) && (x == l || x == r || y == t || y == b); }
};

TEST_F(DrawTest, BoxOutlineIsExactlyTheOnePixelBorder) {
  struct Case {
    const char* name;
    int x, y, w, h;
    Expected e;
  } cases[] = {
      {"plain", 2, 3, 4, 5, {2, 3, 5, 7}},
      {"negative both", 6, 8, -4, -5, {2, 3, 5, 7}},
      {"negative width", 6, 3, -4, 5, {2, 3, 5, 7}},
      {"one pixel", 4, 4, 1, 1, {4, 4, 4, 4}},
      {"one column", 3, 1, 1, 6, {3, 1, 3, 6}},
      {"two by two", 0, 0, 2, 2, {0, 0, 1, 1}},
      {"whole canvas", 0, 0, kW, kH, {0, 0, kW - 1, kH - 1}},
      {"clipped top left", -2, -3, 5, 6, {-2, -3, 2, 2}},
      {"clipped bottom right", 9, 7, 10, 10, {9, 7, 18, 16}},
      {"entirely outside", 20, 20, 3, 3, {20, 20, 22, 22}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(draw::Start(8));
    // Each case clears with a solid white box and then switches to outline mode before drawing its
    // own box.
    draw::SolidMode();
    draw::Box(0, 0, kW, kH, kWhite);
    draw::OutlineMode();
    draw::Box(c.x, c.y, c.w, c.h, kRed);
    draw::Stop();
    const QImage img = Backing();
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        ASSERT_EQ(img.pixel(x, y), c.e.border(x, y) ? qRgb(255, 0, 0) : qRgb(255, 255, 255))
            << c.name << " at " << x << "," << y;
  }
}

TEST_F(DrawTest, SolidBoxFillsAndZeroSizeDrawsNothing) {
  struct Case {
    const char* name;
    int x, y, w, h;
    Expected e;
  } cases[] = {
      {"plain", 2, 3, 4, 5, {2, 3, 5, 7}},
      {"negative height", 2, 8, 4, -5, {2, 3, 5, 7}},
      {"clipped", -5, 8, 8, 8, {-5, 8, 2, 15}},
      {"zero width", 3, 3, 0, 4, {1, 1, 0, 0}},
      {"zero height", 3, 3, 4, 0, {1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(draw::Start(8));
    // No mode is set here, so the expected results require boxes drawn after Start to be filled.
    draw::Box(0, 0, kW, kH, kWhite);
    draw::Box(c.x, c.y, c.w, c.h, {1, 51, 3});
    draw::Stop();
    const QImage img = Backing();
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        ASSERT_EQ(img.pixel(x, y), c.e.inside(x, y) ? qRgb(1, 51, 3) : qRgb(255, 255, 255))
            << c.name << " at " << x << "," << y;
  }
}

TEST_F(DrawTest, StopShowsTheDrawingOnScreen) {
  ASSERT_TRUE(draw::Start(1));
  draw::Box(0, 0, 430, kButtonHeight, {0, 255, 0});
  draw::Stop();
  // After Stop the drawing must show in the widget's own painting, not only in the backing image.
  EXPECT_EQ(Gadget(1)->grab().toImage().pixel(100, 20), qRgb(0, 255, 0));
  // Start refuses an unknown canvas number.
  EXPECT_FALSE(draw::Start(42)) << "no such canvas";
  draw::Box(0, 0, 5, 5, kRed);  // outside a block: ignored, no crash
}

// A picture whose pixel (x, y) has B = 10x + y, G = 100 + y, R = 200 + x and,
// at depth 32, an alpha that varies, which drawing must ignore.
vimg::Image Picture(int w, int h, int depth) {
  // The buffer holds depth / 8 bytes per pixel.
  vimg::Image img = vimg::Image::create(w, h, depth, depth);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = img.mutableRow(y);
    for (int x = 0; x < w; ++x, p += depth / 8) {
      // Bytes are written blue, green, red and wrap modulo 256 in the cast: pixel (2, 1) holds B
      // 21, G 101, R 202.
      p[0] = static_cast<std::uint8_t>(10 * x + y);
      p[1] = static_cast<std::uint8_t>(100 + y);
      p[2] = static_cast<std::uint8_t>(200 + x);
      // At 32 bits the fourth byte is an alpha that differs from pixel to pixel.
      if (depth == 32) p[3] = static_cast<std::uint8_t>((x * 97 + y * 31) % 256);
    }
  }
  return img;
}

TEST_F(DrawTest, ImageCopiesColourChannelsAndIgnoresAlpha) {
  struct Case {
    const char* name;
    int w, h, depth, x, y;
  } cases[] = {
      {"24-bit, row padding", 3, 4, 24, 1, 2},   // 9-byte rows padded to 12
      {"32-bit", 5, 3, 32, 4, 1},
      {"24-bit, clipped", 6, 5, 24, 9, -2},
      {"32-bit, clipped", 4, 4, 32, -1, 8},
  };
  for (const Case& c : cases) {
    vimg::slots::Put(40, Picture(c.w, c.h, c.depth));
    ASSERT_TRUE(draw::Start(8));
    draw::Box(0, 0, kW, kH, kWhite);
    draw::Image(40, c.x, c.y);
    draw::Stop();
    const QImage img = Backing();
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // px and py are the picture coordinates that land on canvas pixel (x, y).
        const int px = x - c.x, py = y - c.y;
        const bool in = px >= 0 && py >= 0 && px < c.w && py < c.h;
        // qRgb takes red, green, blue, the reverse of the picture's byte order.
        const QRgb want = in ? qRgb(200 + px, 100 + py, 10 * px + py) : qRgb(255, 255, 255);
        ASSERT_EQ(img.pixel(x, y), want) << c.name << " at " << x << "," << y;
        // The backing image stays opaque, whatever alpha the picture had.
        ASSERT_EQ(qAlpha(reinterpret_cast<const QRgb*>(img.constScanLine(y))[x]), 255) << c.name;
      }
  }
  vimg::slots::Release(40);
}

TEST_F(DrawTest, ImageFollowsAPictureReplacedInItsSlot) {
  vimg::slots::Put(41, Picture(4, 4, 32));
  for (int round = 0; round < 3; ++round) {
    // Takes the picture now held in slot 41, changes the blue of pixel (0, 0) and puts it back
    // under the same number, so each round must draw the newest one.
    vimg::Image next = *vimg::slots::Get(41);
    next.mutableRow(0)[0] = static_cast<std::uint8_t>(round * 50);  // B of pixel (0, 0)
    vimg::slots::Put(41, next);
    ASSERT_TRUE(draw::Start(8));
    draw::Image(41, 0, 0);
    draw::Stop();
    // Pixel (0, 0) has R 200 and G 100 from Picture, and B from the round: 0, 50, 100.
    EXPECT_EQ(Backing().pixel(0, 0), qRgb(200, 100, round * 50)) << round;
  }
  vimg::slots::Release(41);
  ASSERT_TRUE(draw::Start(8));
  draw::Box(0, 0, kW, kH, kWhite);
  // After Release slot 41 is empty, and drawing it must leave the white clear untouched.
  draw::Image(41, 0, 0);  // empty slot: nothing
  draw::Stop();
  EXPECT_TRUE(AllWhite(Backing()));
}

TEST_F(DrawTest, DrawingOnTheImageAfterwardsKeepsItsColours) {
  // Text blending reads the destination: a picture with alpha 0 must not turn
  // into black or transparency under it.
  vimg::Image pic = vimg::Image::create(kW, kH, 32, 32);
  for (int y = 0; y < kH; ++y) {
    std::uint8_t* p = pic.mutableRow(y);
    // Every pixel is opaque-looking red in its colour bytes but has alpha 0.
    for (int x = 0; x < kW; ++x, p += 4) p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 0;
  }
  vimg::slots::Put(42, pic);
  ASSERT_TRUE(gui::CreateCanvas(9, 0, 0, 60, 30));
  ASSERT_TRUE(draw::Start(9));
  draw::Image(42, 0, 0);
  draw::OutlineMode();
  // Outline mode draws only the glyphs, blue on top of the red picture, so the blend has to read
  // the picture's pixels.
  draw::Text(0, 0, "Wi", {0, 0, 255}, kWhite);
  draw::Stop();
  const QImage img = gui::detail::FindCanvas(9)->backing();
  int red = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const QRgb p = img.pixel(x, y);
      EXPECT_EQ(qGreen(p), 0) << x << "," << y;
      // Each pixel is red, blue or a mix of the two, so green stays 0 and red plus blue stays near
      // full.
      EXPECT_EQ(qRed(p) + qBlue(p) >= 250, true) << "blend lost the picture at " << x << "," << y;
      red += p == qRgb(255, 0, 0);
    }
  // Some pixels must stay pure red, so the text did not cover the whole picture.
  EXPECT_GT(red, 0);
  vimg::slots::Release(42);
}

TEST_F(DrawTest, ButtonFontIsTwelvePointsAtTheScreensResolution) {
  ASSERT_TRUE(draw::LoadButtonFont());
  ASSERT_TRUE(draw::Start(1));
  const int defaultHeight = draw::TextHeight();
  draw::UseButtonFont();
  const int h = draw::TextHeight();
  const int w = draw::TextWidth("Charger une image");
  draw::Stop();
  const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
  // Twelve points at 72 points per inch: at 96 dpi that is 16 pixels, so the height must fall
  // between 16 and 24.
  const int pixels = static_cast<int>(std::lround(12 * dpi / 72));
  // Ascent plus descent of a sans-serif face is a little over its em size.
  EXPECT_GE(h, pixels);
  EXPECT_LE(h, pixels * 3 / 2);
  EXPECT_GT(w, draw::TextWidth("Charger")) << "width follows the text";
  EXPECT_GT(w, 0);
  (void)defaultHeight;
}

TEST_F(DrawTest, SolidTextPaintsItsWholeBoxOutlineTextOnlyItsGlyphs) {
  ASSERT_TRUE(draw::LoadButtonFont());
  ASSERT_TRUE(gui::CreateCanvas(9, 0, 0, 200, 40));
  // draw::Rgb is red, green, blue, as the green box at the top of the drawing tests shows.
  const draw::Rgb ink{0, 255, 0}, fill{75, 0, 18};
  for (bool solid : {true, false}) {
    ASSERT_TRUE(draw::Start(9));
    draw::Box(0, 0, 200, 40, kWhite);
    draw::UseButtonFont();
    // Measured after UseButtonFont, so the box matches the font the text is drawn in.
    const int tw = draw::TextWidth("Sauver la sélection");
    const int th = draw::TextHeight();
    if (solid) draw::SolidMode(); else draw::OutlineMode();
    draw::Text(7, 5, "Sauver la sélection", ink, fill);
    draw::Stop();
    // The text box has to fit inside the 200x40 canvas for the outside check to mean anything.
    ASSERT_LT(7 + tw, 200);
    ASSERT_LT(5 + th, 40);
    const QImage img = gui::detail::FindCanvas(9)->backing();
    const QRect box(7, 5, tw, th);
    int inkPixels = 0, fillPixels = 0, whiteInBox = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 200; ++x) {
        const QRgb p = img.pixel(x, y);
        // Neither mode may touch any pixel outside the measured text box.
        if (!box.contains(x, y)) {
          ASSERT_EQ(p, qRgb(255, 255, 255)) << "outside the box at " << x << "," << y;
          continue;
        }
        inkPixels += p == qRgb(0, 255, 0);
        fillPixels += p == qRgb(75, 0, 18);
        whiteInBox += p == qRgb(255, 255, 255);
      }
    EXPECT_GT(inkPixels, 0) << solid;
    // Solid mode paints the fill over the whole box, so no white is left and fill outnumbers ink;
    // outline mode paints no fill and leaves the white showing.
    if (solid) {
      EXPECT_EQ(whiteInBox, 0);
      EXPECT_GT(fillPixels, inkPixels);
    } else {
      EXPECT_EQ(fillPixels, 0);
      EXPECT_GT(whiteInBox, inkPixels);
    }
  }
}

TEST(FocusMarkPoints, SmallSurfaces) {
  // A ring inset by two needs a width of at least 5. For 7x5 the ring is row 2 from x 2 to 4, and
  // (3, 2) is dropped because x + y is odd.
  EXPECT_TRUE(gui::detail::FocusMarkPoints(4, 10).isEmpty());
  EXPECT_EQ(gui::detail::FocusMarkPoints(5, 5), (QList<QPoint>{QPoint(2, 2)}));
  EXPECT_EQ(gui::detail::FocusMarkPoints(7, 5), (QList<QPoint>{QPoint(2, 2), QPoint(4, 2)}));
}

}  // namespace
}  // namespace guitest

namespace guitest {
namespace {

// Records the areas a widget is asked to paint.
class PaintSpy final : public QObject {
 public:
  // The filter is installed here and removed in the destructor, so the widget must outlive the
  // spy.
  explicit PaintSpy(QWidget* w) : widget_(w) { w->installEventFilter(this); }
  ~PaintSpy() override { widget_->removeEventFilter(this); }
  QRegion painted;

 protected:
  // Adds up the region of every Paint event on the widget, and returns false so the widget still
  // paints.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == widget_ && e->type() == QEvent::Paint) {
      painted += static_cast<QPaintEvent*>(e)->region();
    }
    return false;
  }

 private:
  QWidget* widget_;
};

// What the frame below must leave: white, the picture at (10, 5), then the
// outline of the box, written pixel by pixel.
QImage ExpectedFrame(const vimg::Image& pic, QRect box, bool withPicture) {
  // 200x100 matches canvas 3 as MouseTest sizes it.
  QImage out(200, 100, QImage::Format_RGB32);
  out.fill(Qt::white);
  if (withPicture)
    for (int y = 0; y < pic.height(); ++y)
      for (int x = 0; x < pic.width(); ++x) {
        // Three bytes per pixel from the start of row y, so this reads only 24-bit pictures; bytes
        // are blue, green, red.
        const std::uint8_t* p = pic.row(y) + 3 * x;
        if (out.rect().contains(10 + x, 5 + y)) out.setPixel(10 + x, 5 + y, qRgb(p[2], p[1], p[0]));
      }
  // right() and bottom() are inclusive, so QRect(20, 20, 50, 40) covers columns 20..69 and rows
  // 20..59, as draw::Box with width 50 does.
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x)
      if ((x == box.left() || x == box.right() || y == box.top() || y == box.bottom()) && out.rect().contains(x, y))
        out.setPixel(x, y, qRgb(255, 0, 0));
  return out;
}

TEST_F(MouseTest, RedrawingAFramePutsOnlyWhatChangedOnScreenAndKeepsItInStep) {
  vimg::Image pic = Picture(180, 90, 24);
  vimg::slots::Put(22, pic);
  // Writes to the canvas between two frames, behind the drawing layer's back.
  auto scribble = [] { gui::detail::FindCanvas(3)->backing().setPixel(100, 50, qRgb(0, 0, 0)); };
  // Shrinking to 120x60 and growing back whitens everything outside 120x60, so the frame after it
  // differs from the one before it in many places.
  auto shrinkAndGrow = [] {
    gui::ResizeGadget(3, gui::kKeep, gui::kKeep, 120, 60);
    gui::ResizeGadget(3, gui::kKeep, gui::kKeep, 200, 100);
  };
  struct Case {
    const char* name;
    QRect box;
    bool withPicture;
    std::function<void()> before = {};
  } cases[] = {
      {"first frame", {20, 20, 50, 40}, true},
      {"frame moved", {60, 30, 50, 40}, true},
      {"same frame again", {60, 30, 50, 40}, true},
      {"frame partly outside", {170, 70, 50, 40}, true},
      {"picture gone", {5, 5, 10, 10}, false},
      {"picture back", {5, 5, 10, 10}, true},
      {"after a pixel written elsewhere", {5, 5, 10, 10}, true, scribble},
      {"after a resize", {30, 10, 20, 20}, true, shrinkAndGrow},
  };
  // The box of the last frame, which the paint region may cover as well as the new one.
  QRect previous;
  // Null on the first case, which skips both paint checks.
  QImage before;
  for (const Case& c : cases) {
    // After a before action the reference is taken again from the backing image, so the check sees
    // the pixels that action changed.
    if (c.before) {
      c.before();
      before = gui::detail::FindCanvas(3)->backing().convertToFormat(QImage::Format_RGB32);
    }
    // Handles pending paints before the spy is installed, so it records only what this frame
    // causes.
    QCoreApplication::processEvents();
    PaintSpy spy(Gadget(3));
    ASSERT_TRUE(draw::Start(3));
    draw::Box(0, 0, 200, 100, kWhite);
    if (c.withPicture) draw::Image(22, 10, 5);
    draw::OutlineMode();
    draw::Box(c.box.x(), c.box.y(), c.box.width(), c.box.height(), kRed);
    draw::Stop();
    const QImage backing = gui::detail::FindCanvas(3)->backing().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(backing, ExpectedFrame(pic, c.box, c.withPicture)) << c.name;

    // Everything that changed was painted at once...
    if (!before.isNull())
      for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
          if (before.pixel(x, y) != backing.pixel(x, y)) ASSERT_TRUE(spy.painted.contains(QPoint(x, y))) << c.name;
    // ...and, while the picture stays, nothing beyond the old and new frames.
    if (!before.isNull() && c.withPicture && std::string(c.name) != "picture back" && !c.before)
      EXPECT_TRUE((spy.painted - QRegion(previous) - QRegion(c.box)).isEmpty()) << c.name;

    const QPoint at = Gadget(3)->mapTo(Window(), QPoint(0, 0));
    // Grabs the screen under canvas 3; it has to match the backing image after every frame.
    const QImage screen = Window()->screen()->grabWindow(Window()->winId(), at.x(), at.y(), 200, 100).toImage();
    EXPECT_EQ(screen.convertToFormat(QImage::Format_RGB32), backing) << c.name << ": screen out of step";
    previous = c.box;
    before = backing;
  }
  vimg::slots::Release(22);
}

}  // namespace
}  // namespace guitest

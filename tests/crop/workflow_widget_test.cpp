// The cropping workflow on the real window, offscreen: the canvases are driven
// with mouse events on the top-level QWindow, as a real mouse would, and the
// queued events go through the program's own dispatch.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "app/shell.h"
#include "common/state.h"
#include "crop/crop.h"
#include "platform/desktop/desktop.h"
#include "platform/draw/draw.h"
#include "platform/gui/gui.h"
#include "platform/gui/qt_internal.h"
#include "platform/image/slots/slots.h"
#include "platform/sound/sound.h"
#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace vad;

// RGB triple compared field by field; the stream operator lets gtest print both sides when a pixel
// check fails.
struct Colour {
  int r, g, b;
  friend bool operator==(const Colour&, const Colour&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Colour& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
  }
};

// Colour the selection outline is expected to be drawn in.
constexpr Colour kOrangeRed{255, 69, 0};
constexpr Colour kWhite{255, 255, 255};

// A picture whose neighbouring pixels all differ, so a shifted or scaled copy
// never matches by chance.
QImage Pattern(int w, int h) {
  QImage img(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) {
    // Each channel is masked to 0–255. Red is x + 2y, green is 3x + y, blue is (x·y) >> 4. For
    // example, (1, 0) is (1, 3, 0) and (0, 1) is (2, 1, 0).
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x + 2 * y) & 255, (3 * x + y) & 255, ((x * y) >> 4) & 255));
  }
  return img;
}

std::string WritePng(const std::string& name, const QImage& img) {
  const fs::path p = vadtest::ScratchDir() / name;
  // EXPECT rather than ASSERT, so a failed write is reported but the helper still returns the
  // path.
  EXPECT_TRUE(img.save(QString::fromStdString(p.string()), "PNG"));
  return p.string();
}

std::string WriteBytes(const std::string& name, const std::string& bytes) {
  const fs::path p = vadtest::ScratchDir() / name;
  // Written in binary so crafted headers and empty files reach the disk byte for byte.
  std::ofstream(p, std::ios::binary) << bytes;
  return p.string();
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file; a file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Colour SlotPixel(int slot, int x, int y) {
  const vimg::Image* img = vimg::slots::Get(slot);
  // An empty slot gives an impossible colour, so any comparison with it fails instead of reading a
  // null image.
  if (!img) return {-1, -1, -1};
  const std::uint8_t* p = img->row(y) + static_cast<std::size_t>(x) * img->bytesPerPixel();
  // The slot stores the pixel's first three bytes as blue, green, red; they are reordered here to
  // compare with QImage colours.
  return {p[2], p[1], p[0]};
}

Colour GadgetPixel(int gadget, int x, int y) {
  // Reads the canvas's backing image at gadget-local coordinates. The gadget must be one that has
  // a canvas.
  const QRgb c = gui::detail::FindCanvas(gadget)->backing().pixel(x, y);
  return {qRed(c), qGreen(c), qBlue(c)};
}

// A deep copy, so later drawing does not change the snapshot; snapshots are compared whole with
// ==.
QImage Backing(int gadget) { return gui::detail::FindCanvas(gadget)->backing().copy(); }

// True when every pixel of the image canvas shows `slot` at (0, 0).
bool CanvasShowsSlot(int slot) {
  const vimg::Image* img = vimg::slots::Get(slot);
  if (!img) return false;
  // Only the overlap of the slot and the preview is compared. A slot smaller than the canvas is
  // checked only in its own top-left area.
  for (int y = 0; y < std::min(img->height(), g.previewHeight); ++y) {
    for (int x = 0; x < std::min(img->width(), g.previewWidth); ++x) {
      if (GadgetPixel(kImageCanvas, x, y) != SlotPixel(slot, x, y)) return false;
    }
  }
  return true;
}

bool SameImages(const vimg::Image* a, const vimg::Image* b) {
  if (!a || !b || a->width() != b->width() || a->height() != b->height() || a->depth() != b->depth()) return false;
  // Only width × bytes-per-pixel bytes of each row are compared, so any padding at row ends is
  // ignored.
  const std::size_t rowBytes = static_cast<std::size_t>(a->width()) * a->bytesPerPixel();
  for (int y = 0; y < a->height(); ++y) {
    if (!std::equal(a->row(y), a->row(y) + rowBytes, b->row(y))) return false;
  }
  return true;
}

struct Face {
  Colour frame, fill;
  friend bool operator==(const Face&, const Face&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Face& f) {
    return os << "frame " << f.frame << " fill " << f.fill;
  }
};
// The face's one-pixel frame and, just inside it, the fill.
Face SaveFace() { return {GadgetPixel(kSaveButton, 0, 0), GadgetPixel(kSaveButton, 2, 2)}; }
// Expected frame and fill colours of the save button while it is disabled; the next constant holds
// them while enabled.
constexpr Face kSaveUnavailable{{255, 0, 0}, {75, 0, 18}};
constexpr Face kSaveAvailable{{0, 255, 0}, {1, 51, 3}};

// 1280 x 1024 with a 40-pixel taskbar along the bottom and a 20-pixel menu bar.
const vadtest::Screen k1280x1024{1280, 1024, {0, 984, 1280, 1024}, 20};

// Starts the program on the 1280 × 1024 screen before each test. Subclasses pass soundOutput =
// true to run with a chime device.
class Workflow : public vadtest::StartedProgram {
 protected:
  explicit Workflow(bool soundOutput = false) : StartedProgram(k1280x1024, soundOutput) {}

  void SetUp() override {
    StartedProgram::SetUp();
    // On a fatal start-up failure the checks below would inspect a half-built program, so they are
    // skipped.
    if (HasFatalFailure()) return;
    // Lets the events queued during start-up run before anything is measured.
    Pump();
    // The same tests run at other device pixel ratios (QT_SCALE_FACTOR); a
    // factor that did not take would silently repeat the run at 1.
    const char* ratio = std::getenv("VADRELLE_TEST_DEVICE_PIXEL_RATIO");
    const double want = ratio ? std::atof(ratio) : 1.0;
    // atof returns 0 for text it cannot parse, so a malformed variable fails here rather than
    // passing as a ratio of 0.
    ASSERT_GT(want, 0.0) << ratio;
    ASSERT_EQ(Gadget(kImageCanvas)->devicePixelRatioF(), want);
    ASSERT_EQ(TopWindow()->devicePixelRatio(), want);
    // Limits the program derived from this screen. The fit tests depend on them, for example
    // chromeHeight 98 appears in every expected window height.
    ASSERT_EQ(g.limits.maxCanvasWidth, 1248);
    ASSERT_EQ(g.limits.maxDisplayHeight, 874);
    ASSERT_EQ(g.limits.maxWindowWidth, 1250);
    ASSERT_EQ(g.limits.maxWindowHeight, 934);
    ASSERT_EQ(g.limits.chromeHeight, 98);
  }

  void TearDown() override {
    // Processes events queued by the test's last step before the program is shut down.
    Pump();
    StartedProgram::TearDown();
  }

  // Called by the program while it waits. It records the status text and chime state at that
  // moment, so the sound test can check them after the wait.
  void DuringWait(int) override {
    statusDuringWait = gui::StatusText(kStatusFirst);
    soundDuringWait = sound::InspectSound(kChimeSound);
  }

  static QWidget* Gadget(int n) { return static_cast<QWidget*>(gui::NativeGadget(n)); }
  // Every synthetic mouse event goes to this top-level window, not to the gadget, so the program's
  // own hit-testing routes it.
  static QWindow* TopWindow() { return Gadget(kImageCanvas)->window()->windowHandle(); }
  static QPoint InWindow(int gadget, int x, int y) {
    QWidget* w = Gadget(gadget);
    // Converts gadget-local coordinates into the top-level window's coordinates; the event lands
    // where a real click on that gadget pixel would.
    return w->mapTo(w->window(), QPoint(x, y));
  }

  static void Press(int gadget, int x, int y) {
    QTest::mousePress(TopWindow(), Qt::LeftButton, {}, InWindow(gadget, x, y));
    // Pumping after each event lets the program finish handling it before the test looks at the
    // result.
    Pump();
  }
  static void MoveTo(int gadget, int x, int y) {
    QTest::mouseMove(TopWindow(), InWindow(gadget, x, y));
    Pump();
  }
  static void Release(int gadget, int x, int y) {
    QTest::mouseRelease(TopWindow(), Qt::LeftButton, {}, InWindow(gadget, x, y));
    Pump();
  }
  // A single move between press and release, so the frame is computed from that one end point
  // only.
  static void Drag(int x0, int y0, int x1, int y1) {
    Press(kImageCanvas, x0, y0);
    MoveTo(kImageCanvas, x1, y1);
    Release(kImageCanvas, x1, y1);
  }
  static void RightClick(int x, int y) {
    QTest::mouseClick(TopWindow(), Qt::RightButton, {}, InWindow(kImageCanvas, x, y));
    Pump();
  }
  static void ClickSave() {
    // A point inside the 39-pixel-high save button, used for both press and release.
    Press(kSaveButton, 50, 20);
    Release(kSaveButton, 50, 20);
  }

  // Through the menu's open command, as the user would.
  void OpenFromMenu(const std::string& path) {
    // The path the open dialog will return; the tests pass "" for a dialog the user cancels.
    calls.openAnswer = path;
    gui::PostEvent(gui::Event::Menu(kMenuOpen));
    Pump();
  }
  static void Drop(const std::string& files) {
    // Several files are given in one string separated by "\n", as the two-files row in the
    // failed-load test does.
    gui::PostEvent(gui::Event::FileDrop(kMainWindow, files));
    Pump();
  }

  // A 1248 x 936 picture: halved to a 624 x 468 preview at scale 2.
  void LoadStandardPicture() {
    source = Pattern(1248, 936);
    sourcePath = WritePng("plage.png", source);
    OpenFromMenu(sourcePath);
    // These ASSERTs return only from this helper. The calling test goes on and fails at its own
    // checks.
    ASSERT_TRUE(vimg::slots::IsPresent(kSlotSource));
    // Compared exactly: 1248 / 624 and 936 / 468 are both 2.
    ASSERT_EQ(g.previewScale, 2.0f);
  }

  // Frame from canvas (100, 50) to (200, 150): source rectangle (200, 100) 200 x 200.
  void CaptureStandardFrame() {
    // At scale 2 the start (100, 50) gives origin (200, 100), and the 100-pixel sides give (200 −
    // 100) × 2 = 200.
    Drag(100, 50, 200, 150);
    ASSERT_EQ(g.selectionPresent, 1);
  }

  Colour SourcePixel(int x, int y) const {
    // Reads the in-memory source picture, not a slot, so expectations come from the pixels that
    // were written to the file.
    const QRgb c = source.pixel(x, y);
    return {qRed(c), qGreen(c), qBlue(c)};
  }

  // Filled by DuringWait; empty when the program never waited.
  std::string statusDuringWait;
  std::optional<sound::SoundState> soundDuringWait;
  // Set by LoadStandardPicture; tests that do not call it leave these empty.
  QImage source;
  std::string sourcePath;
};

// --- Fitting ---------------------------------------------------------------

struct FitRow {
  const char* name;
  int w, h;
  int previewWidth, previewHeight;
};

TEST_F(Workflow, FitsWindowCanvasAndSlotsToThePreview) {
  // Landscape rows divide by the width ratio. 1248 × 936 and 640 × 480 both end at 624 × 468, and
  // 1000 × 1000 at 624 × 624. 1920 × 1080 goes to the full 1248 width and 1080 / (1920 / 1248) =
  // 702 rows. 2500 × 2 still keeps at least one row.
  const FitRow rows[] = {
      {"halved landscape", 1248, 936, 624, 468},
      {"small picture enlarged then halved", 640, 480, 624, 468},
      // 655 x 874 would put the window's bottom under the taskbar: shrunk
      // into the 983 rows above it, less the window's frame, the chrome and
      // the status strip (0: worked out below from the frame reported).
      {"portrait", 300, 400, 0, 0},
      {"square counts as landscape", 1000, 1000, 624, 624},
      {"landscape that fits", 1920, 1080, 1248, 702},
      {"elongated keeps one row", 2500, 2, 1248, 1},
  };
  for (const FitRow& row : rows) {
    SCOPED_TRACE(row.name);
    OpenFromMenu(WritePng("fit.png", Pattern(row.w, row.h)));
    FitRow r = row;
    // A zero height means the row is worked out here from the window frame the platform reports.
    if (r.previewHeight == 0) {
      const gui::Frame frame = gui::WindowFrame(kMainWindow);
      // From the 983 rows above the taskbar, subtract the frame's top and bottom, the 98-pixel
      // chrome and the 20-pixel status strip.
      r.previewHeight = 983 - frame.top - frame.bottom - 98 - 20;
      // Integer division, so the expected width is truncated.
      r.previewWidth = r.w * r.previewHeight / r.h;
      EXPECT_LT(r.previewHeight, 874);
      // The scale is the float ratio of source height to preview height, compared exactly.
      EXPECT_EQ(g.previewScale, static_cast<float>(r.h) / static_cast<float>(r.previewHeight));
    }
    EXPECT_EQ(g.previewWidth, r.previewWidth);
    EXPECT_EQ(g.previewHeight, r.previewHeight);

    auto* window = static_cast<QWidget*>(gui::NativeWindow(kMainWindow));
    // The fitted window is placed at (1, 1) for every picture.
    EXPECT_EQ(window->pos(), QPoint(1, 1));
    // Window height is the preview height plus the 98 chrome rows plus the 20 status rows.
    EXPECT_EQ(window->size(), QSize(r.previewWidth, r.previewHeight + 98 + 20));

    QWidget* canvas = Gadget(kImageCanvas);
    EXPECT_TRUE(gui::GadgetVisible(kImageCanvas));
    EXPECT_EQ(canvas->size(), QSize(r.previewWidth, r.previewHeight));
    // The canvas top sits 79 pixels below the load button's top.
    EXPECT_EQ(canvas->pos().y() - Gadget(kLoadButton)->pos().y(), 79);
    EXPECT_EQ(gui::GadgetWidth(kLoadButton), r.previewWidth);
    EXPECT_EQ(gui::GadgetWidth(kSaveButton), r.previewWidth);
    EXPECT_EQ(gui::GadgetHeight(kSaveButton), 39);

    EXPECT_EQ(vimg::slots::Width(kSlotSource), r.w);
    EXPECT_EQ(vimg::slots::Height(kSlotSource), r.h);
    EXPECT_EQ(vimg::slots::Width(kSlotWorking), r.previewWidth);
    EXPECT_EQ(vimg::slots::Height(kSlotWorking), r.previewHeight);
    // Right after a load, the working and display slots hold identical pixels.
    EXPECT_TRUE(SameImages(vimg::slots::Get(kSlotWorking), vimg::slots::Get(kSlotDisplay)));
    EXPECT_FALSE(vimg::slots::IsPresent(kSlotCropped));
    EXPECT_TRUE(CanvasShowsSlot(kSlotDisplay));

    EXPECT_FALSE(gui::GadgetEnabled(kSaveButton));
    EXPECT_EQ(SaveFace(), kSaveUnavailable);
    EXPECT_EQ(GadgetPixel(kLoadButton, 0, 0), (Colour{0, 255, 0}));
    // The load button shows a green frame with a black fill.
    EXPECT_EQ(GadgetPixel(kLoadButton, 2, 2), (Colour{0, 0, 0}));
    EXPECT_EQ(gui::GadgetText(kSaveButton), "Dessinez maintenant le cadre de selection");
  }
}

// The fitted window keeps 18 pixels under the picture for the status bar;
// a taller bar would hide the picture's bottom rows.
TEST_F(Workflow, StatusBarLeavesTheFittedPictureUncovered) {
  LoadStandardPicture();
  const auto* canvas = static_cast<QWidget*>(gui::NativeGadget(kImageCanvas));
  const auto* bar = static_cast<QWidget*>(gui::NativeGadget(kStatusBar));
  ASSERT_NE(canvas, nullptr);
  ASSERT_NE(bar, nullptr);
  // Both widgets have the same parent, so their geometries are in the same coordinates.
  ASSERT_EQ(canvas->parentWidget(), bar->parentWidget());
  // geometry().bottom() is the canvas's last row, inclusive; greater-than means the bar starts
  // below it.
  EXPECT_GT(bar->geometry().top(), canvas->geometry().bottom());
  EXPECT_GE(bar->height(), 18);
}

TEST_F(Workflow, FitShrinksAnAreaAverageOfTheSource) {
  LoadStandardPicture();
  // Scale 2 exactly: each preview pixel is the mean of a 2 x 2 block.
  for (auto [x, y] : {std::pair{0, 0}, {311, 200}, {623, 467}}) {
    const Colour a = SourcePixel(2 * x, 2 * y), b = SourcePixel(2 * x + 1, 2 * y), c = SourcePixel(2 * x, 2 * y + 1),
                 d = SourcePixel(2 * x + 1, 2 * y + 1);
    // The integer mean truncates, so a tolerance of 1 allows a shrink that rounds the other way.
    const Colour mean{(a.r + b.r + c.r + d.r) / 4, (a.g + b.g + c.g + d.g) / 4, (a.b + b.b + c.b + d.b) / 4};
    const Colour got = SlotPixel(kSlotDisplay, x, y);
    EXPECT_LE(std::abs(got.r - mean.r), 1) << x << "," << y;
    EXPECT_LE(std::abs(got.g - mean.g), 1) << x << "," << y;
    EXPECT_LE(std::abs(got.b - mean.b), 1) << x << "," << y;
  }
}

TEST_F(Workflow, FittingPaintsBothButtonsWhiteOnBlackUntilThePictureIsShown) {
  LoadStandardPicture();
  // The moment between the resize and the drawing, stopped right there.
  g.previewWidth = 500;
  g.previewHeight = 300;
  FitWindowToPreview();
  auto* window = static_cast<QWidget*>(gui::NativeWindow(kMainWindow));
  EXPECT_EQ(window->pos(), QPoint(1, 1));
  EXPECT_EQ(window->size(), QSize(500, 300 + 98 + 20));
  EXPECT_EQ(Gadget(kImageCanvas)->size(), QSize(500, 300));
  EXPECT_EQ(vimg::slots::Width(kSlotWorking), 500);
  EXPECT_EQ(vimg::slots::Height(kSlotWorking), 300);
  // Fitting resizes only the working slot; the source keeps its full width.
  EXPECT_EQ(vimg::slots::Width(kSlotSource), 1248);
  for (int button : {kLoadButton, kSaveButton}) {
    SCOPED_TRACE(button);
    EXPECT_EQ(gui::GadgetWidth(button), 500);
    EXPECT_EQ(gui::GadgetHeight(button), 39);
    // Opposite corners of each button are white, and the inside is black.
    EXPECT_EQ(GadgetPixel(button, 0, 0), kWhite);
    EXPECT_EQ(GadgetPixel(button, 499, 38), kWhite);
    EXPECT_EQ(GadgetPixel(button, 2, 2), (Colour{0, 0, 0}));
  }
}

// --- Selection frame and capture --------------------------------------------

TEST_F(Workflow, DragDrawsTheOutlineAndShowsTheRealSize) {
  LoadStandardPicture();
  Press(kImageCanvas, 100, 50);
  // Gadget data 1 marks a drag in progress; the release below resets it to 0.
  EXPECT_EQ(gui::GetGadgetData(kImageCanvas), 1);
  EXPECT_EQ(gui::GadgetCursor(kImageCanvas), gui::kCross);
  EXPECT_EQ(gui::StatusText(kStatusFirst), "Bienvenue !");  // the press alone draws and says nothing
  EXPECT_TRUE(CanvasShowsSlot(kSlotDisplay));

  MoveTo(kImageCanvas, 200, 150);
  // The status shows the real size: 100 canvas pixels × 2 = 200 on each side.
  EXPECT_EQ(gui::StatusText(kStatusFirst), "Taille réel du cadre : ");
  EXPECT_EQ(gui::StatusText(kStatusSecond), "200 x 200");
  EXPECT_EQ(g.grabOriginX, 200);
  EXPECT_EQ(g.grabOriginY, 100);
  // The frame exists only as an outline until the release.
  EXPECT_EQ(g.selectionPresent, 0);

  // Left and top edges on the start, right and bottom on current - 1.
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(GadgetPixel(kImageCanvas, 100 + i, 50), kOrangeRed) << "top " << i;
    EXPECT_EQ(GadgetPixel(kImageCanvas, 100 + i, 149), kOrangeRed) << "bottom " << i;
    EXPECT_EQ(GadgetPixel(kImageCanvas, 100, 50 + i), kOrangeRed) << "left " << i;
    EXPECT_EQ(GadgetPixel(kImageCanvas, 199, 50 + i), kOrangeRed) << "right " << i;
  }
  // Everything else is the display image.
  for (auto [x, y] : {std::pair{99, 100}, {200, 100}, {150, 49}, {150, 150}, {101, 51}, {198, 148}, {0, 0}, {623, 467}}) {
    EXPECT_EQ(GadgetPixel(kImageCanvas, x, y), SlotPixel(kSlotDisplay, x, y)) << x << "," << y;
  }

  Release(kImageCanvas, 200, 150);
  EXPECT_EQ(gui::GetGadgetData(kImageCanvas), 0);
  EXPECT_EQ(gui::GadgetCursor(kImageCanvas), gui::kArrow);
  EXPECT_EQ(g.selectionPresent, 1);
  ASSERT_EQ(vimg::slots::Width(kSlotCropped), 200);
  ASSERT_EQ(vimg::slots::Height(kSlotCropped), 200);
  // The cut-out at source size in the top-left corner, over the outline.
  for (int y = 0; y < 200; y += 7) {
    for (int x = 0; x < 200; x += 7) {
      // The cut-out is drawn at the canvas origin at source scale, not shrunk to preview scale. It
      // is sampled every 7 pixels.
      ASSERT_EQ(GadgetPixel(kImageCanvas, x, y), SourcePixel(200 + x, 100 + y)) << x << "," << y;
      ASSERT_EQ(SlotPixel(kSlotCropped, x, y), SourcePixel(200 + x, 100 + y)) << x << "," << y;
    }
  }
  // (300, 300) lies outside the 200 × 200 cut-out, so the display image shows there.
  EXPECT_EQ(GadgetPixel(kImageCanvas, 300, 300), SlotPixel(kSlotDisplay, 300, 300));
  EXPECT_TRUE(gui::GadgetEnabled(kSaveButton));
  EXPECT_EQ(SaveFace(), kSaveAvailable);
  EXPECT_EQ(gui::StatusText(kStatusSecond), "200 x 200");
}

struct WrongWay {
  const char* name;
  int x1, y1;
  const char* first;   // null: no message, the last texts stay
  const char* second;
};

TEST_F(Workflow, WrongWayDragsAreRefused) {
  // From the press at (200, 100): going left and down reports a left-to-right error, and going
  // right and up reports a top-to-bottom error. Going up-left, or straight up on the same column,
  // says and draws nothing.
  const WrongWay rows[] = {
      {"left and below", 150, 200, "Erreur", "Dessinez de gauche à droite"},
      {"right and above", 300, 50, "Erreur", "Dessinez de haut en bas"},
      {"up and left", 150, 50, nullptr, nullptr},
      {"straight up", 200, 40, nullptr, nullptr},
  };
  LoadStandardPicture();
  for (const WrongWay& r : rows) {
    SCOPED_TRACE(r.name);
    // Marker texts reveal whether the move wrote to the status bar at all.
    gui::SetStatusText(kStatusFirst, "avant");
    gui::SetStatusText(kStatusSecond, "avant");
    const QImage before = Backing(kImageCanvas);
    Press(kImageCanvas, 200, 100);
    MoveTo(kImageCanvas, r.x1, r.y1);
    // A null entry in the row means the marker text must still be there.
    EXPECT_EQ(gui::StatusText(kStatusFirst), r.first ? r.first : "avant");
    EXPECT_EQ(gui::StatusText(kStatusSecond), r.second ? r.second : "avant");
    EXPECT_EQ(g.selectionPresent, 0);
    // After an error the outline is erased; after a silent refusal the canvas is left exactly as
    // it was.
    if (r.first) {
      EXPECT_TRUE(CanvasShowsSlot(kSlotDisplay));  // the outline is erased
    } else {
      EXPECT_EQ(Backing(kImageCanvas), before);  // nothing drawn
    }
    Release(kImageCanvas, r.x1, r.y1);
    EXPECT_EQ(g.selectionPresent, 0);
    EXPECT_FALSE(vimg::slots::IsPresent(kSlotCropped));
    EXPECT_FALSE(gui::GadgetEnabled(kSaveButton));
    EXPECT_TRUE(CanvasShowsSlot(kSlotDisplay));
  }
}

TEST_F(Workflow, UpLeftAfterAFrameKeepsTheLastOutlineAndSize) {
  LoadStandardPicture();
  Press(kImageCanvas, 100, 50);
  MoveTo(kImageCanvas, 200, 150);
  const QImage framed = Backing(kImageCanvas);
  // Both coordinates are before the start, so this move is ignored like the silent rows above.
  MoveTo(kImageCanvas, 90, 40);
  EXPECT_EQ(Backing(kImageCanvas), framed);
  EXPECT_EQ(g.realFrameWidth, 200);
  EXPECT_EQ(gui::StatusText(kStatusSecond), "200 x 200");
  // Neither the outline nor the stored size changed, so the release captures the earlier 200 × 200
  // frame.
  Release(kImageCanvas, 90, 40);
  // The release captures the frame the last good move computed.
  EXPECT_EQ(g.selectionPresent, 1);
  EXPECT_EQ(vimg::slots::Width(kSlotCropped), 200);
}

TEST_F(Workflow, HorizontalMoveShowsZeroHeightAndCapturesNothing) {
  LoadStandardPicture();
  Press(kImageCanvas, 100, 100);
  // 125 canvas pixels × 2 = 250 real pixels wide, with no height.
  MoveTo(kImageCanvas, 225, 100);
  EXPECT_EQ(gui::StatusText(kStatusFirst), "Taille réel du cadre : ");
  EXPECT_EQ(gui::StatusText(kStatusSecond), "250 x 0");
  // A zero-height frame is shown in the status bar but never captured.
  Release(kImageCanvas, 225, 100);
  EXPECT_EQ(g.selectionPresent, 0);
  EXPECT_FALSE(vimg::slots::IsPresent(kSlotCropped));
  EXPECT_TRUE(CanvasShowsSlot(kSlotDisplay));
}

TEST_F(Workflow, ClickWithoutMoveUsesTheStoredFrame) {
  LoadStandardPicture();
  // Right after a load the stored size is 0: nothing is captured.
  Press(kImageCanvas, 300, 300);
  Release(kImageCanvas, 300, 300);
  EXPECT_EQ(g.selectionPresent, 0);
  EXPECT_FALSE(vimg::slots::IsPresent(kSlotCropped));
  EXPECT_TRUE(CanvasShowsSlot(kSlotDisplay));

  CaptureStandardFrame();
  // A right click also zeroes the stored size, so the next bare click again captures nothing.
  RightClick(10, 10);  // clears: the stored frame is zeroed too
  Press(kImageCanvas, 300, 300);
  Release(kImageCanvas, 300, 300);
  EXPECT_EQ(g.selectionPresent, 0);

  // After a capture, a click elsewhere grabs the same rectangle again.
  CaptureStandardFrame();
  // The cropped slot is emptied first, so its presence afterwards proves the bare click captured
  // again.
  vimg::slots::Release(kSlotCropped);
  gui::SetStatusText(kStatusFirst, "avant");
  Press(kImageCanvas, 400, 300);
  Release(kImageCanvas, 400, 300);
  EXPECT_EQ(g.selectionPresent, 1);
  ASSERT_EQ(vimg::slots::Width(kSlotCropped), 200);
  // The origin (200, 100) from the earlier capture is reused, not the click position.
  EXPECT_EQ(SlotPixel(kSlotCropped, 0, 0), SourcePixel(200, 100));
  EXPECT_EQ(GadgetPixel(kImageCanvas, 5, 5), SourcePixel(205, 105));
}

TEST_F(Workflow, LargeFrameIsAnnouncedInsteadOfPreviewed) {
  // From (10, 10) at scale 2 on a 624 x 468 preview; both limits are strict.
  const struct Row {
    const char* name;
    int x1, y1;
    bool preview;
  } rows[] = {
      {"622 x 100 fits", 321, 60, true},
      {"exactly the preview width", 322, 60, false},
      {"exactly the preview height", 60, 244, false},
      {"622 x 466 fits", 321, 243, true},
  };
  LoadStandardPicture();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Clears the previous row's selection so each row starts from a canvas without one.
    RightClick(5, 5);
    Drag(10, 10, r.x1, r.y1);
    EXPECT_EQ(g.selectionPresent, 1);
    if (r.preview) {
      EXPECT_EQ(gui::StatusText(kStatusFirst), "Taille réel du cadre : ");
      // The preview shows the source from origin (20, 20) onward.
      EXPECT_EQ(GadgetPixel(kImageCanvas, 0, 0), SourcePixel(20, 20));
      EXPECT_EQ(GadgetPixel(kImageCanvas, 10, 10), SourcePixel(30, 30));
    } else {
      EXPECT_EQ(gui::StatusText(kStatusFirst), "Cadre sélectionné (pas d'aperçu)");
      EXPECT_EQ(GadgetPixel(kImageCanvas, 0, 0), SlotPixel(kSlotDisplay, 0, 0));
      // Without a preview, the display image stays at (0, 0) and the outline is still at the start
      // corner.
      EXPECT_EQ(GadgetPixel(kImageCanvas, 10, 10), kOrangeRed);
    }
    EXPECT_TRUE(gui::GadgetEnabled(kSaveButton));
    EXPECT_EQ(SaveFace(), kSaveAvailable);
  }
}

TEST_F(Workflow, NewPressKeepsTheSelectionUntilAMoveRedraws) {
  LoadStandardPicture();
  CaptureStandardFrame();
  const QImage captured = Backing(kImageCanvas);
  // A press alone leaves the previous capture and its size on screen.
  Press(kImageCanvas, 300, 200);
  // Dragging with the old selection still in place.
  EXPECT_EQ(gui::GetGadgetData(kImageCanvas), 1);
  EXPECT_EQ(g.selectionPresent, 1);
  EXPECT_TRUE(gui::GadgetEnabled(kSaveButton));
  EXPECT_EQ(gui::StatusText(kStatusSecond), "200 x 200");
  EXPECT_EQ(Backing(kImageCanvas), captured);

  MoveTo(kImageCanvas, 350, 230);
  // (350 − 300) × 2 = 100 and (230 − 200) × 2 = 60.
  EXPECT_EQ(gui::StatusText(kStatusSecond), "100 x 60");
  EXPECT_EQ(GadgetPixel(kImageCanvas, 0, 0), SlotPixel(kSlotDisplay, 0, 0));  // old preview gone
  EXPECT_EQ(GadgetPixel(kImageCanvas, 300, 200), kOrangeRed);
  Release(kImageCanvas, 350, 230);
  EXPECT_EQ(g.selectionPresent, 1);
  ASSERT_EQ(vimg::slots::Width(kSlotCropped), 100);
  ASSERT_EQ(vimg::slots::Height(kSlotCropped), 60);
  // The new origin is (300 × 2, 200 × 2) = (600, 400).
  EXPECT_EQ(SlotPixel(kSlotCropped, 0, 0), SourcePixel(600, 400));
}

TEST_F(Workflow, RightClickClearsASelectionOnly) {
  LoadStandardPicture();
  gui::SetStatusText(kStatusFirst, "avant");
  // With no selection, a right click changes nothing, not even the status.
  RightClick(300, 300);  // no selection: nothing at all
  EXPECT_EQ(gui::StatusText(kStatusFirst), "avant");

  CaptureStandardFrame();
  // Armed by a press whose save dialog was cancelled.
  calls.saveAnswer = "";
  ClickSave();
  ASSERT_EQ(gui::GetGadgetData(kSaveButton), 1);
  RightClick(300, 300);
  EXPECT_EQ(gui::StatusText(kStatusFirst), "Cadre effacé !");
  EXPECT_EQ(gui::StatusText(kStatusSecond), "Vous pouvez redessiner");
  EXPECT_EQ(g.selectionPresent, 0);
  // A clear zeroes the origin and the stored size along with the flag.
  EXPECT_EQ(g.grabOriginX, 0);
  EXPECT_EQ(g.grabOriginY, 0);
  EXPECT_EQ(g.realFrameWidth, 0);
  EXPECT_EQ(g.realFrameHeight, 0);
  EXPECT_TRUE(CanvasShowsSlot(kSlotDisplay));
  EXPECT_FALSE(gui::GadgetEnabled(kSaveButton));
  EXPECT_EQ(SaveFace(), kSaveUnavailable);
  EXPECT_TRUE(vimg::slots::IsPresent(kSlotCropped));  // kept, but cannot be saved
  EXPECT_EQ(gui::GetGadgetData(kSaveButton), 1);       // a clear leaves the mark alone
}

// --- The save button's states ----------------------------------------------

TEST_F(Workflow, CancelledSaveLeavesTheButtonArmed) {
  LoadStandardPicture();
  CaptureStandardFrame();
  // A capture enables the button but does not arm it.
  EXPECT_EQ(gui::GetGadgetData(kSaveButton), 0);  // enabled, not armed
  Press(kSaveButton, 50, 20);
  EXPECT_EQ(gui::GetGadgetData(kSaveButton), 1);
  EXPECT_EQ(gui::GadgetCursor(kSaveButton), gui::kHand);
  calls.saveAnswer = "";
  Release(kSaveButton, 50, 20);
  ASSERT_EQ(calls.saveDialogs.size(), 1u);
  EXPECT_EQ(calls.saveDialogs[0].title, "Sauver l'image");
  // The suggested name is "crop_" plus the loaded file's name.
  EXPECT_EQ(calls.saveDialogs[0].initialFile, "crop_plage.png");
  EXPECT_EQ(calls.saveDialogs[0].patterns, "Image|*.jpg;*.png");
  // Cancelling keeps the arm, the selection and the button's look.
  EXPECT_EQ(gui::GetGadgetData(kSaveButton), 1);
  EXPECT_EQ(g.selectionPresent, 1);
  EXPECT_TRUE(gui::GadgetEnabled(kSaveButton));
  EXPECT_EQ(SaveFace(), kSaveAvailable);
  EXPECT_EQ(gui::StatusText(kStatusFirst), "Taille réel du cadre : ");

  // A wrong-way drag clears the flag; the button stays green, enabled, armed.
  Press(kImageCanvas, 200, 100);
  MoveTo(kImageCanvas, 150, 200);
  Release(kImageCanvas, 150, 200);
  EXPECT_EQ(g.selectionPresent, 0);
  EXPECT_TRUE(gui::GadgetEnabled(kSaveButton));
  EXPECT_EQ(SaveFace(), kSaveAvailable);
  EXPECT_EQ(gui::GetGadgetData(kSaveButton), 1);

  // The press no longer arms, but the mark left from before opens the dialog,
  // which saves the earlier capture.
  calls.saveAnswer = (vadtest::ScratchDir() / "plus_tard.png").string();
  // The press no longer arms, but the earlier mark is still set, so the dialog opens.
  ClickSave();
  ASSERT_EQ(calls.saveDialogs.size(), 2u);
  EXPECT_EQ(gui::StatusText(kStatusFirst), "Image Sauvée");
  // The earlier 200 × 200 capture at source (200, 100) is what gets written.
  EXPECT_EQ(QImage(QString::fromStdString(calls.saveAnswer)).convertToFormat(QImage::Format_RGB888),
            source.copy(200, 100, 200, 200));
}

TEST_F(Workflow, ClickOnAnUnarmedButtonSaysAnnule) {
  LoadStandardPicture();
  CaptureStandardFrame();
  Press(kImageCanvas, 200, 100);
  MoveTo(kImageCanvas, 300, 50);  // "Dessinez de haut en bas": flag cleared
  Release(kImageCanvas, 300, 50);
  ASSERT_EQ(g.selectionPresent, 0);
  ASSERT_TRUE(gui::GadgetEnabled(kSaveButton));

  // The wrong-way drag cleared the flag and the mark is 0, so the click reports a cancellation
  // without opening a dialog.
  ClickSave();
  EXPECT_EQ(gui::GetGadgetData(kSaveButton), 0);
  EXPECT_EQ(gui::GadgetCursor(kSaveButton), gui::kArrow);
  // The text starts with a space.
  EXPECT_EQ(gui::StatusText(kStatusFirst), " Annulé");
  EXPECT_TRUE(calls.saveDialogs.empty());
  EXPECT_TRUE(gui::GadgetEnabled(kSaveButton));
}

TEST_F(Workflow, SavesPngWithTheSourcePixels) {
  LoadStandardPicture();
  CaptureStandardFrame();
  // The upper-case extension still selects PNG.
  const std::string out = (vadtest::ScratchDir() / "resultat.PNG").string();
  calls.saveAnswer = out;
  ClickSave();
  ASSERT_EQ(calls.saveDialogs.size(), 1u);
  // The first 8 bytes are the PNG file signature.
  EXPECT_EQ(ReadBytes(out).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  QImage written(QString::fromStdString(out));
  ASSERT_EQ(written.size(), QSize(200, 200));
  EXPECT_EQ(written.convertToFormat(QImage::Format_RGB888), source.copy(200, 100, 200, 200));

  EXPECT_EQ(gui::StatusText(kStatusFirst), "Image Sauvée");
  EXPECT_EQ(gui::StatusText(kStatusSecond), "200 x 200");
  // A successful save clears the selection and the arm, and disables the button.
  EXPECT_EQ(g.selectionPresent, 0);
  EXPECT_EQ(gui::GetGadgetData(kSaveButton), 0);
  EXPECT_FALSE(gui::GadgetEnabled(kSaveButton));
  EXPECT_EQ(SaveFace(), kSaveUnavailable);
  // The canvas shows the working slot, with neither the outline nor the cut-out drawn over it.
  EXPECT_TRUE(CanvasShowsSlot(kSlotWorking));  // no outline, no preview
  EXPECT_TRUE(vimg::slots::IsPresent(kSlotCropped));
  EXPECT_TRUE(calls.waits.empty());  // no sound output: no pause
}

TEST_F(Workflow, ExtensionOtherThanPngWritesJpeg) {
  LoadStandardPicture();
  for (const char* name : {"sans_extension", "resultat.jpeg", "scan.tiff"}) {
    SCOPED_TRACE(name);
    // A successful save clears the selection, so every name needs a fresh capture.
    CaptureStandardFrame();
    const std::string out = (vadtest::ScratchDir() / name).string();
    calls.saveAnswer = out;
    ClickSave();
    // These bytes start every JPEG stream. JPEG is lossy, so only the size is compared, not the
    // pixels.
    EXPECT_EQ(ReadBytes(out).substr(0, 3), std::string("\xFF\xD8\xFF", 3));
    QImage written;
    EXPECT_TRUE(written.load(QString::fromStdString(out), "JPEG"));
    EXPECT_EQ(written.size(), QSize(200, 200));
    EXPECT_EQ(gui::StatusText(kStatusFirst), "Image Sauvée");
  }
}

TEST_F(Workflow, FailedSaveSaysSoAndKeepsEverything) {
  LoadStandardPicture();
  CaptureStandardFrame();
  const QImage before = Backing(kImageCanvas);
  const std::string frameSize = gui::StatusText(kStatusSecond);
  ASSERT_EQ(frameSize, "200 x 200");

  // The folder does not exist.
  calls.saveAnswer = (vadtest::ScratchDir() / "dossier_absent" / "x.png").string();
  ClickSave();
  EXPECT_EQ(gui::StatusText(kStatusFirst), "Erreur : image non sauvée");
  EXPECT_EQ(gui::StatusText(kStatusSecond), "dossier introuvable");
  EXPECT_EQ(g.selectionPresent, 1);
  // After a failure the button stays armed and enabled, ready for another try.
  EXPECT_EQ(gui::GetGadgetData(kSaveButton), 1);
  EXPECT_TRUE(gui::GadgetEnabled(kSaveButton));
  EXPECT_EQ(SaveFace(), kSaveAvailable);
  EXPECT_EQ(Backing(kImageCanvas), before);
  // The failed save left no file behind.
  EXPECT_FALSE(fs::exists(calls.saveAnswer));

  // An existing file that may not be written stays as it was.
  const fs::path locked = vadtest::ScratchDir() / "verrou";
  fs::create_directories(locked);
  // A read-only file inside a folder that accepts no new entries.
  const std::string target = WriteBytes("verrou/ancien.png", "ancien contenu");
  ::chmod(target.c_str(), 0444);
  ::chmod(locked.c_str(), 0555);
  calls.saveAnswer = target;
  {
    // Root ignores permission bits; act as an ordinary user for this save.
    const bool root = ::geteuid() == 0;
    // The saved user id stays 0, so the switch back to root after the save is allowed.
    if (root) ASSERT_EQ(::setresuid(65534, 65534, 0), 0);
    ClickSave();
    if (root) ASSERT_EQ(::setresuid(0, 0, 0), 0);
  }
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(ReadBytes(target), "ancien contenu");
  EXPECT_EQ(gui::StatusText(kStatusFirst), "Erreur : image non sauvée");
  EXPECT_EQ(gui::StatusText(kStatusSecond), "fichier en lecture seule");
  EXPECT_EQ(g.selectionPresent, 1);
  // The folder still holds only the old file: no partial or temporary file was left.
  EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);

  // A file the user may write, in a folder that takes no new file: it could
  // only be rewritten in place, which a save cut short would damage, so the
  // save is refused and the file stays whole.
  const std::string writable = WriteBytes("verrou/modifiable.png", "ancien contenu");
  ::chmod(writable.c_str(), 0644);
  {
    const bool root = ::geteuid() == 0;
    // Under root, the unprivileged user is made the owner so the file itself is writable for it.
    if (root) ASSERT_EQ(::chown(writable.c_str(), 65534, 65534), 0);
    ::chmod(locked.c_str(), 0555);
    calls.saveAnswer = writable;
    if (root) ASSERT_EQ(::setresuid(65534, 65534, 0), 0);
    ClickSave();
    if (root) ASSERT_EQ(::setresuid(0, 0, 0), 0);
    ::chmod(locked.c_str(), 0755);
  }
  EXPECT_EQ(ReadBytes(writable), "ancien contenu");
  EXPECT_EQ(gui::StatusText(kStatusFirst), "Erreur : image non sauvée");
  EXPECT_EQ(g.selectionPresent, 1);
  // Two entries: the two old files, and nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 2);

  // The next click tries again, and this time succeeds.
  calls.saveAnswer = (vadtest::ScratchDir() / "enfin.png").string();
  ClickSave();
  EXPECT_EQ(gui::StatusText(kStatusFirst), "Image Sauvée");
  // The failure's reason is replaced: the second text goes back to the frame size.
  EXPECT_EQ(gui::StatusText(kStatusSecond), frameSize) << "the reason goes with the failure";
  // One dialog for each of the four saves in this test.
  EXPECT_EQ(calls.saveDialogs.size(), 4u);
}

// --- Loading -----------------------------------------------------------------

// The 54-byte header of a 24-bit BMP of that size and compression, and no
// pixels.
std::string BmpHeader(std::int32_t width, std::int32_t height, std::uint32_t compression) {
  std::string b = "BM";
  // Appends v as `bytes` little-endian bytes, the byte order of BMP header fields.
  auto put = [&b](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // File size (the 54 header bytes only), two reserved zero words, pixel-data offset 54, then the
  // 40-byte info header. That header holds width, height, one plane, 24 bits per pixel, the
  // compression, and five zero fields.
  put(54, 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(static_cast<std::uint32_t>(width), 4);
  put(static_cast<std::uint32_t>(height), 4);
  put(1, 2);
  put(24, 2);
  put(compression, 4);
  for (int i = 0; i < 5; ++i) put(0, 4);
  return b;
}

// Every way a load can fail, through the dialog and by a drop: the status bar
// says "Erreur" and why, and nothing else changes.
TEST_F(Workflow, FailedLoadSaysWhyAndLeavesThePictureUsable) {
  LoadStandardPicture();
  const std::string other = WritePng("autre.png", Pattern(100, 80));
  fs::create_directories(vadtest::ScratchDir() / "un_dossier");
  const std::string unreadable = WritePng("interdite.png", Pattern(40, 30));
  ::chmod(unreadable.c_str(), 0000);
  enum Via { kBoth, kDropOnly };
  struct Row {
    const char* name;
    std::string path;
    const char* reason;
    Via via = kBoth;
    bool asOtherUser = false;
  } rows[] = {
      {"missing file", (vadtest::ScratchDir() / "absent.png").string(), "fichier introuvable"},
      {"file that may not be read", unreadable, "lecture interdite", kBoth, true},
      {"not a picture", WriteBytes("texte.png", "ceci n'est pas une image"), "ce n'est pas une image"},
      {"empty file", WriteBytes("vide.jpg", ""), "ce n'est pas une image"},
      {"picture variant not supported", WriteBytes("jpeg_dans.bmp", BmpHeader(2, 2, 4)), "format non reconnu"},
      {"damaged picture", WriteBytes("coupee.bmp", BmpHeader(0, 2, 0)), "image endommagée"},
      {"picture too large", WriteBytes("immense.bmp", BmpHeader(40000, 2, 0)), "image trop grande pour la mémoire"},
      {"folder", (vadtest::ScratchDir() / "un_dossier").string(), "c'est un dossier"},
      {"two files dropped", sourcePath + "\n" + other, "une seule image à la fois", kDropOnly},
  };
  for (const Row& r : rows) {
    for (const bool dropped : {false, true}) {
      if (!dropped && r.via == kDropOnly) continue;
      SCOPED_TRACE(std::string(r.name) + (dropped ? ", dropped" : ", from the dialog"));
      // Clears and captures again before each attempt, so every failure is checked against a live
      // selection.
      RightClick(5, 5);
      CaptureStandardFrame();
      const QImage canvas = Backing(kImageCanvas);
      std::vector<vimg::Image> held;
      // Keeps copies of all slot images so each can be checked afterwards for still sharing pixels
      // with the slot, which shows no slot was replaced.
      for (int slot = kSlotSource; slot <= kSlotCropped; ++slot) held.push_back(*vimg::slots::Get(slot));
      const int previewWidth = g.previewWidth;
      const auto* window = static_cast<QWidget*>(gui::NativeWindow(kMainWindow));
      const QSize windowSize = window->size();

      {
        // Root reads every file; act as an ordinary user for this load.
        const bool root = r.asOtherUser && ::geteuid() == 0;
        if (root) ASSERT_EQ(::setresuid(65534, 65534, 0), 0);
        if (dropped) {
          Drop(r.path);
        } else {
          OpenFromMenu(r.path);
        }
        if (root) ASSERT_EQ(::setresuid(0, 0, 0), 0);
      }

      EXPECT_EQ(gui::StatusText(kStatusFirst), "Erreur");
      EXPECT_EQ(gui::StatusText(kStatusSecond), r.reason);
      // The failure is reported in the status bar only, never in a message box.
      EXPECT_TRUE(calls.messages.empty());
      // loadedFilePath is unchanged, so the next save is still suggested from the picture on
      // screen.
      EXPECT_EQ(g.loadedFilePath, sourcePath) << "the save name keeps naming the picture on screen";
      EXPECT_EQ(Backing(kImageCanvas), canvas);
      for (int slot = kSlotSource; slot <= kSlotCropped; ++slot) {
        const vimg::Image* now = vimg::slots::Get(slot);
        ASSERT_NE(now, nullptr) << slot;
        EXPECT_TRUE(now->sharesPixelsWith(held[slot - kSlotSource])) << slot;
      }
      EXPECT_EQ(g.selectionPresent, 1);
      EXPECT_EQ(g.grabOriginX, 200);
      EXPECT_EQ(g.realFrameWidth, 200);
      EXPECT_EQ(g.previewWidth, previewWidth);
      EXPECT_EQ(window->size(), windowSize);
      EXPECT_TRUE(gui::GadgetEnabled(kSaveButton));
      EXPECT_EQ(SaveFace(), kSaveAvailable);

      // The canvas still reacts.
      RightClick(5, 5);
      EXPECT_EQ(gui::StatusText(kStatusFirst), "Cadre effacé !");
    }
  }
}

// Once a load succeeds, the error it followed goes and the texts it covered
// come back; a cancelled dialog changes nothing, the error included.
TEST_F(Workflow, ASuccessfulLoadTakesTheErrorAway) {
  // The start-up texts, which a later successful load must restore.
  const std::string welcome0 = gui::StatusText(kStatusFirst), welcome1 = gui::StatusText(kStatusSecond);
  ASSERT_EQ(welcome0, "Bienvenue !");
  const std::string missing = (vadtest::ScratchDir() / "absent.png").string();
  const std::string text = WriteBytes("texte.png", "ceci n'est pas une image");
  Drop(missing);
  EXPECT_EQ(gui::StatusText(kStatusSecond), "fichier introuvable");
  OpenFromMenu(text);  // a failure after a failure
  EXPECT_EQ(gui::StatusText(kStatusSecond), "ce n'est pas une image");
  // Cancelling the dialog leaves the error texts in place.
  OpenFromMenu("");
  EXPECT_EQ(gui::StatusText(kStatusFirst), "Erreur");
  EXPECT_EQ(gui::StatusText(kStatusSecond), "ce n'est pas une image");
  // The successful load restores the texts the errors covered.
  LoadStandardPicture();
  EXPECT_EQ(gui::StatusText(kStatusFirst), welcome0);
  EXPECT_EQ(gui::StatusText(kStatusSecond), welcome1);

  // Texts written after the failure are the program's latest word: kept.
  CaptureStandardFrame();
  Drop(missing);
  // Texts written after the failed drop: the successful drop that follows keeps them rather than
  // restoring older ones.
  RightClick(5, 5);
  Drop(sourcePath);
  EXPECT_EQ(gui::StatusText(kStatusFirst), "Cadre effacé !");
  EXPECT_EQ(gui::StatusText(kStatusSecond), "Vous pouvez redessiner");
}

TEST_F(Workflow, CancelledOpenKeepsTheLoadedPath) {
  LoadStandardPicture();
  CaptureStandardFrame();
  OpenFromMenu("");
  // Counts the open from LoadStandardPicture plus this cancelled one.
  ASSERT_EQ(calls.openDialogs.size(), 2u);
  EXPECT_EQ(calls.openDialogs[1].title, "Charger une image");
  EXPECT_EQ(calls.openDialogs[1].initialFile, "");
  // rfind at position 0 returning 0 checks that the patterns start with these image types.
  EXPECT_EQ(calls.openDialogs[1].patterns.rfind("Fichier Image|*.jpg;*.png;*.bmp;*.tiff|", 0), 0u);
  EXPECT_EQ(g.loadedFilePath, sourcePath);
  EXPECT_EQ(g.selectionPresent, 1);
  EXPECT_TRUE(gui::GadgetEnabled(kSaveButton));
  calls.saveAnswer = "";
  ClickSave();
  ASSERT_EQ(calls.saveDialogs.size(), 1u);
  // The save name still comes from the earlier picture.
  EXPECT_EQ(calls.saveDialogs[0].initialFile, "crop_plage.png");
}

TEST_F(Workflow, NewLoadResetsTheSelection) {
  LoadStandardPicture();
  CaptureStandardFrame();
  Drop(WritePng("nouvelle.png", Pattern(640, 480)));
  // A dropped picture becomes the loaded path, exactly as an open does.
  EXPECT_EQ(g.loadedFilePath, (vadtest::ScratchDir() / "nouvelle.png").string());
  EXPECT_EQ(g.selectionPresent, 0);
  EXPECT_EQ(g.realFrameWidth, 0);
  EXPECT_EQ(g.grabOriginX, 0);
  EXPECT_FALSE(vimg::slots::IsPresent(kSlotCropped));
  EXPECT_EQ(vimg::slots::Width(kSlotSource), 640);
  EXPECT_FALSE(gui::GadgetEnabled(kSaveButton));
  EXPECT_EQ(SaveFace(), kSaveUnavailable);
  EXPECT_TRUE(CanvasShowsSlot(kSlotDisplay));
  // The working copy holds only the small picture, never a second full-size one.
  EXPECT_FALSE(vimg::slots::Get(kSlotWorking)->sharesPixelsWith(*vimg::slots::Get(kSlotSource)));
}

// --- The chime ---------------------------------------------------------------

TEST_F(Workflow, ChimeWithoutSoundOutputDoesNotWait) {
  // The default fixture starts without sound output.
  ASSERT_EQ(g.soundAvailable, 0);
  // With no sound output, the chime returns without recording a wait.
  SaveChime(406);
  EXPECT_TRUE(calls.waits.empty());
}

class WorkflowWithSound : public Workflow {
 protected:
  // The same fixture, started with sound output on.
  WorkflowWithSound() : Workflow(true) {}
};

TEST_F(WorkflowWithSound, SaveWaitsForTheChimeBeforeReporting) {
  ASSERT_EQ(g.soundAvailable, 1);
  LoadStandardPicture();
  CaptureStandardFrame();
  calls.saveAnswer = (vadtest::ScratchDir() / "son.png").string();
  ClickSave();
  // Exactly one wait, with the value SaveChime is given.
  ASSERT_EQ(calls.waits, std::vector<int>{406});
  // During the wait the status bar does not yet say the image was saved.
  EXPECT_NE(statusDuringWait, "Image Sauvée");  // shown only after the wait
  ASSERT_TRUE(soundDuringWait.has_value());
  // While the program waits, the chime is playing and set to loop.
  EXPECT_TRUE(soundDuringWait->started);
  EXPECT_TRUE(soundDuringWait->looping);
  const auto after = sound::InspectSound(kChimeSound);
  ASSERT_TRUE(after.has_value());
  // After the wait the chime is stopped and rewound to the start.
  EXPECT_FALSE(after->started);
  EXPECT_EQ(after->position, 0u);
  EXPECT_EQ(gui::StatusText(kStatusFirst), "Image Sauvée");
}

}  // namespace

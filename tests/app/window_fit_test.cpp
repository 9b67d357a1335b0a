// The fitted window on the usable desktop: a picture whose fitted window
// would reach past it gets a smaller preview, the window and its status bar
// stay on the desktop, and a frame still grabs the source rectangle under it.
#include <QRect>
#include <QWidget>
#include <string>

#include "common/numbers.h"
#include "common/state.h"
#include "crop/fit.h"
#include "platform/image/codec.h"
#include "program_fixture.h"

namespace {

using vadtest::Screen;

// Every pixel different from its neighbours, so a shifted grab never matches.
vimg::Image Pattern(int w, int h) {
  vimg::Image img = vimg::Image::create(w, h, 24, 24);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = img.mutableRow(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = static_cast<std::uint8_t>(x + 3 * y);
      row[3 * x + 1] = static_cast<std::uint8_t>(5 * x + y);
      row[3 * x + 2] = static_cast<std::uint8_t>((x * y) >> 3);
    }
  }
  return img;
}

struct Picture {
  const char* name;
  int w, h;
  bool shrunk;  // on this desktop
};

class OnTheDesktop : public vadtest::StartedProgram {
 protected:
  OnTheDesktop(Screen screen, QRect usable) : StartedProgram(screen), usable_(usable) {}

  void Check(const Picture& p) {
    SCOPED_TRACE(p.name);
    const vimg::Image source = Pattern(p.w, p.h);
    const std::string path = (vadtest::ScratchDir() / (std::string(p.name) + ".png")).string();
    ASSERT_EQ(vimg::SavePng(source, path), vimg::Error::None);
    vad::DispatchEvent(gui::Event::FileDrop(vad::kMainWindow, path));
    ASSERT_TRUE(vimg::slots::IsPresent(vad::kSlotSource));
    vadtest::Drain();

    const vad::ProgramState& g = vad::g;
    // The fit as it is made without a room.
    const bool portrait = p.w < p.h;
    vad::SizeLimits plain = g.limits;
    plain.roomWidth = plain.roomHeight = 0;
    const vad::PreviewFit plainFit = vad::ComputePreviewFit(p.w, p.h, plain);
    EXPECT_EQ(g.previewHeight < plainFit.height, p.shrunk);
    if (!p.shrunk) {
      EXPECT_EQ(g.previewWidth, plainFit.width);
      EXPECT_EQ(g.previewScale, plainFit.scale);
    }

    QWidget* window = vadtest::MainWindow();
    EXPECT_TRUE(usable_.contains(window->frameGeometry())) << "window " << window->frameGeometry().x() << ","
                                                           << window->frameGeometry().y() << " "
                                                           << window->frameGeometry().width() << "x"
                                                           << window->frameGeometry().height();
    EXPECT_EQ(window->pos(), usable_.topLeft() + QPoint(1, 1));
    QWidget* bar = vadtest::Gadget(vad::kStatusBar);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(usable_.contains(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size()))) << "the status bar shows";
    EXPECT_EQ(vadtest::Gadget(vad::kImageCanvas)->size(), QSize(g.previewWidth, g.previewHeight));
    EXPECT_EQ(vimg::slots::Width(vad::kSlotDisplay), g.previewWidth);

    // A frame from the top of the canvas to its bottom grabs every row of
    // the source, and the pixels under it.
    vad::DispatchEvent(gui::Event::Gadget(vad::kImageCanvas, gui::GadgetEvent::LeftPress, 1, 0));
    vad::DispatchEvent(gui::Event::Gadget(vad::kImageCanvas, gui::GadgetEvent::MouseMove, g.previewWidth / 2,
                                          g.previewHeight));
    vad::DispatchEvent(gui::Event::Gadget(vad::kImageCanvas, gui::GadgetEvent::LeftRelease, g.previewWidth / 2,
                                          g.previewHeight));
    ASSERT_EQ(g.selectionPresent, 1);
    const vimg::Image* crop = vimg::slots::Get(vad::kSlotCropped);
    ASSERT_NE(crop, nullptr);
    if (portrait) {
      EXPECT_EQ(crop->height(), p.h);
    }
    EXPECT_EQ(g.grabOriginY, 0);
    ASSERT_LE(g.grabOriginX + crop->width(), p.w);
    for (int y = 0; y < crop->height(); y += 37)
      for (int x = 0; x < crop->width(); x += 11)
        ASSERT_TRUE(std::equal(crop->row(y) + 3 * x, crop->row(y) + 3 * x + 3,
                               source.row(g.grabOriginY + y) + 3 * (g.grabOriginX + x)))
            << x << "," << y;
  }

  QRect usable_;
};

// 1366 x 768 without a taskbar.
class Laptop : public OnTheDesktop {
 protected:
  Laptop() : OnTheDesktop(Screen{1366, 768, {}, 20}, QRect(0, 0, 1366, 768)) {}
};

TEST_F(Laptop, PortraitAndNearScreenPicturesKeepTheWindowOnTheScreen) {
  const Picture pictures[] = {
      {"portrait 3x4", 300, 400, true},
      {"landscape near the screen's shape", 1920, 1000, true},
      {"3x2 landscape, halved as before", 1500, 1000, false},
  };
  for (const Picture& p : pictures) Check(p);
}

TEST_F(Laptop, ALandscapeThatFitsKeepsItsFitToTheBit) {
  Check({"4x3 landscape", 800, 600, false});
  EXPECT_EQ(vad::g.previewWidth, 667);
  EXPECT_EQ(vad::g.previewHeight, 500);
  EXPECT_EQ(vad::g.previewScale, 800.0f / 1334.0f * 2.0f);
}

// 1920 x 1080 with a 32-pixel panel along the top, which the taskbar
// measure does not count: the window goes under it, not behind it.
class TopPanel : public OnTheDesktop {
 protected:
  TopPanel() : OnTheDesktop(Screen{1920, 1080, {0, 0, 1920, 32}, 20}, QRect(0, 32, 1920, 1048)) {}
};

TEST_F(TopPanel, TheWindowStartsUnderThePanel) {
  EXPECT_EQ(vad::g.taskbarHeight, 0);
  Check({"portrait 3x4", 300, 400, true});
}

}  // namespace

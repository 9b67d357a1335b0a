// The picture canvas on a screen of several device pixels per pixel (run with
// QT_SCALE_FACTOR 2 and 1.5): the picture is shown resampled from its source at
// the device resolution, not as its preview's pixels blown up; what is drawn
// over it stays solid and sharp; the canvas's own pixels are still the preview.
#include "fixture.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <cmath>
#include <random>

#include "platform/image/codec.h"
#include "platform/image/picture/image.h"

namespace guitest {
namespace {

constexpr int kSource = 20, kPreview = 21;

// 1-pixel columns alternating dark and light, with a slow vertical ramp: a
// preview blown up shows pairs of equal columns, a device-resolution picture
// does not.
vimg::Image Stripes(int w, int h) {
  vimg::Image img = vimg::Image::create(w, h, 24, 24);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = img.mutableRow(y);
    for (int x = 0; x < w; ++x) {
      const std::uint8_t v = (x & 1) ? 230 : 20;
      row[3 * x] = v;
      row[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / h);
      row[3 * x + 2] = v;
    }
  }
  return img;
}

QRgb At(const vimg::Image& img, int x, int y) {
  const std::uint8_t* p = img.row(y) + 3 * x;
  return qRgb(p[2], p[1], p[0]);
}

class HiDpi : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ratio_ = Gadget(3)->devicePixelRatioF();
    ASSERT_GT(ratio_, 1.0) << "run with QT_SCALE_FACTOR above 1";
    gui::HideGadget(3, false);
    gui::ResizeGadget(3, gui::kKeep, gui::kKeep, kW, kH);
    // The source has as many pixels as the device area, or more.
    source_ = Stripes(kW * 2, kH * 2);
    vimg::slots::Put(kSource, source_);
    vimg::slots::Put(kPreview, vimg::ResizeSmooth(source_, kW, kH));
    Drain();
  }
  void TearDown() override {
    vimg::slots::ReleaseAll();
    WindowTest::TearDown();
  }
  // One drawing block that shows `slot` at the top left, from `sharpSlot`
  // at the device resolution when given.
  static void Show(int slot, int sharpSlot = -1) {
    ASSERT_TRUE(draw::Start(3));
    draw::Image(slot, 0, 0, sharpSlot);
    draw::Stop();
  }
  QImage Screen() {
    Drain();
    QImage shot = Gadget(3)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return shot;
  }

  static constexpr int kW = 120, kH = 60;
  qreal ratio_ = 1;
  vimg::Image source_;
};

TEST_F(HiDpi, ThePictureIsResampledAtTheDeviceResolution) {
  ASSERT_TRUE(draw::Start(3));
  draw::Image(kPreview, 0, 0, kSource);
  draw::Stop();
  const QImage shot = Screen();
  const QSize device(static_cast<int>(std::lround(kW * ratio_)), static_cast<int>(std::lround(kH * ratio_)));
  ASSERT_EQ(shot.size(), device);
  const vimg::Image expected = vimg::ResizeSmooth(source_, device.width(), device.height());
  int differing = 0;
  for (int y = 0; y < device.height(); ++y)
    for (int x = 0; x < device.width(); ++x)
      if (shot.pixel(x, y) != At(expected, x, y)) ++differing;
  EXPECT_EQ(differing, 0) << "every device pixel is the source resampled at " << ratio_;
  // The canvas's own pixels, which the selection and the grab read, are the preview's.
  EXPECT_EQ(Pixel(3, 7, 5), (draw::Rgb{static_cast<std::uint8_t>(qRed(At(*vimg::slots::Get(kPreview), 7, 5))),
                                       static_cast<std::uint8_t>(qGreen(At(*vimg::slots::Get(kPreview), 7, 5))),
                                       static_cast<std::uint8_t>(qBlue(At(*vimg::slots::Get(kPreview), 7, 5)))}));
}

TEST_F(HiDpi, TheOutlineOverThePictureIsSolidAndMovesCleanly) {
  ASSERT_TRUE(draw::Start(3));
  draw::Image(kPreview, 0, 0, kSource);
  draw::OutlineMode();
  draw::Box(10, 8, 40, 20, draw::Rgb{255, 69, 0});
  draw::Stop();
  QImage shot = Screen();
  const auto dev = [&](double v) { return static_cast<int>(std::floor(v * ratio_)); };
  // Inside the outline's logical pixel every device pixel is the outline colour.
  for (int x = 10; x < 50; ++x)
    EXPECT_EQ(shot.pixel(dev(x + 0.5), dev(8.5)), qRgb(255, 69, 0)) << "top edge at " << x;
  for (int y = 8; y < 28; ++y) EXPECT_EQ(shot.pixel(dev(49.5), dev(y + 0.5)), qRgb(255, 69, 0)) << "right at " << y;
  // Inside the frame the picture is still the sharp one.
  const QSize device = shot.size();
  const vimg::Image expected = vimg::ResizeSmooth(source_, device.width(), device.height());
  EXPECT_EQ(shot.pixel(dev(30), dev(18)), At(expected, dev(30), dev(18)));

  // The frame moves: the picture is drawn again and a new outline over it;
  // the old outline leaves no trace.
  ASSERT_TRUE(draw::Start(3));
  draw::Image(kPreview, 0, 0, kSource);
  draw::OutlineMode();
  draw::Box(60, 30, 30, 20, draw::Rgb{255, 69, 0});
  draw::Stop();
  shot = Screen();
  for (int x = 12; x < 48; x += 3)
    EXPECT_EQ(shot.pixel(dev(x + 0.5), dev(8.5)), At(expected, dev(x + 0.5), dev(8.5))) << "old top edge at " << x;
  EXPECT_EQ(shot.pixel(dev(70.5), dev(30.5)), qRgb(255, 69, 0));
}

TEST_F(HiDpi, WithoutASourceThePreviewIsShown) {
  Show(kPreview, kSource);
  Show(kPreview);
  const QImage shot = Screen();
  // Every device pixel comes from the preview pixel under it.
  const vimg::Image& preview = *vimg::slots::Get(kPreview);
  for (int x = 0; x < kW; x += 7)
    EXPECT_EQ(shot.pixel(static_cast<int>((x + 0.5) * ratio_), static_cast<int>(20.5 * ratio_)), At(preview, x, 20))
        << x;
}

// A cut-out shown at its own size over the picture (after a small frame is
// released) shows its own pixels, and the picture around it stays sharp; so
// does what is drawn over the picture after it, until the picture is drawn
// again.
TEST_F(HiDpi, ACutOutOverThePictureLeavesTheRestSharp) {
  constexpr int kCut = 22;
  std::mt19937 rng(5);
  vimg::Image cut = vimg::Image::create(30, 20, 24, 24);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 90; ++x) cut.mutableRow(y)[x] = static_cast<std::uint8_t>(rng());
  vimg::slots::Put(kCut, cut);
  Show(kPreview, kSource);
  Show(kCut);
  ASSERT_TRUE(draw::Start(3));
  draw::OutlineMode();
  draw::Box(60, 30, 30, 20, draw::Rgb{255, 69, 0});
  draw::Stop();

  QImage shot = Screen();
  const vimg::Image expected = vimg::ResizeSmooth(source_, shot.width(), shot.height());
  const auto dev = [&](double v) { return static_cast<int>(std::floor(v * ratio_)); };
  for (int x = 0; x < 30; x += 3)
    for (int y = 0; y < 20; y += 4) EXPECT_EQ(shot.pixel(dev(x + 0.5), dev(y + 0.5)), At(cut, x, y)) << x << "," << y;
  for (int x = 32; x < kW; x += 5)
    EXPECT_EQ(shot.pixel(dev(x + 0.5), dev(10.5)), At(expected, dev(x + 0.5), dev(10.5))) << "sharp at " << x;
  for (int y = 22; y < kH; y += 5)
    EXPECT_EQ(shot.pixel(dev(5.5), dev(y + 0.5)), At(expected, dev(5.5), dev(y + 0.5))) << "sharp at row " << y;
  EXPECT_EQ(shot.pixel(dev(70.5), dev(30.5)), qRgb(255, 69, 0)) << "the outline drawn after the cut-out shows";

  // The picture drawn again covers the cut-out and the outline.
  Show(kPreview, kSource);
  shot = Screen();
  for (int x = 0; x < kW; x += 7)
    for (int y : {5, 30}) EXPECT_EQ(shot.pixel(dev(x + 0.5), dev(y + 0.5)), At(expected, dev(x + 0.5), dev(y + 0.5))) << x << "," << y;
}

// A small frame captured as the workflow draws it: the picture with the
// outline over it in one block (the last move of the drag), then the cut-out
// at its own size (the release). A dialog or menu closed over the canvas
// makes the toolkit paint all of it again: the outline is still there.
TEST_F(HiDpi, TheOutlineOfASmallCaptureSurvivesARepaint) {
  std::mt19937 rng(11);
  vimg::Image cut = vimg::Image::create(30, 20, 24, 24);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 90; ++x) cut.mutableRow(y)[x] = static_cast<std::uint8_t>(rng());
  vimg::slots::Put(22, cut);
  const QRect frame(40, 25, 50, 30);

  ASSERT_TRUE(draw::Start(3));
  draw::SolidMode();
  draw::Box(0, 0, kW, kH, draw::Rgb{255, 255, 255});
  draw::Image(kPreview, 0, 0, kSource);
  draw::OutlineMode();
  draw::Box(frame.x(), frame.y(), frame.width(), frame.height(), draw::Rgb{255, 69, 0});
  draw::Stop();
  Show(22);

  const auto dev = [&](double v) { return static_cast<int>(std::floor(v * ratio_)); };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "after the capture" : "after a second repaint");
    Gadget(3)->repaint();
    const QImage shot = Screen();
    int missing = 0;
    for (int x = frame.left(); x <= frame.right(); ++x)
      for (int y : {frame.top(), frame.bottom()})
        if (shot.pixel(dev(x + 0.5), dev(y + 0.5)) != qRgb(255, 69, 0)) ++missing;
    for (int y = frame.top(); y <= frame.bottom(); ++y)
      for (int x : {frame.left(), frame.right()})
        if (shot.pixel(dev(x + 0.5), dev(y + 0.5)) != qRgb(255, 69, 0)) ++missing;
    EXPECT_EQ(missing, 0) << "outline pixels painted over at " << ratio_;
    EXPECT_EQ(shot.pixel(dev(10.5), dev(10.5)), At(cut, 10, 10)) << "the cut-out shows";
    const vimg::Image expected = vimg::ResizeSmooth(source_, shot.width(), shot.height());
    EXPECT_EQ(shot.pixel(dev(100.5), dev(10.5)), At(expected, dev(100.5), dev(10.5))) << "the rest stays sharp";
  }
}

// A text on its own filled box (a button face) shows with glyphs made at the
// device resolution, as the toolkit draws any text there, not as the
// backing image's glyphs blown up; drawing over the box takes it away.
TEST_F(HiDpi, TextOnAFilledBoxIsDrawnAtTheDeviceResolution) {
  const QString label = QStringLiteral("Sauver la sélection");
  ASSERT_TRUE(draw::Start(3));
  draw::SolidMode();
  draw::Box(0, 0, kW, kH, draw::Rgb{80, 0, 20});
  draw::Text(6, 10, label.toStdString(), draw::Rgb{255, 0, 0}, draw::Rgb{80, 0, 20});
  draw::Stop();
  const QImage shot = Screen();

  // The same text painted by the toolkit on a device-resolution image.
  QImage want(shot.size(), QImage::Format_RGB32);
  want.setDevicePixelRatio(shot.devicePixelRatio());
  want.fill(qRgb(80, 0, 20));
  const QFont font = QGuiApplication::font();
  const QFontMetrics fm(font);
  {
    QPainter p(&want);
    p.setFont(font);
    p.setPen(QColor(255, 0, 0));
    p.drawText(QPoint(6, 10 + fm.ascent()), label);
  }
  const QRect box(6, 10, fm.horizontalAdvance(label), fm.ascent() + fm.descent());
  const QRect device(static_cast<int>(std::ceil(box.left() * ratio_)), static_cast<int>(std::ceil(box.top() * ratio_)),
                     static_cast<int>(std::floor(box.width() * ratio_)) - 1,
                     static_cast<int>(std::floor(box.height() * ratio_)) - 1);
  int differing = 0, inked = 0, blocky = 0;
  for (int y = device.top(); y <= device.bottom(); ++y)
    for (int x = device.left(); x <= device.right(); ++x) {
      if (shot.pixel(x, y) != want.pixel(x, y)) ++differing;
      if (shot.pixel(x, y) != qRgb(80, 0, 20)) ++inked;
      // The backing's glyphs blown up: each device pixel the colour of the
      // canvas pixel under it.
      const draw::Rgb under = Pixel(3, static_cast<int>(x / ratio_), static_cast<int>(y / ratio_));
      if (shot.pixel(x, y) == qRgb(under.r, under.g, under.b)) ++blocky;
    }
  EXPECT_GT(inked, 100) << "the text shows";
  EXPECT_EQ(differing, 0) << "every device pixel of the text as the toolkit draws it at " << ratio_;
  EXPECT_LT(blocky, device.width() * device.height()) << "not the canvas's own glyphs";

  // A box drawn over the text: no trace of it stays.
  ASSERT_TRUE(draw::Start(3));
  draw::SolidMode();
  draw::Box(0, 0, kW, kH, draw::Rgb{0, 60, 0});
  draw::Stop();
  const QImage covered = Screen();
  for (int y = device.top(); y <= device.bottom(); ++y)
    for (int x = device.left(); x <= device.right(); ++x)
      ASSERT_EQ(covered.pixel(x, y), qRgb(0, 60, 0)) << x << "," << y;
}

}  // namespace
}  // namespace guitest

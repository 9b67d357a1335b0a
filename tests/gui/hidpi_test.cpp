// The picture canvas on a screen of several device pixels per pixel (run with
// QT_SCALE_FACTOR 2 and 1.5): the picture is shown resampled from its source at
// the device resolution, not as its preview's pixels blown up; what is drawn
// over it stays solid and sharp; the canvas's own pixels are still the preview.
#include "fixture.h"

#include <QPixmap>
#include <cmath>

#include "platform/image/codec.h"
#include "platform/image/image.h"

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
  ASSERT_TRUE(draw::Start(3));
  draw::Image(kPreview, 0, 0, kSource);
  draw::Stop();
  ASSERT_TRUE(draw::Start(3));
  draw::Image(kPreview, 0, 0);
  draw::Stop();
  const QImage shot = Screen();
  // Every device pixel comes from the preview pixel under it.
  const vimg::Image& preview = *vimg::slots::Get(kPreview);
  for (int x = 0; x < kW; x += 7)
    EXPECT_EQ(shot.pixel(static_cast<int>((x + 0.5) * ratio_), static_cast<int>(20.5 * ratio_)), At(preview, x, 20))
        << x;
}

}  // namespace
}  // namespace guitest

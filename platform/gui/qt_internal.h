// What the drawing layer and the widget tests need from the toolkit adapter's
// Qt side. Program code never includes this.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QMargins>
#include <QRegion>
#include <QWidget>
#include <string>
#include <vector>

namespace gui::detail {

// A canvas: a child widget showing a backing image of its own size.
class Canvas final : public QWidget {
 public:
  Canvas(int number, QWidget* parent, int width, int height);

  int number() const { return number_; }
  QImage& backing() { return backing_; }
  // New size: the old drawing stays at the top left, the new area is white.
  void resizeBacking(int width, int height);

  // The picture at the screen's device resolution over `sharpArea`, shown
  // instead of the backing image there except in `sharpCovered`; null on a
  // screen of one device pixel per pixel.
  QImage sharp;
  QRect sharpArea;
  QRegion sharpCovered;
  // What was drawn over the sharp picture while another picture was the
  // last one drawn (a cut-out shown at its own size over it, and anything
  // drawn after that): part of `sharpCovered` until the sharp picture is
  // drawn again.
  QRegion sharpHidden;

  // Texts drawn on a filled box (the button faces), drawn again over the
  // backing image at the device resolution on such a screen, where the
  // backing's own glyphs would show as blocks. They hold while the backing
  // image is as the drawing layer left it (`crispKey`).
  struct CrispText {
    QRect box;  // filled with `back`, the glyphs inside
    QPoint origin;
    QString text;
    QFont font;
    QColor ink, back;
  };
  std::vector<CrispText> crispTexts;
  qint64 crispKey = 0;

  int data = 0;
  int cursorShape = 0;
  std::string text;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  QPoint clamped(QPoint p) const;
  void confine(QPoint local, QPoint inside);

  int number_;
  QImage backing_;
};

// The canvas of that number, or null.
Canvas* FindCanvas(int gadget);

// "Description|*.a;*.b|Other|*.c" to Qt's "Description (*.a *.b);;Other (*.c)".
std::string QtNameFilter(const std::string& patterns);

// Top-left corner that centres a window of that outer size on the screen; an
// outer size larger than the screen is first reduced to it.
QPoint CentredOrigin(QSize screen, QSize outer);

// The frame the window system will draw around `w`, asked before it is shown
// (its native window is made for that); empty when nobody says.
QMargins AskFrame(QWidget* w);

// The points of a dotted rectangle 2 pixels inside a w x h surface, one pixel
// in two, as the focus mark is drawn.
QList<QPoint> FocusMarkPoints(int width, int height);

// Forgets the folder of the last file chosen, as at the start of a run (tests).
void ForgetChosenFolder();

}  // namespace gui::detail

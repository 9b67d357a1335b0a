// Canvas widgets: a backing image shown as is, mouse input turned into queued
// gadget events, the pointer confined while a button is held.
#include <QCursor>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "platform/gui/gui.h"
#include "platform/gui/qt_internal.h"

namespace gui::detail {

namespace {

void Queue(int gadget, GadgetEvent type, QPoint p) {
  Event e;
  e.kind = EventKind::Gadget;
  e.number = gadget;
  e.type = type;
  e.mouseX = p.x();
  e.mouseY = p.y();
  PostEvent(e);
}

// Only a real display lets the pointer be moved; offscreen and the like ignore it.
bool CanWarpPointer() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

}  // namespace

Canvas::Canvas(int number, QWidget* parent, int width, int height)
    : QWidget(parent), number_(number), backing_(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32) {
  backing_.fill(Qt::white);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::ArrowCursor);
}

void Canvas::resizeBacking(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == backing_.width() && height == backing_.height()) return;
  QImage next(width, height, QImage::Format_RGB32);
  next.fill(Qt::white);
  if (!backing_.isNull() && !next.isNull()) {
    QPainter p(&next);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, backing_);
  }
  backing_ = std::move(next);
}

QList<QPoint> FocusMarkPoints(int width, int height) {
  QList<QPoint> pts;
  const int l = 2, t = 2, r = width - 3, b = height - 3;
  if (r < l || b < t) return pts;
  // One pixel in two on a checkerboard, so the dots line up at the corners.
  auto add = [&](int x, int y) {
    if (((x + y) & 1) == 0) pts.append(QPoint(x, y));
  };
  for (int x = l; x <= r; ++x) add(x, t);
  if (b > t)
    for (int x = l; x <= r; ++x) add(x, b);
  for (int y = t + 1; y < b; ++y) {
    add(l, y);
    if (r > l) add(r, y);
  }
  return pts;
}

void Canvas::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& r : e->region()) p.drawImage(r.topLeft(), backing_, r);
  if (hasFocus()) {
    // Inverting the pixels keeps the mark visible on any face and leaves the
    // backing image itself untouched.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(QPen(Qt::white, 0));
    p.drawPoints(FocusMarkPoints(width(), height()));
  }
}

QPoint Canvas::clamped(QPoint p) const {
  return QPoint(std::clamp(p.x(), 0, std::max(width() - 1, 0)), std::clamp(p.y(), 0, std::max(height() - 1, 0)));
}

void Canvas::confine(QPoint local, QPoint inside) {
  if (local != inside && CanWarpPointer()) QCursor::setPos(mapToGlobal(inside));
}

void Canvas::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  Queue(number_, e->button() == Qt::LeftButton ? GadgetEvent::LeftPress : GadgetEvent::Other, p);
}

void Canvas::mouseDoubleClickEvent(QMouseEvent* e) {
  // The second press of a double click is not a press of its own.
  Queue(number_, GadgetEvent::Other, e->position().toPoint());
}

void Canvas::mouseMoveEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  if (e->buttons() != Qt::NoButton) {
    const QPoint c = clamped(p);
    confine(p, c);
    p = c;
  }
  Queue(number_, GadgetEvent::MouseMove, p);
}

void Canvas::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint raw = e->position().toPoint();
  const QPoint p = clamped(raw);
  if (e->button() == Qt::LeftButton) {
    Queue(number_, GadgetEvent::LeftRelease, p);
  } else if (e->button() == Qt::RightButton) {
    Queue(number_, GadgetEvent::Other, p);
    if (rect().contains(raw)) Queue(number_, GadgetEvent::RightClick, p);
  } else {
    Queue(number_, GadgetEvent::Other, p);
  }
}

void Canvas::wheelEvent(QWheelEvent* e) {
  Queue(number_, GadgetEvent::Other, e->position().toPoint());
  e->accept();
}

// Tab and Shift+Tab only move the focus; the program never sees them.
bool IsTab(const QKeyEvent* e) { return e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab; }

void Canvas::keyPressEvent(QKeyEvent* e) {
  if (IsTab(e)) return QWidget::keyPressEvent(e);
  Queue(number_, GadgetEvent::Other, mapFromGlobal(QCursor::pos()));
  e->accept();
}

void Canvas::keyReleaseEvent(QKeyEvent* e) {
  if (IsTab(e)) return QWidget::keyReleaseEvent(e);
  Queue(number_, GadgetEvent::Other, mapFromGlobal(QCursor::pos()));
  e->accept();
}

}  // namespace gui::detail

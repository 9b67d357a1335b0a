// Canvas widgets: a backing image shown as is, mouse input turned into queued
// gadget events, the pointer confined while a button is held; and the gadget
// functions that address them by number.
#include <QCursor>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "platform/gui/gui.h"
#include "platform/gui/qt_internal.h"
#include "platform/gui/window_internal.h"
#include "platform/image/picture/image.h"

namespace gui::detail {

namespace {

void Queue(int gadget, GadgetEvent type, QPoint p) { PostEvent(Event::Gadget(gadget, type, p.x(), p.y())); }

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

namespace {

// The backing image in the image library's pixel memory: huge pages, so
// that a window-sized canvas costs a few page faults, not thousands (the
// resize that shows a picture waited milliseconds on them). It stays beside
// the picture, so its last partial huge page is not taken whole.
QImage NewBackingImage(int width, int height) {
  if (width <= 0 || height <= 0) return QImage(width, height, QImage::Format_RGB32);
  const auto stride = static_cast<std::size_t>(width) * 4;
  auto* owned = new vimg::PixelMemory(stride * static_cast<std::size_t>(height), vimg::Tail::SmallPages);
  if (!owned->data()) {
    delete owned;
    return QImage();
  }
  return QImage(owned->data(), width, height, static_cast<qsizetype>(stride), QImage::Format_RGB32,
                [](void* info) { delete static_cast<vimg::PixelMemory*>(info); }, owned);
}

}  // namespace

void Canvas::resizeBacking(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == backing_.width() && height == backing_.height()) return;
  QImage next = NewBackingImage(width, height);
  next.fill(Qt::white);
  if (!backing_.isNull() && !next.isNull()) {
    QPainter p(&next);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, backing_);
  }
  backing_ = std::move(next);
  sharp = QImage();
  sharpHidden = QRegion();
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
  if (!sharp.isNull()) {
    p.save();
    p.setClipRegion((QRegion(sharpArea) - sharpCovered) & e->region());
    p.drawImage(QRectF(sharpArea), sharp);
    p.restore();
  }
  if (devicePixelRatioF() > 1.0 && backing_.cacheKey() == crispKey) {
    for (const CrispText& t : crispTexts) {
      if (!e->region().intersects(t.box)) continue;
      p.save();
      p.setClipRect(t.box);
      p.fillRect(t.box, t.back);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      p.setRenderHint(QPainter::TextAntialiasing, true);
      p.setFont(t.font);
      p.setPen(t.ink);
      p.drawText(t.origin, t.text);
      p.restore();
    }
  }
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

// Canvases by number.
namespace gui {

namespace detail {
namespace {

Qt::CursorShape ShapeOf(int cursor) {
  switch (cursor) {
    case 1: return Qt::CrossCursor;
    case 2: return Qt::IBeamCursor;
    case 3: return Qt::PointingHandCursor;
    case 4: return Qt::WaitCursor;
    case 5: return Qt::ForbiddenCursor;
    case 6: return Qt::SizeAllCursor;
    case 7: return Qt::SizeHorCursor;
    case 8: return Qt::SizeVerCursor;
    case 9: return Qt::SizeFDiagCursor;
    case 10: return Qt::SizeBDiagCursor;
    case 11: return Qt::BlankCursor;
    default: return Qt::ArrowCursor;
  }
}

}  // namespace

Canvas* FindCanvas(int gadget) {
  auto it = S().canvases.find(gadget);
  return it == S().canvases.end() ? nullptr : it->second.data();
}

}  // namespace detail

using namespace detail;

bool CreateCanvas(int gadget, int x, int y, int width, int height) {
  State& s = S();
  Window* w = s.current;
  if (!w) return false;
  if (Canvas* old = FindCanvas(gadget)) delete old;
  auto* c = new Canvas(gadget, w->client, width, height);
  c->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
  c->show();
  s.canvases[gadget] = c;
  if (w->client->status) w->client->status->raise();
  return true;
}

void ResizeGadget(int gadget, int x, int y, int width, int height) {
  if (Canvas* c = FindCanvas(gadget)) {
    const QRect g = c->geometry();
    const int nx = x == kKeep ? g.x() : x;
    const int ny = y == kKeep ? g.y() : y;
    const int nw = width == kKeep ? g.width() : std::max(width, 0);
    const int nh = height == kKeep ? g.height() : std::max(height, 0);
    c->resizeBacking(nw, nh);
    c->setGeometry(nx, ny, nw, nh);
    c->update();
  }
}

void DisableGadget(int gadget, bool disabled) {
  Canvas* c = FindCanvas(gadget);
  if (!c) return;
  // Qt would hand the focus of a canvas being disabled to the next one, and
  // its dotted mark would appear over the picture after a save: the focus
  // goes nowhere instead, as on the desktops the program was made for.
  if (disabled && c->hasFocus()) c->clearFocus();
  c->setEnabled(!disabled);
}

bool GadgetEnabled(int gadget) {
  Canvas* c = FindCanvas(gadget);
  return c && c->isEnabled();
}

void HideGadget(int gadget, bool hidden) {
  if (Canvas* c = FindCanvas(gadget)) c->setHidden(hidden);
}

bool GadgetVisible(int gadget) {
  Canvas* c = FindCanvas(gadget);
  return c && !c->isHidden();
}

void SetGadgetText(int gadget, const std::string& text) {
  if (Canvas* c = FindCanvas(gadget)) c->text = text;
}

std::string GadgetText(int gadget) {
  Canvas* c = FindCanvas(gadget);
  return c ? c->text : std::string();
}

int GadgetWidth(int gadget) {
  Canvas* c = FindCanvas(gadget);
  return c ? c->width() : 0;
}

int GadgetHeight(int gadget) {
  Canvas* c = FindCanvas(gadget);
  return c ? c->height() : 0;
}

int GetGadgetData(int gadget) {
  Canvas* c = FindCanvas(gadget);
  return c ? c->data : 0;
}

void SetGadgetData(int gadget, int value) {
  if (Canvas* c = FindCanvas(gadget)) c->data = value;
}

void SetGadgetCursor(int gadget, int cursor) {
  if (Canvas* c = FindCanvas(gadget)) {
    c->cursorShape = cursor;
    c->setCursor(ShapeOf(cursor));
  }
}

int GadgetCursor(int gadget) {
  Canvas* c = FindCanvas(gadget);
  return c ? c->cursorShape : 0;
}

}  // namespace gui

// Waiting until a canvas has really been painted, for callers that need to
// know the picture reached the screen (timing the way to the first picture).
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include "platform/gui/gui.h"
#include "platform/gui/qt_internal.h"

namespace gui {

namespace {

class PaintWatch final : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    // Seen before the paint runs; the paint and the flush of the window's
    // backing store complete within the same round of event processing.
    if (e->type() == QEvent::Paint) painted = true;
    return false;
  }
};

}  // namespace

bool WaitUntilPainted(int gadget, int timeoutMs) {
  detail::Canvas* c = detail::FindCanvas(gadget);
  // A canvas its parent cuts away entirely never gets a paint to wait for.
  if (!c || !c->isVisible() || c->visibleRegion().isEmpty()) return false;
  PaintWatch watch;
  c->installEventFilter(&watch);
  bool timedOut = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [&] { timedOut = true; });
  timer.start(timeoutMs);
  c->update();
  while (!watch.painted && !timedOut)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  // Whatever the paint queued (the flush on some platforms) goes out too.
  QCoreApplication::sendPostedEvents();
  c->removeEventFilter(&watch);
  return watch.painted;
}

}  // namespace gui

// The toolkit's start and the queue of events the program's loop reads.
#include <QCoreApplication>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QTranslator>

#include "platform/gui/gui.h"
#include "platform/gui/window_internal.h"

namespace gui {

namespace detail {

State& S() {
  static State* s = new State;
  return *s;
}

}  // namespace detail

using namespace detail;

bool Init(int& argc, char** argv) {
  State& s = S();
  if (s.app || QApplication::instance()) return true;
  s.app = std::make_unique<QApplication>(argc, argv);
  // Qt's own dialogs and buttons speak the program's language.
  auto* tr = new QTranslator(s.app.get());
  if (tr->load(QStringLiteral("qtbase_fr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(tr);
  return true;
}

Event WaitEvent() {
  std::deque<Event>& q = S().queue;
  while (q.empty()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // No QEventLoop runs at this level, so objects Qt deletes later (closed
    // dialogs' helpers, menus) would otherwise pile up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  Event e = std::move(q.front());
  q.pop_front();
  return e;
}

void PostEvent(const Event& e) { S().queue.push_back(e); }

void ProcessPending() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool PollEvent(Event& e) {
  ProcessPending();
  std::deque<Event>& q = S().queue;
  if (q.empty()) return false;
  e = std::move(q.front());
  q.pop_front();
  return true;
}

}  // namespace gui

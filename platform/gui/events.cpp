// The toolkit's start and the queue of events the program's loop reads.
#include <QCoreApplication>
#include <QCursor>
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
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  // Set for the toolkit's start only, so that a browser or other program
  // started later still makes its own choice.
  const bool preferX11 = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY");
  if (preferX11) qputenv("QT_QPA_PLATFORM", "xcb");
#endif
  s.app = std::make_unique<QApplication>(argc, argv);
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  if (preferX11) qunsetenv("QT_QPA_PLATFORM");
#endif
  // Ties the windows to the installed desktop entry (startup notification,
  // the icon a Wayland compositor shows).
  QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Vadrelle"));
  // Qt's own dialogs and buttons speak the program's language.
  auto* tr = new QTranslator(s.app.get());
  if (tr->load(QStringLiteral("qtbase_fr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(tr);
  return true;
}

void BeginBusy() {
  if (!QApplication::instance()) return;
  ++S().busyDepth;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The work that follows holds the GUI thread: the new cursor has to reach
  // the screen now. Input waits for the loop.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void EndBusy() {
  State& s = S();
  if (s.busyDepth <= 0 || !QApplication::instance()) return;
  --s.busyDepth;
  QApplication::restoreOverrideCursor();
}

bool Busy() { return S().busyDepth > 0; }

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

void PostEvent(const Event& e) {
  // A file dropped (or named on the command line) is a file chosen too: the
  // save dialog after it starts beside the photo.
  if (e.kind == EventKind::FileDrop && !e.files.empty() && e.files.find('\n') == std::string::npos)
    RememberFolderOf(QString::fromStdString(e.files));
  S().queue.push_back(e);
}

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

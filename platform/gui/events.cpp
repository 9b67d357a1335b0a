// The toolkit's start and the queue of events the program's loop reads.
#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gui/gui.h"
#include "platform/gui/window_internal.h"

namespace gui {

namespace detail {

State& S() {
  static State* s = new State;
  return *s;
}

}  // namespace detail

namespace {

QtMessageHandler toolkitHandler = nullptr;
// What the user is told if the toolkit finds no display it can open.
std::string displayProblem;
bool starting = false;

// The toolkit's notes that are not for users: the sound server it looked
// for, the runtime folder it fell back from, what a platform cannot do. Anything else, warnings
// of other kinds and every critical message, goes through.
bool ForDevelopersOnly(QtMsgType type, const QString& text) {
  if (type != QtWarningMsg && type != QtInfoMsg && type != QtDebugMsg) return false;
  return text.startsWith(QLatin1String("PulseAudioService:")) || text.startsWith(QLatin1String("QStandardPaths:")) ||
         text.startsWith(QLatin1String("This plugin does not support"));
}

void Messages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (starting) {
    // Without a display the toolkit ends the process with a hint to
    // reinstall: the real reason instead, and the exit code the manual gives.
    if (type == QtFatalMsg) {
      std::fputs(displayProblem.c_str(), stderr);
      std::_Exit(1);
    }
    // The platform plugin's own complaints on the way there say the same.
    if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0 && type != QtCriticalMsg) return;
  }
  if (ForDevelopersOnly(type, text)) return;
  if (toolkitHandler) toolkitHandler(type, context, text);
}

std::string DisplayProblem() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const QByteArray x11 = qgetenv("DISPLAY");
  const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
  const bool windowSystem = platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
  std::string why;
  if (windowSystem && x11.isEmpty() && wayland.isEmpty()) {
    why = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
  } else if (!windowSystem) {
    why = "the display platform '" + platform.toStdString() + "' could not start";
  } else {
    why = "cannot open the display '" + (x11.isEmpty() ? wayland : x11).toStdString() + "'";
  }
  return "vadrelle: " + why + "\n";
}

}  // namespace

using namespace detail;

bool Init(int& argc, char** argv) {
  State& s = S();
  if (s.app || QApplication::instance()) return true;
  displayProblem = DisplayProblem();
  toolkitHandler = qInstallMessageHandler(Messages);
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  // Set for the toolkit's start only, so that a browser or other program
  // started later still makes its own choice.
  const bool preferX11 = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY");
  if (preferX11) qputenv("QT_QPA_PLATFORM", "xcb");
#endif
  starting = true;
  s.app = std::make_unique<QApplication>(argc, argv);
  starting = false;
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

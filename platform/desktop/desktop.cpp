#include "platform/desktop/desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMenuBar>
#include <QOperatingSystemVersion>
#include <QScreen>
#include <QSysInfo>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace desktop {
namespace {

Hooks& hooks() {
  static Hooks h;
  return h;
}

Rect toRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

}  // namespace

void SetHooks(Hooks h) { hooks() = std::move(h); }

std::optional<Rect> TaskbarFromScreen(Rect s, Rect a) {
  // The program places its window and measures the bar as if the primary
  // screen were the whole desktop, so the strip is given relative to that
  // screen's own corner: a screen at x = 1920 or y = 1080 must not turn a
  // bottom panel into one "right of the edge", nor a top bar into a bottom one.
  a = Rect{a.left - s.left, a.top - s.top, a.right - s.left, a.bottom - s.top};
  s = Rect{0, 0, s.right - s.left, s.bottom - s.top};
  // A panel shrinks the available area on the side it is docked to; the
  // first edge found wins, bottom first since that is where most sit.
  if (a.bottom < s.bottom) return Rect{s.left, a.bottom, s.right, s.bottom};
  if (a.top > s.top) return Rect{s.left, s.top, s.right, a.top};
  if (a.left > s.left) return Rect{s.left, s.top, a.left, s.bottom};
  if (a.right < s.right) return Rect{a.right, s.top, s.right, s.bottom};
  return std::nullopt;
}

std::optional<Rect> TaskbarRect() {
  if (hooks().taskbarRect) return hooks().taskbarRect();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  return TaskbarFromScreen(toRect(screen->geometry()), toRect(screen->availableGeometry()));
}

Size PrimaryDisplaySize() {
  if (hooks().displaySize) return hooks().displaySize();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  return {screen->size().width(), screen->size().height()};
}

Rect UsableWithout(Size screen, const std::optional<Rect>& strip) {
  Rect a{0, 0, screen.width, screen.height};
  if (!strip) return a;
  const Rect& t = *strip;
  const bool across = t.left <= 0 && t.right >= screen.width;
  const bool along = t.top <= 0 && t.bottom >= screen.height;
  if (across && t.top > 0) a.bottom = std::min(a.bottom, t.top);
  else if (across) a.top = std::max(a.top, t.bottom);
  else if (along && t.left > 0) a.right = std::min(a.right, t.left);
  else if (along) a.left = std::max(a.left, t.right);
  return a;
}

Rect UsableArea() {
  if (hooks().usableArea) return hooks().usableArea();
  if (hooks().displaySize) return UsableWithout(PrimaryDisplaySize(), TaskbarRect());
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  const QRect s = screen->geometry();
  const QRect a = screen->availableGeometry();
  return toRect(a.translated(-s.topLeft()));
}

int MenuBarHeight() {
  if (hooks().menuBarHeight) return hooks().menuBarHeight();
  // An empty bar reports less than one with a title in it.
  QMenuBar bar;
  bar.addMenu(QStringLiteral("Projet"));
  return bar.sizeHint().height();
}

int OsVersionCode(const OsVersion& v) {
  if (!v.queryOk) return 100;
  using F = OsVersion::Family;
  if (v.family == F::Win9x) {
    switch (v.minor) {
      case 0: return 10;
      case 10: return 30;
      case 90: return 40;
      default: return 100;
    }
  }
  if (v.family == F::NT) {
    if (v.major == 3) return 5;
    if (v.major == 4) return 20;
    if (v.major == 5) {
      if (v.minor == 0) return 50;
      if (v.minor == 1) return 60;
      if (v.minor == 2) return v.workstation ? 60 : 65;
      return 100;
    }
    if (v.major == 6) {
      if (v.minor == 0) return v.workstation ? 70 : 75;
      if (v.minor == 1) return v.workstation ? 80 : 75;
      return 100;
    }
  }
  return 100;
}

OsVersion QueryOsVersion() {
  if (hooks().osVersion) return hooks().osVersion();
  // Only the old Windows families have entries below 100; every other
  // system answers "other", which fades the window out at exit.
  OsVersion v;
  v.family = OsVersion::Family::Other;
  v.queryOk = true;
#ifdef Q_OS_WIN
  const QOperatingSystemVersion os = QOperatingSystemVersion::current();
  v.family = OsVersion::Family::NT;
  v.major = os.majorVersion();
  v.minor = os.minorVersion();
  v.workstation = !QSysInfo::prettyProductName().contains(QStringLiteral("Server"));
#endif
  return v;
}

void OpenUrl(const std::string& url) {
  if (hooks().openUrl) {
    hooks().openUrl(url);
    return;
  }
  // Hands the address to the desktop's handler, which starts the browser
  // detached; whether it worked is not looked at.
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void Wait(int milliseconds) {
  if (hooks().wait) {
    hooks().wait(milliseconds);
    return;
  }
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace desktop

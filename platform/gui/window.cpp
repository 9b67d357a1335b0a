// The main window: its placement, fade and icon, the status bar under its
// client area, file drops, and the toolkit objects tests reach.
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIcon>
#include <QImageReader>
#include <QPropertyAnimation>
#include <QScreen>
#include <QShortcut>
#include <QWindow>

#include "platform/gui/gui.h"
#include "platform/gui/window_internal.h"

namespace gui {

namespace detail {

QPoint CentredOrigin(QSize screen, QSize outer) {
  const int w = std::min(outer.width(), screen.width());
  const int h = std::min(outer.height(), screen.height());
  return QPoint((screen.width() - w) / 2, (screen.height() - h) / 2);
}

}  // namespace detail

using namespace detail;

namespace {

// In the middle of the primary screen, frame included once it is known:
// while hidden, the frame the window manager said it will draw.
void Centre(Window* w) {
  QSize outer = w->frameGeometry().size();
  if (!w->isVisible() && w->askedFrame) outer = w->size().grownBy(*w->askedFrame);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    w->move(CentredOrigin(screen->geometry().size(), outer) + screen->geometry().topLeft());
}

}  // namespace

bool OpenWindow(int window, int clientWidth, int clientHeight, const std::string& title, bool shown) {
  if (!QApplication::instance() || clientWidth < 0 || clientHeight < 0) return false;
  if (FindWindow(window)) CloseWindow(window);
  auto* w = new Window(window);
  w->setWindowTitle(Q(title));
  w->setFixedSize(clientWidth, clientHeight);
  w->layoutChildren();
  // Without this the first tab-focusable canvas would take the focus when the
  // window becomes active; the window holds it until Tab or a click moves it.
  w->setFocusPolicy(Qt::NoFocus);
  w->setFocus();
  Centre(w);
  S().windows[window] = w;
  S().current = w;
  if (shown) RevealWindow(window, Placement::Centred);
  return true;
}

bool WindowShown(int window) {
  const Window* w = FindWindow(window);
  return w && w->isVisible();
}

void RevealWindow(int window, Placement placement) {
  Window* w = FindWindow(window);
  if (!w) return;
  if (placement == Placement::Centred) Centre(w);
  const QSize before = w->frameGeometry().size();
  w->show();
  // A window manager adds its frame only once the window is shown.
  if (placement == Placement::Centred && w->frameGeometry().size() != before) Centre(w);
  // On screen before the caller goes on, perhaps to block for a while: the
  // window and the busy cursor are seen meanwhile.
  if (QWindow* handle = w->windowHandle()) {
    QElapsedTimer waited;
    waited.start();
    while (!handle->isExposed() && waited.elapsed() < 200) {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
}

void ResizeWindow(int window, int x, int y, int clientWidth, int clientHeight) {
  Window* w = FindWindow(window);
  if (!w) return;
  const QPoint pos = w->pos();
  w->move(x == kKeep ? pos.x() : x, y == kKeep ? pos.y() : y);
  const int cw = clientWidth == kKeep ? w->width() : std::max(clientWidth, 0);
  const int ch = clientHeight == kKeep ? w->height() : std::max(clientHeight, 0);
  w->setFixedSize(cw, ch);
  w->layoutChildren();
}

void HideWindow(int window) {
  if (Window* w = FindWindow(window)) w->hide();
}

void ShowWindow(int window) {
  if (Window* w = FindWindow(window)) {
    w->setWindowOpacity(1.0);
    // Back in its normal state and active, also if it was minimised.
    w->showNormal();
    w->raise();
    w->activateWindow();
  }
}

void FadeOutWindow(int window, int milliseconds) {
  Window* w = FindWindow(window);
  if (!w) return;
  if (milliseconds > 0 && w->isVisible()) {
    QPropertyAnimation anim(w, "windowOpacity");
    anim.setDuration(milliseconds);
    anim.setStartValue(w->windowOpacity());
    anim.setEndValue(0.0);
    QEventLoop loop;
    QObject::connect(&anim, &QPropertyAnimation::finished, &loop, &QEventLoop::quit);
    anim.start();
    loop.exec();
  }
  w->hide();
}

void CloseWindow(int window) {
  State& s = S();
  Window* w = FindWindow(window);
  if (!w) return;
  w->closing = true;
  w->close();
  s.windows.erase(window);
  delete w;  // takes the gadgets, the menu and the status bar with it
  for (auto it = s.canvases.begin(); it != s.canvases.end();)
    it = it->second ? std::next(it) : s.canvases.erase(it);
  if (!s.status) s.statusNumber = -1;
}

Frame WindowFrame(int window) {
  Window* w = FindWindow(window);
  if (!w) return {};
  if (!w->isVisible()) {
    if (!w->askedFrame) w->askedFrame = AskFrame(w);
    const QMargins m = *w->askedFrame;
    return {m.left(), m.top(), m.right(), m.bottom()};
  }
  const QRect inner = w->geometry();
  const QRect outer = w->frameGeometry();
  return {std::max(inner.left() - outer.left(), 0), std::max(inner.top() - outer.top(), 0),
          std::max(outer.right() - inner.right(), 0), std::max(outer.bottom() - inner.bottom(), 0)};
}

int MenuBarWidth(int window) {
  Window* w = FindWindow(window);
  return w && w->menu ? w->menu->sizeHint().width() : 0;
}

bool SetWindowIcon(int window, std::span<const std::uint8_t> icoFile) {
  Window* w = FindWindow(window);
  if (!w || icoFile.empty()) return false;
  QByteArray bytes(reinterpret_cast<const char*>(icoFile.data()), static_cast<qsizetype>(icoFile.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  QIcon icon;
  const int count = std::max(reader.imageCount(), 1);
  for (int i = 0; i < count; ++i) {
    QImage img;
    if (reader.read(&img) && !img.isNull()) icon.addPixmap(QPixmap::fromImage(img));
    if (!reader.jumpToNextImage()) break;
  }
  if (icon.isNull()) return false;
  w->setWindowIcon(icon);
  return true;
}

bool CreateStatusBar(int number, int window) {
  State& s = S();
  Window* w = FindWindow(window);
  if (!w) return false;
  if (!w->client->status) w->client->status = new StatusBar(w->client);
  w->client->placeStatus();
  w->client->status->show();
  s.status = w->client->status;
  s.statusNumber = number;
  return true;
}

void SetStatusText(int field, const std::string& text) {
  State& s = S();
  if (!s.status) return;
  if (QLabel* l = s.status->field(field)) {
    s.status->texts[field] = text;
    l->setText(Q(text));
  }
}

std::string StatusText(int field) {
  State& s = S();
  if (!s.status || (field != 0 && field != 1)) return {};
  return s.status->texts[field];
}

void EnableFileDrops(int window) {
  if (Window* w = FindWindow(window)) w->setAcceptDrops(true);
}

bool AddKey(int window, int number, const std::string& keys) {
  Window* w = FindWindow(window);
  const QKeySequence sequence(Q(keys), QKeySequence::PortableText);
  if (!w || sequence.isEmpty()) return false;
  auto* shortcut = new QShortcut(sequence, w);
  QObject::connect(shortcut, &QShortcut::activated, [number] { PostEvent(Event::Key(number)); });
  return true;
}

void* NativeWindow(int window) { return FindWindow(window); }

void* NativeGadget(int gadget) {
  State& s = S();
  if (Canvas* c = FindCanvas(gadget)) return c;
  if (s.status && gadget == s.statusNumber) return s.status.data();
  return nullptr;
}

}  // namespace gui

// The toolkit adapter over Qt Widgets: numbered windows and gadgets, the menu,
// the status bar, file drops and the queue of events the program reads.
#include "platform/gui/gui.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTranslator>
#include <QUrl>
#include <algorithm>
#include <deque>
#include <map>

#include "platform/gui/qt_internal.h"
#include "platform/image/slots.h"

namespace gui {

namespace detail {

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Local paths of a drag, or nothing when it carries anything but local files.
QStringList LocalFiles(const QMimeData* mime) {
  // Builds the list in order; any URL that is not a local file empties it, so a drag mixing local
  // files with anything else yields nothing and is refused.
  QStringList files;
  if (!mime || !mime->hasUrls()) return files;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) return {};
    files << url.toLocalFile();
  }
  return files;
}

// Two sunken fields of equal width with centred texts.
class StatusBar final : public QWidget {
 public:
  explicit StatusBar(QWidget* parent) : QWidget(parent) {
    // The reference lets the loop fill the array itself; each label is a child of the bar, so it
    // is deleted with it.
    for (QLabel*& f : fields_) {
      f = new QLabel(this);
      f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      f->setAlignment(Qt::AlignCenter);
      f->setTextFormat(Qt::PlainText);
    }
  }
  // The fitted window leaves exactly 18 pixels under the picture; a taller
  // bar would hide its bottom rows, so it grows only for a font that needs it
  // (text plus the sunken frame).
  int barHeight() const { return std::max(18, fields_[0]->fontMetrics().height() + 2); }
  // Out-of-range indices give null, which SetStatusText relies on before it writes into `texts`.
  QLabel* field(int i) const { return (i == 0 || i == 1) ? fields_[i] : nullptr; }
  // The last text set for each field as UTF-8, kept so StatusText can return exactly what was
  // given.
  std::string texts[2];

 protected:
  // The odd pixel goes to the right field: a width of 201 gives fields of 100 and 101.
  void resizeEvent(QResizeEvent*) override {
    const int half = width() / 2;
    fields_[0]->setGeometry(0, 0, half, height());
    fields_[1]->setGeometry(half, 0, width() - half, height());
  }

 private:
  QLabel* fields_[2] = {};
};

// The area under the menu bar; gadget coordinates count from its corner.
class Client final : public QWidget {
 public:
  explicit Client(QWidget* parent) : QWidget(parent) {}
  QPointer<StatusBar> status;
  // Puts the bar across the full width at the bottom and raises it above any canvas that overlaps
  // the bottom rows.
  void placeStatus() {
    if (!status) return;
    // Example: a font 20 pixels high gives a 22-pixel bar; one 12 high still gives 18.
    const int h = status->barHeight();
    status->setGeometry(0, height() - h, width(), h);
    status->raise();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { placeStatus(); }
};

class Window final : public QWidget {
 public:
  explicit Window(int number)
      : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                             Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
        number_(number),
        client(new Client(this)) {}

  QPointer<QMenuBar> menu;
  Client* client;
  // Set only by CloseWindow, so that its own close() goes through instead of being turned into a
  // Close event.
  bool closing = false;

  // The client area starts under the menu bar and takes the rest of the fixed window height, never
  // a negative height.
  void layoutChildren() {
    const int mh = menu ? menu->sizeHint().height() : 0;
    if (menu) menu->setGeometry(0, 0, width(), mh);
    client->setGeometry(0, mh, width(), std::max(height() - mh, 0));
  }

 protected:
  void resizeEvent(QResizeEvent*) override { layoutChildren(); }

  void closeEvent(QCloseEvent* e) override {
    if (closing) {
      e->accept();
      return;
    }
    // The program decides when its window goes away.
    e->ignore();
    Event ev;
    ev.kind = EventKind::Close;
    ev.number = number_;
    PostEvent(ev);
  }

  // Both enter and move events must accept, or the drag cursor shows a refusal while over the
  // window.
  void dragEnterEvent(QDragEnterEvent* e) override { judge(e); }
  void dragMoveEvent(QDragMoveEvent* e) override { judge(e); }

  void dropEvent(QDropEvent* e) override {
    const QStringList files = LocalFiles(e->mimeData());
    if (files.isEmpty()) {
      e->ignore();
      return;
    }
    // A drop is always taken as a copy, so the source never deletes the files.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    Event ev;
    ev.kind = EventKind::FileDrop;
    ev.number = number_;
    // The paths are joined with '\n' and converted to UTF-8, the form Event::files carries.
    ev.files = files.join(QLatin1Char('\n')).toStdString();
    PostEvent(ev);
  }

 private:
  void judge(QDropEvent* e) {
    // Accepted only when every URL is a local file and the source allows copying.
    if (!LocalFiles(e->mimeData()).isEmpty() && (e->possibleActions() & Qt::CopyAction)) {
      e->setDropAction(Qt::CopyAction);
      e->accept();
    } else {
      e->ignore();
    }
  }

  int number_;
};

// The shared bookkeeping: QPointer members turn null by themselves when Qt deletes their object,
// which is how stale entries are detected.
struct State {
  std::unique_ptr<QApplication> app;
  std::deque<Event> queue;
  std::map<int, QPointer<Window>> windows;
  QPointer<Window> current;  // where new gadgets and menus go
  std::map<int, QPointer<Canvas>> canvases;
  QPointer<StatusBar> status;
  // -1 means no status bar number is known.
  int statusNumber = -1;
  // Set by MenuTitle and cleared by CreateMenu; MenuItem and MenuBar do nothing while it is null.
  QPointer<QMenu> menu;  // the menu items are added to
  QPointer<QMenuBar> menuBar;
};

// Never destroyed: Qt objects must not outlive the application object in a
// static destructor at exit.
State& S() {
  static State* s = new State;
  return *s;
}

Window* FindWindow(int window) {
  auto it = S().windows.find(window);
  // A number whose window has been deleted gives null through the QPointer even while its map
  // entry remains.
  return it == S().windows.end() ? nullptr : it->second.data();
}

QIcon IconFromSlot(int slot) {
  const vimg::Image* img = vimg::slots::Get(slot);
  if (!img || img->isNull()) return {};
  // 32-bit slots are read as ARGB32; any other depth is read as BGR888, row stride taken from the
  // slot.
  QImage view = img->depth() == 32
                    ? QImage(img->bits(), img->width(), img->height(), static_cast<qsizetype>(img->stride()),
                             QImage::Format_ARGB32)
                    : QImage(img->bits(), img->width(), img->height(), static_cast<qsizetype>(img->stride()),
                             QImage::Format_BGR888);
  QImage icon = view.convertToFormat(QImage::Format_ARGB32).copy();  // never aliases the slot
  // Any other size is stretched to 16 by 16 with no regard to aspect ratio.
  if (icon.size() != QSize(16, 16)) icon = icon.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return QIcon(QPixmap::fromImage(icon));
}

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
    // Codes outside 1 to 11, and 0, give the arrow.
    default: return Qt::ArrowCursor;
  }
}

}  // namespace

Canvas* FindCanvas(int gadget) {
  auto it = S().canvases.find(gadget);
  return it == S().canvases.end() ? nullptr : it->second.data();
}

// Example: a 1920 by 1080 screen and an 800 by 600 window give (560, 240); a window wider or
// taller than the screen is counted at the screen's size, so the origin never goes negative.
QPoint CentredOrigin(QSize screen, QSize outer) {
  const int w = std::min(outer.width(), screen.width());
  const int h = std::min(outer.height(), screen.height());
  return QPoint((screen.width() - w) / 2, (screen.height() - h) / 2);
}

}  // namespace detail

using namespace detail;

bool Init(int& argc, char** argv) {
  State& s = S();
  // A second call, or a QApplication made elsewhere, leaves things as they are and still reports
  // success.
  if (s.app || QApplication::instance()) return true;
  s.app = std::make_unique<QApplication>(argc, argv);
  // Qt's own dialogs and buttons speak the program's language.
  auto* tr = new QTranslator(s.app.get());
  // When the translation cannot be loaded, Qt's own texts stay untranslated and Init still
  // succeeds.
  if (tr->load(QStringLiteral("qtbase_fr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(tr);
  return true;
}

Event WaitEvent() {
  std::deque<Event>& q = S().queue;
  // Handlers running inside processEvents call PostEvent, which ends the loop; events come out in
  // the order they were queued.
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
  // Posted events go first, so anything they queue is seen by the same call, then deletions
  // deferred by either step are carried out.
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

bool OpenWindow(int window, int clientWidth, int clientHeight, const std::string& title) {
  // Negative client sizes are refused, and nothing can be opened before Init.
  if (!QApplication::instance() || clientWidth < 0 || clientHeight < 0) return false;
  // A window already open under this number is closed first, taking its gadgets with it.
  if (FindWindow(window)) CloseWindow(window);
  auto* w = new Window(window);
  w->setWindowTitle(Q(title));
  // The fixed size is the client size given; the user cannot resize the window.
  w->setFixedSize(clientWidth, clientHeight);
  w->layoutChildren();
  // Without this the first tab-focusable canvas would take the focus when the
  // window becomes active; the window holds it until Tab or a click moves it.
  w->setFocusPolicy(Qt::NoFocus);
  w->setFocus();
  // Before showing, frameGeometry usually equals the client size, so this first centring ignores
  // the frame.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    w->move(CentredOrigin(screen->geometry().size(), w->frameGeometry().size()) + screen->geometry().topLeft());
  w->show();
  // A window manager adds its frame only once the window is shown.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize outer = w->frameGeometry().size();
    // Re-centred only when the window manager has reported a frame by now.
    if (outer != w->size())
      w->move(CentredOrigin(screen->geometry().size(), outer) + screen->geometry().topLeft());
  }
  S().windows[window] = w;
  // Later canvases go into this window.
  S().current = w;
  return true;
}

void ResizeWindow(int window, int x, int y, int clientWidth, int clientHeight) {
  Window* w = FindWindow(window);
  if (!w) return;
  const QPoint pos = w->pos();
  // kKeep in either coordinate keeps that coordinate of the current position.
  w->move(x == kKeep ? pos.x() : x, y == kKeep ? pos.y() : y);
  const int cw = clientWidth == kKeep ? w->width() : std::max(clientWidth, 0);
  // Negative sizes become 0; kKeep keeps the current size.
  const int ch = clientHeight == kKeep ? w->height() : std::max(clientHeight, 0);
  w->setFixedSize(cw, ch);
  w->layoutChildren();
}

void HideWindow(int window) {
  if (Window* w = FindWindow(window)) w->hide();
}

void ShowWindow(int window) {
  if (Window* w = FindWindow(window)) {
    // FadeOutWindow leaves the opacity at 0, so it must be restored before showing again.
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
    // A nested event loop: the caller blocks, but other Qt events, menu triggers included, are
    // handled during the fade.
    loop.exec();
  }
  // Hidden at the end whether or not a fade ran, for example when given 0 ms or a window already
  // hidden.
  w->hide();
}

void CloseWindow(int window) {
  State& s = S();
  Window* w = FindWindow(window);
  if (!w) return;
  // Lets closeEvent accept this close instead of queueing a Close event.
  w->closing = true;
  w->close();
  // Erased before the delete so no lookup can reach the window while it is being destroyed.
  s.windows.erase(window);
  delete w;  // takes the gadgets, the menu and the status bar with it
  for (auto it = s.canvases.begin(); it != s.canvases.end();)
    it = it->second ? std::next(it) : s.canvases.erase(it);
  // The number is forgotten only when the status bar was this window's.
  if (!s.status) s.statusNumber = -1;
}

bool SetWindowIcon(int window, std::span<const std::uint8_t> icoFile) {
  Window* w = FindWindow(window);
  if (!w || icoFile.empty()) return false;
  QByteArray bytes(reinterpret_cast<const char*>(icoFile.data()), static_cast<qsizetype>(icoFile.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  QIcon icon;
  // The loop makes at least one read, also when the reader reports no image count.
  const int count = std::max(reader.imageCount(), 1);
  for (int i = 0; i < count; ++i) {
    QImage img;
    if (reader.read(&img) && !img.isNull()) icon.addPixmap(QPixmap::fromImage(img));
    // Stops at the last picture or when the reader cannot move on.
    if (!reader.jumpToNextImage()) break;
  }
  if (icon.isNull()) return false;
  w->setWindowIcon(icon);
  return true;
}

bool CreateMenu(int window) {
  State& s = S();
  Window* w = FindWindow(window);
  if (!w) return false;
  // A second call reuses the existing bar with its titles.
  if (!w->menu) w->menu = new QMenuBar(w);
  // Keeps the menu inside the window on every platform, including macOS.
  w->menu->setNativeMenuBar(false);
  w->menu->show();
  w->layoutChildren();
  s.menuBar = w->menu;
  // Items added before the next MenuTitle are dropped.
  s.menu = nullptr;
  return true;
}

void MenuTitle(const std::string& title) {
  State& s = S();
  if (!s.menuBar) return;
  QString text = Q(title);
  // A single '&' would mark a mnemonic and vanish; doubling shows it literally.
  text.replace(QLatin1Char('&'), QStringLiteral("&&"));
  s.menu = s.menuBar->addMenu(text);
  // The bar's height may change with its first title, so the client area is laid out again.
  if (Window* w = s.current) w->layoutChildren();
}

void MenuItem(int item, const std::string& text, int iconSlot) {
  State& s = S();
  if (!s.menu) return;
  QString label = Q(text);
  label.replace(QLatin1Char('&'), QStringLiteral("&&"));
  QAction* a = s.menu->addAction(label);
  const QIcon icon = IconFromSlot(iconSlot);
  if (!icon.isNull()) a->setIcon(icon);
  // The lambda keeps only the item number; the connection lasts as long as the action.
  QObject::connect(a, &QAction::triggered, [item] {
    Event e;
    e.kind = EventKind::Menu;
    e.number = item;
    PostEvent(e);
  });
}

void MenuBar() {
  if (S().menu) S().menu->addSeparator();
}

bool CreateCanvas(int gadget, int x, int y, int width, int height) {
  State& s = S();
  Window* w = s.current;
  if (!w) return false;
  // A canvas already under this number is deleted and replaced.
  if (Canvas* old = FindCanvas(gadget)) delete old;
  // Goes into the window opened last, not one chosen by number.
  auto* c = new Canvas(gadget, w->client, width, height);
  c->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
  c->show();
  s.canvases[gadget] = c;
  // Keeps the status bar above a canvas created under it.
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
    // The backing image is resized first, then the geometry, then a repaint is requested.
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
  // Reports the canvas's own hidden flag, so a canvas in a hidden window still counts as visible.
  return c && !c->isHidden();
}

void SetGadgetText(int gadget, const std::string& text) {
  // Only stored; nothing here draws it.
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
    // The code is stored as given, so GadgetCursor returns it even when ShapeOf shows it as the
    // arrow.
    c->cursorShape = cursor;
    c->setCursor(ShapeOf(cursor));
  }
}

int GadgetCursor(int gadget) {
  Canvas* c = FindCanvas(gadget);
  return c ? c->cursorShape : 0;
}

bool CreateStatusBar(int number, int window) {
  State& s = S();
  Window* w = FindWindow(window);
  if (!w) return false;
  // One bar per window, reused; the most recently created becomes the one the text calls address.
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
  // Fields other than 0 and 1 are ignored.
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

void* NativeWindow(int window) { return FindWindow(window); }

void* NativeGadget(int gadget) {
  State& s = S();
  if (Canvas* c = FindCanvas(gadget)) return c;
  // Canvas numbers are checked first, so a canvas sharing the status bar's number wins.
  if (s.status && gadget == s.statusNumber) return s.status.data();
  return nullptr;
}

}  // namespace gui

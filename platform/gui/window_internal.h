// The toolkit adapter's own widgets and bookkeeping, shared by its files:
// the window with its client area and status bar, and the numbered things
// the adapter keeps. Only the adapter's sources include this.
#pragma once

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMargins>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/gui/gui.h"
#include "platform/gui/qt_internal.h"

namespace gui::detail {

inline QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Local paths of a drag, or nothing when it carries anything but local files.
inline QStringList LocalFiles(const QMimeData* mime) {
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
  QLabel* field(int i) const { return (i == 0 || i == 1) ? fields_[i] : nullptr; }
  std::string texts[2];

 protected:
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
  void placeStatus() {
    if (!status) return;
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
        client(new Client(this)),
        number_(number) {}

  QPointer<QMenuBar> menu;
  Client* client;
  bool closing = false;
  // What the window manager said the frame will be, asked while hidden.
  std::optional<QMargins> askedFrame;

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
    PostEvent(Event::Close(number_));
  }

  void dragEnterEvent(QDragEnterEvent* e) override { judge(e); }
  void dragMoveEvent(QDragMoveEvent* e) override { judge(e); }

  void dropEvent(QDropEvent* e) override {
    const QStringList files = LocalFiles(e->mimeData());
    if (files.isEmpty()) {
      e->ignore();
      return;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
    PostEvent(Event::FileDrop(number_, files.join(QLatin1Char('\n')).toStdString()));
  }

 private:
  void judge(QDropEvent* e) {
    if (!LocalFiles(e->mimeData()).isEmpty() && (e->possibleActions() & Qt::CopyAction)) {
      e->setDropAction(Qt::CopyAction);
      e->accept();
    } else {
      e->ignore();
    }
  }

  int number_;
};

struct State {
  std::unique_ptr<QApplication> app;
  std::deque<Event> queue;
  std::map<int, QPointer<Window>> windows;
  QPointer<Window> current;  // where new gadgets and menus go
  std::map<int, QPointer<Canvas>> canvases;
  QPointer<StatusBar> status;
  int statusNumber = -1;
  QPointer<QMenu> menu;  // the menu items are added to
  QPointer<QMenuBar> menuBar;
  int busyDepth = 0;
  // The folder the next file dialog starts in: that of the last file chosen
  // in this run; empty until then.
  QString lastFolder;
};

// Never destroyed: Qt objects must not outlive the application object in a
// static destructor at exit.
State& S();

// The next file dialog starts in this file's folder.
void RememberFolderOf(const QString& file);

inline Window* FindWindow(int window) {
  auto it = S().windows.find(window);
  return it == S().windows.end() ? nullptr : it->second.data();
}

}  // namespace gui::detail

// The menu bar: titles, items with the icons of image slots, separators.
#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QImage>
#include <QPixmap>

#include "platform/gui/gui.h"
#include "platform/gui/window_internal.h"
#include "platform/image/slots/slots.h"

namespace gui {

namespace detail {
namespace {

QIcon IconFromSlot(int slot) {
  const vimg::Image* img = vimg::slots::Get(slot);
  if (!img || img->isNull()) return {};
  QImage view = img->depth() == 32
                    ? QImage(img->bits(), img->width(), img->height(), static_cast<qsizetype>(img->stride()),
                             QImage::Format_ARGB32)
                    : QImage(img->bits(), img->width(), img->height(), static_cast<qsizetype>(img->stride()),
                             QImage::Format_BGR888);
  QImage icon = view.convertToFormat(QImage::Format_ARGB32).copy();  // never aliases the slot
  if (icon.size() != QSize(16, 16)) icon = icon.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return QIcon(QPixmap::fromImage(icon));
}

}  // namespace
}  // namespace detail

using namespace detail;

bool CreateMenu(int window) {
  State& s = S();
  Window* w = FindWindow(window);
  if (!w) return false;
  if (!w->menu) w->menu = new QMenuBar(w);
  // Keeps the menu inside the window on every platform, including macOS.
  w->menu->setNativeMenuBar(false);
  w->menu->show();
  w->layoutChildren();
  s.menuBar = w->menu;
  s.menu = nullptr;
  return true;
}

void MenuTitle(const std::string& title) {
  State& s = S();
  if (!s.menuBar) return;
  QString text = Q(title);
  text.replace(QLatin1Char('&'), QStringLiteral("&&"));
  s.menu = s.menuBar->addMenu(text);
  if (Window* w = s.current) w->layoutChildren();
}

void MenuItem(int item, const std::string& text, int iconSlot, const std::string& keys) {
  State& s = S();
  if (!s.menu) return;
  QString label = Q(text);
  label.replace(QLatin1Char('&'), QStringLiteral("&&"));
  QAction* a = s.menu->addAction(label);
  const QIcon icon = IconFromSlot(iconSlot);
  if (!icon.isNull()) a->setIcon(icon);
  if (!keys.empty()) {
    a->setShortcut(QKeySequence(Q(keys), QKeySequence::PortableText));
    // Menus of a bar inside the window hide them unless told otherwise.
    a->setShortcutVisibleInContextMenu(true);
  }
  QObject::connect(a, &QAction::triggered, [item] { PostEvent(Event::Menu(item)); });
}

void MenuBar() {
  if (S().menu) S().menu->addSeparator();
}

}  // namespace gui

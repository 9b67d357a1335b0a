// Drawing blocks on canvas backing images with QPainter.
#include "platform/draw/draw.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <cmath>
#include <optional>

#include "platform/gui/qt_internal.h"
#include "platform/image/slots.h"

namespace draw {

namespace {

struct Converted {
  vimg::Image source;  // holds the pixels, so a writer detaches and the entry goes stale
  QImage image;
};

struct State {
  QPointer<gui::detail::Canvas> canvas;
  QPainter painter;
  bool solid = true;
  std::optional<QFont> buttonFont;
  QFont font;  // the block's current font
  // Pictures converted to the backing image's format, most recent first. The
  // display picture is drawn on every mouse move of a drag; converting it each
  // time would cost more than the blit itself.
  Converted cache[2];
};

// Never destroyed: Qt objects must not outlive the application object in a
// static destructor at exit.
State& S() {
  static State* s = new State;
  return *s;
}

QColor C(Rgb c) { return QColor(c.r, c.g, c.b); }

QImage ConvertForDrawing(const vimg::Image& img) {
  const int w = img.width(), h = img.height();
  if (img.depth() == 24) {
    const QImage view(img.bits(), w, h, static_cast<qsizetype>(img.stride()), QImage::Format_BGR888);
    return view.convertToFormat(QImage::Format_RGB32);
  }
  // B, G, R, A in memory is 0xAARRGGBB on little-endian machines; the alpha
  // byte is forced opaque because RGB32 paint paths assume it is 0xFF.
  QImage out(w, h, QImage::Format_RGB32);
  if (out.isNull()) return out;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = img.row(y);
    auto* dst = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
    for (int x = 0; x < w; ++x, src += 4)
      dst[x] = 0xFF000000u | (std::uint32_t{src[2]} << 16) | (std::uint32_t{src[1]} << 8) | src[0];
  }
  return out;
}

const QImage* Drawable(const vimg::Image& img) {
  State& s = S();
  for (int i = 0; i < 2; ++i) {
    Converted& c = s.cache[i];
    if (c.source.sharesPixelsWith(img) && c.source.width() == img.width() && c.source.height() == img.height() &&
        c.source.depth() == img.depth()) {
      if (i == 1) std::swap(s.cache[0], s.cache[1]);
      return &s.cache[0].image;
    }
  }
  Converted fresh{img, ConvertForDrawing(img)};
  if (fresh.image.isNull()) return nullptr;
  s.cache[1] = std::move(s.cache[0]);
  s.cache[0] = std::move(fresh);
  return &s.cache[0].image;
}

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool Drawing() { return S().painter.isActive(); }

}  // namespace

bool Start(int gadget) {
  State& s = S();
  if (Drawing()) Stop();
  gui::detail::Canvas* c = gui::detail::FindCanvas(gadget);
  if (!c || c->backing().isNull()) return false;
  if (!s.painter.begin(&c->backing())) return false;
  s.canvas = c;
  s.solid = true;
  s.font = QGuiApplication::font();
  s.painter.setRenderHint(QPainter::Antialiasing, false);
  s.painter.setRenderHint(QPainter::TextAntialiasing, true);
  return true;
}

void Stop() {
  State& s = S();
  if (!Drawing()) return;
  s.painter.end();
  // Shown now, not at the next turn of the event loop.
  if (s.canvas && s.canvas->isVisible()) s.canvas->repaint();
  s.canvas = nullptr;
}

void SolidMode() { S().solid = true; }
void OutlineMode() { S().solid = false; }

void Box(int x, int y, int w, int h, Rgb colour) {
  if (!Drawing()) return;
  if (w < 0) {
    x += w;
    w = -w;
  }
  if (h < 0) {
    y += h;
    h = -h;
  }
  if (w == 0 || h == 0) return;
  QPainter& p = S().painter;
  const QColor c = C(colour);
  if (S().solid) {
    p.fillRect(x, y, w, h, c);
    return;
  }
  // fillRect of each edge: drawRect's pen geometry would put the right and
  // bottom edges one pixel further out.
  p.fillRect(x, y, w, 1, c);
  p.fillRect(x, y + h - 1, w, 1, c);
  p.fillRect(x, y, 1, h, c);
  p.fillRect(x + w - 1, y, 1, h, c);
}

void Image(int slot, int x, int y) {
  if (!Drawing()) return;
  const vimg::Image* img = vimg::slots::Get(slot);
  if (!img || img->isNull()) return;
  const QImage* q = Drawable(*img);
  if (!q) return;
  QPainter& p = S().painter;
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(x, y, *q);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Text(int x, int y, const std::string& text, Rgb front, Rgb back) {
  if (!Drawing() || text.empty()) return;
  State& s = S();
  QPainter& p = s.painter;
  const QFontMetrics fm(s.font);
  const QString t = Q(text);
  if (s.solid) p.fillRect(x, y, fm.horizontalAdvance(t), fm.ascent() + fm.descent(), C(back));
  p.setFont(s.font);
  p.setPen(C(front));
  p.drawText(QPoint(x, y + fm.ascent()), t);
}

bool LoadButtonFont() {
  if (!QGuiApplication::instance()) return false;
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpiY = screen ? screen->logicalDotsPerInchY() : 96.0;
  const QStringList installed = QFontDatabase::families();
  QString family = QStringLiteral("Microsoft Sans Serif");
  for (const char* candidate : {"Microsoft Sans Serif", "Liberation Sans", "DejaVu Sans"}) {
    if (installed.contains(QLatin1String(candidate), Qt::CaseInsensitive)) {
      family = QLatin1String(candidate);
      break;
    }
  }
  QFont f(family);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(12.0 * dpiY / 72.0))));
  f.setWeight(QFont::Normal);
  f.setItalic(false);
  S().buttonFont = f;
  return true;
}

void FreeButtonFont() { S().buttonFont.reset(); }

void UseButtonFont() {
  State& s = S();
  s.font = s.buttonFont ? *s.buttonFont : QGuiApplication::font();
}

int TextWidth(const std::string& text) { return QFontMetrics(S().font).horizontalAdvance(Q(text)); }

int TextHeight() {
  const QFontMetrics fm(S().font);
  return fm.ascent() + fm.descent();
}

}  // namespace draw

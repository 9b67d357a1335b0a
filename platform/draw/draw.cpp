// Drawing blocks on canvas backing images.
//
// The program redraws the whole picture canvas on every mouse move of a drag
// (a white box, the picture, the frame outline), although only the old and the
// new outline differ from what is on screen. Boxes and pictures are therefore
// written row by row, only where the pixels change, and the block remembers
// the changed area so that Stop puts just that on screen. A solid box is held
// back until the next operation that is not a picture, and the parts that a
// later picture covers are never filled: the white box under the picture would
// otherwise change every pixel twice.
#include "platform/draw/draw.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/gui/qt_internal.h"
#include "platform/image/codec.h"
#include "platform/image/slots/slots.h"

namespace draw {

namespace {

struct PendingFill {
  QRect rect;
  QRgb colour;
};

struct State {
  QPointer<gui::detail::Canvas> canvas;
  bool active = false;
  QPainter painter;  // begun only for text
  bool solid = true;
  std::optional<QFont> buttonFont;
  QFont font;  // the block's current font
  std::vector<PendingFill> pending;
  QRegion changed;
  std::vector<QRgb> pattern;  // one row of a fill colour
  // The last picture drawn and where, with what has been written over it
  // since: drawing it again at the same place only needs that part restored.
  struct Stamp {
    QPointer<gui::detail::Canvas> canvas;
    qint64 backingKey = 0;  // the backing image as the last block left it
    // Holds the pixels: they cannot be freed and their address reused by
    // another picture, and a writer detaches from them.
    vimg::Image picture;
    QPoint at;
    QRect area;
    QRegion touched;
    bool sharp = false;  // shown as its canvas's sharp picture
  } stamp;
  std::vector<QRgb> scratch;  // one picture row in the backing image's format
  // The last device-resolution picture made, kept while its source and size
  // stay: a frame drag redraws the picture on every move.
  struct Sharp {
    vimg::Image source;
    QSize size;
    qreal ratio = 1;
    QImage image;
  } sharp;
};

// Never destroyed: Qt objects must not outlive the application object in a
// static destructor at exit.
State& S() {
  static State* s = new State;
  return *s;
}

QRgb Opaque(Rgb c) { return qRgb(c.r, c.g, c.b); }

// Converts `n` pixels of a picture row (B,G,R or B,G,R,A) to opaque RGB32;
// alpha is ignored. Done row by row while drawing, so no converted copy of
// the picture is ever held.
void ConvertRow(const std::uint8_t* src, int bytesPerPixel, QRgb* dst, int n) {
  for (int x = 0; x < n; ++x, src += bytesPerPixel)
    dst[x] = 0xFF000000u | (QRgb{src[2]} << 16) | (QRgb{src[1]} << 8) | src[0];
}

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The box of corner (x, y) and size w x h (both positive) cut to `bounds`,
// computed wide so that huge sizes cannot overflow.
QRect Clip(long long x, long long y, long long w, long long h, const QRect& bounds) {
  const long long l = std::max<long long>(x, bounds.left()), t = std::max<long long>(y, bounds.top());
  const long long r = std::min<long long>(x + w - 1, bounds.right());
  const long long b = std::min<long long>(y + h - 1, bounds.bottom());
  if (r < l || b < t) return {};
  return QRect(static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l + 1), static_cast<int>(b - t + 1));
}

QImage* Backing() {
  State& s = S();
  return s.active && s.canvas ? &s.canvas->backing() : nullptr;
}

// Copies `n` pixels from `src` over `dst` where they differ; returns the first
// and last changed index, or first = -1 when the row was already equal.
std::pair<int, int> CopyChanged(QRgb* dst, const QRgb* src, int n) {
  if (std::memcmp(dst, src, static_cast<std::size_t>(n) * sizeof(QRgb)) == 0) return {-1, -1};
  // Whole chunks compared with memcmp first: a moved frame changes a row in
  // two places, far from both of its ends.
  constexpr int kChunk = 64;
  constexpr std::size_t kChunkBytes = kChunk * sizeof(QRgb);
  int first = 0;
  while (first + kChunk <= n && std::memcmp(dst + first, src + first, kChunkBytes) == 0) first += kChunk;
  while (dst[first] == src[first]) ++first;
  int last = n - 1;
  while (last - kChunk + 1 > first && std::memcmp(dst + last - kChunk + 1, src + last - kChunk + 1, kChunkBytes) == 0)
    last -= kChunk;
  while (dst[last] == src[last]) --last;
  std::memcpy(dst + first, src + first, static_cast<std::size_t>(last - first + 1) * sizeof(QRgb));
  return {first, last};
}

// Texts shown again at the device resolution stop where their box is drawn
// over.
void DropCrispTexts(const QRect& area) {
  State& s = S();
  if (!s.canvas) return;
  auto& texts = s.canvas->crispTexts;
  texts.erase(std::remove_if(texts.begin(), texts.end(), [&](const auto& t) { return t.box.intersects(area); }),
              texts.end());
}

// Records `r` of the backing image as drawn in this block: to be shown, and
// over a sharp picture to be shown from the backing image instead.
void Touched(const QRect& r) {
  State& s = S();
  s.changed += r;
  const bool onStamp = s.stamp.canvas == s.canvas;
  if (onStamp) s.stamp.touched += r & s.stamp.area;
  if (s.canvas && !s.canvas->sharp.isNull() && !(onStamp && s.stamp.sharp))
    s.canvas->sharpHidden += r & s.canvas->sharpArea;
}

// Writes rows of `area` (inside the backing image) from a source row per line.
template <typename RowOf>
void Write(QImage& img, const QRect& area, RowOf rowOf) {
  DropCrispTexts(area);
  int minX = INT_MAX, maxX = -1, minY = -1, maxY = -1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    auto* dst = reinterpret_cast<QRgb*>(img.scanLine(y)) + area.left();
    const auto [first, last] = CopyChanged(dst, rowOf(y), area.width());
    if (first < 0) continue;
    if (minY < 0) minY = y;
    maxY = y;
    minX = std::min(minX, first);
    maxX = std::max(maxX, last);
  }
  if (minY < 0) return;
  Touched(QRect(area.left() + minX, minY, maxX - minX + 1, maxY - minY + 1));
}

void Fill(QRect r, QRgb colour) {
  QImage* img = Backing();
  if (!img || r.isEmpty()) return;
  std::vector<QRgb>& pattern = S().pattern;
  if (pattern.size() < static_cast<std::size_t>(r.width()) || (!pattern.empty() && pattern[0] != colour))
    pattern.assign(static_cast<std::size_t>(std::max(r.width(), img->width())), colour);
  Write(*img, r, [&](int) { return pattern.data(); });
}

void FlushPending() {
  State& s = S();
  std::vector<PendingFill> todo;
  todo.swap(s.pending);
  for (const PendingFill& f : todo) Fill(f.rect, f.colour);
}

// The parts of `r` outside `hole`, as up to four rectangles.
void Subtract(const QRect& r, const QRect& hole, const QRgb colour, std::vector<PendingFill>& out) {
  const QRect h = r & hole;
  if (h.isEmpty()) {
    out.push_back({r, colour});
    return;
  }
  if (h.top() > r.top()) out.push_back({QRect(r.left(), r.top(), r.width(), h.top() - r.top()), colour});
  if (h.bottom() < r.bottom())
    out.push_back({QRect(r.left(), h.bottom() + 1, r.width(), r.bottom() - h.bottom()), colour});
  if (h.left() > r.left()) out.push_back({QRect(r.left(), h.top(), h.left() - r.left(), h.height()), colour});
  if (h.right() < r.right())
    out.push_back({QRect(h.right() + 1, h.top(), r.right() - h.right(), h.height()), colour});
}

QPainter& TextPainter() {
  State& s = S();
  if (!s.painter.isActive() && s.painter.begin(Backing())) {
    s.painter.setRenderHint(QPainter::TextAntialiasing, true);
  }
  return s.painter;
}

}  // namespace

bool Start(int gadget) {
  State& s = S();
  if (s.active) Stop();
  gui::detail::Canvas* c = gui::detail::FindCanvas(gadget);
  if (!c || c->backing().isNull()) return false;
  // Anything that wrote the backing image since the last block (a resize, a
  // copy written to) makes the last picture's record worthless.
  if (s.stamp.canvas == c && c->backing().cacheKey() != s.stamp.backingKey) {
    s.stamp = {};
    c->sharp = QImage();
    c->sharpHidden = QRegion();
  }
  if (c->backing().cacheKey() != c->crispKey) c->crispTexts.clear();
  c->backing().bits();  // detached now, not under a half-drawn block
  s.canvas = c;
  s.active = true;
  s.solid = true;
  s.font = QGuiApplication::font();
  s.changed = QRegion();
  s.pending.clear();
  return true;
}

void Stop() {
  State& s = S();
  if (!s.active) return;
  FlushPending();
  if (s.painter.isActive()) s.painter.end();
  s.active = false;
  if (s.canvas) s.canvas->crispKey = s.canvas->backing().cacheKey();
  if (s.stamp.canvas == s.canvas && s.canvas) s.stamp.backingKey = s.canvas->backing().cacheKey();
  // What was drawn over the sharp picture (the frame's outline, a cut-out)
  // shows from the backing image, at its logical pixels.
  if (s.canvas && !s.canvas->sharp.isNull()) {
    QRegion covered = s.canvas->sharpHidden;
    if (s.stamp.canvas == s.canvas && s.stamp.sharp) covered += s.stamp.touched;
    s.changed += covered ^ s.canvas->sharpCovered;
    s.canvas->sharpCovered = covered;
  }
  // Shown now, not at the next turn of the event loop.
  if (s.canvas && s.canvas->isVisible() && !s.changed.isEmpty()) s.canvas->repaint(s.changed);
  s.canvas = nullptr;
  s.changed = QRegion();
}

void SolidMode() { S().solid = true; }
void OutlineMode() { S().solid = false; }

void Box(int x, int y, int w, int h, Rgb colour) {
  QImage* img = Backing();
  if (!img) return;
  long long bx = x, by = y, bw = w, bh = h;
  if (bw < 0) {
    bx += bw;
    bw = -bw;
  }
  if (bh < 0) {
    by += bh;
    bh = -bh;
  }
  if (bw == 0 || bh == 0) return;
  const QRgb c = Opaque(colour);
  const QRect bounds = img->rect();
  State& s = S();
  if (s.solid) {
    const QRect r = Clip(bx, by, bw, bh, bounds);
    if (!r.isEmpty()) s.pending.push_back({r, c});
    return;
  }
  FlushPending();
  // Exactly the one-pixel border: first and last row and column of the box.
  Fill(Clip(bx, by, bw, 1, bounds), c);
  Fill(Clip(bx, by + bh - 1, bw, 1, bounds), c);
  Fill(Clip(bx, by, 1, bh, bounds), c);
  Fill(Clip(bx + bw - 1, by, 1, bh, bounds), c);
}

// `source` resampled to the device size of a `logical` area at `ratio`
// device pixels per pixel, with that ratio set so it paints 1:1 on the screen.
QImage SharpPicture(const vimg::Image& source, QSize logical, qreal ratio) {
  State::Sharp& c = S().sharp;
  const QSize device(std::max(1, static_cast<int>(std::lround(logical.width() * ratio))),
                     std::max(1, static_cast<int>(std::lround(logical.height() * ratio))));
  if (c.source.sharesPixelsWith(source) && c.source.width() == source.width() &&
      c.source.height() == source.height() && c.size == device && c.ratio == ratio)
    return c.image;
  const vimg::Image resized = vimg::ResizeSmooth(source, device.width(), device.height());
  if (resized.isNull()) return {};
  QImage out(device, QImage::Format_RGB32);
  for (int row = 0; row < device.height(); ++row)
    ConvertRow(resized.row(row), resized.bytesPerPixel(), reinterpret_cast<QRgb*>(out.scanLine(row)), device.width());
  out.setDevicePixelRatio(ratio);
  c = {source, device, ratio, out};
  return out;
}

void Image(int slot, int x, int y, int sharpSlot) {
  QImage* img = Backing();
  if (!img) return;
  const vimg::Image* picture = vimg::slots::Get(slot);
  if (!picture || picture->isNull()) return;
  const QRect area = Clip(x, y, picture->width(), picture->height(), img->rect());
  if (area.isEmpty()) return;
  // Fills still waiting are painted over here by the picture: only their
  // parts outside it remain to be done.
  State& s = S();
  if (!s.pending.empty()) {
    std::vector<PendingFill> rest;
    for (const PendingFill& f : s.pending) Subtract(f.rect, area, f.colour, rest);
    s.pending.swap(rest);
  }
  const int bpp = picture->bytesPerPixel();
  // Row `row` of the canvas, from canvas column `left`, `n` pixels wide.
  auto rowOf = [&](int row, int left, int n) {
    if (s.scratch.size() < static_cast<std::size_t>(n)) s.scratch.resize(static_cast<std::size_t>(n));
    ConvertRow(picture->row(row - y) + static_cast<std::size_t>(left - x) * bpp, bpp, s.scratch.data(), n);
    return static_cast<const QRgb*>(s.scratch.data());
  };
  auto& st = s.stamp;
  const bool samePicture = st.picture.sharesPixelsWith(*picture) && st.picture.width() == picture->width() &&
                           st.picture.height() == picture->height() && st.picture.depth() == picture->depth();
  if (st.canvas == s.canvas && samePicture && st.at == QPoint(x, y) && st.area == area) {
    const QRegion restore = st.touched;
    for (const QRect& r : restore) Write(*img, r, [&](int row) { return rowOf(row, r.left(), r.width()); });
  } else {
    // What was drawn over the sharp picture (the frame's outline) is known
    // only to its stamp, which this picture takes over: it stays covered.
    if (st.canvas == s.canvas && st.sharp && s.canvas) s.canvas->sharpHidden += st.touched;
    st.canvas = s.canvas;
    st.picture = *picture;
    st.at = QPoint(x, y);
    st.area = area;
    st.sharp = false;
    Write(*img, area, [&](int row) { return rowOf(row, area.left(), area.width()); });
  }
  st.touched = QRegion();

  // On a HiDPI screen the picture is shown from the full-size source at the
  // device resolution, not as its preview's pixels blown up.
  gui::detail::Canvas& canvas = *s.canvas;
  const qreal ratio = canvas.devicePixelRatioF();
  const vimg::Image* source = sharpSlot >= 0 ? vimg::slots::Get(sharpSlot) : nullptr;
  if (ratio > 1.0 && source && !source->isNull() && area == QRect(x, y, picture->width(), picture->height())) {
    const QRect whole(x, y, picture->width(), picture->height());
    if (canvas.sharpArea != whole || canvas.sharp.isNull() || canvas.sharp.devicePixelRatio() != ratio ||
        !s.sharp.source.sharesPixelsWith(*source)) {
      canvas.sharp = SharpPicture(*source, whole.size(), ratio);
      canvas.sharpArea = whole;
      s.changed += whole;
    }
    st.sharp = true;
    canvas.sharpHidden = QRegion();
  } else if (!canvas.sharp.isNull() && area != canvas.sharpArea && canvas.sharpArea.contains(area)) {
    // A smaller picture over the sharp one (the cut-out shown at its own
    // size): the sharp picture stays around it.
    canvas.sharpHidden += area;
  } else if (!canvas.sharp.isNull()) {
    canvas.sharp = QImage();
    canvas.sharpHidden = QRegion();
    s.changed += canvas.sharpArea;
  }
  canvas.sharpCovered = QRegion();
}
void Text(int x, int y, const std::string& text, Rgb front, Rgb back) {
  QImage* img = Backing();
  if (!img || text.empty()) return;
  State& s = S();
  FlushPending();
  const QFontMetrics fm(s.font);
  const QString t = Q(text);
  const QRect box(x, y, fm.horizontalAdvance(t), fm.ascent() + fm.descent());
  if (s.solid) Fill(box & img->rect(), Opaque(back));
  QPainter& p = TextPainter();
  if (!p.isActive()) return;
  p.setFont(s.font);
  p.setPen(QColor(front.r, front.g, front.b));
  p.drawText(QPoint(x, y + fm.ascent()), t);
  // Glyphs may reach a little outside the box (italic overhangs, accents).
  const QRect reach = box.adjusted(-fm.height(), -fm.height(), fm.height(), fm.height()) & img->rect();
  DropCrispTexts(reach);
  // Only a text on its own filled box can be drawn again alone.
  if (s.solid && !(box & img->rect()).isEmpty())
    s.canvas->crispTexts.push_back({box & img->rect(), QPoint(x, y + fm.ascent()), t, s.font,
                                    QColor(front.r, front.g, front.b), QColor(back.r, back.g, back.b)});
  Touched(reach);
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

bool ButtonFontLoaded() { return S().buttonFont.has_value(); }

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

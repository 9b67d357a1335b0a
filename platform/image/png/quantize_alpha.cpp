// Palettes for pictures with transparency: icons with a mask, palette and
// greyscale files with a transparency chunk, greyscale with alpha. Such
// pictures are small or have few distinct values, so the palette is chosen
// on one thread from a histogram of 16^4 cells; the mapping, which runs on
// the compressing threads, remembers answers and, for large pictures, looks
// only at the entries that can be nearest to a pixel's cell.
#include <algorithm>
#include <array>
#include <climits>
#include <tuple>

#include "platform/image/png/quantize.h"

namespace vimg::detail {

namespace {

// Pixels are B, G, R, A in memory; a pixel's value holds them from the low
// byte up.
inline std::uint32_t ValueAt(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline Rgba RgbaOf(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v),
          static_cast<std::uint8_t>(v >> 24)};
}

// Opaque entries last, so that a tRNS chunk stops before them.
void SortForTrns(std::vector<Rgba>& palette) {
  std::sort(palette.begin(), palette.end(), [](Rgba x, Rgba y) {
    return std::tuple(x.a == 255, x.r, x.g, x.b, x.a) < std::tuple(y.a == 255, y.r, y.g, y.b, y.a);
  });
}

// The distinct values of a picture while they are at most `count` (256 at
// most): an open-addressed set of four times that many slots.
bool FewValues(const Image& img, int count, std::vector<std::uint32_t>& found) {
  constexpr std::size_t kSlots = 1024;
  std::array<std::uint64_t, kSlots> slots{};  // value | 1 << 32; 0: empty
  std::uint32_t last = 0;
  bool haveLast = false;
  for (int y = 0; y < img.height(); ++y) {
    const std::uint8_t* p = img.row(y);
    for (int x = 0; x < img.width(); ++x, p += 4) {
      const std::uint32_t v = ValueAt(p);
      if (haveLast && v == last) continue;
      last = v;
      haveLast = true;
      std::size_t at = (v * 0x9E3779B1u) >> 22;
      while (slots[at] != 0 && static_cast<std::uint32_t>(slots[at]) != v) at = (at + 1) % kSlots;
      if (slots[at] != 0) continue;
      if (static_cast<int>(found.size()) == count) return false;
      slots[at] = v | std::uint64_t{1} << 32;
      found.push_back(v);
    }
  }
  return true;
}

// A histogram cell, with exact sums: colour times alpha, and alpha.
struct Cell {
  std::uint64_t n = 0, ra = 0, ga = 0, ba = 0, a = 0;
  void add(const Cell& o) {
    n += o.n;
    ra += o.ra;
    ga += o.ga;
    ba += o.ba;
    a += o.a;
  }
  // The colour the pixels show on average, and their mean alpha; fully
  // transparent when that rounds to 0.
  Rgba mean() const {
    const auto alpha = static_cast<std::uint8_t>((a + n / 2) / n);
    if (alpha == 0) return {0, 0, 0, 0};
    auto channel = [&](std::uint64_t s) { return static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (s + a / 2) / a)); };
    return {channel(ra), channel(ga), channel(ba), alpha};
  }
};

struct Point {
  std::array<double, 4> c;  // mean premultiplied R, G, B and alpha, 0 to 255
  Cell sums;
};

Point PointOf(const Cell& cell) {
  const double n = static_cast<double>(cell.n);
  return {{cell.ra / (255 * n), cell.ga / (255 * n), cell.ba / (255 * n), cell.a / n}, cell};
}

double Distance2(const std::array<double, 4>& x, const std::array<double, 4>& y) {
  double d = 0;
  for (int k = 0; k < 4; ++k) d += (x[static_cast<std::size_t>(k)] - y[static_cast<std::size_t>(k)]) *
                                   (x[static_cast<std::size_t>(k)] - y[static_cast<std::size_t>(k)]);
  return d;
}

struct Box {
  std::size_t begin, end;
  double sse;
  int axis;
};

Box Describe(const std::vector<Point>& pts, std::size_t begin, std::size_t end) {
  double w = 0;
  std::array<double, 4> s{}, s2{};
  for (std::size_t i = begin; i < end; ++i) {
    const double n = static_cast<double>(pts[i].sums.n);
    w += n;
    for (std::size_t k = 0; k < 4; ++k) {
      s[k] += n * pts[i].c[k];
      s2[k] += n * pts[i].c[k] * pts[i].c[k];
    }
  }
  Box box{begin, end, 0, 0};
  double best = -1;
  for (std::size_t k = 0; k < 4; ++k) {
    const double var = s2[k] - s[k] * s[k] / w;
    box.sse += var;
    if (var > best) {
      best = var;
      box.axis = static_cast<int>(k);
    }
  }
  if (end - begin < 2) box.sse = -1;  // one cell cannot be split
  return box;
}

// Median cut: the box of largest error split at its weighted median along
// its channel of largest variance, until there are `count` boxes.
std::vector<std::array<double, 4>> MedianCut(std::vector<Point>& pts, int count) {
  std::vector<Box> boxes{Describe(pts, 0, pts.size())};
  while (static_cast<int>(boxes.size()) < count) {
    auto it = std::max_element(boxes.begin(), boxes.end(), [](const Box& x, const Box& y) { return x.sse < y.sse; });
    if (it->sse <= 0) break;
    const Box box = *it;
    const auto axis = static_cast<std::size_t>(box.axis);
    std::sort(pts.begin() + static_cast<std::ptrdiff_t>(box.begin), pts.begin() + static_cast<std::ptrdiff_t>(box.end),
              [axis](const Point& x, const Point& y) { return x.c[axis] < y.c[axis]; });
    std::uint64_t total = 0, acc = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) total += pts[i].sums.n;
    std::size_t cut = box.begin + 1;
    for (std::size_t i = box.begin; i < box.end - 1; ++i) {
      acc += pts[i].sums.n;
      cut = i + 1;
      if (2 * acc >= total) break;
    }
    *it = Describe(pts, box.begin, cut);
    boxes.push_back(Describe(pts, cut, box.end));
  }
  std::vector<std::array<double, 4>> centres;
  for (const Box& box : boxes) {
    Cell sum;
    for (std::size_t i = box.begin; i < box.end; ++i) sum.add(pts[i].sums);
    centres.push_back(PointOf(sum).c);
  }
  return centres;
}

// Lloyd iterations: each centre moves to the mean of the cells nearest to
// it; the entries are the clusters' mean colours.
std::vector<Rgba> Refine(std::vector<std::array<double, 4>> centres, const std::vector<Point>& pts) {
  constexpr int kRounds = 8;
  std::vector<Cell> clusters;
  for (int round = 0; round < kRounds; ++round) {
    clusters.assign(centres.size(), Cell{});
    for (const Point& p : pts) {
      std::size_t best = 0;
      double bestD = Distance2(p.c, centres[0]);
      for (std::size_t i = 1; i < centres.size(); ++i) {
        const double d = Distance2(p.c, centres[i]);
        if (d < bestD) {
          bestD = d;
          best = i;
        }
      }
      clusters[best].add(p.sums);
    }
    bool moved = false;
    for (std::size_t i = 0; i < centres.size(); ++i) {
      if (clusters[i].n == 0) continue;
      const auto next = PointOf(clusters[i]).c;
      moved = moved || next != centres[i];
      centres[i] = next;
    }
    if (!moved) break;
  }
  std::vector<Rgba> palette;
  for (const Cell& c : clusters)
    if (c.n > 0) palette.push_back(c.mean());
  return palette;
}

}  // namespace

bool HasTransparency(const Image& img) {
  if (img.isNull() || img.depth() != 32) return false;
  for (int y = 0; y < img.height(); ++y) {
    const std::uint8_t* p = img.row(y) + 3;
    for (int x = 0; x < img.width(); ++x, p += 4)
      if (*p != 255) return true;
  }
  return false;
}

std::vector<Rgba> ChooseAlphaPalette(const Image& img, int count) {
  count = std::clamp(count, 2, 256);
  std::vector<Rgba> palette;
  if (img.isNull() || img.depth() != 32) return std::vector<Rgba>(static_cast<std::size_t>(count));
  std::vector<std::uint32_t> values;
  values.reserve(static_cast<std::size_t>(count));
  if (FewValues(img, count, values)) {
    for (std::uint32_t v : values) palette.push_back(RgbaOf(v));
  } else {
    // Fully transparent pixels keep an entry of their own, so that what was
    // see-through stays so; the others fall in cells of 16 levels of
    // premultiplied colour and of alpha.
    bool transparent = false;
    std::vector<Cell> cells(std::size_t{1} << 16);
    for (int y = 0; y < img.height(); ++y) {
      const std::uint8_t* p = img.row(y);
      for (int x = 0; x < img.width(); ++x, p += 4) {
        const unsigned b = p[0], g = p[1], r = p[2], a = p[3];
        if (a == 0) {
          transparent = true;
          continue;
        }
        const unsigned pr = (r * a + 127) / 255, pg = (g * a + 127) / 255, pb = (b * a + 127) / 255;
        Cell& cell = cells[(pr >> 4) << 12 | (pg >> 4) << 8 | (pb >> 4) << 4 | a >> 4];
        ++cell.n;
        cell.ra += r * a;
        cell.ga += g * a;
        cell.ba += b * a;
        cell.a += a;
      }
    }
    std::vector<Point> pts;
    for (const Cell& cell : cells)
      if (cell.n > 0) pts.push_back(PointOf(cell));
    if (!pts.empty()) palette = Refine(MedianCut(pts, transparent ? count - 1 : count), pts);
    if (transparent) palette.push_back({0, 0, 0, 0});
  }
  SortForTrns(palette);
  const Rgba last = palette.empty() ? Rgba{} : palette.back();
  palette.resize(static_cast<std::size_t>(count), last);
  return palette;
}

namespace {

// Premultiplied values run from 0 to 255 x 255; cells split them in 16.
constexpr int kCells = 16;
constexpr std::int64_t kSpan = 255 * 255 + 1;
inline std::size_t CellAlong(std::int64_t v) { return static_cast<std::size_t>(v * kCells / kSpan); }

}  // namespace

AlphaPaletteMapper::AlphaPaletteMapper(std::span<const Rgba> palette, std::size_t pixels) {
  for (const Rgba& e : palette)
    entries_.push_back({std::int64_t{e.r} * e.a, std::int64_t{e.g} * e.a, std::int64_t{e.b} * e.a,
                        std::int64_t{e.a} * 255, e.r, e.g, e.b});
  // Smaller pictures take less time to map than the tables to make.
  if (pixels < (std::size_t{1} << 16) || entries_.empty() || entries_.size() > 256) return;
  answers_ = std::make_unique<std::atomic<std::uint64_t>[]>(std::size_t{1} << 16);
  // A pixel's nearest entry lies within the smallest farthest-corner
  // distance of any entry to the pixel's cell, so entries whose nearest
  // point of the cell is farther cannot be the answer, nor tie with it.
  const std::size_t n = entries_.size();
  std::vector<std::int64_t> nearAlong(4 * kCells * n), farAlong(4 * kCells * n);
  for (std::size_t axis = 0; axis < 4; ++axis)
    for (int cell = 0; cell < kCells; ++cell)
      for (std::size_t i = 0; i < n; ++i) {
        const Entry& e = entries_[i];
        const std::int64_t v = axis == 0 ? e.pr : axis == 1 ? e.pg : axis == 2 ? e.pb : e.pa;
        const std::int64_t lo = cell * kSpan / kCells, hi = (cell + 1) * kSpan / kCells - 1;
        const std::int64_t nearest = v < lo ? lo - v : v > hi ? v - hi : 0, farthest = std::max(v - lo, hi - v);
        const std::size_t at = (axis * kCells + static_cast<std::size_t>(cell)) * n + i;
        nearAlong[at] = nearest * nearest;
        farAlong[at] = farthest * farthest;
      }
  const auto row = [&](const std::vector<std::int64_t>& along, std::size_t axis, int cell) {
    return along.data() + (axis * kCells + static_cast<std::size_t>(cell)) * n;
  };
  cellStart_.reserve(std::size_t{1} << 16 | 1);
  std::vector<std::int64_t> nearestTo(n);
  for (int r = 0; r < kCells; ++r)
    for (int g = 0; g < kCells; ++g)
      for (int b = 0; b < kCells; ++b)
        for (int a = 0; a < kCells; ++a) {
          cellStart_.push_back(static_cast<std::uint32_t>(cellEntries_.size()));
          const std::int64_t *nr = row(nearAlong, 0, r), *ng = row(nearAlong, 1, g), *nb = row(nearAlong, 2, b),
                             *na = row(nearAlong, 3, a);
          const std::int64_t *fr = row(farAlong, 0, r), *fg = row(farAlong, 1, g), *fb = row(farAlong, 2, b),
                             *fa = row(farAlong, 3, a);
          std::int64_t bound = INT64_MAX;
          for (std::size_t i = 0; i < n; ++i) {
            nearestTo[i] = nr[i] + ng[i] + nb[i] + na[i];
            bound = std::min(bound, fr[i] + fg[i] + fb[i] + fa[i]);
          }
          for (std::size_t i = 0; i < n; ++i)
            if (nearestTo[i] <= bound) cellEntries_.push_back(static_cast<std::uint8_t>(i));
        }
  cellStart_.push_back(static_cast<std::uint32_t>(cellEntries_.size()));
}

AlphaPaletteMapper::~AlphaPaletteMapper() = default;

int AlphaPaletteMapper::nearest(std::uint32_t bgra) const {
  const Rgba c = RgbaOf(bgra);
  const std::int64_t pr = std::int64_t{c.r} * c.a, pg = std::int64_t{c.g} * c.a, pb = std::int64_t{c.b} * c.a,
                     pa = std::int64_t{c.a} * 255;
  std::int64_t best = INT64_MAX;
  int bestPlain = INT_MAX, index = 0;
  const auto consider = [&](std::size_t i) {
    const Entry& e = entries_[i];
    const std::int64_t d = (e.pr - pr) * (e.pr - pr) + (e.pg - pg) * (e.pg - pg) + (e.pb - pb) * (e.pb - pb) +
                           (e.pa - pa) * (e.pa - pa);
    if (d > best) return;
    const int plain = (e.r - c.r) * (e.r - c.r) + (e.g - c.g) * (e.g - c.g) + (e.b - c.b) * (e.b - c.b);
    if (d < best || plain < bestPlain) {
      best = d;
      bestPlain = plain;
      index = static_cast<int>(i);
    }
  };
  if (cellStart_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i) consider(i);
    return index;
  }
  // Candidates are in index order, so ties still go to the lowest index.
  const std::size_t cell = CellAlong(pr) << 12 | CellAlong(pg) << 8 | CellAlong(pb) << 4 | CellAlong(pa);
  for (std::uint32_t k = cellStart_[cell]; k < cellStart_[cell + 1]; ++k) consider(cellEntries_[k]);
  return index;
}

void AlphaPaletteMapper::mapRow(const Image& img, int y, std::uint8_t* out) const {
  const std::uint8_t* p = img.row(y);
  std::uint32_t last = 0;
  int lastIndex = -1;
  for (int x = 0; x < img.width(); ++x, p += 4) {
    const std::uint32_t v = ValueAt(p);
    if (lastIndex < 0 || v != last) {
      last = v;
      if (!answers_) {
        lastIndex = nearest(v);
      } else {
        // Every thread that stores an answer stores the same one.
        std::atomic<std::uint64_t>& slot = answers_[(v * 0x9E3779B1u) >> 16];
        const std::uint64_t known = slot.load(std::memory_order_relaxed);
        if (known >> 32 == v && (known & 0xFFFF) != 0) {
          lastIndex = static_cast<int>((known & 0xFFFF) - 1);
        } else {
          lastIndex = nearest(v);
          slot.store(std::uint64_t{v} << 32 | static_cast<std::uint64_t>(lastIndex + 1), std::memory_order_relaxed);
        }
      }
    }
    *out++ = static_cast<std::uint8_t>(lastIndex);
  }
}

}  // namespace vimg::detail

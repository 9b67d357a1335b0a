#include "platform/image/png/quantize.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/image/limits.h"
#include "platform/image/picture/threads.h"

namespace vimg::detail {

namespace {

// Histogram cell: 6 bits a channel, with exact sums so that a cell's mean is
// the mean of the very pixels that fell in it.
struct Cell {
  std::uint64_t n = 0, r = 0, g = 0, b = 0;
};

// A zeroed array in the picture library's large-page memory: the counting
// tables are tens of megabytes, and faulting them in page by page cost more
// than the counting.
template <class T>
class ZeroedArray {
 public:
  ZeroedArray() = default;
  explicit ZeroedArray(std::size_t n) : mem_(n * sizeof(T)), n_(n) {
    if (!mem_.data()) throw std::bad_alloc();
  }
  T* begin() const { return reinterpret_cast<T*>(mem_.data()); }
  T* end() const { return begin() + n_; }
  std::size_t size() const { return n_; }
  T& operator[](std::size_t i) const { return begin()[i]; }

 private:
  PixelMemory mem_;
  std::size_t n_ = 0;
};

struct Point {
  double c[3];  // mean R, G, B of a histogram cell
  std::uint64_t n;
  std::uint64_t sum[3];
};

struct Box {
  std::size_t begin, end;
  double sse;  // weighted squared error around the box's mean
  int axis;    // channel of largest variance
};

std::uint8_t RoundedMean(std::uint64_t sum, std::uint64_t n) {
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (sum + n / 2) / n));
}

Box Describe(const std::vector<Point>& pts, std::size_t begin, std::size_t end) {
  double w = 0, s[3] = {0, 0, 0}, s2[3] = {0, 0, 0};
  for (std::size_t i = begin; i < end; ++i) {
    const double n = static_cast<double>(pts[i].n);
    w += n;
    for (int k = 0; k < 3; ++k) {
      s[k] += n * pts[i].c[k];
      s2[k] += n * pts[i].c[k] * pts[i].c[k];
    }
  }
  Box box{begin, end, 0, 0};
  double best = -1;
  for (int k = 0; k < 3; ++k) {
    const double var = s2[k] - s[k] * s[k] / w;
    box.sse += var;
    if (var > best) {
      best = var;
      box.axis = k;
    }
  }
  // A box of one cell cannot be split however large its error.
  if (end - begin < 2) box.sse = -1;
  return box;
}

std::vector<Rgb> MedianCut(std::vector<Point>& pts, int count) {
  std::vector<Box> boxes{Describe(pts, 0, pts.size())};
  while (static_cast<int>(boxes.size()) < count) {
    auto it = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.sse < b.sse; });
    if (it->sse <= 0) break;
    const Box box = *it;
    const int axis = box.axis;
    std::sort(pts.begin() + static_cast<std::ptrdiff_t>(box.begin), pts.begin() + static_cast<std::ptrdiff_t>(box.end),
              [axis](const Point& a, const Point& b) { return a.c[axis] < b.c[axis]; });
    std::uint64_t total = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) total += pts[i].n;
    // Split at the weighted median, leaving at least one cell on each side.
    std::uint64_t acc = 0;
    std::size_t cut = box.begin + 1;
    for (std::size_t i = box.begin; i < box.end - 1; ++i) {
      acc += pts[i].n;
      cut = i + 1;
      if (2 * acc >= total) break;
    }
    *it = Describe(pts, box.begin, cut);
    boxes.push_back(Describe(pts, cut, box.end));
  }
  std::vector<Rgb> palette;
  for (const Box& box : boxes) {
    std::uint64_t n = 0, s[3] = {0, 0, 0};
    for (std::size_t i = box.begin; i < box.end; ++i) {
      n += pts[i].n;
      for (int k = 0; k < 3; ++k) s[k] += pts[i].sum[k];
    }
    palette.push_back({RoundedMean(s[0], n), RoundedMean(s[1], n), RoundedMean(s[2], n)});
  }
  return palette;
}

// Lloyd iterations over the histogram cells: each entry moves to the mean of
// the pixels nearest to it, which median cut alone does not guarantee.
void Refine(std::vector<Rgb>& palette, const std::vector<Point>& pts) {
  constexpr int kRounds = 8;
  // The cells are shared out between threads; their sums are integers, so
  // the merged sums do not depend on how.
  constexpr std::size_t kPointsPerThread = 16384;
  const int bands = std::clamp(static_cast<int>(std::min<std::size_t>(pts.size() / kPointsPerThread, 4)), 1,
                               ThreadCount());
  std::vector<std::vector<Cell>> bandAcc(static_cast<std::size_t>(bands));
  for (int round = 0; round < kRounds; ++round) {
    NearestFinder finder(palette);
    for (auto& a : bandAcc) a.assign(palette.size(), Cell{});
    ForBands(static_cast<int>(pts.size()), bands, [&](int band, int begin, int end) {
      std::vector<Cell>& acc = bandAcc[static_cast<std::size_t>(band)];
      for (int i = begin; i < end; ++i) {
        const Point& p = pts[static_cast<std::size_t>(i)];
        const Rgb c{static_cast<std::uint8_t>(p.c[0] + 0.5), static_cast<std::uint8_t>(p.c[1] + 0.5),
                    static_cast<std::uint8_t>(p.c[2] + 0.5)};
        Cell& a = acc[static_cast<std::size_t>(finder.find(c))];
        a.n += p.n;
        a.r += p.sum[0];
        a.g += p.sum[1];
        a.b += p.sum[2];
      }
    });
    std::vector<Cell>& acc = bandAcc[0];
    for (std::size_t b = 1; b < bandAcc.size(); ++b)
      for (std::size_t i = 0; i < acc.size(); ++i) {
        acc[i].n += bandAcc[b][i].n;
        acc[i].r += bandAcc[b][i].r;
        acc[i].g += bandAcc[b][i].g;
        acc[i].b += bandAcc[b][i].b;
      }
    bool moved = false;
    for (std::size_t i = 0; i < palette.size(); ++i) {
      if (acc[i].n == 0) continue;
      const Rgb next{RoundedMean(acc[i].r, acc[i].n), RoundedMean(acc[i].g, acc[i].n), RoundedMean(acc[i].b, acc[i].n)};
      if (!(next == palette[i])) {
        palette[i] = next;
        moved = true;
      }
    }
    if (!moved) break;
  }
}

inline Rgb PixelAt(const std::uint8_t* p) { return {p[2], p[1], p[0]}; }
inline std::uint32_t KeyOf(Rgb c) { return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b; }

// A colour's place in the answer table: neighbouring colours, which a
// photo's neighbouring pixels mostly have, share 1 KB blocks of it rather
// than lie 64 KB apart, which keeps the look-ups in the processor's caches.
inline std::uint32_t CacheKeyOf(Rgb c) {
  const std::uint32_t r = c.r, g = c.g, b = c.b;
  return (r >> 3) << 19 | (g >> 3) << 14 | (b >> 3) << 9 | (r & 7) << 6 | (g & 7) << 3 | (b & 7);
}

// Pictures smaller than this are not worth a thread.
constexpr std::size_t kPixelsPerThread = std::size_t{1} << 18;

int BandCount(const Image& img) {
  const std::size_t pixels = static_cast<std::size_t>(img.width()) * static_cast<std::size_t>(img.height());
  const auto byPixels = static_cast<int>(std::min<std::size_t>(pixels / kPixelsPerThread, kMaxPaletteBands));
  return std::clamp(std::min(ThreadCount(), byPixels), 1, std::max(1, img.height()));
}

// One band's share of the histogram, and its distinct colours while they
// are at most `count`.
struct BandHistogram {
  ZeroedArray<Cell> cells;
  ZeroedArray<std::uint64_t> seen;  // one bit per 24-bit colour
  std::vector<Rgb> distinct;
  bool few = true;
};

void CountBand(const Image& img, int y0, int y1, int count, BandHistogram& h) {
  const int bpp = img.bytesPerPixel();
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* p = img.row(y);
    for (int x = 0; x < img.width(); ++x, p += bpp) {
      const Rgb c = PixelAt(p);
      if (h.few) {
        const std::uint32_t k = KeyOf(c);
        std::uint64_t& word = h.seen[k >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (k & 63);
        if (!(word & bit)) {
          word |= bit;
          if (static_cast<int>(h.distinct.size()) == count) {
            h.few = false;
          } else {
            h.distinct.push_back(c);
          }
        }
      }
      Cell& cell = h.cells[(std::size_t{c.r} >> 2) << 12 | (std::size_t{c.g} >> 2) << 6 | (std::size_t{c.b} >> 2)];
      ++cell.n;
      cell.r += c.r;
      cell.g += c.g;
      cell.b += c.b;
    }
  }
}

}  // namespace

std::vector<Rgb> ChoosePalette(const Image& img, int count) {
  count = std::clamp(count, 2, 256);
  if (img.isNull()) return std::vector<Rgb>(static_cast<std::size_t>(count));

  // The bands count apart and their sums are merged: integer sums and a
  // set of colours, so the result does not depend on the band count.
  const int bands = BandCount(img);
  std::vector<BandHistogram> parts(static_cast<std::size_t>(bands));
  for (auto& h : parts) {
    h.cells = ZeroedArray<Cell>(std::size_t{1} << 18);
    h.seen = ZeroedArray<std::uint64_t>(std::size_t{1} << 18);
    h.distinct.reserve(static_cast<std::size_t>(count) + 1);
  }
  ForBands(img.height(), bands, [&](int b, int y0, int y1) {
    CountBand(img, y0, y1, count, parts[static_cast<std::size_t>(b)]);
  });
  const ZeroedArray<Cell>& cells = parts[0].cells;
  bool few = true;
  std::vector<Rgb> distinct;
  for (std::size_t b = 0; b < parts.size(); ++b) {
    few = few && parts[b].few;
    distinct.insert(distinct.end(), parts[b].distinct.begin(), parts[b].distinct.end());
    if (b == 0) continue;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const Cell& from = parts[b].cells[i];
      cells[i].n += from.n;
      cells[i].r += from.r;
      cells[i].g += from.g;
      cells[i].b += from.b;
    }
    parts[b].cells = {};
  }
  std::sort(distinct.begin(), distinct.end(), [](Rgb a, Rgb b) { return KeyOf(a) < KeyOf(b); });
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  few = few && static_cast<int>(distinct.size()) <= count;

  std::vector<Rgb> palette;
  if (few) {
    palette = std::move(distinct);
  } else {
    std::vector<Point> pts;
    for (const Cell& cell : cells) {
      if (cell.n == 0) continue;
      const double n = static_cast<double>(cell.n);
      pts.push_back({{cell.r / n, cell.g / n, cell.b / n}, cell.n, {cell.r, cell.g, cell.b}});
    }
    palette = MedianCut(pts, count);
    Refine(palette, pts);
  }
  const Rgb first = palette.empty() ? Rgb{} : palette.front();
  palette.resize(static_cast<std::size_t>(count), first);
  return palette;
}

int NearestIndex(std::span<const Rgb> palette, Rgb c) {
  int best = INT_MAX, index = -1;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const int dr = palette[i].r - c.r, dg = palette[i].g - c.g, db = palette[i].b - c.b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < best) {
      best = d;
      index = static_cast<int>(i);
    }
  }
  return index;
}

NearestFinder::NearestFinder(std::span<const Rgb> palette) {
  byGreen_.reserve(palette.size());
  for (std::size_t i = 0; i < palette.size(); ++i)
    byGreen_.push_back({palette[i].g, palette[i].r, palette[i].b, static_cast<int>(i)});
  std::stable_sort(byGreen_.begin(), byGreen_.end(), [](const Entry& a, const Entry& b) { return a.g < b.g; });
}

int NearestFinder::find(Rgb c) const {
  const int n = static_cast<int>(byGreen_.size());
  int up = static_cast<int>(std::lower_bound(byGreen_.begin(), byGreen_.end(), int{c.g},
                                             [](const Entry& e, int g) { return e.g < g; }) -
                            byGreen_.begin());
  int down = up - 1;
  int best = INT_MAX, index = -1;
  auto consider = [&](const Entry& e) {
    const int dr = e.r - c.r, dg = e.g - c.g, db = e.b - c.b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < best || (d == best && e.index < index)) {
      best = d;
      index = e.index;
    }
  };
  // Stop a direction only when green alone is strictly farther than the best,
  // so that an entry at an equal distance with a lower index is still seen.
  while (up < n || down >= 0) {
    if (up < n) {
      const int dg = byGreen_[static_cast<std::size_t>(up)].g - c.g;
      if (dg * dg > best) {
        up = n;
      } else {
        consider(byGreen_[static_cast<std::size_t>(up++)]);
      }
    }
    if (down >= 0) {
      const int dg = c.g - byGreen_[static_cast<std::size_t>(down)].g;
      if (dg * dg > best) {
        down = -1;
      } else {
        consider(byGreen_[static_cast<std::size_t>(down--)]);
      }
    }
  }
  return index;
}

struct PaletteMapper::Answers : ZeroedArray<std::uint16_t> {
  using ZeroedArray::ZeroedArray;
};

PaletteMapper::PaletteMapper(std::span<const Rgb> palette, std::size_t pixels) : finder_(palette) {
  if (pixels < (std::size_t{1} << 16) || palette.empty() || palette.size() > 256) return;
  // Large pictures repeat their colours: each colour's answer is remembered,
  // as index + 1 (0: not known yet), in a table the threads share. Every
  // thread that stores an answer stores the same one, so relaxed atomic
  // accesses suffice and the result does not depend on the threads. The
  // table's 32 MB take longer to clear than a smaller picture takes to map.
  if (pixels >= (std::size_t{1} << 20)) answers_ = std::make_unique<Answers>(std::size_t{1} << 24);
  // A colour's nearest entry lies within the smallest farthest-corner
  // distance of any entry to its cell, so entries whose nearest point of
  // the cell is farther than that can never be the answer, nor tie with it.
  palette_.assign(palette.begin(), palette.end());
  constexpr int kCells = 16, kSide = 256 / kCells;
  const std::size_t n = palette.size();
  // Squared distances along each channel from every entry to every cell's
  // nearest and farthest value, entries side by side, so that the sums
  // below run over whole rows of them.
  std::vector<int> nearAlong(3 * kCells * n), farAlong(3 * kCells * n);
  for (int ch = 0; ch < 3; ++ch)
    for (int cell = 0; cell < kCells; ++cell)
      for (std::size_t i = 0; i < n; ++i) {
        const int v = ch == 0 ? palette[i].r : ch == 1 ? palette[i].g : palette[i].b;
        const int lo = cell * kSide, hi = lo + kSide - 1;
        const int nearest = v < lo ? lo - v : v > hi ? v - hi : 0;
        const int farthest = std::max(v - lo, hi - v);
        const std::size_t at = (static_cast<std::size_t>(ch * kCells + cell)) * n + i;
        nearAlong[at] = nearest * nearest;
        farAlong[at] = farthest * farthest;
      }
  auto row = [&](const std::vector<int>& along, int ch, int cell) { return along.data() + (ch * kCells + cell) * n; };
  grid_.start.reserve(kCells * kCells * kCells + 1);
  std::vector<int> nearestTo(n);
  for (int r = 0; r < kCells; ++r)
    for (int g = 0; g < kCells; ++g)
      for (int b = 0; b < kCells; ++b) {
        grid_.start.push_back(static_cast<std::uint32_t>(grid_.entries.size()));
        const int *nr = row(nearAlong, 0, r), *ng = row(nearAlong, 1, g), *nb = row(nearAlong, 2, b);
        const int *fr = row(farAlong, 0, r), *fg = row(farAlong, 1, g), *fb = row(farAlong, 2, b);
        int bound = INT_MAX;
        for (std::size_t i = 0; i < n; ++i) {
          nearestTo[i] = nr[i] + ng[i] + nb[i];
          bound = std::min(bound, fr[i] + fg[i] + fb[i]);
        }
        for (std::size_t i = 0; i < n; ++i)
          if (nearestTo[i] <= bound) grid_.entries.push_back(static_cast<std::uint8_t>(i));
      }
  grid_.start.push_back(static_cast<std::uint32_t>(grid_.entries.size()));
}

int PaletteMapper::nearest(Rgb c) const {
  const std::size_t cell = std::size_t{c.r} >> 4 << 8 | std::size_t{c.g} >> 4 << 4 | std::size_t{c.b} >> 4;
  int best = INT_MAX, index = 0;
  for (std::uint32_t k = grid_.start[cell]; k < grid_.start[cell + 1]; ++k) {
    const Rgb e = palette_[grid_.entries[k]];
    const int dr = e.r - c.r, dg = e.g - c.g, db = e.b - c.b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < best) {  // entries in index order: the lowest index wins a tie
      best = d;
      index = grid_.entries[k];
    }
  }
  return index;
}

PaletteMapper::~PaletteMapper() = default;

void PaletteMapper::mapRow(const Image& img, int y, std::uint8_t* out) const {
  const int w = img.width(), bpp = img.bytesPerPixel();
  const std::uint8_t* p = img.row(y);
  if (!answers_) {
    const bool cells = !grid_.start.empty();
    for (int x = 0; x < w; ++x, p += bpp)
      *out++ = static_cast<std::uint8_t>(cells ? nearest(PixelAt(p)) : finder_.find(PixelAt(p)));
    return;
  }
  const Answers& answers = *answers_;
  for (int x = 0; x < w; ++x, p += bpp) {
    const Rgb c = PixelAt(p);
    std::atomic_ref<std::uint16_t> known(answers[CacheKeyOf(c)]);
    std::uint16_t a = known.load(std::memory_order_relaxed);
    if (!a) {
      a = static_cast<std::uint16_t>(nearest(c) + 1);
      known.store(a, std::memory_order_relaxed);
    }
    *out++ = static_cast<std::uint8_t>(a - 1);
  }
}

std::vector<std::uint8_t> MapToPalette(const Image& img, std::span<const Rgb> palette) {
  std::vector<std::uint8_t> out;
  if (img.isNull() || palette.empty()) return out;
  const auto w = static_cast<std::size_t>(img.width());
  out.resize(w * static_cast<std::size_t>(img.height()));
  const PaletteMapper mapper(palette, out.size());
  ForBands(img.height(), out.size() >= (std::size_t{1} << 16) ? BandCount(img) : 1, [&](int, int y0, int y1) {
    for (int y = y0; y < y1; ++y) mapper.mapRow(img, y, out.data() + static_cast<std::size_t>(y) * w);
  });
  return out;
}

}  // namespace vimg::detail

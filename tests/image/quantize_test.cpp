// The palette quantizer: which colours it picks and how pixels map to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "platform/image/picture/image.h"
#include "platform/image/png/quantize.h"

using vimg::Image;
using vimg::detail::Rgb;

namespace {

// Small deterministic generator so that failures reproduce.
struct Lcg {
  std::uint32_t s;
  std::uint8_t next() {
    s = s * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(s >> 24);
  }
};

template <class F>
Image Picture(int w, int h, int depth, F colourAt) {
  Image img = Image::create(w, h, depth, 8);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = img.mutableRow(y);
    for (int x = 0; x < w; ++x, p += depth / 8) {
      const Rgb c = colourAt(x, y);
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      if (depth == 32) p[3] = static_cast<std::uint8_t>(x * 17 + y);
    }
  }
  return img;
}

Rgb At(const Image& img, int x, int y) {
  const std::uint8_t* p = img.row(y) + x * img.bytesPerPixel();
  return {p[2], p[1], p[0]};
}

int Dist2(Rgb a, Rgb b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

TEST(Nearest, TiesGoToTheLowestIndex) {
  const std::vector<Rgb> pal = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 0, 0}, {0, 0, 0}};
  struct Case {
    const char* name;
    Rgb c;
    int want;
  } cases[] = {
      {"halfway between entries 0 and 1", {5, 0, 0}, 0},
      {"nearer entry 1", {6, 0, 0}, 1},
      {"exactly entry 1, which entry 3 repeats", {10, 0, 0}, 1},
      {"equally far from 0, 1 and 2", {5, 5, 0}, 0},
      {"equally far from 1 and 2", {10, 10, 0}, 1},
      {"far from all, nearest the black entries", {0, 0, 200}, 0},
  };
  const vimg::detail::NearestFinder finder(pal);
  for (const auto& c : cases) {
    EXPECT_EQ(vimg::detail::NearestIndex(pal, c.c), c.want) << c.name;
    EXPECT_EQ(finder.find(c.c), c.want) << c.name;
  }
}

TEST(Nearest, FinderAgreesWithFullSearch) {
  // Palettes of every size used, some with repeated entries and clustered
  // greens (where the green cut-off is most tempting to get wrong).
  Lcg rng{7};
  for (int size : {1, 2, 4, 16, 256}) {
    for (int clustered = 0; clustered < 2; ++clustered) {
      std::vector<Rgb> pal;
      for (int i = 0; i < size; ++i) {
        Rgb c{rng.next(), rng.next(), rng.next()};
        if (clustered) c.g = static_cast<std::uint8_t>(100 + c.g % 8);
        if (i % 5 == 4) c = pal[static_cast<std::size_t>(i / 2)];
        pal.push_back(c);
      }
      const vimg::detail::NearestFinder finder(pal);
      for (int k = 0; k < 20000; ++k) {
        const Rgb c{rng.next(), rng.next(), rng.next()};
        ASSERT_EQ(finder.find(c), vimg::detail::NearestIndex(pal, c)) << "palette of " << size;
      }
    }
  }
}

TEST(ChoosePalette, FewColoursAreKeptExactly) {
  struct Case {
    const char* name;
    int colours, count;
  } cases[] = {
      {"one colour, two entries", 1, 2},
      {"two colours, two entries", 2, 2},
      {"three colours, four entries", 3, 4},
      {"sixteen colours, sixteen entries", 16, 16},
      {"256 colours, 256 entries", 256, 256},
      {"100 colours, 256 entries", 100, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto colourOf = [&](int k) {
      return Rgb{static_cast<std::uint8_t>(k * 89), static_cast<std::uint8_t>(255 - k), static_cast<std::uint8_t>(k * 3)};
    };
    const Image img = Picture(40, 30, 24, [&](int x, int y) { return colourOf((x + 40 * y) % c.colours); });
    const auto pal = vimg::detail::ChoosePalette(img, c.count);
    ASSERT_EQ(static_cast<int>(pal.size()), c.count);
    std::set<std::uint32_t> want, got;
    for (int k = 0; k < c.colours; ++k) {
      const Rgb col = colourOf(k);
      want.insert(std::uint32_t{col.r} << 16 | col.g << 8 | col.b);
    }
    for (const Rgb& e : pal) got.insert(std::uint32_t{e.r} << 16 | e.g << 8 | e.b);
    EXPECT_EQ(got, want);
    // The padding repeats the first entry and so is never nearest.
    for (std::size_t i = static_cast<std::size_t>(c.colours); i < pal.size(); ++i) EXPECT_EQ(pal[i], pal[0]);
    const auto idx = vimg::detail::MapToPalette(img, pal);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(pal[idx[static_cast<std::size_t>(x + 40 * y)]], At(img, x, y));
  }
}

TEST(ChoosePalette, SeparateClustersEachGetAnEntry) {
  // Four tight clusters far apart, in unequal amounts: four entries must land
  // one in each, so no pixel is far from its colour.
  const Rgb centres[] = {{20, 30, 200}, {230, 40, 40}, {40, 220, 60}, {240, 240, 240}};
  Lcg rng{3};
  const Image img = Picture(120, 90, 32, [&](int x, int y) {
    const int k = x < 90 ? (y < 60 ? 0 : 1) : (y < 20 ? 2 : 3);
    auto jitter = [&](std::uint8_t v) { return static_cast<std::uint8_t>(v + rng.next() % 7 - 3); };
    return Rgb{jitter(centres[k].r), jitter(centres[k].g), jitter(centres[k].b)};
  });
  const auto pal = vimg::detail::ChoosePalette(img, 4);
  ASSERT_EQ(pal.size(), 4u);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) {
      const Rgb c = At(img, x, y);
      ASSERT_LE(Dist2(pal[static_cast<std::size_t>(vimg::detail::NearestIndex(pal, c))], c), 3 * 6 * 6) << x << "," << y;
    }
}

TEST(ChoosePalette, GreyRampIsCoveredEvenly) {
  // 256 grey levels into 16 entries: the best possible worst error is 8 levels.
  const Image img = Picture(256, 4, 24, [](int x, int) {
    const auto v = static_cast<std::uint8_t>(x);
    return Rgb{v, v, v};
  });
  const auto pal = vimg::detail::ChoosePalette(img, 16);
  int worst = 0;
  for (int v = 0; v < 256; ++v) {
    const Rgb c{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)};
    const Rgb e = pal[static_cast<std::size_t>(vimg::detail::NearestIndex(pal, c))];
    worst = std::max(worst, std::abs(e.g - v));
  }
  EXPECT_LE(worst, 12);
}

TEST(MapToPalette, EveryPixelGetsANearestEntry) {
  // A small picture is searched by green, a larger one in the cells of the
  // colour cube, and one of a megapixel or more through the colour cache too. The made-up palette has
  // duplicate entries and entries at equal distances from many colours,
  // where the lowest index must win, and entries on cell borders.
  std::vector<Rgb> ties;
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i / 2 * 16 % 256);
    ties.push_back(i % 4 < 2 ? Rgb{v, static_cast<std::uint8_t>(255 - v), 128}
                             : Rgb{static_cast<std::uint8_t>(v + 15), 16, 47});
  }
  Lcg rng{11};
  for (const bool madeUp : {false, true}) {
    for (auto [w, h] : {std::pair{47, 33}, std::pair{400, 300}, std::pair{1025, 1024}}) {
      SCOPED_TRACE(std::string(madeUp ? "made-up palette, " : "chosen palette, ") + std::to_string(w) + "x" +
                   std::to_string(h));
      const Image img = Picture(w, h, 24, [&](int x, int y) {
        // Repeated colours, so that cached answers are reused.
        return (x + y) % 3 == 0 ? Rgb{static_cast<std::uint8_t>(x % 50), 9, 200} : Rgb{rng.next(), rng.next(), rng.next()};
      });
      const auto pal = madeUp ? ties : vimg::detail::ChoosePalette(img, 64);
      const auto idx = vimg::detail::MapToPalette(img, pal);
      ASSERT_EQ(idx.size(), static_cast<std::size_t>(w * h));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(idx[static_cast<std::size_t>(x + w * y)], vimg::detail::NearestIndex(pal, At(img, x, y)))
              << x << "," << y;
    }
  }
}

// The transparent pictures' mapper on a large picture (cells of candidate
// entries and remembered answers) gives each pixel the entry a search of
// every entry gives: nearest by premultiplied colour and alpha, then by
// plain colour, then the lowest index. The made-up palette has duplicate
// entries, transparent entries of several colours and entries on cell
// borders.
TEST(AlphaPaletteMapper, LargePicturesMapAsAFullSearchDoes) {
  using vimg::detail::Rgba;
  const auto fullSearch = [](const std::vector<Rgba>& pal, Rgba c) {
    long long best = LLONG_MAX;
    int bestPlain = INT_MAX, index = -1;
    for (std::size_t i = 0; i < pal.size(); ++i) {
      const Rgba e = pal[i];
      const long long dr = e.r * e.a - c.r * c.a, dg = e.g * e.a - c.g * c.a, db = e.b * e.a - c.b * c.a,
                      da = 255LL * (e.a - c.a);
      const long long d = dr * dr + dg * dg + db * db + da * da;
      const int plain = (e.r - c.r) * (e.r - c.r) + (e.g - c.g) * (e.g - c.g) + (e.b - c.b) * (e.b - c.b);
      if (d < best || (d == best && plain < bestPlain)) {
        best = d;
        bestPlain = plain;
        index = static_cast<int>(i);
      }
    }
    return index;
  };
  std::vector<Rgba> madeUp;
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i / 2 * 16 % 256);
    madeUp.push_back(i % 8 == 0   ? Rgba{v, 3, 200, 0}
                     : i % 4 < 2 ? Rgba{v, static_cast<std::uint8_t>(255 - v), 128, static_cast<std::uint8_t>(v | 1)}
                                 : Rgba{static_cast<std::uint8_t>(v + 15), 16, 47, 255});
  }
  Lcg rng{5};
  const int w = 700, h = 400;  // beyond the size that makes the tables
  Image img = Image::create(w, h, 32, 8);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = img.mutableRow(y);
    for (int x = 0; x < w; ++x, p += 4) {
      if ((x + y) % 3 == 0) {  // repeated values, so that answers are reused
        p[0] = 9, p[1] = static_cast<std::uint8_t>(x % 50), p[2] = 200, p[3] = static_cast<std::uint8_t>(y % 4 * 85);
      } else {
        for (int k = 0; k < 4; ++k) p[k] = rng.next();
      }
    }
  }
  for (const bool chosen : {false, true}) {
    SCOPED_TRACE(chosen ? "chosen palette" : "made-up palette");
    const auto pal = chosen ? vimg::detail::ChooseAlphaPalette(img, 256) : madeUp;
    ASSERT_EQ(pal.size(), 256u);
    const vimg::detail::AlphaPaletteMapper mapper(pal, static_cast<std::size_t>(w) * h);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
      mapper.mapRow(img, y, row.data());
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = img.row(y) + 4 * x;
        ASSERT_EQ(row[static_cast<std::size_t>(x)], fullSearch(pal, Rgba{p[2], p[1], p[0], p[3]})) << x << "," << y;
      }
    }
  }
}

}  // namespace

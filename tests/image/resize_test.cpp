#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/picture/image.h"
#include "platform/image/resize/resize.h"

using vimg::Image;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The pixel bytes of a picture without the row padding.
Bytes Pixels(const Image& img) {
  Bytes out;
  const std::size_t rowBytes = static_cast<std::size_t>(img.width()) * img.bytesPerPixel();
  for (int y = 0; y < img.height(); ++y) out.insert(out.end(), img.row(y), img.row(y) + rowBytes);
  return out;
}

Image FromPixels(int w, int h, int depth, const Bytes& px, int fileDepth = 0) {
  Image img = Image::create(w, h, depth, fileDepth ? fileDepth : depth);
  const std::size_t rowBytes = static_cast<std::size_t>(w) * (depth / 8);
  for (int y = 0; y < h; ++y) std::copy_n(px.begin() + static_cast<std::ptrdiff_t>(rowBytes * y), rowBytes, img.mutableRow(y));
  return img;
}

Bytes RandomBytes(std::size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; i += 4) {
    const std::uint32_t r = rng();
    for (std::size_t k = 0; k < 4 && i + k < n; ++k) b[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  return b;
}

// Random BGRA pixels where about one in five is fully transparent.
Bytes RandomBgra(int w, int h, std::mt19937& rng) {
  Bytes b = RandomBytes(static_cast<std::size_t>(w) * h * 4, rng);
  for (std::size_t i = 3; i < b.size(); i += 4)
    if (rng() % 5 == 0) b[i] = 0;
  return b;
}

// ---------------------------------------------------------------------------
// Area averaging reference: the plain two-dimensional definition. Positions
// along x are counted in units of 1/dw source pixel (source pixel k spans
// [k*dw, (k+1)*dw), destination pixel i spans [i*sw, (i+1)*sw)); likewise
// along y. The loops visit a margin of source pixels around each
// destination pixel, whose overlap comes out as zero.
std::uint8_t AreaPixel(const Bytes& src, int sw, int sh, int dw, int dh, int i, int j, int ch) {
  auto overlap = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
  };
  const std::int64_t den = std::int64_t{sw} * sh;
  const int k0 = std::max<std::int64_t>(0, std::int64_t{i} * sw / dw - 2);
  const int k1 = std::min<std::int64_t>(sw - 1, std::int64_t{i + 1} * sw / dw + 2);
  const int l0 = std::max<std::int64_t>(0, std::int64_t{j} * sh / dh - 2);
  const int l1 = std::min<std::int64_t>(sh - 1, std::int64_t{j + 1} * sh / dh + 2);
  std::int64_t sum = 0;
  for (int l = l0; l <= l1; ++l)
    for (int k = k0; k <= k1; ++k) {
      const std::int64_t ax =
          overlap(std::int64_t{k} * dw, std::int64_t{k + 1} * dw, std::int64_t{i} * sw, std::int64_t{i + 1} * sw);
      const std::int64_t ay =
          overlap(std::int64_t{l} * dh, std::int64_t{l + 1} * dh, std::int64_t{j} * sh, std::int64_t{j + 1} * sh);
      sum += ax * ay * src[(static_cast<std::size_t>(l) * sw + k) * 3 + ch];
    }
  // Nearest, halves up.
  return static_cast<std::uint8_t>((2 * sum + den) / (2 * den));
}

Bytes AreaReference(const Bytes& src, int sw, int sh, int dw, int dh) {
  Bytes out;
  for (int j = 0; j < dh; ++j)
    for (int i = 0; i < dw; ++i)
      for (int ch = 0; ch < 3; ++ch) out.push_back(AreaPixel(src, sw, sh, dw, dh, i, j, ch));
  return out;
}

// ---------------------------------------------------------------------------
// Mitchell-Netravali reference, written straight from the rule: weights in
// double, normalised, applied in float one tap after the other, each pass
// rounded to 8 bits.
double MitchellB3C3(double x) {
  x = std::fabs(x);
  if (x < 1) return (7 * x * x * x - 12 * x * x + 16.0 / 3) / 6;
  if (x < 2) return (-7.0 / 3 * x * x * x + 12 * x * x - 20 * x + 32.0 / 3) / 6;
  return 0;
}

struct RefTap {
  int first;
  std::vector<float> w;
};

// The window comes from the kernel alone: every source pixel whose distance
// to the destination pixel's centre, in source pixels, lies inside the
// support |x| < 2, widened by 1/s when shrinking by s; pixels past the edges
// are left out. Nothing here follows how the library bounds its loops.
std::vector<RefTap> ReferenceTaps(int n, int m) {
  const double s = static_cast<double>(m) / n;
  const double scale = std::min(1.0, s);  // kernel argument per source pixel
  std::vector<RefTap> taps;
  for (int i = 0; i < m; ++i) {
    const double c = (i + 0.5) / s - 0.5;
    RefTap t{-1, {}};
    std::vector<double> w;
    double sum = 0;
    for (int k = 0; k < n; ++k) {
      const double x = (c - k) * scale;
      if (std::fabs(x) >= 2) continue;
      if (t.first < 0) t.first = k;
      w.push_back(MitchellB3C3(x) * scale);
      sum += w.back();
    }
    for (double v : w) t.w.push_back(static_cast<float>(v / sum));
    taps.push_back(t);
  }
  return taps;
}

struct Pic {
  int w, h;
  Bytes px;  // BGRA
  std::uint8_t& at(int x, int y, int ch) { return px[(static_cast<std::size_t>(y) * w + x) * 4 + ch]; }
};

std::uint8_t RoundChannel(float acc) { return static_cast<std::uint8_t>(std::clamp(static_cast<int>(acc + 0.5f), 0, 255)); }

Pic PassRows(Pic in, int dw) {
  Pic out{dw, in.h, Bytes(static_cast<std::size_t>(dw) * in.h * 4)};
  const auto taps = ReferenceTaps(in.w, dw);
  for (int y = 0; y < in.h; ++y)
    for (int i = 0; i < dw; ++i)
      for (int ch = 0; ch < 4; ++ch) {
        float acc = 0;
        for (std::size_t t = 0; t < taps[i].w.size(); ++t)
          acc += taps[i].w[t] * static_cast<float>(in.at(taps[i].first + static_cast<int>(t), y, ch));
        out.at(i, y, ch) = RoundChannel(acc);
      }
  return out;
}

Pic PassColumns(Pic in, int dh) {
  Pic out{in.w, dh, Bytes(static_cast<std::size_t>(in.w) * dh * 4)};
  const auto taps = ReferenceTaps(in.h, dh);
  for (int j = 0; j < dh; ++j)
    for (int x = 0; x < in.w; ++x)
      for (int ch = 0; ch < 4; ++ch) {
        float acc = 0;
        for (std::size_t t = 0; t < taps[j].w.size(); ++t)
          acc += taps[j].w[t] * static_cast<float>(in.at(x, taps[j].first + static_cast<int>(t), ch));
        out.at(x, j, ch) = RoundChannel(acc);
      }
  return out;
}

enum class Order { ByRule, RowsFirst, ColumnsFirst };

Bytes MitchellReference(Pic p, int dw, int dh, Order order = Order::ByRule) {
  for (std::size_t i = 0; i < p.px.size(); i += 4)
    if (p.px[i + 3] == 0) p.px[i] = p.px[i + 1] = p.px[i + 2] = 255;
  bool rowsFirst = std::int64_t{dw} * p.h <= std::int64_t{p.w} * dh;
  if (order != Order::ByRule) rowsFirst = order == Order::RowsFirst;
  return rowsFirst ? PassColumns(PassRows(p, dw), dh).px : PassRows(PassColumns(p, dh), dw).px;
}

}  // namespace

TEST(ResizeSmooth, SameSizeReturnsTheSourceItself) {
  for (int depth : {24, 32}) {
    std::mt19937 rng(depth);
    Bytes px = RandomBytes(static_cast<std::size_t>(5) * 3 * (depth / 8), rng);
    if (depth == 32) px[3] = 0;  // a transparent pixel keeps its colour too
    const Image src = FromPixels(5, 3, depth, px, 8);
    const Image out = vimg::ResizeSmooth(src, 5, 3);
    EXPECT_TRUE(out.sharesPixelsWith(src)) << depth;
    EXPECT_EQ(Pixels(out), px) << depth;
  }
}

TEST(ResizeSmooth, RefusesSizesOutsideTheSigned16BitRange) {
  const struct {
    const char* name;
    int w, h;
  } cases[] = {{"zero width", 0, 4},          {"zero height", 4, 0},
               {"negative width", -1, 4},     {"negative height", 4, -5},
               {"width over 32767", 32768, 4}, {"height over 32767", 4, 32768}};
  for (int depth : {24, 32}) {
    const Image src = Image::create(6, 4, depth, depth);
    for (const auto& c : cases)
      EXPECT_TRUE(vimg::ResizeSmooth(src, c.w, c.h).isNull()) << depth << "-bit, " << c.name;
  }
  EXPECT_TRUE(vimg::ResizeSmooth(Image{}, 3, 3).isNull());
}

TEST(ResizeSmooth, KeepsPixelDepthAndFileDepth) {
  const struct {
    int depth, fileDepth, w, h;
  } cases[] = {{24, 8, 3, 2}, {24, 1, 13, 9}, {32, 32, 2, 7}, {32, 4, 11, 1}};
  for (const auto& c : cases) {
    const Image out = vimg::ResizeSmooth(Image::create(6, 4, c.depth, c.fileDepth), c.w, c.h);
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(out.width(), c.w);
    EXPECT_EQ(out.height(), c.h);
    EXPECT_EQ(out.depth(), c.depth);
    EXPECT_EQ(out.fileDepth(), c.fileDepth);
  }
}

// One channel along one axis, worked out by hand; each case runs as a row
// and as a column, with the three channels carrying different values.
TEST(ResizeSmooth, AreaAverageHandCases) {
  const struct {
    const char* name;
    std::vector<int> src;
    std::vector<int> want;
  } cases[] = {
      {"4 to 2: pairs, 35.5 rounds up", {10, 20, 30, 41}, {15, 36}},
      {"3 to 2: (2a + b) / 3 and (b + 2c) / 3", {10, 21, 40}, {14, 34}},
      {"2 to 3: ends copied, middle mixes halves", {10, 21}, {10, 16, 21}},
      {"5 to 1: mean 0.6", {0, 0, 0, 0, 3}, {1}},
      {"5 to 2: (2a+2b+c)/5, (c+2d+2e)/5", {5, 5, 9, 0, 4}, {6, 3}},
      {"1 to 3: replicated", {77}, {77, 77, 77}},
      {"3 to 6: each doubled", {1, 2, 3}, {1, 1, 2, 2, 3, 3}},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.src.size()), m = static_cast<int>(c.want.size());
    // Channel ch holds v + 50 * ch, whose means shift by exactly 50 * ch.
    Bytes px, want;
    for (int v : c.src)
      for (int ch = 0; ch < 3; ++ch) px.push_back(static_cast<std::uint8_t>(v + 50 * ch));
    for (int v : c.want)
      for (int ch = 0; ch < 3; ++ch) want.push_back(static_cast<std::uint8_t>(v + 50 * ch));
    const Image row = vimg::ResizeSmooth(FromPixels(n, 1, 24, px), m, 1);
    const Image col = vimg::ResizeSmooth(FromPixels(1, n, 24, px), 1, m);
    ASSERT_FALSE(row.isNull()) << c.name;
    ASSERT_FALSE(col.isNull()) << c.name;
    EXPECT_EQ(Pixels(row), want) << c.name << " (row)";
    EXPECT_EQ(Pixels(col), want) << c.name << " (column)";
  }
}

TEST(ResizeSmooth, AreaAverageTwoDimensionalHandCases) {
  // 2x2 to 1x1: B 10,20,30,40 -> 25; G 0,0,0,1 -> 0.25 -> 0; R 255,255,255,254 -> 254.75 -> 255.
  const Bytes quad = {10, 0, 255, 20, 0, 255, 30, 0, 255, 40, 1, 254};
  EXPECT_EQ(Pixels(vimg::ResizeSmooth(FromPixels(2, 2, 24, quad), 1, 1)), (Bytes{25, 0, 255}));

  // 3x3 to 2x2: each destination pixel takes 4/9 of its corner, 2/9 of the
  // edge neighbours and 1/9 of the centre.
  Bytes centre(27, 0), corner(27, 0);
  centre[4 * 3 + 0] = 90;  // blue of the centre pixel
  corner[0 * 3 + 1] = 90;  // green of the top-left pixel
  EXPECT_EQ(Pixels(vimg::ResizeSmooth(FromPixels(3, 3, 24, centre), 2, 2)),
            (Bytes{10, 0, 0, 10, 0, 0, 10, 0, 0, 10, 0, 0}));
  EXPECT_EQ(Pixels(vimg::ResizeSmooth(FromPixels(3, 3, 24, corner), 2, 2)),
            (Bytes{0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ResizeSmooth, AreaAverageMatchesTheTwoDimensionalDefinition) {
  const struct {
    int sw, sh, dw, dh;
  } cases[] = {
      {37, 23, 10, 7},  {23, 37, 7, 10}, {7, 5, 19, 13}, {9, 9, 4, 13}, {13, 4, 17, 3},
      {1, 17, 1, 5},    {17, 1, 4, 1},   {1, 1, 6, 4},   {16, 12, 1, 1}, {31, 29, 30, 28},
  };
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    const Bytes px = RandomBytes(static_cast<std::size_t>(c.sw) * c.sh * 3, rng);
    const Image out = vimg::ResizeSmooth(FromPixels(c.sw, c.sh, 24, px), c.dw, c.dh);
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(Pixels(out), AreaReference(px, c.sw, c.sh, c.dw, c.dh))
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

// Large pictures make sums of tens of billions over divisors of millions.
TEST(ResizeSmooth, AreaAverageExactOnLargePictures) {
  const struct {
    int sw, sh, dw, dh;
  } cases[] = {{1501, 1499, 7, 5}, {4000, 3000, 1888, 1416}};
  std::mt19937 rng(17);
  for (const auto& c : cases) {
    const Bytes px = RandomBytes(static_cast<std::size_t>(c.sw) * c.sh * 3, rng);
    const Image out = vimg::ResizeSmooth(FromPixels(c.sw, c.sh, 24, px), c.dw, c.dh);
    ASSERT_FALSE(out.isNull());
    // Every pixel of the small result; corners and a spread of the large one.
    for (int j = 0; j < c.dh; j += c.dh > 10 ? 97 : 1)
      for (int i : {0, 1, c.dw / 3, c.dw / 2 + 1, c.dw - 2, c.dw - 1})
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(out.row(j)[i * 3 + ch], AreaPixel(px, c.sw, c.sh, c.dw, c.dh, i, j, ch))
              << c.sw << "x" << c.sh << " pixel " << i << "," << j << " channel " << ch;
  }
}

// A mean of exactly one half over 8 million pixels rounds up; one pixel less
// and it rounds down.
TEST(ResizeSmooth, AreaAverageHalfwayOnALargePicture) {
  const int w = 4000, h = 2000;
  const struct {
    std::int64_t ones;
    int want;
  } cases[] = {{std::int64_t{w} * h / 2, 1}, {std::int64_t{w} * h / 2 - 1, 0}, {std::int64_t{w} * h / 2 + 1, 1}};
  for (const auto& c : cases) {
    Image img = Image::create(w, h, 24, 24);
    std::int64_t left = c.ones;
    for (int y = 0; y < h && left > 0; ++y)
      for (int x = 0; x < w && left > 0; ++x, --left) img.mutableRow(y)[x * 3 + 1] = 1;
    const Image out = vimg::ResizeSmooth(img, 1, 1);
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(out.row(0)[1], c.want) << c.ones << " ones";
    EXPECT_EQ(out.row(0)[0], 0);
  }
}

TEST(ResizeSmooth, AreaAverageKeepsTheMean) {
  const struct {
    int sw, sh, dw, dh;
  } cases[] = {{120, 80, 37, 29}, {64, 48, 16, 12}, {33, 17, 71, 40}};
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    const Bytes px = RandomBytes(static_cast<std::size_t>(c.sw) * c.sh * 3, rng);
    const Bytes out = Pixels(vimg::ResizeSmooth(FromPixels(c.sw, c.sh, 24, px), c.dw, c.dh));
    ASSERT_EQ(out.size(), static_cast<std::size_t>(c.dw) * c.dh * 3);
    for (int ch = 0; ch < 3; ++ch) {
      double a = 0, b = 0;
      for (std::size_t i = ch; i < px.size(); i += 3) a += px[i];
      for (std::size_t i = ch; i < out.size(); i += 3) b += out[i];
      // Destination pixels cover equal areas, so only the rounding of each
      // (at most a half) moves the mean.
      EXPECT_NEAR(b / (out.size() / 3), a / (px.size() / 3), 0.5) << c.dw << "x" << c.dh << " channel " << ch;
    }
  }
}

TEST(ResizeSmooth, ConstantPictureStaysConstant) {
  const struct {
    int sw, sh, dw, dh;
  } sizes[] = {{40, 30, 7, 5}, {7, 5, 40, 30}, {1, 1, 9, 3}, {25, 1, 4, 1}, {1, 25, 1, 60}, {50, 2, 3, 17}, {3, 3, 3, 8}};
  const std::array<std::uint8_t, 4> colour = {12, 200, 77, 131};
  for (int depth : {24, 32}) {
    const int bpp = depth / 8;
    for (const auto& s : sizes) {
      Bytes px;
      for (int i = 0; i < s.sw * s.sh; ++i) px.insert(px.end(), colour.begin(), colour.begin() + bpp);
      const Bytes out = Pixels(vimg::ResizeSmooth(FromPixels(s.sw, s.sh, depth, px), s.dw, s.dh));
      ASSERT_EQ(out.size(), static_cast<std::size_t>(s.dw) * s.dh * bpp);
      for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], colour[i % bpp]) << depth << "-bit " << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh
                                           << " byte " << i;
    }
  }
}

// 4 to 2 along a row (the single row stays as it is: one tap of weight 1).
// s = 1/2, radius 4, argument scaled by 1/2. Destination 0 is centred on 0.5,
// its taps 0..3 sit at 0.25, 0.25, 0.75 and 1.25 after scaling, where the
// filter is 0.78212, 0.78212, 0.25608 and -0.0234375: normalised, 901, 901,
// 295 and -27 over 2070. Destination 1 takes them in reverse.
TEST(ResizeSmooth, MitchellHandCheckedRow) {
  // Pixels (B, G, R, A): B = 200, 100, 0, 0; G = 0, 0, 0, 255; R = 0, 0, 255, 0.
  const Bytes px = {200, 0, 0, 255, 100, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255};
  const Image out = vimg::ResizeSmooth(FromPixels(4, 1, 32, px), 2, 1);
  // B: 901*300/2070 = 130.58 -> 131; (-27*200 + 295*100)/2070 = 11.64 -> 12.
  // G: -27*255/2070 = -3.33 -> 0 (clamped); 901*255/2070 = 110.99 -> 111.
  // R: 295*255/2070 = 36.34 -> 36; 110.99 -> 111.
  EXPECT_EQ(Pixels(out), (Bytes{131, 0, 36, 255, 12, 111, 111, 255}));
}

TEST(ResizeSmooth, MitchellMatchesTheReference) {
  const struct {
    int sw, sh, dw, dh;
  } cases[] = {
      {17, 13, 6, 5},  {13, 17, 5, 6},  {5, 4, 13, 11}, {4, 5, 11, 13}, {9, 7, 23, 3}, {23, 3, 9, 7},
      {12, 8, 5, 8},   {12, 8, 12, 3},  {6, 4, 3, 2},   {1, 9, 1, 4},   {9, 1, 20, 1}, {1, 1, 5, 3},
      {16, 16, 1, 1},  {40, 3, 11, 2},  {3, 40, 2, 11}, {7, 7, 8, 6},
  };
  std::mt19937 rng(3);
  for (const auto& c : cases) {
    const Pic p{c.sw, c.sh, RandomBgra(c.sw, c.sh, rng)};
    const Image out = vimg::ResizeSmooth(FromPixels(c.sw, c.sh, 32, p.px), c.dw, c.dh);
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(Pixels(out), MitchellReference(p, c.dw, c.dh)) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

// The intermediate is rounded to 8 bits, so the two orders give different
// pictures; each case here would fail with the other order.
TEST(ResizeSmooth, MitchellPassOrderFollowsTheSmallerIntermediate) {
  const struct {
    const char* name;
    int sw, sh, dw, dh;
    Order want;
  } cases[] = {
      {"narrower: rows first", 30, 20, 7, 15, Order::RowsFirst},
      {"shorter: columns first", 30, 20, 25, 4, Order::ColumnsFirst},
      {"equal intermediates: rows first", 6, 4, 3, 2, Order::RowsFirst},
      {"enlarging, wider: columns first", 5, 6, 17, 9, Order::ColumnsFirst},
  };
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    const Pic p{c.sw, c.sh, RandomBgra(c.sw, c.sh, rng)};
    const Bytes out = Pixels(vimg::ResizeSmooth(FromPixels(c.sw, c.sh, 32, p.px), c.dw, c.dh));
    const Order other = c.want == Order::RowsFirst ? Order::ColumnsFirst : Order::RowsFirst;
    EXPECT_EQ(out, MitchellReference(p, c.dw, c.dh, c.want)) << c.name;
    EXPECT_NE(out, MitchellReference(p, c.dw, c.dh, other)) << c.name;
  }
}

TEST(ResizeSmooth, TransparentPixelsComeOutWhite) {
  // Fully transparent black everywhere: every result pixel is transparent white.
  for (auto size : {std::array<int, 2>{3, 2}, std::array<int, 2>{30, 21}, std::array<int, 2>{1, 1}}) {
    const Bytes out = Pixels(vimg::ResizeSmooth(Image::create(9, 7, 32, 32), size[0], size[1]));
    ASSERT_EQ(out.size(), static_cast<std::size_t>(size[0]) * size[1] * 4);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i % 4 == 3 ? 0 : 255) << "byte " << i;
  }
  // An opaque black picture with a transparent black column: the column
  // brightens its neighbours instead of vanishing into the black.
  Bytes px(static_cast<std::size_t>(8) * 2 * 4, 0);
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  px[4 * 4 + 3] = 0;
  px[(8 + 4) * 4 + 3] = 0;
  const Bytes out = Pixels(vimg::ResizeSmooth(FromPixels(8, 2, 32, px), 4, 2));
  EXPECT_GT(out[2 * 4 + 0], 50);
  EXPECT_EQ(out, MitchellReference(Pic{8, 2, px}, 4, 2));
}

TEST(ResizeSmooth, SharedSourceIsLeftUntouched) {
  std::mt19937 rng(9);
  for (int depth : {24, 32}) {
    const Bytes px = depth == 32 ? RandomBgra(20, 10, rng) : RandomBytes(20 * 10 * 3, rng);
    const Image source = FromPixels(20, 10, depth, px);
    const Image copy = source;
    const Image out = vimg::ResizeSmooth(copy, 7, 13);
    ASSERT_FALSE(out.isNull());
    EXPECT_FALSE(out.sharesPixelsWith(source));
    EXPECT_TRUE(copy.sharesPixelsWith(source));
    EXPECT_EQ(Pixels(source), px) << depth;
  }
}

TEST(ResizeSmooth, ThreadCountDoesNotChangeThePixels) {
  const struct {
    int depth, sw, sh, dw, dh;
  } cases[] = {
      {24, 301, 203, 97, 61}, {24, 50, 40, 173, 129}, {32, 301, 203, 97, 61},
      {32, 203, 301, 150, 40}, {32, 60, 50, 131, 117}, {32, 9, 400, 5, 3},
  };
  std::mt19937 rng(13);
  for (const auto& c : cases) {
    const Bytes px = c.depth == 32 ? RandomBgra(c.sw, c.sh, rng)
                                   : RandomBytes(static_cast<std::size_t>(c.sw) * c.sh * 3, rng);
    const Image src = FromPixels(c.sw, c.sh, c.depth, px);
    const Bytes one = Pixels(vimg::ResizeSmooth(src, c.dw, c.dh, 1));
    ASSERT_EQ(one.size(), static_cast<std::size_t>(c.dw) * c.dh * (c.depth / 8));
    for (int threads : {2, 3, 8})
      EXPECT_EQ(Pixels(vimg::ResizeSmooth(src, c.dw, c.dh, threads)), one)
          << c.depth << "-bit " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << ", " << threads << " threads";
  }
}

// Rows a decode marks as never written are zero and are not read: rows
// holding garbage under the mark give the pixels of real zeros, for both
// filters, both pass orders of the cubic, and the fit made in row order;
// the rows below a cut, above it for a file stored bottom up, or any band.
TEST(ResizeSmooth, RowsMarkedZeroAreNotRead) {
  const struct {
    int depth, sw, sh, dw, dh, zeroBegin, zeroEnd;
  } cases[] = {
      {24, 301, 203, 97, 61, 120, 203}, {24, 301, 203, 97, 61, 0, 203},  {24, 50, 40, 173, 129, 17, 40},
      {24, 97, 300, 30, 7, 299, 300},   {24, 301, 203, 97, 61, 0, 150},  {24, 120, 90, 40, 30, 31, 62},
      {32, 301, 203, 97, 61, 120, 203}, {32, 203, 301, 150, 40, 33, 301}, {32, 60, 50, 131, 117, 25, 50},
      {32, 90, 80, 30, 20, 0, 80},      {32, 301, 203, 97, 61, 0, 77},   {32, 203, 301, 150, 40, 0, 290},
  };
  std::mt19937 rng(21);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + "-bit " + std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " +
                 std::to_string(c.dw) + "x" + std::to_string(c.dh) + ", zero rows " + std::to_string(c.zeroBegin) +
                 " to " + std::to_string(c.zeroEnd));
    const std::size_t rowBytes = static_cast<std::size_t>(c.sw) * (c.depth / 8);
    const auto band = [&](Bytes& b) {
      return std::pair(b.begin() + static_cast<std::ptrdiff_t>(rowBytes * c.zeroBegin),
                       b.begin() + static_cast<std::ptrdiff_t>(rowBytes * c.zeroEnd));
    };
    Bytes px = c.depth == 32 ? RandomBgra(c.sw, c.sh, rng) : RandomBytes(rowBytes * c.sh, rng);
    Bytes zeroed = px;
    std::fill(band(zeroed).first, band(zeroed).second, std::uint8_t{0});
    const Image zeros = FromPixels(c.sw, c.sh, c.depth, zeroed);
    ASSERT_EQ(zeros.zeroRowsBegin(), zeros.zeroRowsEnd()) << "nothing is known of written rows";
    Image marked = FromPixels(c.sw, c.sh, c.depth, px);
    marked.setZeroRows(c.zeroBegin, c.zeroEnd);

    const Bytes want = Pixels(vimg::ResizeSmooth(zeros, c.dw, c.dh, 1));
    ASSERT_EQ(want.size(), static_cast<std::size_t>(c.dw) * c.dh * (c.depth / 8));
    for (int threads : {1, 3}) EXPECT_EQ(Pixels(vimg::ResizeSmooth(marked, c.dw, c.dh, threads)), want) << threads;
    if (c.depth == 24) {
      vimg::RowOrderFit fit(c.sw, c.sh, c.dw, c.dh, 24);
      fit.advance(marked, c.sh);
      EXPECT_EQ(Pixels(fit.take()), want) << "row-order fit";
    }
  }
}

TEST(ResizeSmooth, WritingForgetsTheRowsMarkedZero) {
  Image img = Image::create(8, 6, 24, 24);
  EXPECT_FALSE(img.rowIsKnownZero(5)) << "nothing is known of a new picture";
  img.setZeroRows(2, 6);
  const Image copy = img;
  EXPECT_TRUE(copy.rowIsKnownZero(2) && copy.rowIsKnownZero(5) && !copy.rowIsKnownZero(1)) << "a copy holds the same pixels";
  img.mutableRow(4)[0] = 1;
  EXPECT_FALSE(img.rowIsKnownZero(4));
  EXPECT_EQ(img.zeroRowsBegin(), img.zeroRowsEnd());
  EXPECT_TRUE(copy.rowIsKnownZero(4)) << "the copy's pixels were left as they were";
  const struct {
    int begin, end, wantBegin, wantEnd;
  } clamps[] = {{-3, 2, 0, 2}, {4, 99, 4, 6}, {5, 5, 0, 0}, {4, 1, 0, 0}, {-9, 99, 0, 6}};
  for (const auto& c : clamps) {
    img.setZeroRows(c.begin, c.end);
    EXPECT_EQ(img.zeroRowsBegin(), c.wantBegin) << c.begin << ", " << c.end;
    EXPECT_EQ(img.zeroRowsEnd(), c.wantEnd) << c.begin << ", " << c.end;
  }
}

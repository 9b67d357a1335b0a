// 32-bit smooth resize: Mitchell-Netravali (B = C = 1/3), two separable passes.
//
// Weights are worked out in double, then held and applied in float: the four
// channels of a pixel fill one 128-bit register, twice the throughput of
// double. With the tens of taps of a screen fit, float's 24-bit mantissa
// keeps a sum of values up to 255 within about 1e-4 of the exact one, so
// only values that land that close to a rounding step can differ from an
// exact computation. Every output value is accumulated tap by tap in
// increasing source order, multiply then add, on every code path and thread
// count, so the result is reproducible.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/image/limits.h"
#include "platform/image/picture/threads.h"
#include "platform/image/resize/resize_internal.h"

namespace vimg::resize_detail {

namespace {

using u8 = std::uint8_t;

double Mitchell(double x) {
  constexpr double B = 1.0 / 3, C = 1.0 / 3;
  x = std::fabs(x);
  if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
  if (x < 2)
    return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
  return 0;
}

struct FilterTaps {
  int stride = 0;              // weights held per destination index (zero-padded)
  std::vector<int> first;      // first source index
  std::vector<int> count;      // taps actually in range
  std::vector<float> weight;   // stride per destination index
};

// One axis from n source to m destination pixels.
FilterTaps MitchellTaps(int n, int m) {
  const double s = static_cast<double>(m) / n;
  const bool shrinking = s < 1;
  // When shrinking, the filter is stretched to cover 1/s source pixels per
  // destination pixel; `factor` squeezes its argument back and scales it.
  const double radius = shrinking ? 2 / s : 2;
  const double factor = shrinking ? s : 1;
  const int maxTaps = 2 * static_cast<int>(std::ceil(radius)) + 1;
  FilterTaps t;
  t.stride = maxTaps;
  t.first.resize(static_cast<std::size_t>(m));
  t.count.resize(static_cast<std::size_t>(m));
  t.weight.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(maxTaps), 0.0f);
  std::vector<double> w(static_cast<std::size_t>(maxTaps) + 1);
  for (int i = 0; i < m; ++i) {
    const double c = (i + 0.5) / s - 0.5;
    int lo = std::max(0, static_cast<int>(std::floor(c - radius)));
    const int hi = std::min(n - 1, static_cast<int>(std::ceil(c + radius)));
    if (hi - lo + 1 > maxTaps) ++lo;
    double sum = 0;
    for (int k = lo; k <= hi; ++k) sum += w[k - lo] = Mitchell((c - k) * factor) * factor;
    float* out = &t.weight[static_cast<std::size_t>(i) * maxTaps];
    for (int k = lo; k <= hi; ++k) out[k - lo] = static_cast<float>(w[k - lo] / sum);
    t.first[i] = lo;
    t.count[i] = hi - lo + 1;
  }
  return t;
}

// Four channels of one pixel as floats.
#ifdef VIMG_RESIZE_SSE2
struct Px {
  __m128 v;
};
#else
struct Px {
  float v[4];
};
#endif

// Converts n BGRA pixels to floats. `whiten` turns fully transparent pixels
// into transparent white first, so that their colour cannot bleed into
// neighbours as a dark fringe.
void LoadRow(Px* dst, const u8* row, int n, bool whiten) {
  int x = 0;
#ifdef VIMG_RESIZE_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i white = _mm_set1_epi32(0x00FFFFFF);
  for (; x + 4 <= n; x += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * static_cast<std::size_t>(x)));
    if (whiten) {
      const __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(v, alpha), zero);
      v = _mm_or_si128(_mm_andnot_si128(clear, v), _mm_and_si128(clear, white));
    }
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    dst[x + 0].v = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
    dst[x + 1].v = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
    dst[x + 2].v = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
    dst[x + 3].v = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
  }
#endif
  for (; x < n; ++x) {
    const u8* p = row + 4 * static_cast<std::size_t>(x);
    const bool clear = whiten && p[3] == 0;
    float f[4];
    for (int ch = 0; ch < 4; ++ch) f[ch] = clear ? (ch < 3 ? 255.0f : 0.0f) : static_cast<float>(p[ch]);
#ifdef VIMG_RESIZE_SSE2
    dst[x].v = _mm_loadu_ps(f);
#else
    std::memcpy(dst[x].v, f, sizeof f);
#endif
  }
}

// Rounds like (int)(v + 0.5) clamped to 0..255, for n pixels.
void StoreRow(u8* row, const Px* src, int n) {
  int x = 0;
#ifdef VIMG_RESIZE_SSE2
  const __m128 half = _mm_set1_ps(0.5f);
  // Truncation then saturating packs: the same as truncating after clamping,
  // since every value in (-1, 0) truncates to 0 and sums stay far from the
  // int32 range.
  auto trunc = [&](int k) { return _mm_cvttps_epi32(_mm_add_ps(src[k].v, half)); };
  for (; x + 4 <= n; x += 4) {
    const __m128i a = _mm_packs_epi32(trunc(x), trunc(x + 1));
    const __m128i b = _mm_packs_epi32(trunc(x + 2), trunc(x + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * static_cast<std::size_t>(x)), _mm_packus_epi16(a, b));
  }
  for (; x < n; ++x) {
    const __m128i a = _mm_packs_epi32(trunc(x), trunc(x));
    const int v = _mm_cvtsi128_si32(_mm_packus_epi16(a, a));
    std::memcpy(row + 4 * static_cast<std::size_t>(x), &v, 4);
  }
#else
  for (; x < n; ++x)
    for (int ch = 0; ch < 4; ++ch) {
      const int v = static_cast<int>(src[x].v[ch] + 0.5f);
      row[4 * static_cast<std::size_t>(x) + ch] = static_cast<u8>(std::clamp(v, 0, 255));
    }
#endif
}

inline Px ZeroPx() {
#ifdef VIMG_RESIZE_SSE2
  return Px{_mm_setzero_ps()};
#else
  return Px{};
#endif
}

// acc + w * p, multiply then add.
inline Px Madd(Px acc, float w, Px p) {
#ifdef VIMG_RESIZE_SSE2
  return Px{_mm_add_ps(acc.v, _mm_mul_ps(_mm_set1_ps(w), p.v))};
#else
  for (int ch = 0; ch < 4; ++ch) acc.v[ch] += w * p.v[ch];
  return acc;
#endif
}

// Filters single rows along x from n to m pixels.
class RowFilter {
 public:
  RowFilter(const FilterTaps& tx, int n, int m)
      : tx_(tx), n_(n), m_(m), in_(static_cast<std::size_t>(n) + static_cast<std::size_t>(tx.stride), ZeroPx()),
        res_(static_cast<std::size_t>(m)) {}

  void run(const u8* src, u8* dst, bool whiten) {
    // The zero tail of in_ lets a destination pixel run more taps than its
    // own, with zero weights, without a bounds check.
    LoadRow(in_.data(), src, n_, whiten);
    const int T = tx_.stride;
    const Px* in = in_.data();
    int i = 0;
    // Four destination pixels at a time: four independent chains of adds.
    for (; i + 4 <= m_; i += 4) {
      const Px* p0 = in + tx_.first[i];
      const Px* p1 = in + tx_.first[i + 1];
      const Px* p2 = in + tx_.first[i + 2];
      const Px* p3 = in + tx_.first[i + 3];
      const float* w0 = &tx_.weight[static_cast<std::size_t>(i) * T];
      const float* w1 = w0 + T;
      const float* w2 = w1 + T;
      const float* w3 = w2 + T;
      // Taps past a pixel's own count have weight 0 and read inside the tail.
      const int taps = std::max(std::max(tx_.count[i], tx_.count[i + 1]), std::max(tx_.count[i + 2], tx_.count[i + 3]));
      Px a0 = ZeroPx(), a1 = ZeroPx(), a2 = ZeroPx(), a3 = ZeroPx();
      for (int t = 0; t < taps; ++t) {
        a0 = Madd(a0, w0[t], p0[t]);
        a1 = Madd(a1, w1[t], p1[t]);
        a2 = Madd(a2, w2[t], p2[t]);
        a3 = Madd(a3, w3[t], p3[t]);
      }
      res_[i] = a0;
      res_[i + 1] = a1;
      res_[i + 2] = a2;
      res_[i + 3] = a3;
    }
    for (; i < m_; ++i) {
      const Px* p = in + tx_.first[i];
      const float* w = &tx_.weight[static_cast<std::size_t>(i) * T];
      Px a = ZeroPx();
      for (int t = 0; t < tx_.count[i]; ++t) a = Madd(a, w[t], p[t]);
      res_[i] = a;
    }
    StoreRow(dst, res_.data(), m_);
  }

 private:
  const FilterTaps& tx_;
  int n_, m_;
  std::vector<Px> in_, res_;
};

// acc[x] = sum over t of wt[t] * rows[t][x], tap after tap, each output in
// registers, four pixels at a time.
void SumRowsPortable(Px* acc, const Px* const* rows, const float* wt, int count, std::size_t w) {
  std::size_t x = 0;
  for (; x + 4 <= w; x += 4) {
    Px a0 = ZeroPx(), a1 = ZeroPx(), a2 = ZeroPx(), a3 = ZeroPx();
    for (int t = 0; t < count; ++t) {
      const Px* r = rows[t] + x;
      const float k = wt[t];
      a0 = Madd(a0, k, r[0]);
      a1 = Madd(a1, k, r[1]);
      a2 = Madd(a2, k, r[2]);
      a3 = Madd(a3, k, r[3]);
    }
    acc[x] = a0;
    acc[x + 1] = a1;
    acc[x + 2] = a2;
    acc[x + 3] = a3;
  }
  for (; x < w; ++x) {
    Px a = ZeroPx();
    for (int t = 0; t < count; ++t) a = Madd(a, wt[t], rows[t][x]);
    acc[x] = a;
  }
}

#ifdef VIMG_RESIZE_AVX_DISPATCH
// The same sums, eight pixels at a time on processors with AVX. Each lane
// still multiplies then adds (AVX without FMA), so the pixels are identical.
__attribute__((target("avx"))) void SumRowsAvx(Px* acc, const Px* const* rows, const float* wt, int count,
                                                std::size_t w) {
  std::size_t x = 0;
  for (; x + 8 <= w; x += 8) {
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    for (int t = 0; t < count; ++t) {
      const float* r = reinterpret_cast<const float*>(rows[t] + x);
      const __m256 k = _mm256_set1_ps(wt[t]);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(k, _mm256_loadu_ps(r)));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(k, _mm256_loadu_ps(r + 8)));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(k, _mm256_loadu_ps(r + 16)));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(k, _mm256_loadu_ps(r + 24)));
    }
    float* d = reinterpret_cast<float*>(acc + x);
    _mm256_storeu_ps(d, a0);
    _mm256_storeu_ps(d + 8, a1);
    _mm256_storeu_ps(d + 16, a2);
    _mm256_storeu_ps(d + 24, a3);
  }
  for (; x < w; ++x) {
    Px a = ZeroPx();
    for (int t = 0; t < count; ++t) a = Madd(a, wt[t], rows[t][x]);
    acc[x] = a;
  }
}
#endif

void SumRows(Px* acc, const Px* const* rows, const float* wt, int count, std::size_t w) {
#ifdef VIMG_RESIZE_AVX_DISPATCH
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) return SumRowsAvx(acc, rows, wt, count, w);
#endif
  SumRowsPortable(acc, rows, wt, count, w);
}

// Destination rows [j0, j1) of `src` filtered along y. fill(sourceRow, row)
// makes an input row as floats (width pixels); emit(j, row) takes the
// filtered row j. Input rows are kept in a ring so that each is usually made
// once; the source's rows known to be zero are made once from a zero row,
// and not read.
template <class Fill, class Emit>
void FilterColumns(const Image& src, int width, const FilterTaps& ty, int j0, int j1, const Fill& fill,
                   const Emit& emit) {
  const std::size_t w = static_cast<std::size_t>(width);
  // Enough slots for a whole window, unless that would take much memory;
  // then rows are made again when they come back.
  const std::size_t slots =
      std::max<std::size_t>(1, std::min<std::size_t>(ty.stride, detail::kMaxResizeRingBytes / (w * sizeof(Px))));
  std::vector<Px> ring(slots * w);
  std::vector<int> held(slots, -1);
  std::vector<Px> zero;
  auto input = [&](int l) -> const Px* {
    if (src.rowIsKnownZero(l)) {
      if (zero.empty()) {
        zero.resize(w);
        fill(std::vector<u8>(src.stride()).data(), zero.data());
      }
      return zero.data();
    }
    const std::size_t s = static_cast<std::size_t>(l) % slots;
    Px* r = ring.data() + s * w;
    if (held[s] != l) {
      fill(src.row(l), r);
      held[s] = l;
    }
    return r;
  };
  std::vector<Px> acc(w);
  std::vector<const Px*> rows(static_cast<std::size_t>(ty.stride));
  for (int j = j0; j < j1; ++j) {
    const float* wt = &ty.weight[static_cast<std::size_t>(j) * ty.stride];
    const int count = ty.count[j];
    if (static_cast<std::size_t>(count) <= slots) {
      // The whole window fits (consecutive rows take distinct slots): each
      // output sums its taps in registers, four pixels at a time.
      for (int t = 0; t < count; ++t) rows[t] = input(ty.first[j] + t);
      SumRows(acc.data(), rows.data(), wt, count, w);
    } else {
      std::fill(acc.begin(), acc.end(), ZeroPx());
      for (int t = 0; t < count; ++t) {
        const Px* r = input(ty.first[j] + t);
        const float k = wt[t];
        for (std::size_t x = 0; x < w; ++x) acc[x] = Madd(acc[x], k, r[x]);
      }
    }
    emit(j, acc.data());
  }
}

}  // namespace

// The two passes run fused, row by row: no intermediate picture is kept,
// only the rows of the current window, each rounded to 8 bits between the
// passes as a whole intermediate picture would be.
Image ResizeMitchell(const Image& src, int dw, int dh, int threads) {
  const int sw = src.width(), sh = src.height();
  Image dst = Image::create(dw, dh, 32, src.fileDepth());
  if (dst.isNull()) return {};
  const FilterTaps tx = MitchellTaps(sw, dw), ty = MitchellTaps(sh, dh);
  // The pass order keeps the intermediate picture the smaller one.
  const bool rowsFirst = std::int64_t{dw} * sh <= std::int64_t{sw} * dh;
  u8* out = dst.mutableBits();
  const std::size_t outStride = dst.stride();
  auto outRow = [&](int j) { return out + outStride * static_cast<std::size_t>(j); };
  const std::int64_t work = std::int64_t{sw} * sh + std::int64_t{dw} * dh;
  const bool ok = detail::ForBands(dh, ChooseThreads(threads, work), [&](int, int j0, int j1) {
    RowFilter across(tx, sw, dw);
    if (rowsFirst) {
      std::vector<u8> mid(static_cast<std::size_t>(dw) * 4);
      FilterColumns(
          src, dw, ty, j0, j1,
          [&](const u8* row, Px* r) {
            across.run(row, mid.data(), true);
            LoadRow(r, mid.data(), dw, false);
          },
          [&](int j, const Px* r) { StoreRow(outRow(j), r, dw); });
    } else {
      std::vector<u8> mid(static_cast<std::size_t>(sw) * 4);
      FilterColumns(
          src, sw, ty, j0, j1, [&](const u8* row, Px* r) { LoadRow(r, row, sw, true); },
          [&](int j, const Px* r) {
            StoreRow(mid.data(), r, sw);
            across.run(mid.data(), outRow(j), false);
          });
    }
  });
  return ok ? dst : Image{};
}

}  // namespace vimg::resize_detail

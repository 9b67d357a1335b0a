// 24-bit smooth resize: area averaging with exact integer arithmetic.
//
// Along one axis, with n source and m destination pixels, measure positions in
// units of 1/m source pixel: source pixel k spans [k*m, (k+1)*m) and
// destination pixel i spans [i*n, (i+1)*n). The weight of k in i is the
// length of the overlap, an integer, and the weights of i sum to n. Enlarging
// gives one tap of weight n (replication) or two across a boundary.
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/image/resize/resize.h"
#include "platform/image/picture/threads.h"
#include "platform/image/resize/resize_internal.h"

namespace vimg::resize_detail {

namespace {

using u8 = std::uint8_t;

struct AreaTaps {
  std::vector<int> first;            // first source index of each destination index
  std::vector<std::size_t> start;    // where its weights begin; m + 1 entries
  std::vector<std::uint32_t> weight;
};

AreaTaps MakeAreaTaps(int n, int m) {
  AreaTaps t;
  t.first.resize(static_cast<std::size_t>(m));
  t.start.resize(static_cast<std::size_t>(m) + 1);
  t.weight.reserve(static_cast<std::size_t>(n) + static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i) {
    const std::int64_t lo = std::int64_t{i} * n, hi = lo + n;
    const std::int64_t k0 = lo / m, k1 = (hi + m - 1) / m - 1;
    t.first[i] = static_cast<int>(k0);
    t.start[i] = t.weight.size();
    for (std::int64_t k = k0; k <= k1; ++k)
      t.weight.push_back(static_cast<std::uint32_t>(std::min((k + 1) * m, hi) - std::max(k * m, lo)));
  }
  t.start[m] = t.weight.size();
  return t;
}

// acc[b] (+)= wa * a[b] + wb * b[b] over n bytes; `b` may be null (one row).
// Weights fit in 15 bits and the weights of one destination row add up to
// the source height, so every sum stays at most 255 * 32767, well inside
// the signed 32-bit lanes.
void WeighRows(std::uint32_t* acc, const u8* a, std::uint32_t wa, const u8* b, std::uint32_t wb, std::size_t n,
               bool first) {
  std::size_t i = 0;
#ifdef VIMG_RESIZE_SSE2
  // Bytes of the two rows interleaved into 16-bit pairs, then one
  // multiply-add gives wa * a + wb * b in each 32-bit lane.
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_set1_epi32(static_cast<int>(wa | (b ? wb << 16 : 0)));
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = b ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)) : zero;
    const __m128i lo = _mm_unpacklo_epi8(va, vb), hi = _mm_unpackhi_epi8(va, vb);
    __m128i p0 = _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w);
    __m128i p1 = _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w);
    __m128i p2 = _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w);
    __m128i p3 = _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w);
    auto* d = reinterpret_cast<__m128i*>(acc + i);
    if (!first) {
      p0 = _mm_add_epi32(p0, _mm_loadu_si128(d));
      p1 = _mm_add_epi32(p1, _mm_loadu_si128(d + 1));
      p2 = _mm_add_epi32(p2, _mm_loadu_si128(d + 2));
      p3 = _mm_add_epi32(p3, _mm_loadu_si128(d + 3));
    }
    _mm_storeu_si128(d, p0);
    _mm_storeu_si128(d + 1, p1);
    _mm_storeu_si128(d + 2, p2);
    _mm_storeu_si128(d + 3, p3);
  }
#endif
  for (; i < n; ++i) {
    const std::uint32_t v = wa * a[i] + (b ? wb * b[i] : 0);
    acc[i] = first ? v : acc[i] + v;
  }
}

// floor(a / d) for a < 2^40 and 1 <= d < 2^31, without a division
// instruction where 128-bit products exist: with s = 40 + ceil(log2 d) and
// m = ceil(2^s / d), a * m / 2^s exceeds a / d by less than a / 2^s <= 1/d,
// too little to reach the next integer.
class Divider {
 public:
  explicit Divider(std::uint64_t d) {
#ifdef __SIZEOF_INT128__
    int bits = 0;
    while ((std::uint64_t{1} << bits) < d) ++bits;
    shift_ = 40 + bits;
    m_ = static_cast<std::uint64_t>(((static_cast<unsigned __int128>(1) << shift_) + d - 1) / d);
#else
    d_ = d;
#endif
  }
  u8 operator()(std::uint64_t a) const {
#ifdef __SIZEOF_INT128__
    return static_cast<u8>((static_cast<unsigned __int128>(a) * m_) >> shift_);
#else
    return static_cast<u8>(a / d_);
#endif
  }

 private:
#ifdef __SIZEOF_INT128__
  std::uint64_t m_ = 0;
  int shift_ = 0;
#else
  std::uint64_t d_ = 1;
#endif
};

// Destination row j of the area resize: the columns first, each source
// column's weighted sum over the rows under row j (reading the source in long
// straight runs), then across. `col` holds one row of sums.
struct AreaPlan {
  AreaTaps tx, ty;
  Divider divide;
  std::uint64_t half;

  AreaPlan(int sw, int sh, int dw, int dh)
      : tx(MakeAreaTaps(sw, dw)),
        ty(MakeAreaTaps(sh, dh)),
        // Each output is sum(wx * wy * pixel) / (sw * sh), at most
        // 255 * 32767^2, which needs 64 bits. It is rounded to nearest,
        // halves up: floor((sum + den / 2) / den).
        divide(static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh)),
        half(static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh) / 2) {}

  // The last source row under destination row j.
  int lastSourceRow(int j) const {
    return ty.first[static_cast<std::size_t>(j)] +
           static_cast<int>(ty.start[static_cast<std::size_t>(j) + 1] - ty.start[static_cast<std::size_t>(j)]) - 1;
  }

  void row(const Image& src, int j, std::uint32_t* col, u8* d) const {
    const std::size_t rowBytes = static_cast<std::size_t>(src.width()) * 3;
    const auto uj = static_cast<std::size_t>(j);
    const int dw = static_cast<int>(tx.first.size());
    // Rows known to be zero add nothing and are not read.
    bool first = true;
    int l = ty.first[uj];
    for (std::size_t t = ty.start[uj], end = ty.start[uj + 1]; t < end;) {
      if (src.rowIsKnownZero(l)) {
        ++t, ++l;
        continue;
      }
      const bool pair = t + 1 < end && !src.rowIsKnownZero(l + 1);
      WeighRows(col, src.row(l), ty.weight[t], pair ? src.row(l + 1) : nullptr, pair ? ty.weight[t + 1] : 0,
                rowBytes, first);
      first = false;
      t += pair ? 2 : 1;
      l += pair ? 2 : 1;
    }
    if (first) {
      // Every sum is zero, and (0 + half) / (sw * sh) rounds down to 0.
      std::fill(d, d + 3 * static_cast<std::size_t>(dw), u8{0});
      return;
    }
    for (int i = 0; i < dw; ++i) {
      const std::uint32_t* p = col + 3 * static_cast<std::size_t>(tx.first[static_cast<std::size_t>(i)]);
      std::uint64_t b = half, g = half, r = half;
      for (std::size_t t = tx.start[static_cast<std::size_t>(i)]; t < tx.start[static_cast<std::size_t>(i) + 1];
           ++t, p += 3) {
        const std::uint64_t w = tx.weight[t];
        b += w * p[0];
        g += w * p[1];
        r += w * p[2];
      }
      d[0] = divide(b);
      d[1] = divide(g);
      d[2] = divide(r);
      d += 3;
    }
  }
};

}  // namespace

Image ResizeArea(const Image& src, int dw, int dh, int threads) {
  const int sw = src.width(), sh = src.height();
  Image dst = Image::create(dw, dh, 24, src.fileDepth());
  if (dst.isNull()) return {};
  const AreaPlan plan(sw, sh, dw, dh);
  u8* out = dst.mutableBits();
  const std::size_t outStride = dst.stride();
  const std::int64_t work = std::int64_t{sw} * sh + std::int64_t{dw} * dh;
  const bool ok = detail::ForBands(dh, ChooseThreads(threads, work), [&](int, int j0, int j1) {
    std::vector<std::uint32_t> col(static_cast<std::size_t>(sw) * 3);
    for (int j = j0; j < j1; ++j) plan.row(src, j, col.data(), out + outStride * static_cast<std::size_t>(j));
  });
  return ok ? dst : Image{};
}

}  // namespace vimg::resize_detail

namespace vimg {

struct RowOrderFit::State {
  resize_detail::AreaPlan plan;
  Image dst;
  std::vector<std::uint32_t> col;
  int sourceWidth, sourceHeight;
  int made = 0;  // destination rows done
};

RowOrderFit::RowOrderFit(int srcWidth, int srcHeight, int width, int height, int fileDepth) {
  if (srcWidth < 1 || srcHeight < 1 || width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension)
    return;
  if (srcWidth == width && srcHeight == height) return;  // no resize: the source itself is shown
  try {
    Image dst = Image::create(width, height, 24, fileDepth);
    if (dst.isNull()) return;
    s_.reset(new State{resize_detail::AreaPlan(srcWidth, srcHeight, width, height), std::move(dst),
                       std::vector<std::uint32_t>(static_cast<std::size_t>(srcWidth) * 3), srcWidth, srcHeight});
  } catch (const std::bad_alloc&) {
    s_.reset();
  }
}

RowOrderFit::RowOrderFit() = default;
RowOrderFit::~RowOrderFit() = default;
RowOrderFit::RowOrderFit(RowOrderFit&&) noexcept = default;
RowOrderFit& RowOrderFit::operator=(RowOrderFit&&) noexcept = default;

void RowOrderFit::advance(const Image& src, int rowsReady) {
  if (!s_ || src.depth() != 24 || src.width() != s_->sourceWidth || src.height() != s_->sourceHeight) return;
  const int height = s_->dst.height();
  std::uint8_t* out = s_->dst.mutableBits();
  while (s_->made < height && s_->plan.lastSourceRow(s_->made) < rowsReady) {
    s_->plan.row(src, s_->made, s_->col.data(), out + s_->dst.stride() * static_cast<std::size_t>(s_->made));
    ++s_->made;
  }
}

Image RowOrderFit::take() {
  if (!s_ || s_->made < s_->dst.height()) return {};
  Image result = std::move(s_->dst);
  s_.reset();
  return result;
}

}  // namespace vimg

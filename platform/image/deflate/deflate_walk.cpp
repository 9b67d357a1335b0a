// The walk over a raw deflate stream's blocks and symbols that finds where
// its last block starts and where that block's end-of-block code ends,
// without decoding the data: what it takes to join streams that were each
// made whole (see deflate.cpp). Only code lengths matter here, never the
// symbols' values, which is what keeps it fast.

#include "platform/image/deflate/deflate_walk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace vimg::detail {

namespace {

// Tops a bit window up to 56 bits or more with the whole bytes at `pos` in
// one unaligned load (the bytes are little-endian, as deflate's bit order
// wants); at least 8 bytes must be left there.
inline void LoadWord(const std::uint8_t* p, std::size_t& pos, std::uint64_t& buf, int& cnt) {
  std::uint64_t word;
  std::memcpy(&word, p + pos, 8);
  buf |= word << cnt;
  pos += static_cast<std::size_t>((63 - cnt) >> 3);
  cnt |= 56;
}

// Least significant bit first, as deflate packs its bits.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> d) : p_(d.data()), n_(d.size()) {}

  std::uint32_t take(int k) {
    if (cnt_ < k) refill();
    const auto v = static_cast<std::uint32_t>(buf_ & ((std::uint64_t{1} << k) - 1));
    drop(k);
    return v;
  }
  void drop(int k) {
    buf_ >>= k;
    cnt_ -= k;
  }
  void alignToByte() { drop(cnt_ & 7); }
  // At least 56 bits in the window; false once the reader is so far past
  // the end that the stream cannot be complete, which also bounds any loop
  // fed by the zero bits read there.
  bool fill() {
    if (pos_ + 8 <= n_) [[likely]] {
      LoadWord(p_, pos_, buf_, cnt_);
      return true;
    }
    while (cnt_ < 56) {
      const std::uint64_t b = pos_ < n_ ? p_[pos_] : 0;
      buf_ |= b << cnt_;
      ++pos_;
      cnt_ += 8;
    }
    return pos_ <= n_ + 16;
  }
  int available() const { return cnt_; }
  std::uint64_t window() const { return buf_; }
  // Moves to a byte position; only valid when aligned.
  void skipBytes(std::size_t k) {
    const std::size_t byte = consumed() / 8 + k;
    buf_ = 0;
    cnt_ = 0;
    pos_ = byte;
  }
  std::size_t consumed() const { return pos_ * 8 - static_cast<std::size_t>(cnt_); }
  // Past the end the reader yields zero bits; this tells when they were used.
  bool overrun() const { return consumed() > n_ * 8; }

  // The hot loops below work on copies of these in registers.
  friend bool SkipSymbols(BitReader& reader, const BlockCodes& c, int& distanceNext);
  friend struct TwoStreams;

 private:
  void refill() { fill(); }
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  std::uint64_t buf_ = 0;
  int cnt_ = 0;
};

// What a table entry says about its symbol. The walk needs no symbol values
// in the data, only how many bits each takes, so an entry's low byte holds
// the code's length plus the extra bits that follow it: one shift skips both.
constexpr std::uint32_t kLiteral = 1u << 8;  // also: a valid distance
constexpr std::uint32_t kLength = 1u << 9;
constexpr std::uint32_t kEnd = 1u << 10;
constexpr std::uint32_t kSubTable = 1u << 11;

int LengthExtraBits(int s) { return s < 8 || s == 28 ? 0 : (s - 4) / 4; }   // s = symbol - 257
int DistanceExtraBits(int d) { return d < 4 ? 0 : d / 2 - 1; }

// A symbol's flags and extra bits for each alphabet; 0 for symbols that
// must not occur, whose codes then decode as errors.
std::uint32_t LiteralLengthInfo(int s) {
  if (s < 256) return kLiteral;
  if (s == 256) return kEnd;
  if (s < 286) return kLength | static_cast<std::uint32_t>(LengthExtraBits(s - 257));
  return 0;
}
std::uint32_t DistanceInfo(int d) { return d < 30 ? kLiteral | static_cast<std::uint32_t>(DistanceExtraBits(d)) : 0; }
std::uint32_t CodeLengthInfo(int) { return kLiteral; }

constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
  std::array<std::uint8_t, 256> r{};
  for (int i = 0; i < 256; ++i) {
    int v = 0;
    for (int b = 0; b < 8; ++b) v |= ((i >> b) & 1) << (7 - b);
    r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
  }
  return r;
}();

// The entry for the next code in a window of at least 15 bits, from a
// table built by Huffman below.
template <int kRootBits>
inline std::uint32_t Lookup(const std::uint32_t* table, std::uint64_t window) {
  std::uint32_t e = table[window & ((1u << kRootBits) - 1)];
  if (e & kSubTable) [[unlikely]]
    e = table[(e >> 16) + ((window >> kRootBits) & ((1u << (e & 0xFF)) - 1))];
  return e;
}

// A canonical Huffman code as a two-level table, as zlib builds them: a root
// indexed by the next rootBits bits of the stream, small enough to be
// filled quickly for each of the many small blocks, and for longer codes
// sub-tables indexed by the bits after those. A direct entry holds
// symbol << 16 | flags | bits taken (code and extra bits); a sub-table
// entry holds offset << 16 | kSubTable | the sub-table's index bits; 0 is
// no code.
template <int kMaxRootBits, std::uint32_t (*Info)(int)>
class Huffman {
 public:
  // Incomplete codes are accepted (a lone distance code is one); an
  // over-subscribed set of lengths is not a code at all.
  bool build(const std::uint8_t* lens, int n) {
    int count[16] = {};
    for (int i = 0; i < n; ++i) ++count[lens[i]];
    count[0] = 0;
    int left = 1, maxLen = 0;
    for (int len = 1; len <= 15; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
      if (count[len]) maxLen = len;
    }
    // Symbols in canonical order (by length, then value), by counting sort.
    int offset[16];
    offset[1] = 0;
    for (int len = 1; len < 15; ++len) offset[len + 1] = offset[len] + count[len];
    std::uint16_t sorted[288];
    for (int sym = 0; sym < n; ++sym)
      if (lens[sym]) sorted[offset[lens[sym]]++] = static_cast<std::uint16_t>(sym);
    const int codes = maxLen ? offset[maxLen] : 0;

    const std::uint32_t rootSize = 1u << rootBits_, rootMask = rootSize - 1;
    // A complete code covers every entry; only an incomplete one leaves
    // holes that must read as errors.
    if (left != 0) std::fill_n(table_.begin(), rootSize, 0u);

    std::uint32_t code = 0;
    int len = 0, i = 0;
    std::uint16_t reversed[288];
    for (; i < codes; ++i) {
      const int sym = sorted[i];
      if (lens[sym] > rootBits_) break;
      code <<= lens[sym] - len;
      len = lens[sym];
      const std::uint32_t rev = Reverse(code++, len);
      const std::uint32_t e = static_cast<std::uint32_t>(sym) << 16 | Entry(sym, len);
      for (std::uint32_t k = rev; k < rootSize; k += 1u << len) table_[k] = e;
    }
    if (i == codes) return true;

    // The long codes. Their left-aligned values ascend in canonical order,
    // so the codes under one root prefix come together, the longest last:
    // each group gets a sub-table sized for its last code.
    const int firstLong = i;
    for (int j = firstLong; j < codes; ++j) {
      const int sym = sorted[j];
      code <<= lens[sym] - len;
      len = lens[sym];
      reversed[j] = static_cast<std::uint16_t>(Reverse(code++, len));
    }
    std::uint32_t used = rootSize;
    for (int j = firstLong; j < codes;) {
      const std::uint32_t prefix = reversed[j] & rootMask;
      int end = j + 1;
      while (end < codes && (reversed[end] & rootMask) == prefix) ++end;
      const std::uint32_t bits = static_cast<std::uint32_t>(lens[sorted[end - 1]] - rootBits_);
      const std::uint32_t size = 1u << bits;
      if (used + size > table_.size()) return false;
      if (left != 0) std::fill_n(table_.begin() + used, size, 0u);
      table_[prefix] = used << 16 | kSubTable | bits;
      for (; j < end; ++j) {
        const int sym = sorted[j];
        const int l = lens[sym];
        const std::uint32_t e = static_cast<std::uint32_t>(sym) << 16 | Entry(sym, l);
        for (std::uint32_t k = reversed[j] >> rootBits_; k < size; k += 1u << (l - rootBits_)) table_[used + k] = e;
      }
      used += size;
    }
    return true;
  }

  // The entry for the next code in a window of at least 15 bits.
  std::uint32_t lookup(std::uint64_t window) const { return Lookup<kMaxRootBits>(table_.data(), window); }
  const std::uint32_t* entries() const { return table_.data(); }

 private:
  static std::uint32_t Reverse(std::uint32_t code, int len) {
    const std::uint32_t r = std::uint32_t{kReversedBytes[code & 0xFF]} << 8 | kReversedBytes[(code >> 8) & 0xFF];
    return r >> (16 - len);
  }
  static std::uint32_t Entry(int sym, int len) {
    const std::uint32_t info = Info(sym);
    return info ? (info & ~0xFFu) | (static_cast<std::uint32_t>(len) + (info & 0xFF)) : 0;
  }

  // Root plus every sub-table an incomplete code could ask for: at most
  // 2^15 entries below all the root's prefixes together.
  std::array<std::uint32_t, (std::size_t{1} << kMaxRootBits) + (std::size_t{1} << 15)> table_;
  // Fixed, so that the lookup masks with a constant; short codes fill the
  // root by repetition.
  static constexpr int rootBits_ = kMaxRootBits;
};

constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Nine root bits hold most of a photo's literal codes while the table stays
// small enough to fill for every block; the distance code has as many, so
// that the walk reads either table the same way.
constexpr int kSymbolRootBits = 9;

}  // namespace

// The current block's codes. build() writes every entry a lookup can reach,
// so the 400 KB are made without clearing them.
struct BlockCodes {
  Huffman<kSymbolRootBits, LiteralLengthInfo> lit;
  Huffman<kSymbolRootBits, DistanceInfo> dist;
  Huffman<7, CodeLengthInfo> lengths;
};

namespace {

bool ReadDynamicCodes(BitReader& br, BlockCodes& c) {
  const int hlit = static_cast<int>(br.take(5)) + 257, hdist = static_cast<int>(br.take(5)) + 1;
  const int hclen = static_cast<int>(br.take(4)) + 4;
  if (hlit > 286 || hdist > 30) return false;
  std::uint8_t cl[19] = {};
  for (int i = 0; i < hclen; ++i) cl[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(br.take(3));
  if (!c.lengths.build(cl, 19)) return false;
  std::uint8_t lens[286 + 30] = {};
  const int total = hlit + hdist;
  for (int i = 0; i < total;) {
    // One code of at most 7 bits and at most 7 extra bits.
    if (br.available() < 14 && !br.fill()) return false;
    const std::uint32_t e = c.lengths.lookup(br.window());
    if (!e) return false;
    br.drop(static_cast<int>(e & 0xFF));
    const int sym = static_cast<int>(e >> 16);
    if (sym < 16) {
      lens[i++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t value = 0;
    int repeat;
    if (sym == 16) {
      if (i == 0) return false;
      value = lens[i - 1];
      repeat = 3 + static_cast<int>(br.take(2));
    } else if (sym == 17) {
      repeat = 3 + static_cast<int>(br.take(3));
    } else {
      repeat = 11 + static_cast<int>(br.take(7));
    }
    if (i + repeat > total) return false;
    std::fill_n(lens + i, repeat, value);
    i += repeat;
  }
  if (br.overrun()) return false;
  if (lens[256] == 0) return false;  // a block must be able to end
  return c.lit.build(lens, hlit) && c.dist.build(lens + hlit, hdist);
}

void SetFixedCodes(BlockCodes& c) {
  std::uint8_t lens[288];
  std::fill_n(lens, 144, 8);
  std::fill_n(lens + 144, 112, 9);
  std::fill_n(lens + 256, 24, 7);
  std::fill_n(lens + 280, 8, 8);
  c.lit.build(lens, 288);
  std::fill_n(lens, 32, 5);  // 30 and 31 are codes that must not occur
  c.dist.build(lens, 32);
}

// How a turn of the walk over a block's symbols ended.
enum Turn : int { Go, AtBlockEnd, NearDataEnd, Malformed };

// One code of a Huffman block with its extra bits, at most 28 bits: from
// the literal/length table, or from the distance table after a length. The
// table is picked by index rather than by a branch, so that the matches, a
// tenth of a photo's symbols and nowhere predictable, cost no mispredicted
// branch. False at the block's end or on a code that must not occur, with
// the turn's result.
[[gnu::always_inline]] inline bool Step(std::uint64_t& buf, int& cnt, const BlockCodes& c, int& distanceNext,
                                        int& turn) {
  const std::uint32_t* const table = distanceNext ? c.dist.entries() : c.lit.entries();
  const std::uint32_t e = Lookup<kSymbolRootBits>(table, buf);
  buf >>= e & 63;
  cnt -= static_cast<int>(e & 63);
  distanceNext = (e & kLength) ? 1 : 0;
  if (e & (kLiteral | kLength)) [[likely]]
    return true;
  turn = (e & kEnd) ? AtBlockEnd : Malformed;
  return false;
}

// One turn of the walk over a Huffman block's symbols, whose values do not
// matter here, only their lengths: a refill gives 56 bits, enough for two
// steps. `distanceNext` carries a length's pending distance from turn to
// turn. Entries take at most 28 bits, so a shift by the entry masked to 6
// bits is the processor's own shift. `refill` tops the window up, false
// when the data is too close to its end for it.
template <typename Refill>
[[gnu::always_inline]] inline int TakeTurn(std::uint64_t& buf, int& cnt, const BlockCodes& c, int& distanceNext,
                                           Refill&& refill) {
  if (!refill()) return NearDataEnd;
  int turn = Go;
  if (Step(buf, cnt, c, distanceNext, turn)) Step(buf, cnt, c, distanceNext, turn);
  return turn;
}

// A refill without bounds checks, for a turn that starts at least 8 bytes
// before the end: the turn's one refill loads 8 bytes from there.
struct FastRefill {
  const std::uint8_t* p;
  std::size_t& pos;
  std::uint64_t& buf;
  int& cnt;
  [[gnu::always_inline]] bool operator()() const {
    LoadWord(p, pos, buf, cnt);
    return true;
  }
};

// The walk over one block's symbols, to its end-of-block code; the last
// bytes of the data with checked refills.
bool SkipSymbols(BitReader& reader, const BlockCodes& c, int& distanceNext) {
  const std::uint8_t* const p = reader.p_;
  const std::size_t n = reader.n_;
  std::size_t pos = reader.pos_;
  std::uint64_t buf = reader.buf_;
  int cnt = reader.cnt_;
  int turn = Go;
  while (turn == Go && pos + 8 <= n) turn = TakeTurn(buf, cnt, c, distanceNext, FastRefill{p, pos, buf, cnt});
  reader.pos_ = pos, reader.buf_ = buf, reader.cnt_ = cnt;
  while (turn == Go) turn = TakeTurn(reader.buf_, reader.cnt_, c, distanceNext, [&] { return reader.fill(); });
  return turn == AtBlockEnd;
}

// One stream's walk, stopped at each Huffman block's symbols so that two
// walks can share the hot loop.
struct StreamWalk {
  StreamWalk(std::span<const std::uint8_t> data, BlockCodes& c) : br(data), codes(c) {}
  enum class State { Symbols, Ended, Failed };
  BitReader br;
  BlockCodes& codes;
  std::size_t header = 0;  // the current block's header bit
  bool final = false;
  int distanceNext = 0;  // within a block's symbols, after a length code
  State state = State::Symbols;
};

// From a block boundary to the next Huffman block's symbols, past stored
// blocks; or, after the final block, to the end.
void NextBlock(StreamWalk& w) {
  for (;;) {
    if (w.br.overrun()) {
      w.state = StreamWalk::State::Failed;
      return;
    }
    if (w.final) {
      w.state = StreamWalk::State::Ended;
      return;
    }
    w.header = w.br.consumed();
    w.final = w.br.take(1) != 0;
    const std::uint32_t type = w.br.take(2);
    if (type == 0) {
      w.br.alignToByte();
      const std::uint32_t len = w.br.take(16), nlen = w.br.take(16);
      if (len != (~nlen & 0xFFFFu)) {
        w.state = StreamWalk::State::Failed;
        return;
      }
      w.br.skipBytes(len);
      continue;
    }
    if (type == 1) {
      SetFixedCodes(w.codes);
    } else if (type != 2 || !ReadDynamicCodes(w.br, w.codes)) {
      w.state = StreamWalk::State::Failed;
      return;
    }
    w.state = StreamWalk::State::Symbols;
    return;
  }
}

bool Finish(StreamWalk& w) {
  while (w.state == StreamWalk::State::Symbols) {
    if (!SkipSymbols(w.br, w.codes, w.distanceNext)) return false;
    NextBlock(w);
  }
  return w.state == StreamWalk::State::Ended;
}

// Two streams' symbols in turns. A walk alone waits on each table lookup
// before it knows where the next code starts; with two, the processor works
// on one while the other waits: half as fast again on a photo's rows.
struct TwoStreams {
  // Runs both until at least one stops; each one's turn result.
  static void Skip(StreamWalk& a, StreamWalk& b, int* turnA, int* turnB) {
    BitReader& ra = a.br;
    BitReader& rb = b.br;
    const std::uint8_t* const pa = ra.p_;
    const std::uint8_t* const pb = rb.p_;
    const std::size_t na = ra.n_, nb = rb.n_;
    std::size_t posA = ra.pos_, posB = rb.pos_;
    std::uint64_t bufA = ra.buf_, bufB = rb.buf_;
    int cntA = ra.cnt_, cntB = rb.cnt_;
    int x, y;
    do {
      x = posA + 8 <= na ? TakeTurn(bufA, cntA, a.codes, a.distanceNext, FastRefill{pa, posA, bufA, cntA})
                          : NearDataEnd;
      y = posB + 8 <= nb ? TakeTurn(bufB, cntB, b.codes, b.distanceNext, FastRefill{pb, posB, bufB, cntB})
                          : NearDataEnd;
    } while ((x | y) == Go);
    ra.pos_ = posA, ra.buf_ = bufA, ra.cnt_ = cntA;
    rb.pos_ = posB, rb.buf_ = bufB, rb.cnt_ = cntB;
    *turnA = x;
    *turnB = y;
  }

  // After a turn: at a block's end, on to the next block; near the data's
  // end, the rest of the block alone.
  static bool Resume(StreamWalk& w, int turn) {
    if (turn == Malformed) return false;
    if (turn == NearDataEnd && !SkipSymbols(w.br, w.codes, w.distanceNext)) return false;
    if (turn != Go) NextBlock(w);
    return w.state != StreamWalk::State::Failed;
  }

  static bool Walk(StreamWalk& a, StreamWalk& b) {
    NextBlock(a);
    NextBlock(b);
    while (a.state == StreamWalk::State::Symbols && b.state == StreamWalk::State::Symbols) {
      int turnA, turnB;
      Skip(a, b, &turnA, &turnB);
      if (!Resume(a, turnA) || !Resume(b, turnB)) return false;
    }
    return Finish(a) && Finish(b);
  }
};

}  // namespace

LastBlockFinder::LastBlockFinder()
    : codes_{std::make_unique_for_overwrite<BlockCodes>(), std::make_unique_for_overwrite<BlockCodes>()} {}

LastBlockFinder::~LastBlockFinder() = default;

bool LastBlockFinder::find(std::span<const std::uint8_t> data, std::size_t* lastHeaderBit, std::size_t* endBit) {
  StreamWalk w(data, *codes_[0]);
  NextBlock(w);
  if (!Finish(w)) return false;
  *lastHeaderBit = w.header;
  *endBit = w.br.consumed();
  return true;
}

bool LastBlockFinder::find(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                           std::size_t lastHeaderBit[2], std::size_t endBit[2]) {
  StreamWalk wa(a, *codes_[0]), wb(b, *codes_[1]);
  if (!TwoStreams::Walk(wa, wb)) return false;
  lastHeaderBit[0] = wa.header, endBit[0] = wa.br.consumed();
  lastHeaderBit[1] = wb.header, endBit[1] = wb.br.consumed();
  return true;
}

bool FindLastBlock(std::span<const std::uint8_t> data, std::size_t* lastHeaderBit, std::size_t* endBit) {
  return LastBlockFinder().find(data, lastHeaderBit, endBit);
}

bool FindLastBlocks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t lastHeaderBit[2],
                    std::size_t endBit[2]) {
  return LastBlockFinder().find(a, b, lastHeaderBit, endBit);
}

}  // namespace vimg::detail

// Parallel zlib streams over libdeflate.
//
// libdeflate compresses a whole buffer into a complete deflate stream whose
// last block is marked final and which ends anywhere inside its last byte.
// To join such streams, every part but the last is made non-final: its last
// block's BFINAL bit is cleared, and an empty stored block (three zero bits,
// zero padding to the byte, then 00 00 FF FF, what zlib's Z_SYNC_FLUSH
// writes) ends it on a byte boundary where the next part can begin. Finding
// the last block and its exact end takes a walk over the part's blocks and
// symbols; that walk runs on the worker thread that made the part, over two
// streams at once where it can. Each part starts with an empty window, so no
// match reaches back across a join, and the Adler-32 values of the parts are
// combined for the zlib trailer.

#include "deflate.h"

#include "image.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vimg::detail {

namespace {

struct Codes;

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
  friend bool SkipSymbols(BitReader& reader, const Codes& c, int& distanceNext);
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
// that the walk reads either table the same way. build() writes every entry
// a lookup can reach, so the 400 KB are made without clearing them.
constexpr int kSymbolRootBits = 9;
struct Codes {
  Huffman<kSymbolRootBits, LiteralLengthInfo> lit;
  Huffman<kSymbolRootBits, DistanceInfo> dist;
  Huffman<7, CodeLengthInfo> lengths;
};

bool ReadDynamicCodes(BitReader& br, Codes& c) {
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

void SetFixedCodes(Codes& c) {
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
[[gnu::always_inline]] inline bool Step(std::uint64_t& buf, int& cnt, const Codes& c, int& distanceNext,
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
[[gnu::always_inline]] inline int TakeTurn(std::uint64_t& buf, int& cnt, const Codes& c, int& distanceNext,
                                           Refill&& refill) {
  if (!refill()) return NearDataEnd;
  int turn = Go;
  if (Step(buf, cnt, c, distanceNext, turn)) Step(buf, cnt, c, distanceNext, turn);
  return turn;
}

// A refill without bounds checks, for a turn that starts at least 16 bytes
// before the end: its two refills move at most 14 bytes on.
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
bool SkipSymbols(BitReader& reader, const Codes& c, int& distanceNext) {
  const std::uint8_t* const p = reader.p_;
  const std::size_t n = reader.n_;
  std::size_t pos = reader.pos_;
  std::uint64_t buf = reader.buf_;
  int cnt = reader.cnt_;
  int turn = Go;
  while (turn == Go && pos + 16 <= n) turn = TakeTurn(buf, cnt, c, distanceNext, FastRefill{p, pos, buf, cnt});
  reader.pos_ = pos, reader.buf_ = buf, reader.cnt_ = cnt;
  while (turn == Go) turn = TakeTurn(reader.buf_, reader.cnt_, c, distanceNext, [&] { return reader.fill(); });
  return turn == AtBlockEnd;
}

// One stream's walk, stopped at each Huffman block's symbols so that two
// walks can share the hot loop.
struct StreamWalk {
  StreamWalk(std::span<const std::uint8_t> data, Codes& c) : br(data), codes(c) {}
  enum class State { Symbols, Ended, Failed };
  BitReader br;
  Codes& codes;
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
// on one while the other waits, about a third faster.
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
      x = posA + 16 <= na ? TakeTurn(bufA, cntA, a.codes, a.distanceNext, FastRefill{pa, posA, bufA, cntA})
                          : NearDataEnd;
      y = posB + 16 <= nb ? TakeTurn(bufB, cntB, b.codes, b.distanceNext, FastRefill{pb, posB, bufB, cntB})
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

bool WalkBlocks(std::span<const std::uint8_t> data, Codes& codes, std::size_t* lastHeaderBit,
                std::size_t* endBit) {
  StreamWalk w(data, codes);
  NextBlock(w);
  if (!Finish(w)) return false;
  *lastHeaderBit = w.header;
  *endBit = w.br.consumed();
  return true;
}

bool WalkTwo(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, Codes& codesA, Codes& codesB,
             std::size_t lastHeaderBit[2], std::size_t endBit[2]) {
  StreamWalk wa(a, codesA), wb(b, codesB);
  if (!TwoStreams::Walk(wa, wb)) return false;
  lastHeaderBit[0] = wa.header, endBit[0] = wa.br.consumed();
  lastHeaderBit[1] = wb.header, endBit[1] = wb.br.consumed();
  return true;
}

// Makes a walked stream non-final and ends it on a byte boundary with an
// empty stored block; its new length. Up to five bytes follow the old end.
std::size_t EndOpen(std::uint8_t* out, std::size_t lastHeaderBit, std::size_t endBit) {
  out[lastHeaderBit / 8] &= static_cast<std::uint8_t>(~(1u << (lastHeaderBit % 8)));
  if (endBit % 8) out[endBit / 8] &= static_cast<std::uint8_t>((1u << (endBit % 8)) - 1);
  const std::size_t stored = (endBit + 3 + 7) / 8;  // the empty stored block's header, padded
  std::fill(out + (endBit + 7) / 8, out + stored, std::uint8_t{0});
  const std::uint8_t length[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::copy_n(length, 4, out + stored);
  return stored + 4;
}

// The zlib header of a 32 KB window at the strongest level, as zlib writes it.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0xDA};

struct Part {
  // This part's share of the zlib stream, in a buffer left uninitialised
  // (it is about as large as the input) and handed from part to part.
  PixelMemory buffer;
  std::size_t size = 0;
  std::uint32_t adler = 1;  // of its uncompressed data
  std::size_t rawBytes = 0;
};

struct Compressor {
  explicit Compressor(int level) : c(level > 0 ? libdeflate_alloc_compressor(level) : nullptr) {}
  ~Compressor() {
    if (c) libdeflate_free_compressor(c);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  libdeflate_compressor* c;
};

// Where the parts lie: small parts of up to `partBytes` from the top, then
// the last part to the end. The last part is one thread's share of the rows,
// and half of them with one thread: it alone needs no walk, so making it
// large saves walking that share, while the other threads work through the
// small parts from the top, which keep the memory held small. The last part
// and its output take up to twice its bytes at once, so it stays within a
// quarter of the memory available. Near the end the small parts shrink to a
// share of the rows left, so that the threads finish together rather than
// one idling through another's whole part.
struct PartLayout {
  std::vector<int> starts;  // each part's first row, then the row count
  int parts;

  PartLayout(int rows, std::size_t rowBytes, std::size_t partBytes, int threads) {
    const int rowsPerPart =
        static_cast<int>(std::clamp<std::size_t>(partBytes / rowBytes, 1, static_cast<std::size_t>(rows)));
    const int equalParts = (rows + rowsPerPart - 1) / rowsPerPart;
    int lastRow = (equalParts - 1) * rowsPerPart;
    if (equalParts > 1) {
      const auto oneThread = static_cast<std::uint64_t>(rows / std::clamp(threads, 2, equalParts));
      const std::uint64_t affordable = AvailableMemory() / 4 / rowBytes;
      lastRow = std::min(lastRow, rows - static_cast<int>(std::min(oneThread, affordable)));
    }
    const int smallest = threads > 1 ? std::max(1, rowsPerPart / 8) : rowsPerPart;
    for (int y = 0; y < lastRow;) {
      starts.push_back(y);
      y += std::clamp((lastRow - y) / threads, smallest, rowsPerPart);
      y = std::min(y, lastRow);
    }
    starts.push_back(lastRow);
    starts.push_back(rows);
    parts = static_cast<int>(starts.size()) - 1;
  }
  int begin(int k) const { return starts[static_cast<std::size_t>(k)]; }
  int end(int k) const { return starts[static_cast<std::size_t>(k) + 1]; }
};

// What one thread needs to make parts, kept from part to part.
class PartMaker {
 public:
  // Throws std::bad_alloc.
  PartMaker(const ParallelDeflateOptions& options, std::size_t rowBytes,
            const std::function<void(int, std::uint8_t*)>& fillRow)
      : strong_(options.level), quick_(options.quickLevel), rowBytes_(rowBytes), fillRow_(fillRow),
        codes_{std::make_unique_for_overwrite<Codes>(), std::make_unique_for_overwrite<Codes>()} {
    if (!strong_.c || (options.quickLevel > 0 && !quick_.c)) throw std::bad_alloc();
  }

  // Makes part k: its rows, deflated, ended either as the stream's last
  // part (final block) or on a byte boundary (an empty stored block after
  // it). A part that is walked is deflated as two streams of half its rows,
  // walked together. False when the part could not be made; throws
  // std::bad_alloc.
  bool make(int k, const PartLayout& layout, Part& part) {
    const int y0 = layout.begin(k), y1 = layout.end(k);
    part.rawBytes = static_cast<std::size_t>(y1 - y0) * rowBytes_;
    Reserve(raw_, part.rawBytes);
    for (int y = y0; y < y1; ++y) fillRow_(y, raw_.data() + static_cast<std::size_t>(y - y0) * rowBytes_);
    part.adler = libdeflate_adler32(1, raw_.data(), part.rawBytes);

    const bool last = k == layout.parts - 1;
    const std::size_t head = k == 0 ? sizeof kZlibHeader : 0;
    const std::size_t firstBytes = last || y1 - y0 < 2 ? part.rawBytes : static_cast<std::size_t>(y1 - y0) / 2 * rowBytes_;
    const std::size_t secondBytes = part.rawBytes - firstBytes;
    // Room for both streams with their endings, and the zlib trailer.
    const std::size_t room = head + bound(firstBytes) + (secondBytes ? bound(secondBytes) : 0) + 2 * kEnding + 4;
    const std::size_t n = deflate(raw_.data(), firstBytes, head, room, part.buffer);
    if (n == 0) return false;
    std::copy_n(kZlibHeader, head, part.buffer.data());
    std::uint8_t* out = part.buffer.data() + head;
    if (last) {
      // The last part's rows, up to half the picture, are given back at
      // once rather than kept for the small parts that follow.
      raw_ = PixelMemory();
      part.size = head + n;
      return true;
    }
    std::size_t headers[2] = {}, ends[2] = {};
    if (secondBytes == 0) {
      if (!WalkBlocks(std::span<const std::uint8_t>(out, n), *codes_[0], &headers[0], &ends[0])) return false;
      part.size = head + EndOpen(out, headers[0], ends[0]);
      return true;
    }
    const std::size_t n2 = deflate(raw_.data() + firstBytes, secondBytes, 0, bound(secondBytes) + kEnding, second_);
    if (n2 == 0 || !WalkTwo(std::span<const std::uint8_t>(out, n), std::span<const std::uint8_t>(second_.data(), n2),
                            *codes_[0], *codes_[1], headers, ends))
      return false;
    const std::size_t size = EndOpen(out, headers[0], ends[0]);
    const std::size_t size2 = EndOpen(second_.data(), headers[1], ends[1]);
    std::copy_n(second_.data(), size2, out + size);
    part.size = head + size + size2;
    return true;
  }

 private:
  static constexpr std::size_t kEnding = 1 + 4;  // what EndOpen adds at most

  static void Reserve(PixelMemory& m, std::size_t bytes) {
    if (m.size() >= bytes) return;
    m = PixelMemory();
    m = PixelMemory(bytes);
    if (!m.data()) throw std::bad_alloc();
  }
  std::size_t bound(std::size_t bytes) const {
    const std::size_t strong = libdeflate_deflate_compress_bound(strong_.c, bytes);
    return quick_.c ? std::max(strong, libdeflate_deflate_compress_bound(quick_.c, bytes)) : strong;
  }
  // `bytes` at `in` deflated into `out` after `head` bytes left for the zlib
  // header, `out` holding at least `room`; 0 on failure.
  std::size_t deflate(const std::uint8_t* in, std::size_t bytes, std::size_t head, std::size_t room, PixelMemory& out) {
    const auto with = [&](libdeflate_compressor* c, PixelMemory& to) {
      Reserve(to, room);
      return libdeflate_deflate_compress(c, in, bytes, to.data() + head, bound(bytes));
    };
    if (!quick_.c) return with(strong_.c, out);
    // A quick level first: on noisy data, where the strong one is slow, it
    // does as well or better. Data that shrinks a lot is where a deeper
    // search can still win, and where it costs little: it is tried too, and
    // the smaller result kept.
    std::size_t n = with(quick_.c, out);
    if (n != 0 && n < bytes / 4) {
      const std::size_t strong = with(strong_.c, spare_);
      if (strong != 0 && strong < n) {
        std::swap(out, spare_);
        n = strong;
      }
    }
    return n;
  }
  Compressor strong_, quick_;
  std::size_t rowBytes_;
  const std::function<void(int, std::uint8_t*)>& fillRow_;
  std::array<std::unique_ptr<Codes>, 2> codes_;
  PixelMemory raw_, second_, spare_;
};

}  // namespace

int ThreadCount(int requested) {
  constexpr int kMaxThreads = 16;
  if (requested > 0) return std::min(requested, kMaxThreads);
  if (const char* env = std::getenv("VADRELLE_THREADS")) {
    const int v = std::atoi(env);
    if (v > 0) return std::min(v, kMaxThreads);
  }
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads);
}

bool FindLastBlock(std::span<const std::uint8_t> data, std::size_t* lastHeaderBit, std::size_t* endBit) {
  auto codes = std::make_unique_for_overwrite<Codes>();
  return WalkBlocks(data, *codes, lastHeaderBit, endBit);
}

bool FindLastBlocks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t lastHeaderBit[2],
                    std::size_t endBit[2]) {
  auto codesA = std::make_unique_for_overwrite<Codes>(), codesB = std::make_unique_for_overwrite<Codes>();
  return WalkTwo(a, b, *codesA, *codesB, lastHeaderBit, endBit);
}

bool ParallelZlib(int rows, std::size_t rowBytes, const std::function<void(int, std::uint8_t*)>& fillRow,
                  const std::function<bool(std::span<const std::uint8_t>)>& sink,
                  const ParallelDeflateOptions& options) {
  if (rows <= 0 || rowBytes == 0) return false;
  const PartLayout layout(rows, rowBytes, options.partBytes, ThreadCount(options.threads));
  const int parts = layout.parts;
  const int threads = std::min(ThreadCount(options.threads), parts);
  std::uint32_t adler = 1;
  auto emit = [&](int k, Part& part) {
    adler = k == 0 ? part.adler : static_cast<std::uint32_t>(adler32_combine(adler, part.adler, static_cast<z_off_t>(part.rawBytes)));
    if (k == parts - 1) {
      const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                       static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
      std::copy_n(trailer, 4, part.buffer.data() + part.size);
      part.size += 4;
    }
    return sink(std::span<const std::uint8_t>(part.buffer.data(), part.size));
  };

  try {
    if (threads <= 1) {
      PartMaker maker(options, rowBytes, fillRow);
      Part part;
      for (int k = 0; k < parts; ++k) {
        if (!maker.make(k, layout, part) || !emit(k, part)) return false;
      }
      return true;
    }

    // The last part, the longest, is claimed first; the others are claimed
    // in order, and a worker waits rather than run more than `window` of
    // them ahead of the writer, which bounds the memory held. Parts are
    // written in order here.
    const int window = 2 * threads;
    std::vector<Part> slots(static_cast<std::size_t>(window) + 1);  // the last part has the extra one
    std::vector<Part> spares;  // written parts whose buffers the workers reuse
    std::vector<char> ready(slots.size(), 0);
    auto slotOf = [&](int k) { return static_cast<std::size_t>(k == parts - 1 ? window : k % window); };
    std::mutex m;
    std::condition_variable cv;
    int claims = 0, written = 0;  // claim i > 0 is part i - 1
    bool stop = false, failed = false;

    auto worker = [&] {
      try {
        PartMaker maker(options, rowBytes, fillRow);
        for (;;) {
          int k;
          Part part;
          {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return stop || claims >= parts || claims == 0 || claims - 1 < written + window; });
            if (stop || claims >= parts) return;
            k = claims == 0 ? parts - 1 : claims - 1;
            ++claims;
            if (!spares.empty()) {
              part = std::move(spares.back());
              spares.pop_back();
            }
          }
          const bool ok = maker.make(k, layout, part);
          std::lock_guard lock(m);
          if (!ok) {
            failed = stop = true;
          } else {
            slots[slotOf(k)] = std::move(part);
            ready[slotOf(k)] = 1;
          }
          cv.notify_all();
        }
      } catch (...) {
        std::lock_guard lock(m);
        failed = stop = true;
        cv.notify_all();
      }
    };

    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      try {
        pool.emplace_back(worker);
      } catch (...) {
        break;  // fewer threads; the ones started do all the parts
      }
    }
    if (pool.empty()) {
      ParallelDeflateOptions one = options;
      one.threads = 1;
      return ParallelZlib(rows, rowBytes, fillRow, sink, one);
    }

    // Nothing may leave this loop by an exception while the workers run.
    bool ok = true;
    try {
      for (int k = 0; k < parts && ok; ++k) {
        Part part;
        {
          std::unique_lock lock(m);
          const auto slot = slotOf(k);
          cv.wait(lock, [&] { return failed || ready[slot]; });
          if (failed) {
            ok = false;
            break;
          }
          part = std::move(slots[slot]);
          ready[slot] = 0;
          written = k + 1;
          cv.notify_all();
        }
        ok = emit(k, part);
        std::lock_guard lock(m);
        spares.push_back(std::move(part));
      }
    } catch (...) {
      ok = false;
    }
    {
      std::lock_guard lock(m);
      stop = true;
      cv.notify_all();
    }
    for (auto& th : pool) th.join();
    return ok;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace vimg::detail

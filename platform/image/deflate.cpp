// Parallel zlib streams over libdeflate.
//
// libdeflate compresses a whole buffer into a complete deflate stream whose
// last block is marked final and which ends anywhere inside its last byte.
// To join such streams, every part but the last is made non-final: its last
// block's BFINAL bit is cleared, and an empty stored block (three zero bits,
// zero padding to the byte, then 00 00 FF FF, what zlib's Z_SYNC_FLUSH
// writes) ends it on a byte boundary where the next part can begin. Finding
// the last block and its exact end takes a walk over the part's blocks and
// symbols; that walk runs on the worker thread that made the part. Each part
// starts with an empty window, so no match reaches back across a join, and
// the Adler-32 values of the parts are combined for the zlib trailer.

#include "deflate.h"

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
  std::uint32_t peek(int k) {
    if (cnt_ < k) refill();
    return static_cast<std::uint32_t>(buf_ & ((std::uint64_t{1} << k) - 1));
  }
  void drop(int k) {
    buf_ >>= k;
    cnt_ -= k;
  }
  void alignToByte() { drop(cnt_ & 7); }
  // At least k (<= 56) bits in the window; false once the reader is so far
  // past the end that the stream cannot be complete.
  bool ensure(int k) {
    if (cnt_ < k) {
      refill();
      if (pos_ > n_ + 16) return false;
    }
    return true;
  }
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

 private:
  void refill() {
    if (pos_ + 8 <= n_) {
      // Whole bytes up to 56 bits or more in one unaligned load (the bytes
      // are little-endian, as deflate's bit order wants).
      std::uint64_t word;
      std::memcpy(&word, p_ + pos_, 8);
      buf_ |= word << cnt_;
      pos_ += static_cast<std::size_t>((63 - cnt_) >> 3);
      cnt_ |= 56;
      return;
    }
    while (cnt_ <= 56) {
      const std::uint64_t b = pos_ < n_ ? p_[pos_] : 0;
      buf_ |= b << cnt_;
      ++pos_;
      cnt_ += 8;
    }
  }
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  std::uint64_t buf_ = 0;
  int cnt_ = 0;
};

// A canonical Huffman code as a two-level table, as zlib builds them: a root
// indexed by the next kRootBits bits of the stream, small enough to stay in
// the first-level cache, and for longer codes sub-tables indexed by the bits
// after those. A direct entry holds symbol << 8 | code length; an entry with
// bit 7 set holds offset << 8 | 0x80 | the sub-table's index bits. 0 is no code.
class Huffman {
 public:
  static constexpr int kRootBits = 10;

  Huffman() : table_((std::size_t{1} << kRootBits) + (std::size_t{1} << 15)) {}

  // Incomplete codes are accepted (a lone distance code is one); an
  // over-subscribed set of lengths is not a code at all.
  bool build(const std::uint8_t* lens, int n) {
    int count[16] = {};
    int maxLen = 0;
    for (int i = 0; i < n; ++i) {
      ++count[lens[i]];
      maxLen = std::max<int>(maxLen, lens[i]);
    }
    count[0] = 0;
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    int next[16] = {};
    for (int len = 1, code = 0; len <= 15; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = code;
    }
    rootBits_ = std::min(maxLen, kRootBits);
    const std::uint32_t rootSize = 1u << rootBits_, rootMask = rootSize - 1;
    std::fill_n(table_.begin(), rootSize, 0u);
    // Codes in order of length, so that a sub-table's size (set by the
    // longest code under its root entry) is known before it is filled:
    // each root prefix gets its sub-table when its first long code comes,
    // sized for the longest code sharing that prefix.
    std::uint16_t reversed[288];
    int subBits[1u << kRootBits] = {};
    for (int sym = 0; sym < n; ++sym) {
      const int len = lens[sym];
      if (!len) continue;
      const int code = next[len]++;
      std::uint32_t rev = 0;
      for (int i = 0; i < len; ++i) rev |= static_cast<std::uint32_t>((code >> i) & 1) << (len - 1 - i);
      reversed[sym] = static_cast<std::uint16_t>(rev);
      if (len > rootBits_) subBits[rev & rootMask] = std::max(subBits[rev & rootMask], len - rootBits_);
    }
    std::uint32_t used = rootSize;
    for (std::uint32_t prefix = 0; prefix < rootSize; ++prefix) {
      if (!subBits[prefix]) continue;
      const std::uint32_t size = 1u << subBits[prefix];
      if (used + size > table_.size()) return false;
      std::fill_n(table_.begin() + used, size, 0u);
      table_[prefix] = used << 8 | 0x80 | static_cast<std::uint32_t>(subBits[prefix]);
      used += size;
    }
    for (int sym = 0; sym < n; ++sym) {
      const int len = lens[sym];
      if (!len) continue;
      const std::uint32_t rev = reversed[sym];
      if (len <= rootBits_) {
        for (std::uint32_t k = rev; k < rootSize; k += 1u << len) table_[k] = static_cast<std::uint32_t>(sym) << 8 | len;
        continue;
      }
      const std::uint32_t root = table_[rev & rootMask];
      const std::uint32_t base = root >> 8, size = 1u << (root & 15);
      const int subLen = len - rootBits_;
      for (std::uint32_t k = rev >> rootBits_; k < size; k += 1u << subLen)
        table_[base + k] = static_cast<std::uint32_t>(sym) << 8 | static_cast<std::uint32_t>(subLen);
    }
    return true;
  }

  // The next symbol from a window of at least 15 bits, and the bits it
  // takes; -1 for bits that are no code.
  int decode(std::uint64_t window, int* length) const {
    std::uint32_t e = table_[window & ((1u << rootBits_) - 1)];
    int len = 0;
    if (e & 0x80) {
      len = rootBits_;
      e = table_[(e >> 8) + ((window >> rootBits_) & ((1u << (e & 15)) - 1))];
    }
    if (!(e & 15)) return -1;
    *length = len + static_cast<int>(e & 15);
    return static_cast<int>(e >> 8);
  }

  int decode(BitReader& br) const {
    if (!br.ensure(15)) return -1;
    int len = 0;
    const int sym = decode(br.window(), &len);
    if (sym >= 0) br.drop(len);
    return sym;
  }

 private:
  std::vector<std::uint32_t> table_;
  int rootBits_ = 0;
};

constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

int LengthExtraBits(int s) { return s < 8 || s == 28 ? 0 : (s - 4) / 4; }   // s = symbol - 257
int DistanceExtraBits(int d) { return d < 4 ? 0 : d / 2 - 1; }

struct Codes {
  Huffman lit, dist, lengths;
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
    const int sym = c.lengths.decode(br);
    if (sym < 0 || br.overrun()) return false;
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

// The hot loop of the walk: most of a photo's symbols are literals, whose
// values do not matter here, only their lengths.
bool SkipSymbols(BitReader& reader, const Codes& c) {
  // A local copy keeps the reader in registers through the loop.
  BitReader br = reader;
  const bool ok = [&] {
    for (;;) {
      if (!br.ensure(15)) return false;
      int len = 0;
      const int s = c.lit.decode(br.window(), &len);
      if (s < 0) return false;
      br.drop(len);
      if (s < 256) continue;
      if (s == 256) return true;
      if (s - 257 >= 29) return false;
      br.take(LengthExtraBits(s - 257));
      const int d = c.dist.decode(br);
      if (d < 0 || d >= 30) return false;
      br.take(DistanceExtraBits(d));
    }
  }();
  reader = br;
  return ok;
}

bool WalkBlocks(std::span<const std::uint8_t> data, Codes& codes, std::size_t* lastHeaderBit,
                std::size_t* endBit) {
  BitReader br(data);
  for (;;) {
    const std::size_t header = br.consumed();
    const std::uint32_t final = br.take(1), type = br.take(2);
    if (type == 0) {
      br.alignToByte();
      const std::uint32_t len = br.take(16), nlen = br.take(16);
      if (len != (~nlen & 0xFFFFu)) return false;
      br.skipBytes(len);
    } else if (type == 1) {
      SetFixedCodes(codes);
      if (!SkipSymbols(br, codes)) return false;
    } else if (type == 2) {
      if (!ReadDynamicCodes(br, codes) || !SkipSymbols(br, codes)) return false;
    } else {
      return false;
    }
    if (br.overrun()) return false;
    if (final) {
      *lastHeaderBit = header;
      *endBit = br.consumed();
      return true;
    }
  }
}

int ThreadCount(int requested) {
  constexpr int kMaxThreads = 16;
  if (requested > 0) return std::min(requested, kMaxThreads);
  if (const char* env = std::getenv("VADRELLE_THREADS")) {
    const int v = std::atoi(env);
    if (v > 0) return std::min(v, kMaxThreads);
  }
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads);
}

// The zlib header of a 32 KB window at the strongest level, as zlib writes it.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0xDA};

struct Part {
  std::vector<std::uint8_t> bytes;  // this part's share of the zlib stream
  std::uint32_t adler = 1;          // of its uncompressed data
  std::size_t rawBytes = 0;
};

struct Compressor {
  explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {}
  ~Compressor() {
    if (c) libdeflate_free_compressor(c);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  libdeflate_compressor* c;
};

// Makes part k: its rows, deflated, ended either as the stream's last part
// (final block) or on a byte boundary (an empty stored block after it).
// False when the part could not be made; throws std::bad_alloc.
bool MakePart(int k, int parts, int rows, int rowsPerPart, std::size_t rowBytes,
              const std::function<void(int, std::uint8_t*)>& fillRow, libdeflate_compressor* c,
              std::vector<std::uint8_t>& raw, Codes& codes, Part& part) {
  const int y0 = k * rowsPerPart, y1 = std::min(rows, y0 + rowsPerPart);
  part.rawBytes = static_cast<std::size_t>(y1 - y0) * rowBytes;
  raw.resize(part.rawBytes);
  for (int y = y0; y < y1; ++y) fillRow(y, raw.data() + static_cast<std::size_t>(y - y0) * rowBytes);
  part.adler = libdeflate_adler32(1, raw.data(), raw.size());

  const std::size_t head = k == 0 ? sizeof kZlibHeader : 0;
  const std::size_t bound = libdeflate_deflate_compress_bound(c, raw.size());
  part.bytes.assign(head + bound + 1 + 4 + 4, 0);  // + padding, stored block length, Adler-32
  std::copy_n(kZlibHeader, head, part.bytes.begin());
  std::uint8_t* out = part.bytes.data() + head;
  const std::size_t n = libdeflate_deflate_compress(c, raw.data(), raw.size(), out, bound);
  if (n == 0) return false;
  if (k == parts - 1) {
    part.bytes.resize(head + n);
    return true;
  }
  std::size_t header = 0, end = 0;
  if (!WalkBlocks(std::span<const std::uint8_t>(out, n), codes, &header, &end)) return false;
  out[header / 8] &= static_cast<std::uint8_t>(~(1u << (header % 8)));
  if (end % 8) out[end / 8] &= static_cast<std::uint8_t>((1u << (end % 8)) - 1);
  const std::size_t stored = (end + 3 + 7) / 8;  // the empty stored block's header, padded
  std::fill(out + (end + 7) / 8, out + stored, std::uint8_t{0});
  const std::uint8_t length[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::copy_n(length, 4, out + stored);
  part.bytes.resize(head + stored + 4);
  return true;
}

}  // namespace

bool FindLastBlock(std::span<const std::uint8_t> data, std::size_t* lastHeaderBit, std::size_t* endBit) {
  auto codes = std::make_unique<Codes>();
  return WalkBlocks(data, *codes, lastHeaderBit, endBit);
}

bool ParallelZlib(int rows, std::size_t rowBytes, const std::function<void(int, std::uint8_t*)>& fillRow,
                  const std::function<bool(std::span<const std::uint8_t>)>& sink,
                  const ParallelDeflateOptions& options) {
  if (rows <= 0 || rowBytes == 0) return false;
  const int rowsPerPart =
      static_cast<int>(std::clamp<std::size_t>(options.partBytes / rowBytes, 1, static_cast<std::size_t>(rows)));
  const int parts = (rows + rowsPerPart - 1) / rowsPerPart;
  const int threads = std::min(ThreadCount(options.threads), parts);
  std::uint32_t adler = 1;
  auto emit = [&](int k, Part& part) {
    adler = k == 0 ? part.adler : static_cast<std::uint32_t>(adler32_combine(adler, part.adler, static_cast<z_off_t>(part.rawBytes)));
    if (k == parts - 1) {
      const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                       static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
      part.bytes.insert(part.bytes.end(), trailer, trailer + 4);
    }
    return sink(part.bytes);
  };

  try {
    if (threads <= 1) {
      Compressor comp(options.level);
      if (!comp.c) return false;
      auto codes = std::make_unique<Codes>();
      std::vector<std::uint8_t> raw;
      Part part;
      for (int k = 0; k < parts; ++k) {
        if (!MakePart(k, parts, rows, rowsPerPart, rowBytes, fillRow, comp.c, raw, *codes, part) || !emit(k, part))
          return false;
      }
      return true;
    }

    // Parts are claimed in order by the workers and written in order here;
    // a worker waits rather than run more than `window` parts ahead of the
    // writer, which bounds the memory held.
    const int window = 2 * threads;
    std::vector<Part> slots(static_cast<std::size_t>(window));
    std::vector<char> ready(static_cast<std::size_t>(window), 0);
    std::mutex m;
    std::condition_variable cv;
    int next = 0, written = 0;
    bool stop = false, failed = false;

    auto worker = [&] {
      try {
        Compressor comp(options.level);
        if (!comp.c) throw std::bad_alloc();
        auto codes = std::make_unique<Codes>();
        std::vector<std::uint8_t> raw;
        for (;;) {
          int k;
          {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return stop || next >= parts || next < written + window; });
            if (stop || next >= parts) return;
            k = next++;
          }
          Part part;
          const bool ok = MakePart(k, parts, rows, rowsPerPart, rowBytes, fillRow, comp.c, raw, *codes, part);
          std::lock_guard lock(m);
          if (!ok) {
            failed = stop = true;
          } else {
            slots[static_cast<std::size_t>(k % window)] = std::move(part);
            ready[static_cast<std::size_t>(k % window)] = 1;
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
    if (pool.empty()) return ParallelZlib(rows, rowBytes, fillRow, sink, {1, options.partBytes, options.level});

    // Nothing may leave this loop by an exception while the workers run.
    bool ok = true;
    try {
      for (int k = 0; k < parts && ok; ++k) {
        Part part;
        {
          std::unique_lock lock(m);
          const auto slot = static_cast<std::size_t>(k % window);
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

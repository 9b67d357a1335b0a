// Parallel zlib streams over libdeflate.
//
// libdeflate compresses a whole buffer into a complete deflate stream whose
// last block is marked final and which ends anywhere inside its last byte.
// To join such streams, every part but the last is made non-final: its last
// block's BFINAL bit is cleared, and an empty stored block (three zero bits,
// zero padding to the byte, then 00 00 FF FF, what zlib's Z_SYNC_FLUSH
// writes) ends it on a byte boundary where the next part can begin. Finding
// the last block and its exact end takes a walk over the part's blocks and
// symbols (deflate_walk.h); that walk runs on the worker thread that made
// the part, over two streams at once where it can. Each part starts with an empty window, so no
// match reaches back across a join, and the Adler-32 values of the parts are
// combined for the zlib trailer.

#include "platform/image/deflate/deflate.h"

#include "platform/image/deflate/deflate_walk.h"
#include "platform/image/picture/byte_order.h"
#include "platform/image/picture/image.h"
#include "platform/image/picture/threads.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vimg::detail {

namespace {

using FillRow = std::function<void(int, std::uint8_t*)>;
using Sink = std::function<bool(std::span<const std::uint8_t>)>;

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
  PartMaker(const ParallelDeflateOptions& options, std::size_t rowBytes, const FillRow& fillRow)
      : strong_(options.level), quick_(options.quickLevel), rowBytes_(rowBytes), fillRow_(fillRow) {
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
      if (!finder_.find(std::span<const std::uint8_t>(out, n), &headers[0], &ends[0])) return false;
      part.size = head + EndOpen(out, headers[0], ends[0]);
      return true;
    }
    const std::size_t n2 = deflate(raw_.data() + firstBytes, secondBytes, 0, bound(secondBytes) + kEnding, second_);
    if (n2 == 0 || !finder_.find(std::span<const std::uint8_t>(out, n),
                                 std::span<const std::uint8_t>(second_.data(), n2), headers, ends))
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
  const FillRow& fillRow_;
  LastBlockFinder finder_;
  PixelMemory raw_, second_, spare_;
};

// Hands the parts to the stream's sink in order, the zlib trailer after the
// last: the Adler-32 values of the parts, combined as they pass.
class StreamWriter {
 public:
  StreamWriter(int parts, const Sink& sink) : parts_(parts), sink_(sink) {}

  // Part k, the one after the last written; its buffer has room for the
  // trailer. False when the sink refused it.
  bool write(int k, Part& part) {
    adler_ = k == 0 ? part.adler
                    : static_cast<std::uint32_t>(adler32_combine(adler_, part.adler, static_cast<z_off_t>(part.rawBytes)));
    if (k == parts_ - 1) {
      PutBe32(part.buffer.data() + part.size, adler_);
      part.size += 4;
    }
    return sink_(std::span<const std::uint8_t>(part.buffer.data(), part.size));
  }

 private:
  int parts_;
  const Sink& sink_;
  std::uint32_t adler_ = 1;
};

// Every part made on the calling thread, in order. Throws std::bad_alloc.
bool MakeInOrder(const PartLayout& layout, const ParallelDeflateOptions& options, std::size_t rowBytes,
                 const FillRow& fillRow, const Sink& sink) {
  StreamWriter out(layout.parts, sink);
  PartMaker maker(options, rowBytes, fillRow);
  Part part;
  for (int k = 0; k < layout.parts; ++k)
    if (!maker.make(k, layout, part) || !out.write(k, part)) return false;
  return true;
}

// Where worker threads claim parts to make and the writer takes them back in
// order. The last part, the longest, is claimed first; the others in order,
// and a worker waits rather than run more than `window` parts ahead of the
// writer, which bounds the memory held. Written parts come back as spares,
// whose buffers the workers reuse.
class PartQueue {
 public:
  PartQueue(int parts, int threads)
      : parts_(parts), window_(2 * threads), slots_(static_cast<std::size_t>(window_) + 1), ready_(slots_.size(), 0) {}

  // Worker: the next part to make, into `part` (a spare when there is one);
  // false once every part is claimed or the work has stopped.
  bool claim(int& k, Part& part) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return stop_ || claims_ >= parts_ || claims_ == 0 || claims_ - 1 < written_ + window_; });
    if (stop_ || claims_ >= parts_) return false;
    k = claims_ == 0 ? parts_ - 1 : claims_ - 1;
    ++claims_;
    if (!spares_.empty()) {
      part = std::move(spares_.back());
      spares_.pop_back();
    }
    return true;
  }
  // Worker: part k is made.
  void deliver(int k, Part&& part) {
    std::lock_guard lock(m_);
    slots_[slotOf(k)] = std::move(part);
    ready_[slotOf(k)] = 1;
    cv_.notify_all();
  }
  // Worker: a part could not be made; everything stops.
  void fail() {
    std::lock_guard lock(m_);
    failed_ = stop_ = true;
    cv_.notify_all();
  }
  // Writer: waits for part k; false when a worker failed.
  bool take(int k, Part& part) {
    std::unique_lock lock(m_);
    const std::size_t slot = slotOf(k);
    cv_.wait(lock, [&] { return failed_ || ready_[slot]; });
    if (failed_) return false;
    part = std::move(slots_[slot]);
    ready_[slot] = 0;
    written_ = k + 1;
    cv_.notify_all();
    return true;
  }
  // Writer: a written part, for its buffer to be reused.
  void giveBack(Part&& part) {
    std::lock_guard lock(m_);
    spares_.push_back(std::move(part));
  }
  // Writer: no more parts are wanted; waiting workers return.
  void stop() {
    std::lock_guard lock(m_);
    stop_ = true;
    cv_.notify_all();
  }

 private:
  // The last part has the extra slot.
  std::size_t slotOf(int k) const { return static_cast<std::size_t>(k == parts_ - 1 ? window_ : k % window_); }

  const int parts_, window_;
  std::vector<Part> slots_;
  std::vector<Part> spares_;
  std::vector<char> ready_;
  std::mutex m_;
  std::condition_variable cv_;
  int claims_ = 0, written_ = 0;  // claim i > 0 is part i - 1
  bool stop_ = false, failed_ = false;
};

// One worker: makes the parts it claims until none is left.
void MakeClaimedParts(const PartLayout& layout, const ParallelDeflateOptions& options, std::size_t rowBytes,
                      const FillRow& fillRow, PartQueue& queue) {
  try {
    PartMaker maker(options, rowBytes, fillRow);
    int k;
    for (Part part; queue.claim(k, part); part = Part()) {
      if (!maker.make(k, layout, part)) {
        queue.fail();
        return;
      }
      queue.deliver(k, std::move(part));
    }
  } catch (...) {
    queue.fail();
  }
}

// The parts made on up to `threads` workers and written here in order. Empty
// when no worker could be started.
std::optional<bool> MakeOnThreads(int threads, const PartLayout& layout, const ParallelDeflateOptions& options,
                                  std::size_t rowBytes, const FillRow& fillRow, const Sink& sink) {
  PartQueue queue(layout.parts, threads);
  StreamWriter out(layout.parts, sink);
  WorkerThreads workers(threads, [&](int) { MakeClaimedParts(layout, options, rowBytes, fillRow, queue); });
  if (workers.size() == 0) return std::nullopt;
  // Nothing may leave this loop by an exception while the workers run.
  bool ok = true;
  try {
    for (int k = 0; k < layout.parts && ok; ++k) {
      Part part;
      ok = queue.take(k, part) && out.write(k, part);
      queue.giveBack(std::move(part));
    }
  } catch (...) {
    ok = false;
  }
  queue.stop();
  workers.join();
  return ok;
}

}  // namespace

bool ParallelZlib(int rows, std::size_t rowBytes, const FillRow& fillRow, const Sink& sink,
                  const ParallelDeflateOptions& options) {
  if (rows <= 0 || rowBytes == 0) return false;
  const int threads = ThreadCount(options.threads);
  try {
    const PartLayout layout(rows, rowBytes, options.partBytes, threads);
    if (std::min(threads, layout.parts) > 1) {
      if (const auto made = MakeOnThreads(std::min(threads, layout.parts), layout, options, rowBytes, fillRow, sink))
        return *made;
      // No thread could be started: all on this one, laid out for one.
      return MakeInOrder(PartLayout(rows, rowBytes, options.partBytes, 1), options, rowBytes, fillRow, sink);
    }
    return MakeInOrder(layout, options, rowBytes, fillRow, sink);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace vimg::detail

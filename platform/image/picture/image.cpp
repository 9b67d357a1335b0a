/*
 * Allocates and accounts for the memory behind pictures. Buffers under 1 MiB come from calloc and
 * larger ones from anonymous mappings aligned to 2 MiB for huge pages, so FreePixels must be given
 * the size and tail used to allocate, to recompute the same mapping. Before a picture is allocated
 * its size is checked against the available memory, which is read from /proc through a replaceable
 * reader and, within one load, drawn down by a MemoryBudget. Images share one Buffer until
 * mutableBits() copies it for a writer.
 */
#include "platform/image/picture/image.h"

#include "platform/image/picture/fd_transfer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace vimg {

namespace {
// Below this, malloc is cheaper than a private mapping.
constexpr std::size_t kMapThreshold = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

constexpr std::size_t kSmallPage = std::size_t{4} << 10;

// Rounds up to whole pages of the tail's kind: 3 MiB + 1 byte becomes 4 MiB with Tail::HugePage
// and 3 MiB + 4 KiB with Tail::SmallPages. The mask needs a power-of-two unit.
std::size_t MappedSize(std::size_t bytes, Tail tail) {
  const std::size_t unit = tail == Tail::HugePage ? kHugePage : kSmallPage;
  return (bytes + unit - 1) & ~(unit - 1);
}

// Marks a value that could not be read; SaturatingMul returns it on overflow, so an unknown amount
// reads as unlimited.
constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

// A small /proc file in one read; empty when it cannot be read.
std::string_view ReadProcFile(const char* path, char* buf, std::size_t cap) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const std::size_t got = detail::TransferAll(cap, [&](std::size_t done) { return ::read(fd, buf + done, cap - done); });
  ::close(fd);
  return {buf, got};
}

// The number after `key` in a "Key:   1234 kB" line, or kUnknown.
std::uint64_t FieldOf(std::string_view text, std::string_view key) {
  // Takes the first occurrence of key anywhere in text. With "MemAvailable:   1234 kB" it skips
  // the blanks and returns 1234, still in kB.
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return kUnknown;
  std::size_t i = at + key.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return kUnknown;
  std::uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
  return v;
}

std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
  // 1234 times 1024 gives 1263616; a product beyond UINT64_MAX gives kUnknown instead of wrapping.
  return b != 0 && a > kUnknown / b ? kUnknown : a * b;
}

std::atomic<AvailableMemoryReader> gReader{nullptr};

std::uint64_t ReadAvailable() {
  const AvailableMemoryReader r = gReader.load(std::memory_order_relaxed);
  return r ? r() : SystemAvailableMemory();
}

std::uint64_t LessHeadroom(std::uint64_t available) {
  return available > detail::kMemoryHeadroom ? available - detail::kMemoryHeadroom : 0;
}

}  // namespace

std::uint64_t SystemAvailableMemory() {
  char buf[8192];
  std::uint64_t avail = kUnknown;
  const std::string_view info = ReadProcFile("/proc/meminfo", buf, sizeof buf);
  // Without MemAvailable the amount stays unknown, and only the address-space limit below can
  // bound it.
  const std::uint64_t memKb = FieldOf(info, "MemAvailable:");
  if (memKb != kUnknown) {
    const std::uint64_t swapKb = FieldOf(info, "SwapFree:");
    avail = SaturatingMul(memKb + (swapKb == kUnknown ? 0 : swapKb), 1024);
  }
  // Under an address-space limit, a mapping beyond it fails however much
  // memory the machine has.
  rlimit lim{};
  if (::getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    char sbuf[256];
    // The first field of statm is the process's total size in pages; the loop reads its leading
    // digits and stops at the space.
    const std::string_view statm = ReadProcFile("/proc/self/statm", sbuf, sizeof sbuf - 1);
    std::uint64_t pages = 0;
    for (char c : statm) {
      if (c < '0' || c > '9') break;
      pages = pages * 10 + static_cast<std::uint64_t>(c - '0');
    }
    const std::uint64_t used = SaturatingMul(pages, static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
    const std::uint64_t limit = static_cast<std::uint64_t>(lim.rlim_cur);
    // With meminfo unknown this leaves only the limit less what is mapped; a process already past
    // its limit gets 0.
    avail = std::min(avail, limit > used ? limit - used : 0);
  }
  return avail;
}

void SetAvailableMemoryReader(AvailableMemoryReader reader) { gReader.store(reader, std::memory_order_relaxed); }

std::uint64_t AvailableMemory() { return ReadAvailable(); }

bool MemoryBudget::reserve(std::uint64_t bytes, MemoryUse use) {
  if (bytes < detail::kMemoryCheckThreshold) return true;
  if (!known_) {
    // Read once per budget, so each later request of the load is judged against that reading less
    // what was already taken.
    left_ = LessHeadroom(ReadAvailable());
    known_ = true;
  }
  std::uint64_t need = bytes;
  // Only the first picture is charged kWorkingCopyFactor times its size.
  if (use == MemoryUse::Picture && !pictureSeen_) need = SaturatingMul(bytes, detail::kWorkingCopyFactor);
  // A refused request takes nothing and leaves pictureSeen_ unset, so the next picture is again
  // charged the factor.
  if (need > left_) return false;
  left_ -= need;
  if (use == MemoryUse::Picture) pictureSeen_ = true;
  return true;
}

bool ReserveMemory(std::uint64_t bytes, MemoryUse use, MemoryBudget* budget) {
  if (budget) return budget->reserve(bytes, use);
  // Without a budget nothing is remembered between calls and no working-copy factor applies.
  return bytes < detail::kMemoryCheckThreshold || bytes <= LessHeadroom(ReadAvailable());
}

void* AllocatePixels(std::size_t bytes, Tail tail) {
  // FreePixels makes the same change, so both pick the same path for zero bytes.
  if (bytes == 0) bytes = 1;
  if (bytes < kMapThreshold) return std::calloc(1, bytes);
  const std::size_t len = MappedSize(bytes, tail);
  // One huge page more than needed, so that the buffer can start on a
  // 2 MiB boundary, where huge pages can back it; the rest is given back.
  const std::size_t span = len + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* const first = static_cast<std::uint8_t*>(raw);
  // Rounds up to the next 2 MiB boundary. Example: a mapping 1 MiB past a boundary gives p 1 MiB
  // further on, so 1 MiB is unmapped before p and 1 MiB after p + len.
  auto* const p = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(first) + kHugePage - 1) &
                                                  ~std::uintptr_t{kHugePage - 1});
  if (p > first) munmap(first, static_cast<std::size_t>(p - first));
  if (first + span > p + len) munmap(p + len, static_cast<std::size_t>(first + span - (p + len)));
#ifdef MADV_HUGEPAGE
  // Faulting 4 KiB pages costs more than decoding into them; 2 MiB pages
  // bring that cost down by two orders of magnitude.
  if (len >= kHugePage) madvise(p, len & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
  // Exactly len bytes stay mapped, the length FreePixels recomputes; with Tail::SmallPages only
  // the whole 2 MiB pages were advised.
  return p;
}

void FreePixels(void* p, std::size_t bytes, Tail tail) {
  if (!p) return;
  if (bytes == 0) bytes = 1;
  if (bytes < kMapThreshold) {
    std::free(p);
    return;
  }
  munmap(p, MappedSize(bytes, tail));
}

struct Image::Buffer : PixelMemory {
  using PixelMemory::PixelMemory;
};

const char* ErrorMessage(Error e) {
  switch (e) {
    case Error::None: return "no error";
    case Error::NotFound: return "no such file";
    case Error::ReadDenied: return "permission denied to read the file";
    case Error::IsFolder: return "is a folder, not a file";
    case Error::Io: return "cannot read the file";
    case Error::UnknownFormat: return "not a picture";
    case Error::Malformed: return "damaged picture";
    case Error::TooLarge: return "picture too large";
    case Error::Unsupported: return "unsupported picture variant";
    case Error::NoMemory: return "not enough memory";
    case Error::FolderMissing: return "the output folder does not exist";
    case Error::WriteDenied: return "permission denied to write in the output folder";
    case Error::ReadOnlyTarget: return "the output file is read-only";
    case Error::FolderRefusesNewFiles: return "the output folder refuses new files, so the file cannot be replaced safely";
    case Error::DiskFull: return "no space left on the device";
    case Error::WriteFailed: return "cannot write the file";
    case Error::NoSlot: return "no picture in that slot";
    case Error::NotJpeg: return "a lossless crop needs a JPEG file";
    case Error::OffBlockBoundary: return "the corner is not on a block boundary of the JPEG file";
    case Error::OutsidePicture: return "the rectangle lies outside the picture";
  }
  return "unknown error";
}

Image Image::create(int width, int height, int depth, int fileDepth) {
  return std::move(tryCreate(width, height, depth, fileDepth).image);
}

Decoded Image::tryCreate(int width, int height, int depth, int fileDepth, MemoryBudget* budget) {
  // Checks run cheapest first and memory is reserved before allocating, so a huge declared size
  // fails without touching memory. Example: width 3 at depth 24 gives a stride of 12 (9 bytes
  // padded to 4).
  if (depth != 24 && depth != 32) return Error::Unsupported;
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) return Error::TooLarge;
  const std::size_t stride = strideFor(width, depth);
  const std::uint64_t total = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height);
  if (total > kMaxPixelBytes) return Error::TooLarge;
  if (!ReserveMemory(total, MemoryUse::Picture, budget)) return Error::NoMemory;
  Image img;
  try {
    // make_shared can throw; a failed pixel allocation instead leaves data() null, checked next.
    img.buf_ = std::make_shared<Buffer>(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    return Error::NoMemory;
  }
  if (!img.buf_->data()) return Error::NoMemory;
  img.width_ = width;
  img.height_ = height;
  img.depth_ = depth;
  img.fileDepth_ = fileDepth;
  img.stride_ = stride;
  return img;
}

const std::uint8_t* Image::bits() const { return buf_ ? buf_->data() : nullptr; }

void Image::setZeroRows(int begin, int end) {
  // Example with height 8: (-2, 10) becomes rows 0 to 8, and (5, 3) becomes the empty 0, 0.
  begin = std::clamp(begin, 0, height_);
  end = std::clamp(end, 0, height_);
  zeroBegin_ = begin < end ? begin : 0;
  zeroEnd_ = begin < end ? end : 0;
}

std::uint8_t* Image::mutableBits() {
  if (!buf_) return nullptr;
  // The caller may now write rows marked zero, so the marking is dropped even when no copy is
  // made.
  zeroBegin_ = zeroEnd_ = 0;
  // Another Image holds the buffer: the whole buffer is duplicated, and a failed allocation throws
  // bad_alloc.
  if (buf_.use_count() > 1) {
    auto copy = std::make_shared<Buffer>(buf_->size());
    if (!copy->data()) throw std::bad_alloc();
    std::memcpy(copy->data(), buf_->data(), buf_->size());
    buf_ = std::move(copy);
  }
  return buf_->data();
}

}  // namespace vimg

/*
 * Allocates zero-filled pixel memory: blocks under 1 MiB come from calloc, larger ones from a
 * private anonymous mapping rounded up to 2 MiB, and freeing repeats the same size test to pick
 * free or munmap. Each Image holds one such block through a shared Buffer; tryCreate checks the
 * depth, dimensions and byte total before allocating, and mutableBits copies the block first when
 * other Images share it.
 */
#include "image.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace vimg {

namespace {
// Below this, malloc is cheaper than a private mapping.
constexpr std::size_t kMapThreshold = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Rounds up to a multiple of 2 MiB, which the mask allows because kHugePage is a power of two: 3
// MiB + 1 byte gives 4 MiB.
std::size_t MappedSize(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
}  // namespace

void* AllocatePixels(std::size_t bytes) {
  // Zero becomes 1 here and in FreePixels, so both take the same branch for the same request.
  if (bytes == 0) bytes = 1;
  if (bytes < kMapThreshold) return std::calloc(1, bytes);
  const std::size_t len = MappedSize(bytes);
  void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // Faulting 4 KiB pages costs more than decoding into them; 2 MiB pages
  // bring that cost down by two orders of magnitude.
  madvise(p, len, MADV_HUGEPAGE);
#endif
  return p;
}

// `bytes` must be the count given to AllocatePixels, or the wrong release path or mapping length
// is used.
void FreePixels(void* p, std::size_t bytes) {
  if (!p) return;
  if (bytes == 0) bytes = 1;
  if (bytes < kMapThreshold) {
    std::free(p);
    return;
  }
  munmap(p, MappedSize(bytes));
}

struct Image::Buffer {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  explicit Buffer(std::size_t n) : data(static_cast<std::uint8_t*>(AllocatePixels(n))), size(n) {}
  ~Buffer() { FreePixels(data, size); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};

const char* ErrorMessage(Error e) {
  switch (e) {
    case Error::None: return "no error";
    case Error::Io: return "cannot read the file";
    case Error::UnknownFormat: return "unknown picture format";
    case Error::Malformed: return "malformed picture";
    case Error::TooLarge: return "picture too large";
    case Error::Unsupported: return "unsupported picture variant";
    case Error::NoMemory: return "not enough memory";
    case Error::WriteFailed: return "cannot write the file";
  }
  return "unknown error";
}

Image Image::create(int width, int height, int depth, int fileDepth) {
  return std::move(tryCreate(width, height, depth, fileDepth).image);
}

Decoded Image::tryCreate(int width, int height, int depth, int fileDepth) {
  if (depth != 24 && depth != 32) return Error::Unsupported;
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) return Error::TooLarge;
  const std::size_t stride = strideFor(width, depth);
  // Computed in 64 bits so the product cannot wrap before it is compared with kMaxPixelBytes.
  const std::uint64_t total = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height);
  if (total > kMaxPixelBytes) return Error::TooLarge;
  Image img;
  try {
    img.buf_ = std::make_shared<Buffer>(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    return Error::NoMemory;
  }
  // AllocatePixels reports failure by returning null, not by throwing.
  if (!img.buf_->data) return Error::NoMemory;
  img.width_ = width;
  img.height_ = height;
  img.depth_ = depth;
  img.fileDepth_ = fileDepth;
  img.stride_ = stride;
  return img;
}

const std::uint8_t* Image::bits() const { return buf_ ? buf_->data : nullptr; }

std::uint8_t* Image::mutableBits() {
  if (!buf_) return nullptr;
  // Other Images still hold this block, so they keep the old pixels; a failed copy throws
  // bad_alloc.
  if (buf_.use_count() > 1) {
    auto copy = std::make_shared<Buffer>(buf_->size);
    if (!copy->data) throw std::bad_alloc();
    std::memcpy(copy->data, buf_->data, buf_->size);
    buf_ = std::move(copy);
  }
  return buf_->data;
}

}  // namespace vimg

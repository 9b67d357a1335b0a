// The image library's picture: a value type whose pixels are shared between
// copies until one of them is written (copy-on-write).
//
// Pixel layout: rows from the top of the picture to the bottom; each pixel is
// B, G, R (depth 24) or B, G, R, A (depth 32), 8 bits a channel. Rows are
// padded to a multiple of 4 bytes so that a toolkit can wrap them in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>
#include <utility>

#include "platform/image/limits.h"

namespace vimg {

// Why a load or a save failed, fine enough for the user to be told what to
// do about it.
enum class Error {
  None,
  // Reading the file.
  NotFound,       // no file at that path (or a folder on the way is missing)
  ReadDenied,     // the file, or a folder on the way, may not be read
  IsFolder,       // the path names a folder
  Io,             // any other failure to open or read the file whole (a device, a FIFO, a read error)
  // Its content.
  UnknownFormat,  // no decoder accepted the content: not a picture
  Malformed,      // a decoder recognised the content but it is damaged
  TooLarge,       // dimensions beyond kMaxDimension or the allocation limit
  Unsupported,    // a valid file of a variant we refuse (e.g. TIFF compression 6)
  NoMemory,
  // Writing the file.
  FolderMissing,  // the output's folder does not exist
  WriteDenied,    // the output's folder may not be written: no new file can be made there
  ReadOnlyTarget, // the file exists and may not be written, or sits on a read-only file system
  FolderRefusesNewFiles,  // the file may be written but its folder refuses the new file that replaces it whole
  DiskFull,       // no space left on the device, or over the user's quota
  WriteFailed,    // any other failure to write the file
  // Slots.
  NoSlot,         // the slot number is out of range, or the slot to read is empty
  // Cutting a JPEG file without decoding it.
  NotJpeg,            // the source is not a JPEG file
  OffBlockBoundary,   // the corner asked for exactly is not on the file's block grid
  OutsidePicture,     // the rectangle holds no pixel of the picture
};
const char* ErrorMessage(Error e);

struct Decoded;
class MemoryBudget;

// What describes a picture beyond its pixels, kept from the decoder to the
// writer so that a crop carries its source's colour profile and camera data.
struct Metadata {
  std::vector<std::uint8_t> icc;   // an RGB ICC profile; profiles of converted pixels are not kept
  std::vector<std::uint8_t> exif;  // EXIF as a TIFF structure (the bytes after "Exif\0\0")
};

class Image {
 public:
  Image() = default;

  // A zero-filled picture, or a null one when the size or depth is invalid or
  // the memory cannot be had; tryCreate() also tells which. A decoder gives
  // its load's budget; without one the picture is checked alone against
  // what the system can give.
  static Image create(int width, int height, int depth, int fileDepth);
  static Decoded tryCreate(int width, int height, int depth, int fileDepth, MemoryBudget* budget = nullptr);

  bool isNull() const { return !buf_; }
  explicit operator bool() const { return !isNull(); }

  int width() const { return width_; }
  int height() const { return height_; }
  int depth() const { return depth_; }  // 24 or 32
  int bytesPerPixel() const { return depth_ / 8; }
  std::size_t stride() const { return stride_; }
  std::size_t byteSize() const { return stride_ * static_cast<std::size_t>(height_); }

  // The bits per pixel of the file the picture came from; carried through
  // copies, resizes and grabs, and read by the PNG writer.
  int fileDepth() const { return fileDepth_; }
  void setFileDepth(int d) { fileDepth_ = d; }

  // Shared, never written after decoding; null when the source had none.
  // Carried through copies, grabs and orientation like the file depth.
  const Metadata* metadata() const { return meta_.get(); }
  const std::shared_ptr<const Metadata>& sharedMetadata() const { return meta_; }
  void setMetadata(std::shared_ptr<const Metadata> m) { meta_ = std::move(m); }

  const std::uint8_t* bits() const;
  const std::uint8_t* row(int y) const { return bits() + stride_ * static_cast<std::size_t>(y); }

  // Rows [zeroRowsBegin(), zeroRowsEnd()) were never written and hold
  // zeros. A decode that ended early says so (the rows below the last one it
  // wrote, or above it for a file stored bottom up), and readers skip them:
  // a small file declaring a huge picture costs no more than its data. Empty
  // when unknown; writable access forgets it.
  int zeroRowsBegin() const { return zeroBegin_; }
  int zeroRowsEnd() const { return zeroEnd_; }
  bool rowIsKnownZero(int y) const { return y >= zeroBegin_ && y < zeroEnd_; }
  void setZeroRows(int begin, int end);
  // For a decode that wrote `rows` whole rows in order, from the top or
  // from the bottom, and stopped: the rest are marked.
  enum class RowOrder { TopDown, BottomUp };
  void setRowsWritten(int rows, RowOrder order) {
    if (order == RowOrder::TopDown) {
      setZeroRows(rows, height_);
    } else {
      setZeroRows(0, height_ - rows);
    }
  }

  // Writable access detaches from any other Image sharing the pixels.
  std::uint8_t* mutableBits();
  std::uint8_t* mutableRow(int y) { return mutableBits() + stride_ * static_cast<std::size_t>(y); }

  bool sharesPixelsWith(const Image& o) const { return buf_ && buf_ == o.buf_; }

  static std::size_t strideFor(int width, int depth) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(depth / 8) + 3u) & ~std::size_t{3};
  }

 private:
  struct Buffer;
  std::shared_ptr<Buffer> buf_;
  std::shared_ptr<const Metadata> meta_;
  int width_ = 0, height_ = 0, depth_ = 0, fileDepth_ = 0, zeroBegin_ = 0, zeroEnd_ = 0;
  std::size_t stride_ = 0;
};

// What every decoder and loader returns: the picture, or the reason there is
// none. Converts from either, so an error path reads `return Error::Malformed;`.
struct Decoded {
  Image image;
  Error error = Error::None;

  Decoded(Image img) : image(std::move(img)) {}  // NOLINT: implicit by design
  Decoded(Error e) : error(e) {}                 // NOLINT: implicit by design

  bool ok() const { return !image.isNull(); }
  explicit operator bool() const { return ok(); }
};

// Raw memory for large pixel buffers: zeroed, backed by huge pages where the
// kernel allows, so faulting in a 24-megapixel picture costs little. The
// last, partial huge page is whole by default, the fastest; with
// Tail::SmallPages it is backed by small pages, for a buffer that stays
// long beside the picture and should hold no more memory than it asked for.
enum class Tail { HugePage, SmallPages };
void* AllocatePixels(std::size_t bytes, Tail tail = Tail::HugePage);
void FreePixels(void* p, std::size_t bytes, Tail tail = Tail::HugePage);

// A block of that memory, owned: pictures, canvases and large work buffers.
// Fresh small pages cost about 3 ms a megabyte to fault in on some virtual
// machines, which is more than compressing into them.
class PixelMemory {
 public:
  PixelMemory() = default;
  // Empty when the memory could not be had.
  explicit PixelMemory(std::size_t bytes, Tail tail = Tail::HugePage)
      : p_(static_cast<std::uint8_t*>(AllocatePixels(bytes, tail))), n_(p_ ? bytes : 0), tail_(tail) {}
  ~PixelMemory() { FreePixels(p_, n_, tail_); }
  PixelMemory(PixelMemory&& o) noexcept : p_(o.p_), n_(o.n_), tail_(o.tail_) { o.p_ = nullptr, o.n_ = 0; }
  PixelMemory& operator=(PixelMemory&& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(n_, o.n_);
    std::swap(tail_, o.tail_);
    return *this;
  }
  std::uint8_t* data() const { return p_; }
  std::size_t size() const { return n_; }

 private:
  std::uint8_t* p_ = nullptr;
  std::size_t n_ = 0;
  Tail tail_ = Tail::HugePage;
};

// The memory the system can still give this process, in bytes: MemAvailable
// plus free swap from /proc/meminfo, bounded by the address-space limit
// (ulimit -v) less what the process already maps. UINT64_MAX when unknown.
std::uint64_t SystemAvailableMemory();

// Where the library reads the available memory; tests replace it to play a
// machine short of memory. nullptr restores SystemAvailableMemory.
using AvailableMemoryReader = std::uint64_t (*)();
void SetAvailableMemoryReader(AvailableMemoryReader reader);
// The available memory as the library reads it: through that reader.
std::uint64_t AvailableMemory();

enum class MemoryUse {
  Picture,  // a decoded picture, which the program will hold with a working copy
  Working,  // a buffer of the decoder or codec library, freed when the load ends
};

// The memory one load (LoadFile or Decode) may still take: the available
// memory is read once, at the first large request, and each request is
// taken from what is left. The first picture counts kWorkingCopyFactor
// times. Made by the load and handed to its decoder, never shared between
// loads.
class MemoryBudget {
 public:
  // True when `bytes` can be had, and then taken. Requests below
  // kMemoryCheckThreshold always pass.
  bool reserve(std::uint64_t bytes, MemoryUse use);

 private:
  bool known_ = false;        // left_ has been read
  bool pictureSeen_ = false;  // the working copy has been counted
  std::uint64_t left_ = 0;
};

// budget->reserve(), or without a budget: true when `bytes` alone fit in
// what the system can give now.
bool ReserveMemory(std::uint64_t bytes, MemoryUse use, MemoryBudget* budget);

}  // namespace vimg

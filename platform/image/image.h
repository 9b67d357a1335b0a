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

namespace vimg {

// Width and height are held as signed 16-bit values by the program.
inline constexpr int kMaxDimension = 32767;

enum class Error {
  None,
  Io,             // the file could not be opened or read whole
  UnknownFormat,  // no decoder accepted the content
  Malformed,      // a decoder recognised the content but its header is bad
  TooLarge,       // dimensions beyond kMaxDimension or the allocation limit
  Unsupported,    // a valid file of a variant we refuse (e.g. TIFF compression 6)
  NoMemory,
  WriteFailed,
};
const char* errorMessage(Error e);

class Image {
 public:
  Image() = default;

  // A zero-filled picture, or a null one when the size or depth is invalid or
  // the memory cannot be had. `err` (optional) tells which.
  static Image create(int width, int height, int depth, int fileDepth, Error* err = nullptr);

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

  const std::uint8_t* bits() const;
  const std::uint8_t* row(int y) const { return bits() + stride_ * static_cast<std::size_t>(y); }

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
  int width_ = 0, height_ = 0, depth_ = 0, fileDepth_ = 0;
  std::size_t stride_ = 0;
};

// Largest pixel buffer a decoder may ask for (bytes). 32767 x 32767 x 4 is
// about 4 GiB; the limit keeps a hostile header from taking all memory.
inline constexpr std::uint64_t kMaxPixelBytes = std::uint64_t{4} << 30;

// Raw memory for large pixel buffers: zeroed, backed by huge pages where the
// kernel allows, so faulting in a 24-megapixel picture costs little.
void* allocatePixels(std::size_t bytes);
void freePixels(void* p, std::size_t bytes);

}  // namespace vimg

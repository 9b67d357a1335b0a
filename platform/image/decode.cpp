// Loading by content: the decoder table and the whole-file read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/decoders.h"
#include "platform/image/picture/fd_transfer.h"
#include "platform/image/picture/progress.h"

namespace vimg {

namespace {

using detail::Bytes;
using detail::DecodeContext;

struct Decoder {
  bool (*sniff)(Bytes);
  Decoded (*decode)(Bytes, const DecodeContext&);
  // For the icon, JPEG, JPEG 2000, TIFF and TGA rows, reading the header is
  // part of recognising the content: when it fails, the later rows still get
  // their turn. For the others the first bytes alone decide. TGA's test is
  // one byte, which a JPEG XL code-stream's size field may match.
  bool headerIsPartOfTest;
};

constexpr Decoder kDecoders[] = {
    {detail::SniffBmp, detail::DecodeBmp, false},
    {detail::SniffIcon, detail::DecodeIconFile, true},
    {detail::SniffJpeg, detail::DecodeJpeg, true},
    {detail::SniffJ2k, detail::DecodeJ2k, true},
    {detail::SniffPng, detail::DecodePng, false},
    {detail::SniffTiff, detail::DecodeTiff, true},
    {detail::SniffTga, detail::DecodeTga, true},
    {detail::SniffJp2, detail::DecodeJp2, true},
    {detail::SniffWebp, detail::DecodeWebp, false},
    {detail::SniffJxl, detail::DecodeJxl, false},
    {detail::SniffHeif, detail::DecodeHeif, false},
};

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The table's first decoder that takes the content, under the load's
// context.
Decoded DecodeWith(Bytes bytes, const DecodeContext& context) {
  Error first = Error::None;
  for (const Decoder& d : kDecoders) {
    if (!d.sniff(bytes)) continue;
    Decoded result = Error::NoMemory;
    // The decoders check the memory before each picture; this keeps a
    // smaller allocation that fails anyway (ulimit -v) a refusal too.
    try {
      result = d.decode(bytes, context);
    } catch (const std::bad_alloc&) {
      result = Error::NoMemory;
    }
    if (result) return result;
    if (first == Error::None) first = result.error == Error::None ? Error::Malformed : result.error;
    if (!d.headerIsPartOfTest) break;
  }
  return first == Error::None ? Error::UnknownFormat : first;
}

}  // namespace

Decoded Decode(std::span<const std::uint8_t> bytes) {
  MemoryBudget memory;
  return DecodeWith(bytes, {&memory, nullptr});
}

Decoded DecodeIcon(std::span<const std::uint8_t> bytes) {
  MemoryBudget memory;
  try {
    return detail::DecodeIconFile(bytes, {&memory, nullptr});
  } catch (const std::bad_alloc&) {
    return Error::NoMemory;
  }
}

namespace {

// Why open() refused a file for reading.
Error OpenFailure(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:  // a part of the path on the way is not a folder
    case ENAMETOOLONG:
      return Error::NotFound;
    case EACCES:
    case EPERM:
      return Error::ReadDenied;
    case ENOMEM:
      return Error::NoMemory;
    default:
      return Error::Io;
  }
}

// Opens a regular file for reading and tells its size, checked against the
// limits and taken from the memory (from `budget`, when the read is part of
// a load). Opening a FIFO or a device for reading may block until a writer
// comes, forever: open without blocking, refuse all but regular files, and
// only then read normally.
Error OpenWhole(const std::string& path, Fd& f, std::size_t& size, MemoryBudget* budget) {
  f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f.fd < 0) return OpenFailure(errno);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return Error::Io;
  if (S_ISDIR(st.st_mode)) return Error::IsFolder;
  if (!S_ISREG(st.st_mode)) return Error::Io;
  if (st.st_size < 0) return Error::Io;
  const int flags = ::fcntl(f.fd, F_GETFL);
  if (flags < 0 || ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Error::Io;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return Error::TooLarge;
  if (!ReserveMemory(static_cast<std::uint64_t>(st.st_size), MemoryUse::Working, budget)) return Error::NoMemory;
  size = static_cast<std::size_t>(st.st_size);
  return Error::None;
}

// False when the file ended early or could not be read.
bool ReadAll(int fd, std::uint8_t* to, std::size_t size) {
  return detail::TransferAll(size, [&](std::size_t got) { return ::read(fd, to + got, size - got); }) == size;
}

// A file's bytes in memory of their own, as the pictures get it: large
// pages, and no zero fill before the read writes every byte. A fresh
// process filling a zeroed vector page by page spent 30 ms on a 5 MB photo
// before decoding anything; this takes under 2.
class FileBytes {
 public:
  Error read(const std::string& path, MemoryBudget& budget) {
    Fd f{-1};
    std::size_t size = 0;
    if (Error e = OpenWhole(path, f, size, &budget); e != Error::None) return e;
    mem_ = PixelMemory(size);
    if (!mem_.data()) return Error::NoMemory;
    return ReadAll(f.fd, mem_.data(), size) ? Error::None : Error::Io;
  }
  std::span<const std::uint8_t> bytes() const { return {mem_.data(), mem_.size()}; }

 private:
  PixelMemory mem_;
};

}  // namespace

Error ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& data) {
  data.clear();
  Fd f{-1};
  std::size_t size = 0;
  if (Error e = OpenWhole(path, f, size, nullptr); e != Error::None) return e;
  try {
    data.resize(size);
  } catch (const std::bad_alloc&) {
    return Error::NoMemory;
  }
  if (!ReadAll(f.fd, data.data(), size)) {
    data.clear();
    return Error::Io;
  }
  return Error::None;
}

Decoded LoadFile(const std::string& path) { return LoadFile(path, nullptr); }

Decoded LoadFile(const std::string& path, RowProgress* progress) {
  // The file's bytes and the picture come out of one budget: both are held
  // at once.
  MemoryBudget memory;
  FileBytes data;
  if (Error e = data.read(path, memory); e != Error::None) return e;
  return DecodeWith(data.bytes(), {&memory, progress});
}

}  // namespace vimg

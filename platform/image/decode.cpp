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

struct Decoder {
  bool (*sniff)(Bytes);
  Decoded (*decode)(Bytes);
  // For the icon, JPEG, JPEG 2000 and TIFF rows, reading the header is part
  // of recognising the content: when it fails, the later rows still get
  // their turn. For the others the first bytes alone decide.
  bool headerIsPartOfTest;
};

constexpr Decoder kDecoders[] = {
    {detail::SniffBmp, detail::DecodeBmp, false},
    {detail::SniffIcon, detail::DecodeIconFile, true},
    {detail::SniffJpeg, detail::DecodeJpeg, true},
    {detail::SniffJ2k, detail::DecodeJ2k, true},
    {detail::SniffPng, detail::DecodePng, false},
    {detail::SniffTiff, detail::DecodeTiff, true},
    {detail::SniffTga, detail::DecodeTga, false},
};

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Decoded Decode(std::span<const std::uint8_t> bytes) {
  detail::LoadMemoryScope memory;
  Error first = Error::None;
  for (const Decoder& d : kDecoders) {
    if (!d.sniff(bytes)) continue;
    Decoded result = Error::NoMemory;
    // The decoders check the memory before each picture; this keeps a
    // smaller allocation that fails anyway (ulimit -v) a refusal too.
    try {
      result = d.decode(bytes);
    } catch (const std::bad_alloc&) {
      result = Error::NoMemory;
    }
    if (result) return result;
    if (first == Error::None) first = result.error == Error::None ? Error::Malformed : result.error;
    if (!d.headerIsPartOfTest) break;
  }
  return first == Error::None ? Error::UnknownFormat : first;
}

Decoded DecodeIcon(std::span<const std::uint8_t> bytes) {
  detail::LoadMemoryScope memory;
  try {
    return detail::DecodeIconFile(bytes);
  } catch (const std::bad_alloc&) {
    return Error::NoMemory;
  }
}

namespace {

// Opens a regular file for reading and tells its size, checked against the
// limits and the memory. Opening a FIFO or a device for reading may block
// until a writer comes, forever: open without blocking, refuse all but
// regular files, and only then read normally.
Error OpenWhole(const std::string& path, Fd& f, std::size_t& size) {
  f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f.fd < 0) return Error::Io;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Error::Io;
  if (st.st_size < 0) return Error::Io;
  const int flags = ::fcntl(f.fd, F_GETFL);
  if (flags < 0 || ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Error::Io;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return Error::TooLarge;
  if (!detail::ReserveMemory(static_cast<std::uint64_t>(st.st_size), detail::MemoryUse::Working)) return Error::NoMemory;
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
  Error read(const std::string& path) {
    Fd f{-1};
    std::size_t size = 0;
    if (Error e = OpenWhole(path, f, size); e != Error::None) return e;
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
  if (Error e = OpenWhole(path, f, size); e != Error::None) return e;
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
  detail::LoadMemoryScope memory;
  const detail::RowProgressScope reporting(progress);
  FileBytes data;
  if (Error e = data.read(path); e != Error::None) return e;
  return Decode(data.bytes());
}

}  // namespace vimg

// Loading by content: the decoder table and the whole-file read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

#include "codec.h"
#include "decoders.h"

namespace vimg {

namespace {

using detail::Bytes;

struct Decoder {
  bool (*sniff)(Bytes);
  Image (*decode)(Bytes, Error*);
  // For the icon, JPEG, JPEG 2000 and TIFF rows, reading the header is part
  // of recognising the content: when it fails, the later rows still get
  // their turn. For the others the first bytes alone decide.
  bool headerIsPartOfTest;
};

constexpr Decoder kDecoders[] = {
    {detail::sniffBmp, detail::decodeBmp, false},
    {detail::sniffIcon, detail::decodeIconFile, true},
    {detail::sniffJpeg, detail::decodeJpeg, true},
    {detail::sniffJ2k, detail::decodeJ2k, true},
    {detail::sniffPng, detail::decodePng, false},
    {detail::sniffTiff, detail::decodeTiff, true},
    {detail::sniffTga, detail::decodeTga, false},
};

// Files beyond this are refused before any memory is asked for; no picture
// the program can hold needs more.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{2} << 30;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Image decode(std::span<const std::uint8_t> bytes, Error* err) {
  Error first = Error::None;
  for (const Decoder& d : kDecoders) {
    if (!d.sniff(bytes)) continue;
    Error e = Error::None;
    Image img = d.decode(bytes, &e);
    if (!img.isNull()) {
      if (err) *err = Error::None;
      return img;
    }
    if (first == Error::None) first = e == Error::None ? Error::Malformed : e;
    if (!d.headerIsPartOfTest) break;
  }
  if (err) *err = first == Error::None ? Error::UnknownFormat : first;
  return Image{};
}

Image decodeIcon(std::span<const std::uint8_t> bytes, Error* err) { return detail::decodeIconFile(bytes, err); }

Image loadFile(const std::string& path, Error* err) {
  auto fail = [&](Error e) {
    if (err) *err = e;
    return Image{};
  };
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(Error::Io);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(Error::Io);
  if (st.st_size < 0) return fail(Error::Io);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxFileBytes) return fail(Error::TooLarge);

  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[size ? size : 1]);
  if (!data) return fail(Error::NoMemory);
  // One logical read of the whole file; the kernel hands large files over
  // in pieces, and a signal may interrupt it.
  std::uint64_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(f.fd, data.get() + got, static_cast<std::size_t>(size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  if (got < size) return fail(Error::Io);
  return decode(std::span<const std::uint8_t>(data.get(), static_cast<std::size_t>(size)), err);
}

}  // namespace vimg

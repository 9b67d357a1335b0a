// A bounds-checked little-endian reader over a byte span, for the decoders'
// headers. A read past the end yields 0 and marks the reader as failed, so a
// header can be read field by field and checked once with ok().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image/picture/byte_order.h"

namespace vimg::detail {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes, std::size_t offset = 0)
      : bytes_(bytes), pos_(offset), ok_(offset <= bytes.size()) {}

  bool ok() const { return ok_; }
  std::size_t position() const { return pos_; }
  std::size_t size() const { return bytes_.size(); }
  std::size_t remaining() const { return pos_ < bytes_.size() ? bytes_.size() - pos_ : 0; }
  bool has(std::size_t n) const { return ok_ && n <= remaining(); }

  // Moves to an absolute offset; a position beyond the end fails the reader.
  void seek(std::uint64_t offset) {
    if (offset > bytes_.size()) {
      ok_ = false;
      pos_ = bytes_.size();
    } else {
      pos_ = static_cast<std::size_t>(offset);
    }
  }
  void skip(std::uint64_t n) { seek(static_cast<std::uint64_t>(pos_) + n); }

  std::uint8_t u8() {
    if (!has(1)) return fail();
    return bytes_[pos_++];
  }
  std::uint16_t u16() {
    if (!has(2)) return fail();
    const std::uint16_t v = GetLe16(bytes_.data() + pos_);
    pos_ += 2;
    return v;
  }
  std::uint32_t u32() {
    if (!has(4)) return fail();
    const std::uint32_t v = GetLe32(bytes_.data() + pos_);
    pos_ += 4;
    return v;
  }
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

  // The next n bytes, or an empty span (and a failed reader) when fewer remain.
  std::span<const std::uint8_t> bytes(std::size_t n) {
    if (!has(n)) {
      fail();
      return {};
    }
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::uint8_t fail() {
    ok_ = false;
    pos_ = bytes_.size();
    return 0;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_;
  bool ok_;
};

// Reads at an absolute offset without a reader; 0 when out of range.
inline std::uint16_t peekU16(std::span<const std::uint8_t> b, std::size_t off) {
  if (off > b.size() || b.size() - off < 2) return 0;
  return GetLe16(b.data() + off);
}
inline std::uint32_t peekU32(std::span<const std::uint8_t> b, std::size_t off) {
  if (off > b.size() || b.size() - off < 4) return 0;
  return GetLe32(b.data() + off);
}

}  // namespace vimg::detail

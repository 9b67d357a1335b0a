// Reading and writing 16- and 32-bit values in either byte order at a byte
// pointer, for file structures: little-endian (BMP, ICO, TGA, "II" EXIF)
// and big-endian (PNG chunks, ICC profiles, zlib, "MM" EXIF). The caller
// checks that the bytes are there; ByteReader and peekU16/peekU32 do it for
// reads from a span.
#pragma once

#include <cstdint>

namespace vimg::detail {

inline std::uint16_t GetLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t GetLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline std::uint16_t GetBe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t GetBe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}
inline std::uint16_t Get16(const std::uint8_t* p, bool littleEndian) {
  return littleEndian ? GetLe16(p) : GetBe16(p);
}
inline std::uint32_t Get32(const std::uint8_t* p, bool littleEndian) {
  return littleEndian ? GetLe32(p) : GetBe32(p);
}

inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
  PutLe16(p, static_cast<std::uint16_t>(v));
  PutLe16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void PutBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void PutBe32(std::uint8_t* p, std::uint32_t v) {
  PutBe16(p, static_cast<std::uint16_t>(v >> 16));
  PutBe16(p + 2, static_cast<std::uint16_t>(v));
}
inline void Put16(std::uint8_t* p, std::uint16_t v, bool littleEndian) {
  if (littleEndian) {
    PutLe16(p, v);
  } else {
    PutBe16(p, v);
  }
}
inline void Put32(std::uint8_t* p, std::uint32_t v, bool littleEndian) {
  if (littleEndian) {
    PutLe32(p, v);
  } else {
    PutBe32(p, v);
  }
}

}  // namespace vimg::detail

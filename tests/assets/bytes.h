// Little-endian readers and file helpers for the asset tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace assets_test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  // Joins two bytes low first; at + 1 must lie inside b, since the index is not checked.
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
inline std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  // Two 16-bit reads, the second shifted up by 16: bytes 40, 0, 0, 0 give 40.
  return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}
inline std::int32_t I32(std::span<const std::uint8_t> b, std::size_t at) {
  // Reinterprets the unsigned value, so the bytes FF FF FF FF read as -1.
  return static_cast<std::int32_t>(U32(b, at));
}
inline std::string Tag(std::span<const std::uint8_t> b, std::size_t at) {
  // Returns the four bytes at at as a string, such as a chunk id; at + 4 must not pass the end.
  return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 4));
}
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields empty bytes, which is why callers assert that what they
  // read is not empty.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline Bytes ToBytes(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

}  // namespace assets_test

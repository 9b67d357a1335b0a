// What the asset tests share: little-endian readers and writers, whole-file
// reading, a scratch folder, the icon files' expected layouts and a reader
// for the pixels of one icon image.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace assets_test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
inline std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}
inline std::int32_t I32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>(U32(b, at));
}
inline std::uint32_t Be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
inline std::string Tag(std::span<const std::uint8_t> b, std::size_t at) {
  return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 4));
}

inline void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutTag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline Bytes ToBytes(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the scope; an empty path if it could not be made.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vadrelle-assets-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One image of an icon file as its directory entry describes it.
struct IconEntry {
  int size;  // width and height
  int bits;
  int colours;  // the colour count byte
  std::uint32_t bytes;
  std::uint32_t offset;
};
inline std::string Describe(const IconEntry& e) {
  return std::to_string(e.size) + " x " + std::to_string(e.size) + ", " + std::to_string(e.bits) + "-bit";
}

// The help and donation icons.
inline const std::vector<IconEntry> kMenuLayout = {
    {16, 4, 16, 296, 86}, {32, 4, 16, 744, 382}, {48, 4, 16, 1640, 1126},
    {16, 8, 0, 1384, 2766}, {16, 32, 0, 1128, 4150},
};
inline const std::vector<IconEntry> kToolLayout = {
    {16, 4, 16, 296, 118},   {32, 4, 16, 744, 414},   {48, 4, 16, 1640, 1158},  {16, 8, 0, 1384, 2798},
    {32, 8, 0, 2216, 4182},  {16, 32, 0, 1128, 6398}, {32, 32, 0, 4264, 7526},
};
// The application icon, largest image first.
inline const std::vector<IconEntry> kAppLayout = {
    {256, 32, 0, 270376, 134}, {16, 4, 16, 296, 270510}, {32, 4, 16, 744, 270806},
    {48, 4, 16, 1640, 271550}, {16, 8, 0, 1384, 273190}, {32, 8, 0, 2216, 274574},
    {16, 32, 0, 1128, 276790}, {32, 32, 0, 4264, 277918},
};

// The pixels of one uncompressed icon image, in top-down coordinates.
struct IconImage {
  std::span<const std::uint8_t> file;
  IconEntry e;
  std::size_t Pixels() const { return e.offset + 40 + (e.bits <= 8 ? (4u << e.bits) : 0); }
  std::size_t Stride() const { return (e.size * e.bits + 31) / 32 * 4; }
  std::size_t Row(int y) const { return static_cast<std::size_t>(e.size - 1 - y); }
  // Blue, green, red, alpha of a 32-bit image.
  const std::uint8_t* Bgra(int x, int y) const { return &file[Pixels() + Row(y) * Stride() + 4 * x]; }
  int Index(int x, int y) const {
    std::uint8_t b = file[Pixels() + Row(y) * Stride() + x * e.bits / 8];
    return e.bits == 8 ? b : (x % 2 ? b & 15 : b >> 4);
  }
  bool Masked(int x, int y) const {
    std::size_t mask = Pixels() + Stride() * e.size + Row(y) * ((e.size + 31) / 32 * 4);
    return (file[mask + x / 8] >> (7 - x % 8)) & 1;
  }
};

}  // namespace assets_test

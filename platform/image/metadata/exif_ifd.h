// The TIFF structure inside an EXIF block, read with bounds: the header,
// the IFDs and their entries, in either byte order. Shared by the two jobs
// done on EXIF blocks, editing a photo's block for its crop (exif.cpp) and
// building one from a TIFF file's tags (exif_from_tiff.cpp). Private to
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/image/limits.h"
#include "platform/image/picture/byte_order.h"

namespace vimg::exif_detail {

inline constexpr std::uint16_t kTagOrientation = 0x0112;
inline constexpr std::uint16_t kTagExifIfd = 0x8769;
inline constexpr std::uint16_t kTagGpsIfd = 0x8825;
inline constexpr std::uint16_t kTagInteropIfd = 0xA005;
inline constexpr std::uint16_t kTagPixelX = 0xA002;
inline constexpr std::uint16_t kTagPixelY = 0xA003;
inline constexpr std::uint16_t kTagMakerNote = 0x927C;
inline constexpr std::uint16_t kTagStripOffsets = 0x0111;
inline constexpr std::uint16_t kTagStripByteCounts = 0x0117;
inline constexpr std::uint16_t kTagThumbOffset = 0x0201;
inline constexpr std::uint16_t kTagThumbLength = 0x0202;

inline constexpr std::uint16_t kAscii = 2;
inline constexpr std::uint16_t kShort = 3;
inline constexpr std::uint16_t kLong = 4;
inline constexpr std::uint16_t kIfdType = 13;

struct Range {
  std::uint64_t begin, end;
};

// The block with its byte order. Offsets are checked with in() before any
// read; the readers themselves assume a checked offset.
struct Tiff {
  std::span<const std::uint8_t> b;
  bool le = true;

  bool in(std::uint64_t off, std::uint64_t n) const { return off <= b.size() && n <= b.size() - off; }
  std::uint16_t u16(std::size_t off) const { return detail::Get16(b.data() + off, le); }
  std::uint32_t u32(std::size_t off) const { return detail::Get32(b.data() + off, le); }
};

struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::size_t at;           // offset of the 12-byte entry
  std::uint64_t bytes;      // count x type size; 0 when the type is unknown
  std::uint64_t valueOff;   // where the value is: inline (at + 8) or elsewhere
  bool known;               // the type is one this reader knows
  bool valueOk;             // the value lies inside the block
  bool inlineValue() const { return bytes <= 4; }
};

struct Ifd {
  std::uint32_t offset = 0;
  std::vector<Entry> entries;
  std::uint32_t next = 0;  // next-IFD offset
  std::size_t nextAt = 0;  // where that offset is stored
  bool allValuesOk = true;
  bool allTypesKnown = true;

  Range structure() const { return {offset, nextAt + 4}; }
  const Entry* find(std::uint16_t tag) const {
    for (const Entry& e : entries)
      if (e.tag == tag) return &e;
    return nullptr;
  }
};

// "II*\0" or "MM\0*" and the offset of IFD0.
bool ReadHeader(std::span<const std::uint8_t> b, Tiff& t, std::uint32_t& ifd0);

// Reads the IFD at `off`: false when its count or its entries do not fit the
// block or its count is beyond kMaxIfdEntries. Values outside the block are
// noted per entry, not refused here.
bool ReadIfd(const Tiff& t, std::uint64_t off, Ifd& ifd);

// The offset a sub-IFD pointer holds; false when the entry is not one.
bool SubIfdOffset(const Tiff& t, const Entry& e, std::uint32_t& off);

}  // namespace vimg::exif_detail

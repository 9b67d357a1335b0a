#include "platform/image/metadata/exif_ifd.h"

namespace vimg::exif_detail {

namespace {

// Bytes per value of each TIFF field type; 0 for types this reader does not
// know, whose extent it therefore cannot tell.
std::uint32_t TypeSize(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

}  // namespace

bool ReadHeader(std::span<const std::uint8_t> b, Tiff& t, std::uint32_t& ifd0) {
  if (b.size() < 8) return false;
  if (b[0] == 'I' && b[1] == 'I') {
    t.le = true;
  } else if (b[0] == 'M' && b[1] == 'M') {
    t.le = false;
  } else {
    return false;
  }
  t.b = b;
  if (t.u16(2) != 42) return false;  // 43 is BigTIFF, never EXIF
  ifd0 = t.u32(4);
  return true;
}

bool ReadIfd(const Tiff& t, std::uint64_t off, Ifd& ifd) {
  if (off < 8 || !t.in(off, 2)) return false;
  const std::uint32_t n = t.u16(static_cast<std::size_t>(off));
  if (n > kMaxIfdEntries || !t.in(off + 2, std::uint64_t{12} * n + 4)) return false;
  ifd.offset = static_cast<std::uint32_t>(off);
  ifd.entries.clear();
  ifd.entries.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t at = static_cast<std::size_t>(off) + 2 + 12 * std::size_t{i};
    Entry e{};
    e.tag = t.u16(at);
    e.type = t.u16(at + 2);
    e.count = t.u32(at + 4);
    e.at = at;
    const std::uint32_t ts = TypeSize(e.type);
    e.known = ts != 0;
    e.bytes = std::uint64_t{ts} * e.count;
    e.valueOff = e.inlineValue() ? at + 8 : t.u32(at + 8);
    // A value of an unknown type cannot be checked; it is kept as opaque
    // bytes, and its unknown extent forbids cutting anything off the block.
    e.valueOk = !e.known || t.in(e.valueOff, e.bytes);
    ifd.allValuesOk = ifd.allValuesOk && e.valueOk;
    ifd.allTypesKnown = ifd.allTypesKnown && e.known;
    ifd.entries.push_back(e);
  }
  ifd.nextAt = static_cast<std::size_t>(off) + 2 + 12 * std::size_t{n};
  ifd.next = t.u32(ifd.nextAt);
  return true;
}

bool SubIfdOffset(const Tiff& t, const Entry& e, std::uint32_t& off) {
  if ((e.type != kLong && e.type != kIfdType) || e.count != 1) return false;
  off = t.u32(e.at + 8);
  return true;
}

}  // namespace vimg::exif_detail

#include "platform/image/metadata/exif.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vimg {

namespace {

constexpr std::uint16_t kTagOrientation = 0x0112;
constexpr std::uint16_t kTagExifIfd = 0x8769;
constexpr std::uint16_t kTagGpsIfd = 0x8825;
constexpr std::uint16_t kTagInteropIfd = 0xA005;
constexpr std::uint16_t kTagPixelX = 0xA002;
constexpr std::uint16_t kTagPixelY = 0xA003;
constexpr std::uint16_t kTagMakerNote = 0x927C;
constexpr std::uint16_t kTagStripOffsets = 0x0111;
constexpr std::uint16_t kTagStripByteCounts = 0x0117;
constexpr std::uint16_t kTagThumbOffset = 0x0201;
constexpr std::uint16_t kTagThumbLength = 0x0202;

constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kAscii = 2;
constexpr std::uint16_t kIfdType = 13;

// Bytes per value of each TIFF field type; 0 for types this reader does not
// know, whose extent it therefore cannot tell.
std::uint32_t typeSize(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

struct Range {
  std::uint64_t begin, end;
};

// The block with its byte order. Offsets are checked with in() before any
// read; the readers themselves assume a checked offset.
struct Tiff {
  std::span<const std::uint8_t> b;
  bool le = true;

  bool in(std::uint64_t off, std::uint64_t n) const { return off <= b.size() && n <= b.size() - off; }
  std::uint16_t u16(std::size_t off) const {
    return le ? static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8))
              : static_cast<std::uint16_t>((b[off] << 8) | b[off + 1]);
  }
  std::uint32_t u32(std::size_t off) const {
    const std::uint32_t b0 = b[off], b1 = b[off + 1], b2 = b[off + 2], b3 = b[off + 3];
    return le ? (b0 | (b1 << 8) | (b2 << 16) | (b3 << 24)) : ((b0 << 24) | (b1 << 16) | (b2 << 8) | b3);
  }
};

void put16(std::vector<std::uint8_t>& v, std::size_t off, std::uint16_t x, bool le) {
  v[off] = static_cast<std::uint8_t>(le ? x : x >> 8);
  v[off + 1] = static_cast<std::uint8_t>(le ? x >> 8 : x);
}
void put32(std::vector<std::uint8_t>& v, std::size_t off, std::uint32_t x, bool le) {
  if (le) {
    put16(v, off, static_cast<std::uint16_t>(x), true);
    put16(v, off + 2, static_cast<std::uint16_t>(x >> 16), true);
  } else {
    put16(v, off, static_cast<std::uint16_t>(x >> 16), false);
    put16(v, off + 2, static_cast<std::uint16_t>(x), false);
  }
}

// "II*\0" or "MM\0*" and the offset of IFD0.
bool readHeader(std::span<const std::uint8_t> b, Tiff& t, std::uint32_t& ifd0) {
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

// Reads the IFD at `off`: false when its count or its entries do not fit the
// block or its count is beyond kMaxIfdEntries. Values outside the block are
// noted per entry, not refused here.
bool readIfd(const Tiff& t, std::uint64_t off, Ifd& ifd) {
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
    const std::uint32_t ts = typeSize(e.type);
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

// The offset a sub-IFD pointer holds; false when the entry is not one.
bool subIfdOffset(const Tiff& t, const Entry& e, std::uint32_t& off) {
  if ((e.type != kLong && e.type != kIfdType) || e.count != 1) return false;
  off = t.u32(e.at + 8);
  return true;
}

// Value `index` of a SHORT or LONG entry (inline or not); 0 otherwise.
std::uint32_t firstValue(const Tiff& t, const Entry& e, std::uint32_t index = 0) {
  if (!e.valueOk || index >= e.count) return 0;
  const std::size_t at = static_cast<std::size_t>(e.valueOff);
  if (e.type == kShort) return t.u16(at + 2 * std::size_t{index});
  if (e.type == kLong) return t.u32(at + 4 * std::size_t{index});
  return 0;
}

// Rewrites an entry in place as one SHORT or LONG value, inline.
void setScalar(std::vector<std::uint8_t>& out, const Entry& e, std::uint16_t type, std::uint32_t value, bool le) {
  put16(out, e.at + 2, type, le);
  put32(out, e.at + 4, 1, le);
  put32(out, e.at + 8, 0, le);
  if (type == kShort) {
    put16(out, e.at + 8, static_cast<std::uint16_t>(value), le);
  } else {
    put32(out, e.at + 8, value, le);
  }
}

// Keeps an existing SHORT or LONG type, otherwise writes LONG.
void setDimension(std::vector<std::uint8_t>& out, const Entry& e, std::uint32_t value, bool le) {
  setScalar(out, e, e.type == kShort && value <= 0xFFFF ? kShort : kLong, value, le);
}

void addRanges(const Ifd& ifd, std::vector<Range>& ranges) {
  ranges.push_back(ifd.structure());
  for (const Entry& e : ifd.entries)
    if (e.valueOk && !e.inlineValue()) ranges.push_back({e.valueOff, e.valueOff + e.bytes});
}

}  // namespace

int ExifOrientation(std::span<const std::uint8_t> tiff) {
  Tiff t;
  std::uint32_t ifd0Off = 0;
  Ifd ifd0;
  if (!readHeader(tiff, t, ifd0Off) || !readIfd(t, ifd0Off, ifd0)) return 0;
  const Entry* e = ifd0.find(kTagOrientation);
  if (!e || e->type != kShort || e->count != 1) return 0;
  const int v = t.u16(e->at + 8);
  return v >= 1 && v <= 8 ? v : 0;
}

namespace {

// The IFDs a crop keeps: IFD0, and the Exif, GPS and Interoperability IFDs
// below it. False when one is damaged; a pointer back to one already read
// is a loop, which is damage too.
struct KeptIfds {
  std::array<Ifd, kMaxExifIfds> ifds;
  int count = 0;
  std::vector<std::uint32_t> seen;
  Ifd* ifd0 = nullptr;
  Ifd* exif = nullptr;
};
bool ReadKeptIfds(const Tiff& t, std::uint32_t ifd0Off, KeptIfds& k) {
  auto visit = [&](std::uint32_t off) -> Ifd* {
    if (k.count >= kMaxExifIfds || std::find(k.seen.begin(), k.seen.end(), off) != k.seen.end()) return nullptr;
    Ifd& ifd = k.ifds[static_cast<std::size_t>(k.count)];
    if (!readIfd(t, off, ifd) || !ifd.allValuesOk) return nullptr;
    k.seen.push_back(off);
    ++k.count;
    return &ifd;
  };
  if (!(k.ifd0 = visit(ifd0Off))) return false;
  std::uint32_t off = 0;
  if (const Entry* e = k.ifd0->find(kTagExifIfd)) {
    if (!subIfdOffset(t, *e, off) || !(k.exif = visit(off))) return false;
    if (const Entry* i = k.exif->find(kTagInteropIfd)) {
      if (!subIfdOffset(t, *i, off) || !visit(off)) return false;
    }
  }
  if (const Entry* e = k.ifd0->find(kTagGpsIfd)) {
    if (!subIfdOffset(t, *e, off) || !visit(off)) return false;
  }
  return true;
}

// Whether a block made for a crop reads back as a source a further crop can
// start from. In a forged block the IFDs can overlap, and editing one in
// place can break another.
bool ReadsBack(const std::vector<std::uint8_t>& block) {
  Tiff t;
  std::uint32_t ifd0Off = 0;
  KeptIfds k;
  return readHeader(block, t, ifd0Off) && ReadKeptIfds(t, ifd0Off, k);
}

std::vector<std::uint8_t> EditForCrop(std::span<const std::uint8_t> tiff, int width, int height) {
  if (width < 1 || height < 1) return {};
  Tiff t;
  std::uint32_t ifd0Off = 0;
  KeptIfds k;
  if (!readHeader(tiff, t, ifd0Off) || !ReadKeptIfds(t, ifd0Off, k)) return {};
  const Ifd* ifd0 = k.ifd0;
  const Ifd* exif = k.exif;

  std::vector<Range> kept;
  kept.push_back({0, 8});
  bool unknownExtent = false;
  for (const Ifd& ifd : std::span(k.ifds).first(static_cast<std::size_t>(k.count))) {
    addRanges(ifd, kept);
    unknownExtent = unknownExtent || !ifd.allTypesKnown;
  }

  // The thumbnail: IFD1 itself, its values and the picture they point at.
  // IFD1 is dropped whatever its state; a damaged one only means its bytes
  // cannot be found to be cut.
  std::vector<Range> thumb;
  Ifd ifd1;
  if (ifd0->next != 0 && std::find(k.seen.begin(), k.seen.end(), ifd0->next) == k.seen.end() &&
      readIfd(t, ifd0->next, ifd1) && ifd1.allValuesOk) {
    addRanges(ifd1, thumb);
    const Entry* jo = ifd1.find(kTagThumbOffset);
    const Entry* jl = ifd1.find(kTagThumbLength);
    if (jo && jl) {
      const std::uint64_t o = firstValue(t, *jo), n = firstValue(t, *jl);
      if (t.in(o, n)) thumb.push_back({o, o + n});
    }
    const Entry* so = ifd1.find(kTagStripOffsets);
    const Entry* sc = ifd1.find(kTagStripByteCounts);
    // Only known types: their values lie inside the block, which bounds the
    // count; an unknown type's count says nothing and may be 4 billion.
    if (so && sc && so->known && sc->known) {
      for (std::uint32_t i = 0; i < so->count && i < sc->count; ++i) {
        const std::uint64_t o = firstValue(t, *so, i), n = firstValue(t, *sc, i);
        if (n != 0 && t.in(o, n)) thumb.push_back({o, o + n});
      }
    }
  }

  std::vector<std::uint8_t> out(tiff.begin(), tiff.end());
  const bool le = t.le;

  if (const Entry* e = ifd0->find(kTagOrientation)) setScalar(out, *e, kShort, 1, le);
  put32(out, ifd0->nextAt, 0, le);

  if (!thumb.empty()) {
    std::uint64_t keptEnd = 0, thumbStart = out.size();
    for (const Range& r : kept) keptEnd = std::max(keptEnd, r.end);
    for (const Range& r : thumb) thumbStart = std::min(thumbStart, r.begin);
    if (!unknownExtent && keptEnd <= thumbStart) {
      out.resize(static_cast<std::size_t>(thumbStart));
    } else {
      // Something stays after the thumbnail: blank the thumbnail's picture
      // wherever it does not overlap what stays.
      for (const Range& r : thumb) {
        const bool overlaps = std::any_of(kept.begin(), kept.end(),
                                          [&](const Range& k) { return k.begin < r.end && r.begin < k.end; });
        if (!overlaps) std::fill(out.begin() + static_cast<std::ptrdiff_t>(r.begin),
                                 out.begin() + static_cast<std::ptrdiff_t>(r.end), std::uint8_t{0});
      }
    }
  }

  if (!exif) return out;
  const Entry* px = exif->find(kTagPixelX);
  const Entry* py = exif->find(kTagPixelY);
  if (px && py) {
    setDimension(out, *px, static_cast<std::uint32_t>(width), le);
    setDimension(out, *py, static_cast<std::uint32_t>(height), le);
    return out;
  }

  // The Exif IFD lacks a dimension. An entry cannot be added in place, so a
  // copy of the IFD with both dimensions is appended and IFD0 points at it;
  // the other entries keep their offsets, so their values do not move.
  std::vector<std::array<std::uint8_t, 12>> entries;
  for (const Entry& e : exif->entries) {
    if (e.tag == kTagPixelX || e.tag == kTagPixelY) continue;
    // From the source: the edits above may have touched an IFD that overlaps
    // this one, and the copy must hold the entries as they were checked.
    std::array<std::uint8_t, 12> raw{};
    std::memcpy(raw.data(), tiff.data() + e.at, 12);
    entries.push_back(raw);
  }
  auto dimension = [&](std::uint16_t tag, int value) {
    std::vector<std::uint8_t> tmp(12, 0);
    put16(tmp, 0, tag, le);
    put16(tmp, 2, kLong, le);
    put32(tmp, 4, 1, le);
    put32(tmp, 8, static_cast<std::uint32_t>(value), le);
    std::array<std::uint8_t, 12> raw{};
    std::memcpy(raw.data(), tmp.data(), 12);
    return raw;
  };
  entries.push_back(dimension(kTagPixelX, width));
  entries.push_back(dimension(kTagPixelY, height));
  auto tagOf = [&](const std::array<std::uint8_t, 12>& r) {
    return le ? static_cast<std::uint16_t>(r[0] | (r[1] << 8)) : static_cast<std::uint16_t>((r[0] << 8) | r[1]);
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const auto& a, const auto& b) { return tagOf(a) < tagOf(b); });
  const std::size_t at = (out.size() + 1) & ~std::size_t{1};
  const std::size_t size = 2 + 12 * entries.size() + 4;
  if (entries.size() > kMaxIfdEntries || at + size > kMaxExifBytes) return out;  // keeps the block, without sizes
  out.resize(at + size, 0);
  put16(out, at, static_cast<std::uint16_t>(entries.size()), le);
  for (std::size_t i = 0; i < entries.size(); ++i)
    std::memcpy(out.data() + at + 2 + 12 * i, entries[i].data(), 12);
  put32(out, at + size - 4, 0, le);
  setScalar(out, *ifd0->find(kTagExifIfd), kLong, static_cast<std::uint32_t>(at), le);
  return out;
}

}  // namespace

std::vector<std::uint8_t> ExifForCrop(std::span<const std::uint8_t> tiff, int width, int height) {
  std::vector<std::uint8_t> out = EditForCrop(tiff, width, height);
  if (!out.empty() && !ReadsBack(out)) return {};
  return out;
}

namespace {

// A field to write into a new block: its value bytes are already in the
// block's byte order.
struct NewEntry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::vector<std::uint8_t> value;
};

NewEntry scalarEntry(std::uint16_t tag, std::uint16_t type, std::uint32_t v, bool le) {
  NewEntry e{tag, type, 1, std::vector<std::uint8_t>(type == kShort ? 2 : 4, 0)};
  if (type == kShort) {
    put16(e.value, 0, static_cast<std::uint16_t>(v), le);
  } else {
    put32(e.value, 0, v, le);
  }
  return e;
}

// Appends an IFD (entries sorted by tag, values after it) at an even offset
// and returns that offset. `patch` receives the offset of each entry's
// value field, for pointers to fill in later.
std::size_t writeIfd(std::vector<std::uint8_t>& out, std::vector<NewEntry>& entries, bool le,
                     std::vector<std::pair<std::uint16_t, std::size_t>>* patch = nullptr) {
  std::sort(entries.begin(), entries.end(), [](const NewEntry& a, const NewEntry& b) { return a.tag < b.tag; });
  if (out.size() & 1) out.push_back(0);
  const std::size_t at = out.size();
  out.resize(at + 2 + 12 * entries.size() + 4, 0);
  put16(out, at, static_cast<std::uint16_t>(entries.size()), le);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const NewEntry& e = entries[i];
    const std::size_t ea = at + 2 + 12 * i;
    put16(out, ea, e.tag, le);
    put16(out, ea + 2, e.type, le);
    put32(out, ea + 4, e.count, le);
    if (patch) patch->push_back({e.tag, ea + 8});
    if (e.value.size() <= 4) {
      std::copy(e.value.begin(), e.value.end(), out.begin() + static_cast<std::ptrdiff_t>(ea + 8));
      continue;
    }
    if (out.size() & 1) out.push_back(0);
    put32(out, ea + 8, static_cast<std::uint32_t>(out.size()), le);
    out.insert(out.end(), e.value.begin(), e.value.end());
  }
  return at;
}

}  // namespace

std::vector<std::uint8_t> ExifFromTiff(std::span<const std::uint8_t> tiffFile, int width, int height) {
  if (width < 1 || height < 1) return {};
  Tiff t;
  std::uint32_t ifd0Off = 0;
  Ifd ifd0;
  if (!readHeader(tiffFile, t, ifd0Off) || !readIfd(t, ifd0Off, ifd0)) return {};
  const bool le = t.le;

  // Values are counted as they are copied and refused once they could not
  // fit a block, so a forged count never makes us copy the file many times.
  std::uint64_t total = 0;
  auto copyValue = [&](const Entry& e, std::vector<NewEntry>& to) {
    total += 12 + e.bytes;
    if (!e.valueOk || total > kMaxExifBytes) return false;
    const auto* p = tiffFile.data() + e.valueOff;
    to.push_back({e.tag, e.type, e.count, std::vector<std::uint8_t>(p, p + e.bytes)});
    return true;
  };

  static constexpr std::uint16_t kDescriptive[] = {0x010E, 0x010F, 0x0110, 0x0131, 0x0132, 0x013B, 0x8298};
  std::vector<NewEntry> top;
  for (const Entry& e : ifd0.entries) {
    if (std::find(std::begin(kDescriptive), std::end(kDescriptive), e.tag) == std::end(kDescriptive)) continue;
    if (e.type != kAscii) continue;
    if (!copyValue(e, top)) return {};
  }

  std::vector<NewEntry> sub;
  bool haveExif = false;
  if (const Entry* p = ifd0.find(kTagExifIfd)) {
    std::uint32_t off = 0;
    Ifd exif;
    if (!subIfdOffset(t, *p, off) || off == ifd0Off || !readIfd(t, off, exif)) return {};
    haveExif = true;
    for (const Entry& e : exif.entries) {
      // Maker notes and the Interoperability pointer hold offsets into the
      // source file that a relocated copy would leave dangling.
      if (e.tag == kTagMakerNote || e.tag == kTagInteropIfd || e.tag == kTagPixelX || e.tag == kTagPixelY)
        continue;
      // Unknown types have no size to copy; other IFD pointers would dangle.
      if (!e.known || e.type == kIfdType) continue;
      if (!copyValue(e, sub)) return {};
    }
    sub.push_back(scalarEntry(kTagPixelX, kShort, static_cast<std::uint32_t>(width), le));
    sub.push_back(scalarEntry(kTagPixelY, kShort, static_cast<std::uint32_t>(height), le));
  }
  if (top.empty() && !haveExif) return {};

  top.push_back(scalarEntry(kTagOrientation, kShort, 1, le));
  if (haveExif) top.push_back(scalarEntry(kTagExifIfd, kLong, 0, le));

  std::vector<std::uint8_t> out = {le ? std::uint8_t{'I'} : std::uint8_t{'M'}, le ? std::uint8_t{'I'} : std::uint8_t{'M'},
                                   0, 0, 0, 0, 0, 0};
  put16(out, 2, 42, le);
  put32(out, 4, 8, le);
  std::vector<std::pair<std::uint16_t, std::size_t>> fields;
  writeIfd(out, top, le, &fields);
  if (haveExif) {
    const std::size_t exifAt = writeIfd(out, sub, le);
    for (const auto& [tag, at] : fields)
      if (tag == kTagExifIfd) put32(out, at, static_cast<std::uint32_t>(exifAt), le);
  }
  if (out.size() > kMaxExifBytes) return {};
  return out;
}

}  // namespace vimg

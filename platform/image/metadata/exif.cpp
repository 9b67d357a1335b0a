#include "platform/image/metadata/exif.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/image/metadata/exif_ifd.h"

namespace vimg {

using namespace exif_detail;

namespace {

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
  detail::Put16(out.data() + e.at + 2, type, le);
  detail::Put32(out.data() + e.at + 4, 1, le);
  detail::Put32(out.data() + e.at + 8, 0, le);
  if (type == kShort) {
    detail::Put16(out.data() + e.at + 8, static_cast<std::uint16_t>(value), le);
  } else {
    detail::Put32(out.data() + e.at + 8, value, le);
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
  if (!ReadHeader(tiff, t, ifd0Off) || !ReadIfd(t, ifd0Off, ifd0)) return 0;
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
    if (!ReadIfd(t, off, ifd) || !ifd.allValuesOk) return nullptr;
    k.seen.push_back(off);
    ++k.count;
    return &ifd;
  };
  if (!(k.ifd0 = visit(ifd0Off))) return false;
  std::uint32_t off = 0;
  if (const Entry* e = k.ifd0->find(kTagExifIfd)) {
    if (!SubIfdOffset(t, *e, off) || !(k.exif = visit(off))) return false;
    if (const Entry* i = k.exif->find(kTagInteropIfd)) {
      if (!SubIfdOffset(t, *i, off) || !visit(off)) return false;
    }
  }
  if (const Entry* e = k.ifd0->find(kTagGpsIfd)) {
    if (!SubIfdOffset(t, *e, off) || !visit(off)) return false;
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
  return ReadHeader(block, t, ifd0Off) && ReadKeptIfds(t, ifd0Off, k);
}

std::vector<std::uint8_t> EditForCrop(std::span<const std::uint8_t> tiff, int width, int height, bool upright) {
  if (width < 1 || height < 1) return {};
  Tiff t;
  std::uint32_t ifd0Off = 0;
  KeptIfds k;
  if (!ReadHeader(tiff, t, ifd0Off) || !ReadKeptIfds(t, ifd0Off, k)) return {};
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
      ReadIfd(t, ifd0->next, ifd1) && ifd1.allValuesOk) {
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

  if (const Entry* e = ifd0->find(kTagOrientation); e && upright) setScalar(out, *e, kShort, 1, le);
  detail::Put32(out.data() + ifd0->nextAt, 0, le);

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
    std::array<std::uint8_t, 12> raw{};
    detail::Put16(raw.data(), tag, le);
    detail::Put16(raw.data() + 2, kLong, le);
    detail::Put32(raw.data() + 4, 1, le);
    detail::Put32(raw.data() + 8, static_cast<std::uint32_t>(value), le);
    return raw;
  };
  entries.push_back(dimension(kTagPixelX, width));
  entries.push_back(dimension(kTagPixelY, height));
  auto tagOf = [&](const std::array<std::uint8_t, 12>& r) { return detail::Get16(r.data(), le); };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const auto& a, const auto& b) { return tagOf(a) < tagOf(b); });
  const std::size_t at = (out.size() + 1) & ~std::size_t{1};
  const std::size_t size = 2 + 12 * entries.size() + 4;
  if (entries.size() > kMaxIfdEntries || at + size > kMaxExifBytes) return out;  // keeps the block, without sizes
  out.resize(at + size, 0);
  detail::Put16(out.data() + at, static_cast<std::uint16_t>(entries.size()), le);
  for (std::size_t i = 0; i < entries.size(); ++i)
    std::memcpy(out.data() + at + 2 + 12 * i, entries[i].data(), 12);
  detail::Put32(out.data() + at + size - 4, 0, le);
  setScalar(out, *ifd0->find(kTagExifIfd), kLong, static_cast<std::uint32_t>(at), le);
  return out;
}

}  // namespace

std::vector<std::uint8_t> ExifForCrop(std::span<const std::uint8_t> tiff, int width, int height) {
  std::vector<std::uint8_t> out = EditForCrop(tiff, width, height, true);
  if (!out.empty() && !ReadsBack(out)) return {};
  return out;
}

std::vector<std::uint8_t> ExifForStoredCrop(std::span<const std::uint8_t> tiff, int width, int height) {
  std::vector<std::uint8_t> out = EditForCrop(tiff, width, height, false);
  if (!out.empty() && !ReadsBack(out)) return {};
  return out;
}

}  // namespace vimg

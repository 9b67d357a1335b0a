#include "platform/image/metadata/exif_from_tiff.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/image/metadata/exif_ifd.h"

namespace vimg {

using namespace exif_detail;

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
    detail::Put16(e.value.data(), static_cast<std::uint16_t>(v), le);
  } else {
    detail::Put32(e.value.data(), v, le);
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
  detail::Put16(out.data() + at, static_cast<std::uint16_t>(entries.size()), le);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const NewEntry& e = entries[i];
    const std::size_t ea = at + 2 + 12 * i;
    detail::Put16(out.data() + ea, e.tag, le);
    detail::Put16(out.data() + ea + 2, e.type, le);
    detail::Put32(out.data() + ea + 4, e.count, le);
    if (patch) patch->push_back({e.tag, ea + 8});
    if (e.value.size() <= 4) {
      std::copy(e.value.begin(), e.value.end(), out.begin() + static_cast<std::ptrdiff_t>(ea + 8));
      continue;
    }
    if (out.size() & 1) out.push_back(0);
    detail::Put32(out.data() + ea + 8, static_cast<std::uint32_t>(out.size()), le);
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
  if (!ReadHeader(tiffFile, t, ifd0Off) || !ReadIfd(t, ifd0Off, ifd0)) return {};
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
    if (!SubIfdOffset(t, *p, off) || off == ifd0Off || !ReadIfd(t, off, exif)) return {};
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
  detail::Put16(out.data() + 2, 42, le);
  detail::Put32(out.data() + 4, 8, le);
  std::vector<std::pair<std::uint16_t, std::size_t>> fields;
  writeIfd(out, top, le, &fields);
  if (haveExif) {
    const std::size_t exifAt = writeIfd(out, sub, le);
    for (const auto& [tag, at] : fields)
      if (tag == kTagExifIfd) detail::Put32(out.data() + at, static_cast<std::uint32_t>(exifAt), le);
  }
  if (out.size() > kMaxExifBytes) return {};
  return out;
}

}  // namespace vimg

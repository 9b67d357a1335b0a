// ICC colour profiles: the sanity test that decides whether a source's
// profile may travel with its crop, and the JPEG APP2 chunking of the ICC
// specification ("ICC_PROFILE\0", sequence number, marker count, data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/image/limits.h"

namespace vimg {

// True for a profile with a sane header: at least the 128-byte header and
// the tag count, the size field equal to the bytes held, the 'acsp'
// signature, a tag table that fits, and data colour space 'RGB '. Pixels of
// other colour spaces (CMYK, grey, Lab) were converted to RGB on loading, so
// their profile no longer describes them.
bool IccIsRgb(std::span<const std::uint8_t> profile);

// The payloads of the APP2 markers carrying `profile`, in order, each
// "ICC_PROFILE\0" + sequence number (from 1) + marker count + at most
// kIccBytesPerMarker bytes of the profile. Empty when the profile is empty
// or larger than kMaxIccBytes.
std::vector<std::vector<std::uint8_t>> IccToJpegApp2(std::span<const std::uint8_t> profile);

// The profile reassembled from a JPEG's APP2 payloads, in any order.
// Payloads without the ICC signature (other APP2 uses) are ignored. Empty
// when there is no ICC payload or the set is inconsistent: a sequence number
// of 0, above the count or repeated, counts that differ, a missing chunk,
// an empty chunk.
std::vector<std::uint8_t> IccFromJpegApp2(std::span<const std::span<const std::uint8_t>> app2Payloads);

}  // namespace vimg

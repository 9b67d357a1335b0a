/*
 * Handles ICC colour profiles in JPEG APP2 segments. IccIsRgb() checks a profile's header, size
 * and tag table and accepts only RGB profiles. IccToJpegApp2() splits a profile into payloads of
 * at most kIccBytesPerMarker bytes. Each payload is "ICC_PROFILE" with its NUL, a 1-based sequence
 * number and the chunk count. IccFromJpegApp2() joins such payloads in sequence order, whatever
 * order they arrive in.
 */
#include "platform/image/metadata/icc.h"

#include "platform/image/picture/byte_order.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vimg {

namespace {

constexpr char kSignature[] = "ICC_PROFILE";  // and its terminating NUL
constexpr std::size_t kSignatureBytes = 12;
// Signature, then one sequence byte and one count byte: 14 bytes before the profile data.
constexpr std::size_t kChunkHeader = kSignatureBytes + 2;
constexpr std::size_t kIccHeaderBytes = 128;

bool isIccChunk(std::span<const std::uint8_t> p) {
  return p.size() >= kChunkHeader && std::memcmp(p.data(), kSignature, kSignatureBytes) == 0;
}

}  // namespace

bool IccIsRgb(std::span<const std::uint8_t> profile) {
  if (profile.size() < kIccHeaderBytes + 4 || profile.size() > kMaxIccBytes) return false;
  // The profile's own big-endian length field must equal the bytes given.
  if (detail::GetBe32(profile.data()) != profile.size()) return false;
  if (std::memcmp(profile.data() + 36, "acsp", 4) != 0) return false;
  const std::uint64_t tags = detail::GetBe32(profile.data() + kIccHeaderBytes);
  // The 64-bit count keeps 12 * tags from overflowing; the tag table must fit the profile.
  if (kIccHeaderBytes + 4 + 12 * tags > profile.size()) return false;
  return std::memcmp(profile.data() + 16, "RGB ", 4) == 0;
}

std::vector<std::vector<std::uint8_t>> IccToJpegApp2(std::span<const std::uint8_t> profile) {
  if (profile.empty() || profile.size() > kMaxIccBytes) return {};
  // Ceiling division: kIccBytesPerMarker + 1 bytes need 2 payloads, the second holding 1 byte.
  const std::size_t markers = (profile.size() + kIccBytesPerMarker - 1) / kIccBytesPerMarker;
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(markers);
  for (std::size_t i = 0; i < markers; ++i) {
    const auto part = profile.subspan(i * kIccBytesPerMarker,
                                      std::min(kIccBytesPerMarker, profile.size() - i * kIccBytesPerMarker));
    std::vector<std::uint8_t> p(kSignature, kSignature + kSignatureBytes);
    p.push_back(static_cast<std::uint8_t>(i + 1));
    p.push_back(static_cast<std::uint8_t>(markers));
    p.insert(p.end(), part.begin(), part.end());
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::uint8_t> IccFromJpegApp2(std::span<const std::span<const std::uint8_t>> app2Payloads) {
  std::array<std::span<const std::uint8_t>, kMaxIccMarkers + 1> chunks{};
  std::array<bool, kMaxIccMarkers + 1> have{};
  int count = 0;
  std::size_t total = 0;
  for (const auto& p : app2Payloads) {
    if (!isIccChunk(p)) continue;
    const int seq = p[kSignatureBytes], n = p[kSignatureBytes + 1];
    // Every chunk must state the same count as the first, and a sequence from 1 to that count.
    if (n == 0 || seq == 0 || seq > n || (count != 0 && n != count)) return {};
    // A repeated sequence number or a chunk with no profile bytes voids the whole profile.
    if (have[static_cast<std::size_t>(seq)] || p.size() == kChunkHeader) return {};
    count = n;
    have[static_cast<std::size_t>(seq)] = true;
    chunks[static_cast<std::size_t>(seq)] = p.subspan(kChunkHeader);
    total += chunks[static_cast<std::size_t>(seq)].size();
  }
  // No ICC chunk at all also gives an empty result.
  if (count == 0 || total > kMaxIccBytes) return {};
  // A gap in the sequence, such as chunks 1 and 3 of 3, is refused.
  for (int i = 1; i <= count; ++i)
    if (!have[static_cast<std::size_t>(i)]) return {};
  std::vector<std::uint8_t> out;
  out.reserve(total);
  for (int i = 1; i <= count; ++i) out.insert(out.end(), chunks[static_cast<std::size_t>(i)].begin(), chunks[static_cast<std::size_t>(i)].end());
  return out;
}

}  // namespace vimg

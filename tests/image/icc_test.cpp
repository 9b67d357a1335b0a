// ICC profiles: the header test that decides whether a profile travels with
// a crop, and the APP2 chunking of JPEG both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/image/metadata/icc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Tests two parts of the ICC metadata code: IccIsRgb, which must accept only a well-formed RGB
// profile header, and the JPEG APP2 split and join of a profile. Profile builds a minimal header,
// and Be32 writes big-endian fields into it, so each refused case can be made by patching one
// field. The APP2 tests round-trip random bytes through IccToJpegApp2 and IccFromJpegApp2. They
// check the 14-byte prefix of each chunk (signature, sequence number, count), the limit of 255
// markers, and that any inconsistent set comes back empty.
void Be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A profile header with `tags` entries of 12 bytes after it; the size field
// holds the true size unless changed afterwards.
Bytes Profile(const char* space, std::uint32_t tags = 1) {
  // 128-byte header, 4-byte tag count, 12 bytes per tag, then 20 bytes more: with one tag the
  // profile is 128 + 4 + 12 + 20 = 164 bytes.
  Bytes p(128 + 4 + 12 * tags + 20, 0);
  // The size field holds the true length, so an unpatched profile passes the size checks and only
  // the patched field decides each case.
  Be32(p, 0, static_cast<std::uint32_t>(p.size()));
  // ICC header layout: device class at 12, colour space at 16, connection space at 20, the 'acsp'
  // signature at 36, and the tag count just after the 128-byte header.
  std::memcpy(&p[12], "mntr", 4);
  std::memcpy(&p[16], space, 4);
  std::memcpy(&p[20], "XYZ ", 4);
  std::memcpy(&p[36], "acsp", 4);
  Be32(p, 128, tags);
  return p;
}

TEST(IccIsRgb, HeaderTable) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool rgb;
  };
  const std::vector<Case> cases = {
      {"RGB display profile", Profile("RGB "), true},
      {"RGB, no tags", Profile("RGB ", 0), true},
      {"CMYK", Profile("CMYK"), false},
      {"grey", Profile("GRAY"), false},
      {"Lab", Profile("Lab "), false},
      {"size field larger than the bytes", [] { Bytes p = Profile("RGB "); Be32(p, 0, 4096); return p; }(), false},
      {"size field smaller than the bytes", [] { Bytes p = Profile("RGB "); Be32(p, 0, 140); return p; }(), false},
      {"no acsp signature", [] { Bytes p = Profile("RGB "); p[36] = 'x'; return p; }(), false},
      {"tag table past the end", [] { Bytes p = Profile("RGB "); Be32(p, 128, 0x10000000); return p; }(), false},
      {"header cut short", [] { Bytes p = Profile("RGB "); p.resize(100); Be32(p, 0, 100); return p; }(), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(vimg::IccIsRgb(c.bytes), c.rgb) << c.name;
}

// The spans point into v's vectors, so v must outlive the result.
std::vector<std::span<const std::uint8_t>> Spans(const std::vector<Bytes>& v) {
  return {v.begin(), v.end()};
}

Bytes RandomBytes(std::size_t n) {
  // Fixed seed: every call with the same n returns the same bytes, so a failure reproduces.
  std::mt19937 rng(7);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

TEST(IccJpegApp2, ChunksFollowTheIccLayoutAndReassembleInAnyOrder) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t markers;
  };
  const std::vector<Case> cases = {
      {"one byte", 1, 1},
      {"exactly one marker", vimg::kIccBytesPerMarker, 1},
      {"one byte more", vimg::kIccBytesPerMarker + 1, 2},
      {"200 KB", 200000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes prof = RandomBytes(c.size);
    std::vector<Bytes> chunks = vimg::IccToJpegApp2(prof);
    ASSERT_EQ(chunks.size(), c.markers);
    std::size_t carried = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const Bytes& p = chunks[i];
      // At least the 14-byte prefix plus one byte of profile.
      ASSERT_GE(p.size(), 15u);
      // The 12 bytes include the terminating NUL of the signature.
      EXPECT_EQ(std::memcmp(p.data(), "ICC_PROFILE\0", 12), 0);
      // Sequence numbers start at 1, and byte 13 repeats the total count in every chunk.
      EXPECT_EQ(p[12], i + 1);
      EXPECT_EQ(p[13], c.markers);
      EXPECT_LE(p.size() - 14, vimg::kIccBytesPerMarker);
      // A JPEG marker segment holds at most 65533 bytes after its length.
      EXPECT_LE(p.size(), 65533u);
      // The payloads must add up to the profile size exactly, so no byte is dropped or carried
      // twice.
      carried += p.size() - 14;
    }
    EXPECT_EQ(carried, c.size);
    EXPECT_EQ(vimg::IccFromJpegApp2(Spans(chunks)), prof);
    // Reversed order: reassembly must go by sequence number, not by position in the list.
    std::reverse(chunks.begin(), chunks.end());
    // Other uses of APP2 between the chunks are passed over.
    chunks.insert(chunks.begin(), Bytes{'F', 'P', 'X', 'R', 0, 1, 2});
    EXPECT_EQ(vimg::IccFromJpegApp2(Spans(chunks)), prof);
  }
}

TEST(IccJpegApp2, LimitsOfTheMarkerCount) {
  EXPECT_TRUE(vimg::IccToJpegApp2({}).empty());
  const Bytes largest(vimg::kMaxIccBytes, 0x5A);
  const auto chunks = vimg::IccToJpegApp2(largest);
  // kMaxIccBytes fills exactly 255 markers, the most a one-byte count can express, and the last
  // chunk carries sequence number 255.
  ASSERT_EQ(chunks.size(), 255u);
  EXPECT_EQ(chunks.back()[12], 255);
  EXPECT_EQ(vimg::IccFromJpegApp2(Spans(chunks)), largest);
  // One byte over the limit gives no chunks at all rather than a cut-off set.
  EXPECT_TRUE(vimg::IccToJpegApp2(Bytes(vimg::kMaxIccBytes + 1, 0)).empty());
}

TEST(IccJpegApp2, InconsistentSetsAreRefused) {
  const std::vector<Bytes> good = vimg::IccToJpegApp2(RandomBytes(150000));  // 3 markers
  ASSERT_EQ(good.size(), 3u);
  struct Case {
    const char* name;
    std::vector<Bytes> set;
  };
  // Each case edits its own copy of the good set, so the cases do not affect one another.
  auto edit = [&](auto f) {
    std::vector<Bytes> s = good;
    f(s);
    return s;
  };
  const std::vector<Case> cases = {
      {"a chunk missing", edit([](auto& s) { s.erase(s.begin() + 1); })},
      {"a chunk twice", edit([](auto& s) { s.push_back(s[0]); })},
      {"counts that differ", edit([](auto& s) { s[2][13] = 4; })},
      {"sequence number 0", edit([](auto& s) { s[0][12] = 0; })},
      {"sequence number above the count", edit([](auto& s) { s[2][12] = 4; })},
      {"count 0", edit([](auto& s) { for (auto& c : s) c[13] = 0; })},
      {"an empty chunk", edit([](auto& s) { s[1].resize(14); })},
      {"no ICC chunk", {Bytes{'F', 'P', 'X', 'R', 0}}},
      {"signature cut short", {Bytes{'I', 'C', 'C', '_', 'P', 'R', 'O'}}},
      {"nothing", {}},
  };
  // Every inconsistency must give an empty profile, never a partial one.
  for (const Case& c : cases) EXPECT_TRUE(vimg::IccFromJpegApp2(Spans(c.set)).empty()) << c.name;
}

}  // namespace

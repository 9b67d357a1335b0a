// The block walk that finds where a deflate stream's last block starts and
// ends, held against zlib's inflate: on the compressor's own output and on
// damaged copies of it, which must never make it read out of bounds or hang.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "platform/image/deflate/deflate_walk.h"

using vimg::detail::FindLastBlock;
using vimg::detail::FindLastBlocks;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Photo-like rows (smooth ramps and noise), then text-like repeats, then
// bytes with a steep distribution, which gives literal codes longer than
// the decoding table's first level.
Bytes MixedData(std::size_t n) {
  Bytes d(n);
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    if (i < n / 2) {
      d[i] = static_cast<std::uint8_t>((i % 3000) / 12 + ((seed >> 24) & 15));
    } else if (i < 3 * n / 4) {
      d[i] = static_cast<std::uint8_t>("the walk skips symbols "[i % 23] ^ ((seed >> 28) == 0 ? 1 : 0));
    } else {
      d[i] = static_cast<std::uint8_t>(__builtin_ctz((seed >> 8) | 0x1000000u) * 9);
    }
  }
  return d;
}

Bytes LibdeflateRaw(const Bytes& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

Bytes ZlibRaw(const Bytes& data, int level, int strategy) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategy);
  Bytes out(deflateBound(&s, data.size()) + 64);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Walked as a pair, each stream gives what it gives alone.
void ExpectPairAgrees(const Bytes& a, const Bytes& b) {
  std::size_t header[2] = {}, end[2] = {}, headers[2] = {}, ends[2] = {};
  const bool alone = FindLastBlock(a, &header[0], &end[0]) & FindLastBlock(b, &header[1], &end[1]);
  ASSERT_EQ(FindLastBlocks(a, b, headers, ends), alone);
  if (!alone) return;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(headers[i], header[i]) << "stream " << i;
    EXPECT_EQ(ends[i], end[i]) << "stream " << i;
  }
}

// The bytes inflate reads up to the end of the stream, or 0 when it finds
// no complete stream there.
std::size_t InflatedLength(const Bytes& z, std::size_t outLimit) {
  z_stream s{};
  inflateInit2(&s, -15);
  Bytes out(outLimit);
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = static_cast<uInt>(z.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&s, Z_FINISH);
  const std::size_t used = status == Z_STREAM_END ? z.size() - s.avail_in : 0;
  inflateEnd(&s);
  return used;
}

}  // namespace

// On whole streams the end found is inflate's end, for every effort level
// (libdeflate's fastest levels use other block kinds and match finders).
TEST(DeflateWalk, EndsWhereInflateEnds) {
  const Bytes data = MixedData(300000);
  for (int level : {1, 6, 9, 12}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const Bytes z = LibdeflateRaw(data, level);
    ASSERT_FALSE(z.empty());
    ASSERT_EQ(InflatedLength(z, data.size() + 1), z.size());
    std::size_t header = 0, end = 0;
    ASSERT_TRUE(FindLastBlock(z, &header, &end));
    EXPECT_EQ((end + 7) / 8, z.size());
    EXPECT_EQ((z[header / 8] >> (header % 8)) & 1, 1) << "BFINAL";
    // The padding after the end-of-block code is zero bits.
    if (end % 8) EXPECT_EQ(z.back() >> (end % 8), 0);
  }
}

// Every single-bit flip in the block headers and the first symbols, and every
// truncation: the walk terminates, and whenever inflate still finds a
// complete stream the walk finds the same end. (The walk is laxer than
// inflate, which also refuses distances before the start and incomplete
// codes, so a failure of inflate alone says nothing.)
TEST(DeflateWalk, DamagedStreamsFailCleanlyOrAgreeWithInflate) {
  const Bytes data = MixedData(6000);
  for (int level : {1, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const Bytes z = LibdeflateRaw(data, level);
    ASSERT_GT(z.size(), 200u);
    int agreed = 0;
    for (std::size_t bit = 0; bit < 200 * 8; ++bit) {
      Bytes bad = z;
      bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      std::size_t header = 0, end = 0;
      const bool found = FindLastBlock(bad, &header, &end);
      const std::size_t inflated = InflatedLength(bad, data.size() * 2);
      if (inflated) {
        ASSERT_TRUE(found) << "bit " << bit;
        EXPECT_EQ((end + 7) / 8, inflated) << "bit " << bit;
        ++agreed;
      }
      if (found) EXPECT_LE(end, bad.size() * 8) << "bit " << bit;
      ExpectPairAgrees(bad, z);
      ExpectPairAgrees(z, bad);
    }
    // Flips of literal bits keep the stream valid, so the comparison ran.
    EXPECT_GT(agreed, 0);
    for (std::size_t n = 0; n < z.size(); ++n) {
      std::size_t header = 0, end = 0;
      EXPECT_FALSE(FindLastBlock(std::span<const std::uint8_t>(z.data(), n), &header, &end)) << n << " bytes";
      std::size_t headers[2], ends[2];
      EXPECT_FALSE(FindLastBlocks(z, std::span<const std::uint8_t>(z.data(), n), headers, ends)) << n << " bytes";
    }
  }
}

// Header fields that no valid block has.
TEST(DeflateWalk, MalformedHeadersAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"block type 3", {0x07, 0x00, 0x00}},
      {"stored length and its complement disagree", {0x01, 0x05, 0x00, 0xFA, 0xFE, 1, 2, 3, 4, 5}},
      {"stored block longer than the data", {0x01, 0x05, 0x00, 0xFA, 0xFF, 1, 2}},
      // BFINAL 1, dynamic, HLIT 30 (287 codes), more than the alphabet.
      {"too many literal/length codes", {0xF5, 0xE0, 0x93, 0x24, 0x49, 0x92, 0x24, 0x49, 0x92, 0x00}},
      // All 19 code length codes of length 1: over-subscribed.
      {"over-subscribed code length code", {0x05, 0xE0, 0x93, 0x24, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24, 0x00, 0x00}},
      // Fixed codes, then only one bits: literal 255 until the data runs out.
      {"fixed block without an end", {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t header = 0, end = 0;
    EXPECT_FALSE(FindLastBlock(c.bytes, &header, &end));
    ExpectPairAgrees(c.bytes, LibdeflateRaw(MixedData(1000), 9));
  }
}

// Two streams walked in turns, of every kind and length against each
// other: one runs out long before the other, or both end together, and
// each stops in turn at stored, fixed and dynamic blocks.
TEST(DeflateWalk, PairsFindWhatEachFindsAlone) {
  const Bytes large = MixedData(300000), small = MixedData(7000);
  const std::vector<Bytes> streams = {
      LibdeflateRaw(large, 1),         LibdeflateRaw(large, 9),
      LibdeflateRaw(large, 12),        LibdeflateRaw(small, 6),
      LibdeflateRaw(Bytes{42}, 9),     ZlibRaw(small, 0, Z_DEFAULT_STRATEGY),
      ZlibRaw(large, 9, Z_FIXED),      ZlibRaw(large, 9, Z_HUFFMAN_ONLY),
  };
  for (std::size_t i = 0; i < streams.size(); ++i) {
    for (std::size_t j = 0; j < streams.size(); ++j) {
      SCOPED_TRACE("streams " + std::to_string(i) + " and " + std::to_string(j));
      std::size_t header = 0, end = 0;
      ASSERT_TRUE(FindLastBlock(streams[i], &header, &end));
      ExpectPairAgrees(streams[i], streams[j]);
    }
  }
}

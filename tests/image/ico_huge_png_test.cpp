// An icon whose entry is a PNG is decoded straight into its 32-bit picture:
// one full-size copy, never a 24-bit decode plus its 32-bit conversion.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "platform/image/codec.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Be32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}
void Le(Bytes& b, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Chunk(Bytes& png, const char* type, const Bytes& data) {
  Be32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  Be32(png, static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// A 1-bit greyscale PNG, white with a black first column, deflated row by
// row so that even 32767 x 32767 costs only a row of memory to make.
Bytes OneBitPng(int w, int h) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Be32(ihdr, static_cast<std::uint32_t>(w));
  Be32(ihdr, static_cast<std::uint32_t>(h));
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});
  Chunk(png, "IHDR", ihdr);
  Bytes row(1 + static_cast<std::size_t>(w + 7) / 8, 0xFF);
  row[0] = 0;
  row[1] = 0x7F;
  z_stream s{};
  EXPECT_EQ(deflateInit(&s, 9), Z_OK);
  Bytes z, buf(1 << 16);
  for (int y = 0; y <= h; ++y) {
    s.next_in = row.data();
    s.avail_in = y < h ? static_cast<uInt>(row.size()) : 0;
    const int flush = y < h ? Z_NO_FLUSH : Z_FINISH;
    do {
      s.next_out = buf.data();
      s.avail_out = static_cast<uInt>(buf.size());
      deflate(&s, flush);
      z.insert(z.end(), buf.begin(), buf.end() - s.avail_out);
    } while (s.avail_out == 0);
  }
  deflateEnd(&s);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  return png;
}

Bytes IconOf(const Bytes& png) {
  Bytes ico;
  Le(ico, 0, 2);
  Le(ico, 1, 2);
  Le(ico, 1, 2);
  ico.insert(ico.end(), {0, 0, 0, 0});  // 256 x 256 in the directory, as writers put for large entries
  Le(ico, 1, 2);
  Le(ico, 1, 2);
  Le(ico, static_cast<std::uint32_t>(png.size()), 4);
  Le(ico, 22, 4);
  ico.insert(ico.end(), png.begin(), png.end());
  return ico;
}

using testsupport::AvailableMemory;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(IconHugePng, DecodedIntoOne32BitPicture) {
  // 4000 x 4000: 64 MB at 32 bits, 48 MB at 24. Memory for the picture and
  // its working copy, with the library's headroom, and 8 MB more: a 24-bit
  // decode converted afterwards (48 x 2 + 64 MB) would not fit.
  const std::uint64_t picture = std::uint64_t{4000} * 4000 * 4;
  AvailableMemory only(vimg::detail::kMemoryHeadroom + 2 * picture + 8 * kMiB);
  const vimg::Decoded got = vimg::Decode(IconOf(OneBitPng(4000, 4000)));
  ASSERT_TRUE(got.ok()) << vimg::ErrorMessage(got.error);
  const vimg::Image& img = got.image;
  EXPECT_EQ(img.width(), 4000);
  EXPECT_EQ(img.height(), 4000);
  EXPECT_EQ(img.depth(), 32);
  EXPECT_EQ(img.fileDepth(), 1);
  for (int y : {0, 1999, 3999}) {
    const std::uint8_t* r = img.row(y);
    EXPECT_EQ(r[0] + r[1] + r[2], 0) << "row " << y;
    EXPECT_EQ(r[3], 255);
    EXPECT_EQ(r[4], 255);
    EXPECT_EQ(r[4 * 3999 + 2], 255);
    EXPECT_EQ(r[4 * 3999 + 3], 255);
  }
}

TEST(IconHugePng, LargestPngIsRefusedWhenMemoryIsShort) {
  // 130 KB declaring 32767 x 32767: 4 GB at 32 bits.
  const Bytes ico = IconOf(OneBitPng(32767, 32767));
  EXPECT_LT(ico.size(), 200'000u);
  AvailableMemory only(1024 * kMiB);
  const vimg::Decoded got = vimg::Decode(ico);
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(got.error, vimg::Error::NoMemory);
}

}  // namespace

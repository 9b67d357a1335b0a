// The PNG writer's image data: parts deflated on several threads and joined
// into one zlib stream. The joins are checked by zlib's own inflate, the
// files by libpng, and (through png_external_check.py) by ImageMagick and
// Pillow.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/deflate/deflate.h"
#include "platform/image/deflate/deflate_walk.h"
#include "platform/image/picture/image.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::Bytes;
using vimg::Image;
using vimg::detail::FindLastBlock;
using vimg::detail::ParallelZlib;

namespace {

// Noisy where `noise` is set, so that libdeflate chooses stored blocks for
// some of it; long runs and repeats elsewhere.
std::uint8_t ByteAt(std::size_t i, bool noise) {
  if (noise) return static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  return static_cast<std::uint8_t>((i / 97) % 7 == 0 ? 0 : (i % 251) ^ (i / 1000));
}

Bytes InflateAll(const Bytes& z, std::size_t expected, int* status) {
  Bytes out(expected + 16);
  z_stream s{};
  inflateInit(&s);
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = static_cast<uInt>(z.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  *status = inflate(&s, Z_FINISH);
  EXPECT_EQ(s.avail_in, 0u) << "bytes after the zlib stream";
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

}  // namespace

TEST(ParallelZlib, JoinedStreamInflatesToTheRows) {
  // `pieces`: small parts from the top, then one last part of rows / threads
  // rows (half the rows with one thread), which alone is not walked. With
  // several threads, the small parts shrink near their end to the rows left
  // over the threads, down to an eighth of a part.
  struct Case {
    const char* name;
    int rows;
    std::size_t rowBytes, partBytes;
    int threads;
    bool noise;
    int pieces;
    int quickLevel = 0;
  } cases[] = {
      {"one byte", 1, 1, 1 << 21, 2, false, 1},
      {"one part", 40, 1000, 1 << 21, 2, false, 1},
      {"one row a part, one thread: rows 0-18, then 19-36", 37, 301, 1, 1, false, 20},
      {"one row a part, two threads: rows 0-18, then 19-36", 37, 301, 1, 2, false, 20},
      {"more threads than parts", 3, 5000, 1, 8, false, 3},
      {"parts of many rows, five threads: 12 of 25 rows, 15 from 20 down to 3 and 1, then 100", 500, 777, 20000, 5,
       false, 28},
      {"noise, stored blocks at the joins: parts of one row before the last", 64, 40000, 100000, 3, true, 25},
      {"rows of one byte: 6 of 64, then 58, 29, 14, 8, 7, then 500", 1000, 1, 64, 2, false, 12},
      {"quick level first, then the strong one", 500, 777, 20000, 2, false, 15, 7},
      {"quick level first, noise", 64, 40000, 100000, 2, true, 18, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes z;
    int calls = 0;
    const bool ok = ParallelZlib(
        c.rows, c.rowBytes,
        [&](int y, std::uint8_t* out) {
          for (std::size_t i = 0; i < c.rowBytes; ++i) out[i] = ByteAt(static_cast<std::size_t>(y) * c.rowBytes + i, c.noise);
        },
        [&](std::span<const std::uint8_t> piece) {
          ++calls;
          z.insert(z.end(), piece.begin(), piece.end());
          return true;
        },
        {c.threads, c.partBytes, 9, c.quickLevel});
    ASSERT_TRUE(ok);
    ASSERT_GE(z.size(), 6u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0xDA);
    const std::size_t total = static_cast<std::size_t>(c.rows) * c.rowBytes;
    int status = 0;
    const Bytes out = InflateAll(z, total, &status);
    EXPECT_EQ(status, Z_STREAM_END);  // includes the Adler-32 check
    ASSERT_EQ(out.size(), total);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < total; ++i) wrong += out[i] != ByteAt(i, c.noise);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(calls, c.pieces);
  }
}

// With a quick level, a part that shrinks a lot is also deflated at the
// strong level, and the smaller kept: the stream is never larger than
// either level alone would make it, but for a byte in each walked stream
// (two in each of the 7 small parts here): the choice is made on whole
// bytes, before the walk finds how far into its last one a stream ends,
// which sets the length of its ending.
TEST(ParallelZlib, QuickLevelKeepsTheSmallerPart) {
  // Noise that deflate cannot shrink to a quarter.
  const auto mixed = [](std::uint64_t i) {
    i = (i ^ (i >> 33)) * 0xff51afd7ed558ccdull;
    i = (i ^ (i >> 33)) * 0xc4ceb9fe1a85ec53ull;
    return static_cast<std::uint8_t>(i ^ (i >> 33));
  };
  const auto size = [&](bool noise, int level, int quickLevel) {
    std::size_t total = 0;
    const bool ok = ParallelZlib(
        400, 5000,
        [&](int y, std::uint8_t* out) {
          for (std::size_t i = 0; i < 5000; ++i) {
            const std::size_t at = static_cast<std::size_t>(y) * 5000 + i;
            out[i] = noise ? mixed(at) : ByteAt(at, false);
          }
        },
        [&](std::span<const std::uint8_t> piece) {
          total += piece.size();
          return true;
        },
        {2, 300000, level, quickLevel});
    EXPECT_TRUE(ok);
    return total;
  };
  for (const bool noise : {false, true}) {
    SCOPED_TRACE(noise ? "noise" : "repeats");
    const std::size_t both = size(noise, 9, 7), quick = size(noise, 7, 0), strong = size(noise, 9, 0);
    constexpr std::size_t kWalkedStreams = 14;
    EXPECT_LE(both, quick + kWalkedStreams);
    EXPECT_LE(both, strong + kWalkedStreams);
  }
  // The repeats are where level 9 gains on level 7; noise is not retried.
  EXPECT_LT(size(false, 9, 7), size(false, 7, 0));
  EXPECT_EQ(size(true, 9, 7), size(true, 7, 0));
}

// The last part, which is held whole with its output, stays within a
// quarter of the memory available; the rows it cannot take go to small
// parts.
TEST(ParallelZlib, LastPartFitsTheMemoryAvailable) {
  struct Case {
    const char* name;
    std::uint64_t available;
    int pieces;
  } cases[] = {
      {"plenty: the last part is half the rows", std::uint64_t{1} << 40, 9 + 5 + 1},
      {"400 KB: the last part is 100 rows", 400'000, 17 + 5 + 1},
      {"none: the last part is one of 50 rows like the others", 0, 18 + 5 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::AvailableMemory memory(c.available);
    Bytes z;
    int calls = 0;
    const bool ok = ParallelZlib(
        1000, 1000, [](int y, std::uint8_t* out) { std::fill_n(out, 1000, static_cast<std::uint8_t>(y * 7)); },
        [&](std::span<const std::uint8_t> piece) {
          ++calls;
          z.insert(z.end(), piece.begin(), piece.end());
          return true;
        },
        {2, 50'000, 9});
    ASSERT_TRUE(ok);
    EXPECT_EQ(calls, c.pieces);
    int status = 0;
    const Bytes out = InflateAll(z, 1'000'000, &status);
    EXPECT_EQ(status, Z_STREAM_END);
    ASSERT_EQ(out.size(), 1'000'000u);
    EXPECT_EQ(out[999'999], static_cast<std::uint8_t>(999 * 7));
  }
}

TEST(ParallelZlib, SinkRefusalStopsTheStream) {
  int calls = 0;
  const bool ok = ParallelZlib(
      100, 1000, [](int y, std::uint8_t* out) { std::fill_n(out, 1000, static_cast<std::uint8_t>(y)); },
      [&](std::span<const std::uint8_t>) { return ++calls < 3; }, {2, 1000, 9});
  EXPECT_FALSE(ok);
  EXPECT_EQ(calls, 3);
}

// The walk over a finished stream finds its last block and its end, for
// every block type, on streams made by zlib rather than libdeflate.
TEST(FindLastBlock, StreamsOfEveryBlockType) {
  Bytes mixed(50000), skewed(50000);
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = ByteAt(i, i > 30000);
  // Byte k about 2^-(k+1) of the time: Huffman codes of up to 15 bits, longer
  // than the decoding table's first level.
  for (std::size_t i = 0; i < skewed.size(); ++i) skewed[i] = static_cast<std::uint8_t>(__builtin_ctz(static_cast<unsigned>(i + 1)));
  struct Case {
    const char* name;
    int level, strategy;
    bool flushHalfway;  // a non-final block boundary in the middle
    const Bytes& data;
  } cases[] = {
      {"stored blocks (level 0)", 0, Z_DEFAULT_STRATEGY, false, mixed},
      {"fixed Huffman blocks", 9, Z_FIXED, true, mixed},
      {"dynamic Huffman blocks", 9, Z_DEFAULT_STRATEGY, true, mixed},
      {"Huffman only", 9, Z_HUFFMAN_ONLY, false, mixed},
      {"Huffman only, codes of up to 15 bits", 9, Z_HUFFMAN_ONLY, true, skewed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& data = c.data;
    z_stream s{};
    ASSERT_EQ(deflateInit2(&s, c.level, Z_DEFLATED, -15, 8, c.strategy), Z_OK);
    Bytes z(deflateBound(&s, data.size()) + 64);
    s.next_out = z.data();
    s.avail_out = static_cast<uInt>(z.size());
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = c.flushHalfway ? 25000u : static_cast<uInt>(data.size());
    if (c.flushHalfway) {
      deflate(&s, Z_SYNC_FLUSH);
      s.avail_in = static_cast<uInt>(data.size()) - 25000u;
    }
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    z.resize(s.total_out);
    deflateEnd(&s);

    std::size_t header = 0, end = 0;
    ASSERT_TRUE(FindLastBlock(z, &header, &end));
    EXPECT_EQ((end + 7) / 8, z.size());
    EXPECT_LT(header, end);
    EXPECT_EQ((z[header / 8] >> (header % 8)) & 1, 1) << "BFINAL";
    // With that bit cleared the stream no longer ends there.
    Bytes open = z;
    open[header / 8] &= static_cast<std::uint8_t>(~(1u << (header % 8)));
    z_stream in{};
    inflateInit2(&in, -15);
    Bytes out(data.size() + 16);
    in.next_in = open.data();
    in.avail_in = static_cast<uInt>(open.size());
    in.next_out = out.data();
    in.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(inflate(&in, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(in.total_out, data.size());
    inflateEnd(&in);

    // Cut short, the stream has no end to find.
    EXPECT_FALSE(FindLastBlock(std::span<const std::uint8_t>(z.data(), z.size() / 2), &header, &end));
  }
  // Block type 3 does not exist.
  const Bytes reserved = {0x07, 0x00, 0x00};
  std::size_t header = 0, end = 0;
  EXPECT_FALSE(FindLastBlock(reserved, &header, &end));
}

namespace {

struct PngCase {
  const char* name;
  int width, height, depth, fileDepth;
  int colours;  // distinct colours for palette pictures, 0 for any
};

// Cases whose pictures the external readers check too.
const PngCase kPngCases[] = {
    {"1 x 1 RGB", 1, 1, 24, 24, 0},
    {"1 x 1 RGBA", 1, 1, 32, 32, 0},
    {"47 x 33 RGB", 47, 33, 24, 24, 0},
    {"47 x 33 RGBA", 47, 33, 32, 32, 0},
    {"47 x 33 8-bit palette", 47, 33, 24, 8, 200},
    {"47 x 33 4-bit palette", 47, 33, 24, 4, 16},
    {"47 x 33 2-bit palette with transparency", 47, 33, 32, 2, 4},
    {"47 x 33 8-bit palette with transparency", 47, 33, 32, 8, 150},
    {"47 x 33 1-bit palette", 47, 33, 24, 1, 2},
    {"1 x 1 1-bit palette", 1, 1, 24, 1, 1},
    {"1201 x 1001 RGBA, several parts", 1201, 1001, 32, 32, 0},
    {"4200 x 1001 8-bit palette, two parts", 4200, 1001, 24, 8, 256},
    {"1201 x 1001 4-bit palette, packed on the compressing threads", 1201, 1001, 24, 4, 16},
    {"1201 x 1001 4-bit palette with transparency, mapped on the compressing threads", 1201, 1001, 32, 4, 16},
};

Image CasePicture(const PngCase& c) {
  Image img = Image::create(c.width, c.height, c.depth, c.fileDepth);
  for (int y = 0; y < c.height; ++y) {
    std::uint8_t* p = img.mutableRow(y);
    for (int x = 0; x < c.width; ++x, p += c.depth / 8) {
      std::uint32_t v;
      // Palette pictures of depth 32 have an alpha for each colour: a few
      // values, which the file keeps exactly.
      std::uint8_t alpha = static_cast<std::uint8_t>((x * 13 + y * 71) & 255);
      if (c.colours) {
        const unsigned k = static_cast<unsigned>(x * 3 + y * 5 + (x * y) % 7) % static_cast<unsigned>(c.colours);
        v = (k * 2654435761u) >> 8;
        alpha = static_cast<std::uint8_t>(k * 85);
      } else {
        v = static_cast<std::uint32_t>(x * 37 + y * 11) | static_cast<std::uint32_t>((x * 5 + y * 29 + 60) & 255) << 8 |
            static_cast<std::uint32_t>((x * y * 3 + 100) & 255) << 16;
        v ^= (static_cast<std::uint32_t>(x) * 2246822519u + static_cast<std::uint32_t>(y) * 3266489917u) >> 27;
      }
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(v >> 16);
      if (c.depth == 32) p[3] = alpha;
    }
  }
  return img;
}

// The picture as a reader should give it back: R, G, B, A, with the alpha of
// 32-bit pictures kept (in a tRNS chunk by palette files).
Bytes ExpectedRgba(const PngCase& c, const Image& img) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(c.width) * c.height * 4);
  for (int y = 0; y < c.height; ++y) {
    const std::uint8_t* p = img.row(y);
    for (int x = 0; x < c.width; ++x, p += c.depth / 8) {
      out.insert(out.end(), {p[2], p[1], p[0]});
      out.push_back(c.depth == 32 ? p[3] : 255);
    }
  }
  return out;
}

// libpng's plain reading API, which applies no gamma: the palette files
// carry a gAMA chunk that the simplified API would convert to sRGB.
Bytes LibpngRgba(const std::string& path, int* width, int* height) {
  Bytes out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    out.clear();
    return out;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_set_expand(png);
  if (!(png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  *width = static_cast<int>(png_get_image_width(png, info));
  *height = static_cast<int>(png_get_image_height(png, info));
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  if (rowBytes != static_cast<std::size_t>(*width) * 4) png_error(png, "not 8-bit RGBA after expansion");
  out.resize(rowBytes * static_cast<std::size_t>(*height));
  for (int y = 0; y < *height; ++y) png_read_row(png, out.data() + rowBytes * static_cast<std::size_t>(y), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return out;
}

class PngParallel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }
  testsupport::TempDir tmp_{"vadrelle-png"};
  const std::string dir_ = tmp_.path().string();
};

}  // namespace

// Every case decodes through libpng to exactly the picture's pixels, with
// one thread and with three (more than the parts of the small ones).
TEST_F(PngParallel, FilesReadBackExactlyThroughLibpng) {
  for (const char* threads : {"1", "3"}) {
    setenv("VADRELLE_THREADS", threads, 1);
    for (const auto& c : kPngCases) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + threads);
      const Image img = CasePicture(c);
      const std::string path = dir_ + "/case.png";
      ASSERT_EQ(vimg::SavePng(img, path), vimg::Error::None);
      int w = 0, h = 0;
      const Bytes got = LibpngRgba(path, &w, &h);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(w, c.width);
      EXPECT_EQ(h, c.height);
      const Bytes want = ExpectedRgba(c, img);
      ASSERT_EQ(got.size(), want.size());
      std::size_t first = 0;
      while (first < got.size() && got[first] == want[first]) ++first;
      EXPECT_EQ(first, got.size()) << "first difference at pixel " << first / 4 << ", byte " << first % 4 << ": "
                                   << int{got[first < got.size() ? first : 0]} << " instead of "
                                   << int{want[first < got.size() ? first : 0]};
    }
  }
  unsetenv("VADRELLE_THREADS");
}

// Writes each case's file and its expected R, G, B, A bytes for the external
// readers; run by png_external_check.py with VADRELLE_PNG_CASES set to a
// folder, skipped otherwise.
TEST(PngExternalCases, Write) {
  const char* dir = std::getenv("VADRELLE_PNG_CASES");
  if (!dir) GTEST_SKIP() << "VADRELLE_PNG_CASES not set";
  int i = 0;
  for (const auto& c : kPngCases) {
    const Image img = CasePicture(c);
    const std::string base = std::string(dir) + "/case" + std::to_string(i++);
    ASSERT_EQ(vimg::SavePng(img, base + ".png"), vimg::Error::None) << c.name;
    testsupport::WriteFile(base + ".rgba", ExpectedRgba(c, img));
    std::FILE* f = std::fopen((base + ".txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%d %d %s\n", c.width, c.height, c.name);
    std::fclose(f);
  }
}

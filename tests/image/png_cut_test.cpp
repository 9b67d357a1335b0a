// PNG files cut inside their image data keep every row that the data before
// the cut holds, and an RGB colour profile (iCCP) travels with a colour
// picture.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/decoders.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void PutBe32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}

void Chunk(Bytes& png, const char* type, const Bytes& data) {
  PutBe32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutBe32(png, static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

Bytes Compress(const Bytes& raw) {
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(len);
  EXPECT_EQ(compress2(out.data(), &len, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  out.resize(len);
  return out;
}

// The signature and the header of an 8-bit picture.
Bytes PngHead(int width, int height, std::uint8_t colourType, std::uint8_t interlace) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  PutBe32(ihdr, static_cast<std::uint32_t>(width));
  PutBe32(ihdr, static_cast<std::uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, colourType, 0, 0, interlace});
  Chunk(file, "IHDR", ihdr);
  return file;
}

struct Png {
  Bytes file;
  std::size_t idatData = 0;  // where the compressed image data begins
  std::size_t idatSize = 0;
  std::size_t rowBytes = 0;  // filter byte included
};

// An 8-bit picture of `channels` samples a pixel (1 grey, 3 RGB), rows
// filtered with "none", whose samples compress only a little so that a cut
// falls among many rows. `iccp` is the chunk's content, if any.
Png MakePng(int width, int height, int channels, const Bytes& iccp = {}) {
  Png p;
  p.file = PngHead(width, height, channels == 3 ? 2 : 0, 0);
  if (!iccp.empty()) Chunk(p.file, "iCCP", iccp);
  p.rowBytes = 1 + static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  Bytes raw;
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    for (std::size_t i = 1; i < p.rowBytes; ++i) {
      seed = seed * 1103515245u + 12345u;
      raw.push_back(static_cast<std::uint8_t>((i * 3 + static_cast<std::size_t>(y)) ^ ((seed >> 16) & 0x0F)));
    }
  }
  const Bytes z = Compress(raw);
  p.idatData = p.file.size() + 8;
  p.idatSize = z.size();
  Chunk(p.file, "IDAT", z);
  Chunk(p.file, "IEND", {});
  return p;
}

// How many whole rows the first `n` bytes of a zlib stream give: an
// independent count, by zlib alone.
std::size_t RowsIn(const Bytes& z, std::size_t n, std::size_t rowBytes) {
  z_stream s{};
  EXPECT_EQ(inflateInit(&s), Z_OK);
  Bytes out(rowBytes * 4096);
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = static_cast<uInt>(n);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  inflate(&s, Z_SYNC_FLUSH);
  const std::size_t produced = s.total_out;
  inflateEnd(&s);
  return produced / rowBytes;
}

bool RowEquals(const vimg::Image& a, const vimg::Image& b, int y) {
  return std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width()) * 3) == 0;
}

bool RowIsZero(const vimg::Image& a, int y) {
  for (int i = 0; i < a.width() * 3; ++i)
    if (a.row(y)[i] != 0) return false;
  return true;
}

TEST(PngCut, EveryRowBeforeTheCutIsKept) {
  const Png png = MakePng(97, 400, 3);
  const vimg::Decoded whole = vimg::detail::DecodePng(png.file);
  ASSERT_TRUE(whole.ok());
  const Bytes z(png.file.begin() + static_cast<std::ptrdiff_t>(png.idatData),
                png.file.begin() + static_cast<std::ptrdiff_t>(png.idatData + png.idatSize));
  ASSERT_GT(png.idatSize, 20000u) << "the data must span several of libpng's read blocks";

  struct Cut {
    const char* name;
    std::size_t keep;  // bytes of compressed data kept
  };
  const Cut cuts[] = {
      {"after 1000 bytes of data", 1000},
      {"a tenth of the data", png.idatSize / 10},
      {"just past one read block", 8192 + 17},
      {"half the data", png.idatSize / 2},
      {"all but the last 100 bytes", png.idatSize - 100},
      {"all but the last byte", png.idatSize - 1},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    const std::size_t rows = RowsIn(z, c.keep, png.rowBytes);
    ASSERT_GT(rows, 0u);
    const Bytes cut(png.file.begin(), png.file.begin() + static_cast<std::ptrdiff_t>(png.idatData + c.keep));
    const vimg::Decoded got = vimg::detail::DecodePng(cut);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.error, vimg::Error::None);
    ASSERT_EQ(got.image.width(), 97);
    ASSERT_EQ(got.image.height(), 400);
    for (int y = 0; y < static_cast<int>(rows); ++y) ASSERT_TRUE(RowEquals(got.image, whole.image, y)) << "row " << y << " of " << rows;
    for (int y = static_cast<int>(rows); y < 400; ++y) ASSERT_TRUE(RowIsZero(got.image, y)) << "row " << y;
    // The rows never written are marked for readers; none when all came.
    EXPECT_EQ(got.image.zeroRowsBegin(), rows < 400 ? static_cast<int>(rows) : 0);
    EXPECT_EQ(got.image.zeroRowsEnd(), rows < 400 ? 400 : 0);
  }
  EXPECT_EQ(whole.image.zeroRowsBegin(), whole.image.zeroRowsEnd()) << "a whole file marks nothing";
}

TEST(PngCut, CutInTheChecksumOrTheEndKeepsEveryRow) {
  const Png png = MakePng(97, 400, 3);
  const vimg::Decoded whole = vimg::detail::DecodePng(png.file);
  ASSERT_TRUE(whole.ok());
  for (std::size_t extra : {std::size_t{2}, std::size_t{4 + 6}}) {
    const Bytes cut(png.file.begin(), png.file.begin() + static_cast<std::ptrdiff_t>(png.idatData + png.idatSize + extra));
    const vimg::Decoded got = vimg::detail::DecodePng(cut);
    ASSERT_TRUE(got.ok());
    for (int y = 0; y < 400; ++y) ASSERT_TRUE(RowEquals(got.image, whole.image, y)) << "row " << y;
  }
}

// An interlaced (Adam7) 8-bit RGB picture, samples compressing only a little.
Bytes MakeInterlacedPng(int width, int height) {
  Bytes file = PngHead(width, height, 2, 1);
  const struct {
    int x0, y0, dx, dy;
  } passes[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  Bytes raw;
  for (const auto& p : passes) {
    if (p.x0 >= width || p.y0 >= height) continue;
    for (int y = p.y0; y < height; y += p.dy) {
      raw.push_back(0);
      for (int x = p.x0; x < width; x += p.dx)
        for (int c = 0; c < 3; ++c) {
          const std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                                  static_cast<std::uint32_t>(c + 1) * 83492791u;
          raw.push_back(static_cast<std::uint8_t>((h >> 13) | 1));
        }
    }
  }
  Chunk(file, "IDAT", Compress(raw));
  Chunk(file, "IEND", {});
  return file;
}

// How many rows of the first Adam7 pass the first `n` bytes of a zlib
// stream give, by zlib alone: that pass holds every eighth row, from row 0,
// and every eighth pixel of each.
int FirstPassRowsIn(const Bytes& z, std::size_t n, int width, int height) {
  const std::size_t rowBytes = 1 + static_cast<std::size_t>((width + 7) / 8) * 3;
  return static_cast<int>(std::min<std::size_t>(RowsIn(z, n, rowBytes), static_cast<std::size_t>((height + 7) / 8)));
}

// Interlaced rows come a pass at a time, and the first pass already fills
// the rows of every block of eight it reaches. A cut inside it leaves the
// blocks below unwritten: exactly those rows are marked. A cut in a later
// pass finds every row written by the first, and marks none.
TEST(PngCut, InterlacedCutMarksOnlyTheRowsNoPassReached) {
  const int width = 97, height = 400;
  const Bytes whole = MakeInterlacedPng(width, height);
  const vimg::Decoded full = vimg::detail::DecodePng(whole);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full.image.zeroRowsBegin(), full.image.zeroRowsEnd());
  const std::size_t data = 8 + 25 + 8;  // signature, IHDR, then the IDAT's data
  const std::size_t dataSize = whole.size() - data - 4 - 12;  // less the IDAT's CRC and IEND
  const Bytes z(whole.begin() + static_cast<std::ptrdiff_t>(data),
                whole.begin() + static_cast<std::ptrdiff_t>(data + dataSize));
  const int firstPassRows = (height + 7) / 8;
  const struct {
    std::size_t keep;
    bool inFirstPass;
  } cuts[] = {{300, true}, {600, true}, {1500, false}, {dataSize / 3, false}, {dataSize - 14, false}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(std::to_string(c.keep) + " bytes of data");
    const int passRows = FirstPassRowsIn(z, c.keep, width, height);
    // The table says where each cut falls; the zlib count must agree.
    ASSERT_EQ(passRows < firstPassRows, c.inFirstPass) << passRows << " rows of the first pass";
    ASSERT_GT(passRows, 0);
    const vimg::Decoded got =
        vimg::detail::DecodePng(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(data + c.keep)));
    ASSERT_TRUE(got.ok());
    const int from = got.image.zeroRowsBegin(), to = got.image.zeroRowsEnd();
    const int written = std::min(height, passRows * 8);
    for (int y = 0; y < written; ++y) ASSERT_FALSE(RowIsZero(got.image, y)) << "row " << y;
    for (int y = written; y < height; ++y) ASSERT_TRUE(RowIsZero(got.image, y)) << "row " << y;
    if (c.inFirstPass) {
      EXPECT_EQ(from, written);
      EXPECT_EQ(to, height);
    } else {
      EXPECT_EQ(from, to) << "rows " << from << " to " << to << " marked, though every row was written";
    }
  }
}

// A real sRGB profile (588 bytes, made by lcms2), which libpng's own checks
// accept; a grey or CMYK profile is the same with its colour space changed.
Bytes Profile(const char* space) {
  std::ifstream in(std::string(VADRELLE_FIXTURES) + "/icc_srgb.icc", std::ios::binary);
  Bytes p((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(p.size(), 588u);
  if (p.size() >= 20) std::memcpy(&p[16], space, 4);
  return p;
}

Bytes IccpChunk(const Bytes& profile) {
  Bytes c = {'t', 'e', 's', 't', 0, 0};
  const Bytes z = Compress(profile);
  c.insert(c.end(), z.begin(), z.end());
  return c;
}

TEST(PngIccp, KeptForColourPicturesOnly) {
  struct Case {
    const char* name;
    int channels;
    const char* space;
    bool kept;
  };
  const Case cases[] = {
      {"RGB picture, RGB profile", 3, "RGB ", true},
      {"RGB picture, CMYK profile", 3, "CMYK", false},
      {"grey picture, grey profile", 1, "GRAY", false},
      {"grey picture, RGB profile", 1, "RGB ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes profile = Profile(c.space);
    const vimg::Decoded got = vimg::detail::DecodePng(MakePng(5, 3, c.channels, IccpChunk(profile)).file);
    ASSERT_TRUE(got.ok());
    const vimg::Metadata* meta = got.image.metadata();
    if (c.kept) {
      ASSERT_NE(meta, nullptr);
      EXPECT_EQ(meta->icc, profile);
    } else {
      EXPECT_TRUE(meta == nullptr || meta->icc.empty());
    }
  }
}

TEST(PngIccp, PictureWithoutProfileHasNoMetadata) {
  const vimg::Decoded got = vimg::detail::DecodePng(MakePng(5, 3, 3).file);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.image.metadata(), nullptr);
}

}  // namespace

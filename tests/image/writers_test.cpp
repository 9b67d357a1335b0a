// The JPEG and PNG writers, checked against independent readers: the PNG
// files are taken apart chunk by chunk and inflated here with zlib, the JPEG
// files compared byte for byte with what cjpeg makes of the same pixels.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/picture/image.h"
#include "platform/image/jpeg/jpeg_encode.h"
#include "test_support.h"

namespace fs = std::filesystem;
using vimg::Image;

namespace {

using testsupport::Bytes;
using testsupport::ReadFile;
using testsupport::WriteFile;

using testsupport::Px;
using testsupport::Rgb;

// Lists only the names directly inside `dir`, not recursing; the safe-save tests compare these
// sets before and after a save, so any temporary file a writer leaves behind shows up as an extra
// name.
std::set<std::string> ListDir(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A busy picture: thousands of distinct colours and every alpha value.
Px PatternAt(int x, int y) {
  // Each channel mixes x and y differently so neighbouring pixels rarely repeat; for example (0,
  // 0) gives b 100, g 60, r 0, a 0 and (1, 1) gives b 103, g 94, r 48, a 84.
  return {.b = (x * y * 3 + 100) & 255,
          .g = (x * 5 + y * 29 + 60) & 255,
          .r = (x * 37 + y * 11) & 255,
          .a = (x * 13 + y * 71) & 255};
}

// Pixels are stored in blue, green, red (and alpha) byte order. `fileDepth` only goes to
// Image::create, where the tests below use it to steer the PNG writer between true colour and a
// palette.
Image MakePicture(int w, int h, int depth, int fileDepth, const std::function<Px(int, int)>& at = PatternAt) {
  Image img = Image::create(w, h, depth, fileDepth);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = img.mutableRow(y);
    // The step is 3 bytes a pixel at depth 24 and 4 at depth 32; at depth 24 the alpha `at`
    // returns is dropped.
    for (int x = 0; x < w; ++x, p += depth / 8) {
      const Px c = at(x, y);
      p[0] = static_cast<std::uint8_t>(c.b);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.r);
      if (depth == 32) p[3] = static_cast<std::uint8_t>(c.a);
    }
  }
  return img;
}

Px PixelOf(const Image& img, int x, int y) { return testsupport::PixelAt(img, x, y); }

// Gives each test its own temporary folder; SetUp stops the test when that folder's path is empty,
// before anything is written to an unknown place.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }
  std::string path(const std::string& name) const { return tmp_.file(name); }
  testsupport::TempDir tmp_{"vadrelle-writers"};
  // Members initialise in declaration order, so `tmp_` already exists when `dir_` reads its path.
  const std::string dir_ = tmp_.path().string();
};

// ---- PNG taken apart without libpng -------------------------------------

std::uint32_t Be32(const std::uint8_t* p) {
  // Reads four bytes as a big-endian number, as PNG stores lengths, sizes and CRCs; 00 00 B1 8F
  // gives 45455.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// One chunk with its length and CRC removed; the CRC is checked while parsing.
struct Chunk {
  std::string type;
  Bytes data;
};

// What ParsePng reads back from a PNG file, with enough of IHDR to index samples.
struct PngFile {
  std::vector<Chunk> chunks;
  // Colour type and interlace start at -1, so a file without a valid IHDR never matches an
  // expected value.
  int width = 0, height = 0, bitDepth = 0, colourType = -1, interlace = -1;
  std::vector<Bytes> rows;  // unfiltered scanlines, filter byte removed
  // Filter type byte of each row. The filters are not undone, so the bytes in `rows` equal the
  // pixel samples only when every filter is 0, which ExpectNoFilters checks.
  std::vector<int> filters;
  Bytes plte;

  // Builds a space-separated list of chunk types, for example "IHDR gAMA PLTE IDAT IEND".
  std::string chunkOrder() const {
    std::string s;
    for (const auto& c : chunks) {
      // Several IDAT chunks in a row read as one.
      if (c.type == "IDAT" && s.size() >= 4 && s.compare(s.size() - 4, 4, "IDAT") == 0) continue;
      s += (s.empty() ? "" : " ") + c.type;
    }
    return s;
  }
  // First chunk of that type, or nullptr when the file has none.
  const Chunk* find(const std::string& type) const {
    for (const auto& c : chunks)
      if (c.type == type) return &c;
    return nullptr;
  }
  // Colour type 2 gives 3 samples, 6 gives 4; palette and grey files give 1.
  int channels() const { return colourType == 2 ? 3 : colourType == 6 ? 4 : 1; }
  // Palette index or sample `k` of pixel x in row y.
  int sample(int x, int y, int k = 0) const {
    const Bytes& row = rows[static_cast<std::size_t>(y)];
    if (bitDepth == 8) return row[static_cast<std::size_t>(x * channels() + k)];
    // Samples below 8 bits are packed from the most significant bit. With bit depth 2 and x = 5,
    // bit 10 is in byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
    const int bit = x * bitDepth;
    return (row[static_cast<std::size_t>(bit / 8)] >> (8 - bitDepth - bit % 8)) & ((1 << bitDepth) - 1);
  }
};

// Walks the chunks, checking each CRC, joins all IDAT data, reads IHDR, then inflates and splits
// the rows. It uses EXPECT and ADD_FAILURE rather than ASSERT, so it still returns what it read
// after a failure.
PngFile ParsePng(const Bytes& b) {
  PngFile png;
  static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(b.size() >= 8 && std::equal(sig, sig + 8, b.begin())) << "PNG signature";
  std::size_t pos = 8;
  Bytes idat;
  // Each chunk needs at least 12 bytes (length, type, CRC); a shorter tail ends the loop and is
  // caught by the check after it.
  while (pos + 12 <= b.size()) {
    const std::uint32_t len = Be32(&b[pos]);
    if (pos + 12 + len > b.size()) {
      ADD_FAILURE() << "chunk runs past the end of the file";
      break;
    }
    Chunk c{std::string(b.begin() + static_cast<long>(pos) + 4, b.begin() + static_cast<long>(pos) + 8),
            Bytes(b.begin() + static_cast<long>(pos) + 8, b.begin() + static_cast<long>(pos + 8 + len))};
    // The CRC covers the type and the data but not the length, so it starts at pos + 4 and runs
    // len + 4 bytes.
    const auto crc = crc32(0, &b[pos + 4], len + 4);
    EXPECT_EQ(crc, Be32(&b[pos + 8 + len])) << "CRC of " << c.type;
    if (c.type == "IDAT") idat.insert(idat.end(), c.data.begin(), c.data.end());
    if (c.type == "PLTE") png.plte = c.data;
    pos += 12 + len;
    png.chunks.push_back(std::move(c));
  }
  EXPECT_EQ(pos, b.size()) << "bytes after the last chunk";
  const Chunk* ihdr = png.find("IHDR");
  if (!ihdr || ihdr->data.size() != 13) {
    ADD_FAILURE() << "no valid IHDR";
    return png;
  }
  png.width = static_cast<int>(Be32(&ihdr->data[0]));
  png.height = static_cast<int>(Be32(&ihdr->data[4]));
  png.bitDepth = ihdr->data[8];
  png.colourType = ihdr->data[9];
  EXPECT_EQ(ihdr->data[10], 0) << "compression method";
  EXPECT_EQ(ihdr->data[11], 0) << "filter method";
  png.interlace = ihdr->data[12];

  // Bytes in one row without its filter byte; 47 pixels at 1 bit take (47 + 7) / 8 = 6 bytes, and
  // 47 RGB pixels at 8 bits take 141.
  const std::size_t rowBytes = (static_cast<std::size_t>(png.width) * png.channels() * png.bitDepth + 7) / 8;
  // One byte more than expected: an IDAT stream that inflates to too much fills the whole buffer
  // and fails the size check below instead of passing unnoticed.
  Bytes raw((rowBytes + 1) * static_cast<std::size_t>(png.height) + 1);
  uLongf rawLen = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &rawLen, idat.data(), idat.size()), Z_OK);
  EXPECT_EQ(rawLen, raw.size() - 1) << "inflated size";
  // Only whole rows present in the inflated data are kept, so a short stream gives fewer rows,
  // which the callers' row-count assertions catch.
  for (int y = 0; y < png.height && (rowBytes + 1) * static_cast<std::size_t>(y + 1) <= rawLen; ++y) {
    const auto* r = &raw[(rowBytes + 1) * static_cast<std::size_t>(y)];
    png.filters.push_back(r[0]);
    png.rows.emplace_back(r + 1, r + 1 + rowBytes);
  }
  return png;
}

// Squared RGB distance, ignoring alpha; ties between palette entries are judged by this value
// alone.
int Distance2(const Px& a, int r, int g, int b) {
  return (a.r - r) * (a.r - r) + (a.g - g) * (a.g - g) + (a.b - b) * (a.b - b);
}

void ExpectNoFilters(const PngFile& png) {
  // An ASSERT here so the loop below never indexes past a short filter list.
  ASSERT_EQ(static_cast<int>(png.filters.size()), png.height);
  for (int y = 0; y < png.height; ++y) EXPECT_EQ(png.filters[static_cast<std::size_t>(y)], 0) << "row " << y;
}

// ---- PNG -----------------------------------------------------------------

class PngWriter : public InTempDir {};

// File depths of 0, 9 and 16 all give 8-bit true colour: colour type 2 for 24-bit pictures and 6
// for 32-bit ones, with no gAMA or palette.
TEST_F(PngWriter, TrueColourFilesHoldThePixelsExactly) {
  struct Case {
    const char* name;
    int w, h, depth, fileDepth, colourType;
  } cases[] = {
      {"24-bit from a colour JPEG, 47x33", 47, 33, 24, 24, 2},
      {"24-bit, 1x1", 1, 1, 24, 24, 2},
      {"32-bit from an RGBA file, 47x33", 47, 33, 32, 32, 6},
      {"32-bit, 1x1", 1, 1, 32, 32, 6},
      {"24-bit from a 16-bit greyscale file", 33, 47, 24, 16, 2},
      {"32-bit with no file depth", 5, 3, 32, 0, 6},
      {"24-bit, file depth 9", 4, 2, 24, 9, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image img = MakePicture(c.w, c.h, c.depth, c.fileDepth);
    const std::string out = path("out.png");
    ASSERT_EQ(vimg::SavePng(img, out), vimg::Error::None);
    const PngFile png = ParsePng(ReadFile(out));
    EXPECT_EQ(png.chunkOrder(), "IHDR IDAT IEND");
    EXPECT_EQ(png.width, c.w);
    EXPECT_EQ(png.height, c.h);
    EXPECT_EQ(png.colourType, c.colourType);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.interlace, 0);
    // With every filter 0, sample() returns stored bytes directly, so each channel must equal the
    // source exactly.
    ExpectNoFilters(png);
    ASSERT_EQ(static_cast<int>(png.rows.size()), c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const Px want = PixelOf(img, x, y);
        // The file holds red, green, blue while the picture stores blue first, so this also checks
        // the channel order.
        ASSERT_EQ(png.sample(x, y, 0), want.r) << x << "," << y;
        ASSERT_EQ(png.sample(x, y, 1), want.g) << x << "," << y;
        ASSERT_EQ(png.sample(x, y, 2), want.b) << x << "," << y;
        if (c.depth == 32) {
          ASSERT_EQ(png.sample(x, y, 3), want.a) << x << "," << y;
        }
      }
  }
}

// File depths 1 to 8 give a palette whose bit depth is rounded up to one PNG allows (1, 2, 4 or
// 8): 3 becomes 4, and 5 to 7 become 8.
TEST_F(PngWriter, SmallFileDepthsGiveAPaletteOfNearestColours) {
  struct Case {
    int fileDepth, depth, bitDepth;
  } cases[] = {
      {1, 24, 1}, {2, 24, 2}, {3, 24, 4}, {4, 24, 4}, {5, 24, 8}, {6, 24, 8},
      {7, 24, 8}, {8, 24, 8}, {1, 32, 1}, {3, 32, 4}, {6, 32, 8}, {8, 32, 8},
  };
  // Opaque: a 32-bit picture is mapped by its colours as a 24-bit one.
  const auto opaque = [](int x, int y) {
    // Alpha is forced to 255 so no tRNS chunk is expected and mapping depends on colour only.
    Px c = PatternAt(x, y);
    c.a = 255;
    return c;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("file depth " + std::to_string(c.fileDepth) + ", " + std::to_string(c.depth) + "-bit");
    const Image img = MakePicture(47, 33, c.depth, c.fileDepth, opaque);
    const std::string out = path("pal.png");
    ASSERT_EQ(vimg::SavePng(img, out), vimg::Error::None);
    const PngFile png = ParsePng(ReadFile(out));
    // gAMA must come before PLTE; no tRNS, no text, no time.
    EXPECT_EQ(png.chunkOrder(), "IHDR gAMA PLTE IDAT IEND");
    EXPECT_EQ(png.colourType, 3);
    EXPECT_EQ(png.bitDepth, c.bitDepth);
    EXPECT_EQ(png.interlace, 0);
    const Chunk* gama = png.find("gAMA");
    ASSERT_NE(gama, nullptr);
    EXPECT_EQ(gama->data, (Bytes{0x00, 0x00, 0xB1, 0x8F}));  // 45455, 1/2.2
    // The palette always has 2^bitDepth entries of 3 bytes, for example 48 bytes at bit depth 4,
    // even if fewer would do.
    ASSERT_EQ(png.plte.size(), 3u << c.bitDepth);
    ExpectNoFilters(png);
    ASSERT_EQ(static_cast<int>(png.rows.size()), 33);
    const int entries = 1 << c.bitDepth;
    std::set<int> used;
    for (int y = 0; y < 33; ++y)
      for (int x = 0; x < 47; ++x) {
        const Px src = PixelOf(img, x, y);
        const int idx = png.sample(x, y);
        used.insert(idx);
        // Searches every entry for the smallest distance; the chosen entry must match that
        // distance, so any of several equally near entries passes.
        int best = INT_MAX;
        for (int i = 0; i < entries; ++i) {
          const auto* e = &png.plte[static_cast<std::size_t>(3 * i)];
          best = std::min(best, Distance2(src, e[0], e[1], e[2]));
        }
        const auto* chosen = &png.plte[static_cast<std::size_t>(3 * idx)];
        ASSERT_EQ(Distance2(src, chosen[0], chosen[1], chosen[2]), best) << "pixel " << x << "," << y;
      }
    // The picture has far more colours than the palette: all of it is used.
    EXPECT_EQ(static_cast<int>(used.size()), entries);
  }
}

// Each case has no more colours than its palette holds, so the palette can hold every colour
// exactly.
TEST_F(PngWriter, PaletteHoldsAFewColoursExactly) {
  // Pictures that came from palette files: their colours come back unchanged,
  // and the palette still has 2^depth entries.
  struct Case {
    const char* name;
    int w, h, depth, fileDepth, colours, bitDepth;
  } cases[] = {
      {"1-bit, two colours", 47, 33, 24, 1, 2, 1},
      {"2-bit, three colours", 47, 33, 24, 2, 3, 2},
      {"3-bit, five colours", 9, 7, 24, 3, 5, 4},
      {"4-bit, sixteen colours", 47, 33, 24, 4, 16, 4},
      {"8-bit, 256 colours", 47, 33, 24, 8, 256, 8},
      {"8-bit, one pixel", 1, 1, 24, 8, 1, 8},
      {"8-bit greyscale", 31, 17, 24, 8, 200, 8},
      {"32-bit, opaque", 47, 33, 32, 4, 11, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The greyscale case is picked by its name and uses 200 grey levels with red, green and blue
    // equal.
    const bool grey = std::string(c.name).find("grey") != std::string::npos;
    auto colourAt = [&](int x, int y) {
      // Cycles through the colours by position; in the five-colour case, (1, 1) gives (7 + 3) % 5
      // = 0.
      const int k = (x * 7 + y * 3) % c.colours;
      if (grey) return Px{k, k, k, 255};
      return Px{.b = (k * 13 + 200) & 255, .g = (k * 41 + 5) & 255, .r = (k * 97) & 255, .a = 255};
    };
    const Image img = MakePicture(c.w, c.h, c.depth, c.fileDepth, colourAt);
    const std::string out = path("few.png");
    ASSERT_EQ(vimg::SavePng(img, out), vimg::Error::None);
    const PngFile png = ParsePng(ReadFile(out));
    EXPECT_EQ(png.chunkOrder(), "IHDR gAMA PLTE IDAT IEND");
    EXPECT_EQ(png.bitDepth, c.bitDepth);
    ASSERT_EQ(png.plte.size(), 3u << c.bitDepth);
    ASSERT_EQ(static_cast<int>(png.rows.size()), c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const Px want = colourAt(x, y);
        const auto* e = &png.plte[static_cast<std::size_t>(3 * png.sample(x, y))];
        ASSERT_EQ((std::vector<int>{e[0], e[1], e[2]}), (std::vector<int>{want.r, want.g, want.b}))
            << "pixel " << x << "," << y;
      }
  }
}

// The rule the writer maps transparent pictures by: nearest in colour
// premultiplied by alpha, and alpha; then in plain colour.
std::pair<long long, int> AlphaDistance(const Px& p, int r, int g, int b, int a) {
  // Colour differences are taken after multiplying by alpha, and the alpha difference is scaled by
  // 255 so both are on the same scale. A fully transparent pixel and a transparent entry score 0
  // whatever their colours, and the plain RGB distance in the second member then decides between
  // them.
  const long long dr = r * a - p.r * p.a, dg = g * a - p.g * p.a, db = b * a - p.b * p.a, da = 255LL * (a - p.a);
  return {dr * dr + dg * dg + db * db + da * da, Distance2(p, r, g, b)};
}

// Pictures that are not fully opaque keep their alpha in a tRNS chunk: the
// entries not fully opaque come first and the chunk lists only them. Where
// the picture has few values each pixel comes back exactly; otherwise each
// pixel gets its nearest entry, and fully transparent and opaque pixels
// stay so.
TEST_F(PngWriter, TransparentPicturesKeepTheirAlphaInATrnsChunk) {
  // Sixteen colours far apart, as in a 4-bit icon's palette.
  static const Px kIconColours[16] = {
      Rgb(0x000000), Rgb(0x800000), Rgb(0x008000), Rgb(0x808000), Rgb(0x000080), Rgb(0x800080),
      Rgb(0x008080), Rgb(0xC0C0C0), Rgb(0x808080), Rgb(0xFF0000), Rgb(0x00FF00), Rgb(0xFFFF00),
      Rgb(0x0000FF), Rgb(0xFF00FF), Rgb(0x00FFFF), Rgb(0xFFFFFF)};
  struct Case {
    const char* name;
    int fileDepth, bitDepth;
    std::function<Px(int, int)> at;
    bool exact;
  } cases[] = {
      {"8-bit palette file with two transparent entries and a half-transparent one", 8, 8,
       [](int x, int y) {
         const int k = (x * 7 + y * 3) % 11;
         // Index 0 and 2 are fully transparent and 1 is half transparent, so three entries need
         // tRNS values.
         return Px{.b = k * 20, .g = 255 - k * 9, .r = k * 23 % 256, .a = k == 0 || k == 2 ? 0 : k == 1 ? 128 : 255};
       },
       true},
      {"1-bit: one colour on transparent", 1, 1,
       [](int x, int y) { return (x + y) % 3 ? Px{.b = 10, .g = 200, .r = 30} : Px{.b = 1, .g = 2, .r = 3, .a = 0}; },
       true},
      {"1-bit: two colours and a few transparent pixels", 1, 1,
       [](int x, int y) {
         if (x % 10 == 0 && y % 10 == 0) return Px{.b = 255, .g = 255, .r = 255, .a = 0};
         return (x + y) % 2 ? Rgb(0xE01010) : Rgb(0x1010E0);
       },
       false},
      {"2-bit: three colours, transparent pixels of every colour", 2, 2,
       [](int x, int y) {
         if ((x * y) % 4 == 1) return Px{.b = x * 5, .g = y * 7, .r = x * y % 256, .a = 0};
         return Px{.b = (x % 3) * 100, .g = 50, .r = 200 - (x % 3) * 60};
       },
       false},
      {"4-bit icon with a mask: sixteen colours and transparency", 4, 4,
       [](int x, int y) {
         if ((x + 2 * y) % 9 == 0) return Px{.a = 0};
         return kIconColours[(x * 5 + y) % 16];
       },
       false},
      {"8-bit greyscale with alpha", 8, 8,
       [](int x, int y) {
         static const int kAlpha[] = {0, 60, 128, 200, 255};
         const int v = (x * 9 + y * 5) & 255;
         return Px{.b = v, .g = v, .r = v, .a = kAlpha[(x + 2 * y) % 5]};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image img = MakePicture(47, 33, 32, c.fileDepth, c.at);
    const std::string out = path("alpha.png");
    ASSERT_EQ(vimg::SavePng(img, out), vimg::Error::None);
    const PngFile png = ParsePng(ReadFile(out));
    // tRNS must sit after PLTE and before IDAT, and gAMA before PLTE.
    EXPECT_EQ(png.chunkOrder(), "IHDR gAMA PLTE tRNS IDAT IEND");
    EXPECT_EQ(png.colourType, 3);
    EXPECT_EQ(png.bitDepth, c.bitDepth);
    const int entries = 1 << c.bitDepth;
    ASSERT_EQ(png.plte.size(), 3u * static_cast<std::size_t>(entries));
    const Chunk* trns = png.find("tRNS");
    ASSERT_NE(trns, nullptr);
    ASSERT_FALSE(trns->data.empty());
    ASSERT_LE(trns->data.size(), static_cast<std::size_t>(entries));
    // Together with alphaOf below, this means the entries that are not opaque must come first in
    // the palette.
    for (const std::uint8_t a : trns->data) EXPECT_NE(a, 255) << "the chunk lists the entries not opaque only";
    // Entries past the end of tRNS count as opaque, as PNG defines.
    const auto alphaOf = [&](int i) { return i < static_cast<int>(trns->data.size()) ? trns->data[static_cast<std::size_t>(i)] : 255; };
    ASSERT_EQ(static_cast<int>(png.rows.size()), 33);
    for (int y = 0; y < 33; ++y)
      for (int x = 0; x < 47; ++x) {
        const Px src = PixelOf(img, x, y);
        const int idx = png.sample(x, y);
        const auto* e = &png.plte[static_cast<std::size_t>(3 * idx)];
        // Rebuilds the pixel from its palette entry and tRNS value, turning red-first order back
        // into the picture's fields.
        const Px got{.b = e[2], .g = e[1], .r = e[0], .a = alphaOf(idx)};
        if (c.exact) {
          ASSERT_EQ(got, src) << "pixel " << x << "," << y;
          continue;
        }
        // Even when the mapping is approximate, fully transparent and fully opaque pixels must
        // keep their alpha exactly.
        if (src.a == 0 || src.a == 255) {
          ASSERT_EQ(got.a, src.a) << "pixel " << x << "," << y;
        }
        // std::min on pairs compares lexicographically, so the alpha-weighted distance decides
        // first and the plain colour distance breaks ties.
        auto best = std::pair{LLONG_MAX, INT_MAX};
        for (int i = 0; i < entries; ++i) {
          const auto* o = &png.plte[static_cast<std::size_t>(3 * i)];
          best = std::min(best, AlphaDistance(src, o[0], o[1], o[2], alphaOf(i)));
        }
        // Only the distance is compared, so any entry tied with the best passes.
        ASSERT_EQ(AlphaDistance(src, got.r, got.g, got.b, got.a), best) << "pixel " << x << "," << y;
      }
  }
}

// ---- JPEG ----------------------------------------------------------------

TEST(JpegFlatten, PixelsLaidOnWhite) {
  struct Case {
    const char* name;
    Px in;
    int r, g, b;
  } cases[] = {
      {"half transparent orange", {.b = 0, .g = 100, .r = 200, .a = 128}, 227, 177, 127},
      {"fully transparent", {.b = 30, .g = 20, .r = 10, .a = 0}, 255, 255, 255},
      {"opaque", {.b = 30, .g = 20, .r = 10, .a = 255}, 10, 20, 30},
      {"black at alpha 1: floor, not rounding (254.0 exactly)", {.b = 0, .g = 0, .r = 0, .a = 1}, 254, 254, 254},
      {"alpha 254: 1/255 of white shows through", {.b = 128, .g = 255, .r = 0, .a = 254}, 1, 255, 128},
  };
  // One row with one pixel per case, written in blue, green, red, alpha byte order.
  Image img = Image::create(static_cast<int>(std::size(cases)), 1, 32, 32);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::uint8_t* p = img.mutableRow(0) + 4 * i;
    p[0] = static_cast<std::uint8_t>(cases[i].in.b);
    p[1] = static_cast<std::uint8_t>(cases[i].in.g);
    p[2] = static_cast<std::uint8_t>(cases[i].in.r);
    p[3] = static_cast<std::uint8_t>(cases[i].in.a);
  }
  std::vector<std::uint8_t> rgb(3 * std::size(cases));
  // Flattens row 0 into red, green, blue triples, which the loop reads in that order.
  vimg::detail::FlattenRowOnWhite(img, 0, rgb.data());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(rgb[3 * i], cases[i].r) << cases[i].name;
    EXPECT_EQ(rgb[3 * i + 1], cases[i].g) << cases[i].name;
    EXPECT_EQ(rgb[3 * i + 2], cases[i].b) << cases[i].name;
  }
}

class JpegWriter : public InTempDir {};

// What the writer should feed libjpeg, as a PPM for cjpeg; 32-bit pixels are
// laid on white here with the formula written out again.
void WriteFlattenedPpm(const Image& img, const std::string& file) {
  // 24-bit pixels go through the same formula; with a = 255 it gives back v unchanged, for example
  // (255·v + 0) / 255 = v.
  testsupport::Ppm ppm{img.width(), img.height(), {}};
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const Px c = PixelOf(img, x, y);
      for (int v : {c.r, c.g, c.b})
        ppm.rgb.push_back(static_cast<std::uint8_t>((c.a * v + 255 * (255 - c.a)) / 255));
    }
  testsupport::WritePpm(ppm, file);
}

// The quality passed to cjpeg is the writer's setting times ten, limited to 0 to 100: 9 gives 90,
// 12 gives 100 and -3 gives 0. Equal bytes need the same pixels, the same quality and the integer
// DCT.
TEST_F(JpegWriter, SameBytesAsCjpeg) {
  struct Case {
    int w, h, depth, setting, quality;
  } cases[] = {
      {47, 33, 24, 9, 90}, {1, 1, 24, 9, 90},   {47, 33, 32, 9, 90}, {1, 1, 32, 9, 90},
      {33, 47, 24, 5, 50}, {20, 9, 24, 12, 100}, {20, 9, 24, -3, 0}, {16, 16, 32, 10, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + ", " + std::to_string(c.depth) +
                 "-bit, setting " + std::to_string(c.setting));
    const Image img = MakePicture(c.w, c.h, c.depth, c.depth);
    const std::string ours = path("ours.jpg"), ppm = path("in.ppm"), ref = path("ref.jpg");
    ASSERT_EQ(vimg::SaveJpeg(img, ours, c.setting), vimg::Error::None);
    WriteFlattenedPpm(img, ppm);
    const std::string cmd = "cjpeg -quality " + std::to_string(c.quality) + " -dct int -outfile '" + ref + "' '" +
                            ppm + "'";
    // A missing cjpeg fails here; unlike the dwebp check, this test does not skip.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const Bytes a = ReadFile(ours), b = ReadFile(ref);
    ASSERT_FALSE(b.empty());
    // Compared with == so that a failure reports the two sizes instead of printing every byte.
    EXPECT_TRUE(a == b) << "ours " << a.size() << " bytes, cjpeg " << b.size() << " bytes";
  }
}

// ---- Saving safely -------------------------------------------------------

class SafeSave : public InTempDir {
 protected:
  // A writer under test, with the first bytes any file it writes must begin with.
  struct Writer {
    const char* name;
    std::function<vimg::Error(const Image&, const std::string&)> save;
    Bytes magic;
  };
  // JPEG is saved at setting 9 in all of these tests.
  static std::vector<Writer> writers() {
    return {
        {"PNG", [](const Image& i, const std::string& p) { return vimg::SavePng(i, p); },
         {0x89, 'P', 'N', 'G'}},
        {"JPEG", [](const Image& i, const std::string& p) { return vimg::SaveJpeg(i, p, 9); },
         {0xFF, 0xD8, 0xFF}},
    };
  }
  static bool startsWith(const Bytes& b, const Bytes& prefix) {
    return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
  }
  // Runs `fn` in a child process; its exit code, or -1 when it did not exit.
  static int inChild(const std::function<int()>& fn) {
    // The child leaves with _exit, so gtest's exit handlers and destructors do not run in it a
    // second time.
    const pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    // A failed fork or wait, or a child killed by a signal, gives -1, which no caller treats as
    // success.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
};

// Each failed save must return its error and leave the folder listing and every prepared file as
// they were.
TEST_F(SafeSave, RefusedTargetsLeaveTheFolderAsItWas) {
  const Image img = MakePicture(47, 33, 24, 24);
  const Bytes old = {'o', 'l', 'd'};
  struct Case {
    const char* name;
    std::function<std::string(const std::string& dir)> prepare;  // returns the target
    vimg::Error why;
  } cases[] = {
      {"target in a missing folder", [](const std::string& d) { return d + "/missing/out.jpg"; },
       vimg::Error::FolderMissing},
      {"target is a folder",
       [](const std::string& d) {
         fs::create_directory(d + "/out.png");
         return d + "/out.png";
       },
       vimg::Error::IsFolder},
      {"target under a plain file", [&](const std::string& d) {
         WriteFile(d + "/file", old);
         return d + "/file/out.png";
       }, vimg::Error::FolderMissing},
      {"empty target name", [](const std::string&) { return std::string(); }, vimg::Error::WriteFailed},
  };
  for (const auto& w : writers())
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ": " + c.name);
      // The folder is rebuilt for each writer and case, so one case's leftovers cannot affect the
      // next.
      fs::remove_all(dir_);
      fs::create_directory(dir_);
      const std::string target = c.prepare(dir_);
      // Listed after `prepare`, so the folder or file the case itself made counts as expected.
      const auto before = ListDir(dir_);
      EXPECT_EQ(w.save(img, target), c.why);
      EXPECT_EQ(ListDir(dir_), before);
      if (fs::exists(dir_ + "/file")) {
        EXPECT_EQ(ReadFile(dir_ + "/file"), old);
      }
      if (fs::exists(dir_ + "/out.png")) {
        EXPECT_TRUE(fs::is_directory(dir_ + "/out.png"));
      }
    }
}

// Modes are compared exactly, so a writer that creates a new file under the default umask fails:
// with umask 022, 0666 would come out as 0644.
TEST_F(SafeSave, ReplacingKeepsTheFileMode) {
  const Image img = MakePicture(47, 33, 32, 32);
  for (const auto& w : writers())
    for (mode_t mode : {0640, 0604, 0600, 0666}) {
      SCOPED_TRACE(std::string(w.name) + " over a file of mode " + std::to_string(mode));
      const std::string target = path("keep");
      WriteFile(target, {'o', 'l', 'd'});
      ASSERT_EQ(chmod(target.c_str(), mode), 0);
      ASSERT_EQ(w.save(img, target), vimg::Error::None);
      EXPECT_TRUE(startsWith(ReadFile(target), w.magic));
      struct stat st {};
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      // The mask drops the file-type bits and keeps the permission, set-id and sticky bits.
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_EQ(ListDir(dir_), (std::set<std::string>{"keep"}));
    }
}

// The expected modes are 0666 with the umask bits removed: 022 gives 0644, 027 gives 0640, 077
// gives 0600, and 002 gives 0664.
TEST_F(SafeSave, NewFilesFollowTheUmask) {
  const Image img = MakePicture(3, 3, 24, 24);
  for (const auto& w : writers())
    for (mode_t mask : {022, 027, 077, 002}) {
      SCOPED_TRACE(std::string(w.name) + " with umask " + std::to_string(mask));
      const std::string target = path("new.img");
      // Removed first so each save creates the file instead of replacing one whose mode would be
      // kept.
      fs::remove(target);
      const mode_t saved = umask(mask);
      const bool ok = w.save(img, target) == vimg::Error::None;
      // The umask is restored before the ASSERT, so a failed save does not leave it changed for
      // later tests.
      umask(saved);
      ASSERT_TRUE(ok);
      struct stat st {};
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
      EXPECT_EQ(ListDir(dir_), (std::set<std::string>{"new.img"}));
    }
}

TEST_F(SafeSave, WriteErrorKeepsTheOldFile) {
  // A file size limit makes the disk refuse the data part-way through the
  // encoding; the old file must survive and no temporary file stay behind.
  const Image img = MakePicture(300, 200, 24, 24);
  // The old file, at 5000 bytes, is larger than the limit set in the child; the limit only stops
  // writes that grow a file past 1024 bytes.
  const Bytes old(5000, 'x');
  for (const auto& w : writers()) {
    SCOPED_TRACE(w.name);
    const std::string target = path("old.img");
    WriteFile(target, old);
    const int code = inChild([&] {
      // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
      // child, so the writer's error path runs.
      signal(SIGXFSZ, SIG_IGN);
      rlimit lim{1024, 1024};
      // The limit is set only in the child, so the test process itself can still write files.
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
      const vimg::Error err = w.save(img, target);
      // 0 means the save returned WriteFailed; the message on the next check explains the other
      // codes.
      return err == vimg::Error::None ? 1 : err == vimg::Error::WriteFailed ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << "1: reported success, 2: wrong error, 3: no limit";
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(ListDir(dir_), (std::set<std::string>{"old.img"}));
  }
}

TEST_F(SafeSave, ReadOnlyTargetIsRefused) {
  // The folder allows the rename, so only the file's own permission stops the
  // save. Root passes every permission check: the save is then tried from a
  // child process that has given up root.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  const Image img = MakePicture(8, 8, 24, 24);
  const Bytes old = {'k', 'e', 'e', 'p'};
  for (const auto& w : writers()) {
    SCOPED_TRACE(w.name);
    const std::string target = path("locked.img");
    WriteFile(target, old);
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    const int code = inChild([&] {
      // The group is changed before the user, because after giving up root the process can no
      // longer change its group.
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 77;
      // If the file is still writable here, the refusal cannot be tested, so the child reports a
      // skip.
      if (access(target.c_str(), W_OK) == 0) return 77;
      const vimg::Error err = w.save(img, target);
      return err == vimg::Error::None ? 1 : err == vimg::Error::ReadOnlyTarget ? 0 : 2;
    });
    if (code == 77) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(ListDir(dir_), (std::set<std::string>{"locked.img"}));
    // Removed so the next writer's WriteFile does not run into the read-only file.
    fs::remove(target);
  }
}

// The link's relative target resolves from the link's own folder; the save must write the real
// file through it, keep the link, and leave no extra file next to the real picture.
TEST_F(SafeSave, SymbolicLinkKeepsPointingAtTheNewFile) {
  const Image img = MakePicture(5, 5, 24, 24);
  for (const auto& w : writers()) {
    SCOPED_TRACE(w.name);
    fs::create_directory(path("real"));
    WriteFile(path("real/picture"), {'o', 'l', 'd'});
    fs::create_symlink("real/picture", path("link"));
    ASSERT_EQ(w.save(img, path("link")), vimg::Error::None);
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_TRUE(startsWith(ReadFile(path("real/picture")), w.magic));
    EXPECT_EQ(ListDir(path("real")), (std::set<std::string>{"picture"}));
    fs::remove(path("link"));
    fs::remove_all(path("real"));
  }
}

// A default-constructed Image must be refused as a write failure without creating any file.
TEST_F(SafeSave, NullPictureIsRefused) {
  for (const auto& w : writers()) {
    EXPECT_EQ(w.save(Image{}, path("x")), vimg::Error::WriteFailed) << w.name;
    EXPECT_TRUE(ListDir(dir_).empty());
  }
}

}  // namespace

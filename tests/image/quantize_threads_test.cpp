// The quantizer splits large pictures into bands of rows counted and mapped
// on several threads; the palette and the indices must not depend on how
// many.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/picture/image.h"
#include "platform/image/png/quantize.h"
#include "test_support.h"

using vimg::Image;
using vimg::detail::ChoosePalette;
using vimg::detail::MapToPalette;
using vimg::detail::NearestIndex;
using vimg::detail::Rgb;

namespace {

enum class Colours { Many, ExactlyCount, OneMoreThanCount };

// 1024 x 800: enough pixels for several bands. The few-colour pictures use
// colours 0 to 199 in the upper half and 100 to the last in the lower one,
// so that with two or four bands no band sees all of them.
Image Picture(Colours kind, int depth) {
  const int w = 1024, h = 800, bpp = depth / 8;
  Image img = Image::create(w, h, depth, 8);
  std::uint32_t seed = 99;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = img.mutableRow(y);
    for (int x = 0; x < w; ++x, p += bpp) {
      seed = seed * 1664525u + 1013904223u;
      std::uint32_t v;
      if (kind == Colours::Many) {
        // Some fifty thousand colours, each on many pixels.
        v = static_cast<std::uint32_t>(x / 16 * 4 + (seed >> 30)) | static_cast<std::uint32_t>(y / 16 * 5) << 8 |
            ((seed >> 8) & 0x0F) << 20;
      } else {
        const unsigned colours = kind == Colours::ExactlyCount ? 256u : 257u;
        const unsigned k = y < h / 2 ? (seed >> 16) % 200u : 100u + (seed >> 16) % (colours - 100u);
        v = (k * 2654435761u) >> 8;
      }
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(v >> 16);
      if (bpp == 4) p[3] = static_cast<std::uint8_t>(x);
    }
  }
  return img;
}

}  // namespace

TEST(QuantizeThreads, SameResultWhateverTheThreadCount) {
  struct Case {
    const char* name;
    Colours colours;
    int depth;
  } cases[] = {
      {"many colours, RGB", Colours::Many, 24},
      {"many colours, RGBA", Colours::Many, 32},
      {"256 colours, halves sharing some", Colours::ExactlyCount, 24},
      {"257 colours, at most 256 in any band", Colours::OneMoreThanCount, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image img = Picture(c.colours, c.depth);
    setenv("VADRELLE_THREADS", "1", 1);
    const std::vector<Rgb> palette = ChoosePalette(img, 256);
    const std::vector<std::uint8_t> indices = MapToPalette(img, palette);
    ASSERT_EQ(palette.size(), 256u);
    ASSERT_EQ(indices.size(), 1024u * 800u);

    std::vector<bool> seen(std::size_t{1} << 24);
    std::vector<std::uint32_t> distinct;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const std::uint8_t* p = img.row(y) + x * (c.depth / 8);
        const std::uint32_t key = std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
        if (!seen[key]) distinct.push_back(key);
        seen[key] = true;
      }
    if (c.colours == Colours::ExactlyCount) {
      // The picture's own colours, in ascending order.
      ASSERT_EQ(distinct.size(), 256u);
      std::sort(distinct.begin(), distinct.end());
      for (std::size_t i = 0; i < palette.size(); ++i)
        EXPECT_EQ(std::uint32_t{palette[i].r} << 16 | std::uint32_t{palette[i].g} << 8 | palette[i].b, distinct[i]);
    } else {
      EXPECT_GT(distinct.size(), 256u);
    }
    // Spot checks of the mapping against the plain nearest-colour rule.
    for (std::size_t i = 0; i < indices.size(); i += 4099) {
      const int x = static_cast<int>(i % 1024), y = static_cast<int>(i / 1024);
      const std::uint8_t* p = img.row(y) + x * (c.depth / 8);
      EXPECT_EQ(indices[i], NearestIndex(palette, {p[2], p[1], p[0]})) << "pixel " << i;
    }

    for (const char* threads : {"2", "3", "4"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      setenv("VADRELLE_THREADS", threads, 1);
      EXPECT_TRUE(ChoosePalette(img, 256) == palette);
      EXPECT_TRUE(MapToPalette(img, palette) == indices);
    }
  }
  unsetenv("VADRELLE_THREADS");
}

// A PNG file's chunks with the image data taken out, and that data
// inflated: what must not depend on the threads, which may cut the deflate
// stream differently.
struct PngContent {
  std::vector<std::vector<std::uint8_t>> chunks;  // type and data, IDAT left out
  std::vector<std::uint8_t> rows;
  bool operator==(const PngContent&) const = default;
};
PngContent ContentOf(const std::vector<std::uint8_t>& file) {
  PngContent c;
  std::vector<std::uint8_t> stream;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t n =
        std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 | std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (at + 12 + n > file.size()) break;
    const auto type = file.begin() + static_cast<std::ptrdiff_t>(at + 4), data = type + 4;
    if (std::equal(type, data, "IDAT")) {
      stream.insert(stream.end(), data, data + static_cast<std::ptrdiff_t>(n));
    } else {
      c.chunks.emplace_back(type, data + static_cast<std::ptrdiff_t>(n));
    }
    at += 12 + n;
  }
  uLongf size = 64u << 20;
  c.rows.resize(size);
  if (uncompress(c.rows.data(), &size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) size = 0;
  c.rows.resize(size);
  return c;
}

// A palette file of several compressed parts (its rows come to more than
// one part's worth of bytes) reads back to the picture's colours, and holds
// the same palette and indices whatever the thread count.
TEST(QuantizeThreads, PaletteFileOfSeveralPartsReadsBack) {
  const int w = 3000, h = 1600;
  Image img = Image::create(w, h, 24, 8);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = img.mutableRow(y);
    for (int x = 0; x < w; ++x, p += 3) {
      const std::uint32_t v = ((static_cast<unsigned>(x * 7 + y * 3 + (x * y) % 11) % 250u) * 2654435761u) >> 8;
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(v >> 16);
    }
  }
  testsupport::TempDir tmp{"vadrelle-quantize"};
  PngContent first;
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    setenv("VADRELLE_THREADS", threads, 1);
    const std::string path = tmp.path().string() + "/palette.png";
    ASSERT_EQ(vimg::SavePng(img, path), vimg::Error::None);
    const PngContent content = ContentOf(testsupport::ReadFile(path));
    ASSERT_EQ(content.rows.size(), static_cast<std::size_t>(w + 1) * h);
    if (first.rows.empty()) first = content;
    EXPECT_TRUE(content == first);
    const vimg::Decoded back = vimg::LoadFile(path);
    ASSERT_EQ(back.error, vimg::Error::None);
    ASSERT_EQ(back.image.width(), w);
    ASSERT_EQ(back.image.height(), h);
    std::size_t wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* a = img.row(y) + x * 3;
        const std::uint8_t* b = back.image.row(y) + x * back.image.bytesPerPixel();
        wrong += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
      }
    EXPECT_EQ(wrong, 0u);
  }
  unsetenv("VADRELLE_THREADS");
}

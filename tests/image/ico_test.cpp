// Icon files: which picture is chosen, how transparency becomes alpha, and
// which files are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/decoders.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::Put16;
using testsupport::Put32;
using testsupport::ReadFixture;

// One bitmap image of an icon file: 40-byte header with the height doubled,
// palette, colour bitmap, 1-bit mask; rows bottom-up, padded to 4 bytes.
struct Entry {
  // Builds icon files byte by byte and checks what DecodeIcon and detail::DecodeIconFile make of
  // them. Entry describes one image and serialises it in bitmap(), either in the icon's bitmap
  // form or as raw bytes. IconFile lays out the 6-byte file header, one 16-byte directory record
  // per entry and the images back to back. It returns the offsets and sizes it wrote, so the first
  // test can pin them to the built-in icons' layouts. Pixel reads a decoded 32-bit pixel back as
  // 0xAARRGGBB. The tests cover the choice of entry, mask to alpha, PNG entries and refused files.
  int size = 16;  // width and height
  int bpp = 32;
  std::uint32_t colour = 0;  // 0xAARRGGBB; the whole colour bitmap has it
  int dirBits = -1;          // bit count written in the directory (-1: bpp)
  std::vector<std::pair<int, int>> maskedPixels;  // (x, y from the top) with the mask bit set
  Bytes raw;                 // when set, stored instead of a bitmap

  // A non-empty raw replaces the whole bitmap, header included, which is how a PNG entry is
  // stored.
  Bytes bitmap() const {
    if (!raw.empty()) return raw;
    Bytes b;
    Put32(b, 40);
    Put32(b, static_cast<std::uint32_t>(size));
    // The height field counts the colour rows and the mask rows together, hence twice the size.
    Put32(b, static_cast<std::uint32_t>(2 * size));
    Put16(b, 1);
    Put16(b, static_cast<std::uint32_t>(bpp));
    // Six zero fields, among them compression at header offset 16 and colours used at offset 32,
    // which BadFilesRefused patches.
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    // Only depths of 8 bits or fewer carry a palette, 2^bpp entries of 4 bytes each: 16 entries
    // (64 bytes) at 4 bits.
    if (bpp <= 8) {
      // Entry 1 holds the colour; entry 0 a colour no test expects.
      for (int i = 0; i < (1 << bpp); ++i) Put32(b, i == 1 ? (colour & 0xFFFFFF) : 0x123456);
    }
    // Rows are padded to a multiple of 32 bits: 16 pixels at 4 bits is 64 bits, 8 bytes; at 24
    // bits, 384 bits, 48 bytes.
    const int stride = (size * bpp + 31) / 32 * 4;
    // Every row has the same colour, so the bottom-up order matters only for the mask.
    for (int y = 0; y < size; ++y) {
      Bytes row(static_cast<std::size_t>(stride), 0);
      for (int x = 0; x < size; ++x) {
        switch (bpp) {
          // Every pixel uses palette index 1, the high nibble for even x, so each byte ends up
          // 0x11.
          case 4: row[static_cast<std::size_t>(x / 2)] |= static_cast<std::uint8_t>(x % 2 ? 0x01 : 0x10); break;
          case 8: row[static_cast<std::size_t>(x)] = 1; break;
          case 24:
          case 32:
            // Colour bytes are written low byte first (blue, green, red, then alpha at 32 bits),
            // so 24 bits drops the alpha.
            for (int c = 0; c < bpp / 8; ++c) {
              row[static_cast<std::size_t>(x * bpp / 8 + c)] = static_cast<std::uint8_t>(colour >> (8 * c));
            }
            break;
        }
      }
      b.insert(b.end(), row.begin(), row.end());
    }
    // One mask bit per pixel, padded to 4 bytes: a 16-pixel row takes 4 bytes.
    const int maskStride = (size + 31) / 32 * 4;
    Bytes mask(static_cast<std::size_t>(maskStride * size), 0);
    for (auto [x, y] : maskedPixels) {
      // y is flipped because rows are stored bottom-up: (3, 5) in a 16-pixel icon sets bit 0x10 of
      // byte (15 - 5) * 4 + 0 = 40.
      mask[static_cast<std::size_t>((size - 1 - y) * maskStride + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    b.insert(b.end(), mask.begin(), mask.end());
    return b;
  }
};

struct Built {
  Bytes file;
  std::vector<std::uint32_t> offsets, sizes;
};

Built IconFile(const std::vector<Entry>& entries) {
  Built out;
  Bytes& f = out.file;
  Put16(f, 0);
  Put16(f, 1);
  Put16(f, static_cast<std::uint32_t>(entries.size()));
  std::vector<Bytes> images;
  for (const Entry& e : entries) images.push_back(e.bitmap());
  // Images start after the 6-byte header and the 16-byte records: one entry gives 22, the hdr used
  // in BadFilesRefused, and five give 86.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // Width and height bytes hold 0 for 256 or more.
    f.push_back(static_cast<std::uint8_t>(e.size >= 256 ? 0 : e.size));
    f.push_back(static_cast<std::uint8_t>(e.size >= 256 ? 0 : e.size));
    // The colour count byte is 16 for 4-bit entries and 0 otherwise.
    f.push_back(e.bpp == 4 ? 16 : 0);
    f.push_back(0);
    Put16(f, 1);
    // dirBits lets a case write a count other than bpp, such as 0.
    Put16(f, static_cast<std::uint32_t>(e.dirBits >= 0 ? e.dirBits : e.bpp));
    Put32(f, static_cast<std::uint32_t>(images[i].size()));
    Put32(f, offset);
    out.offsets.push_back(offset);
    out.sizes.push_back(static_cast<std::uint32_t>(images[i].size()));
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const Bytes& img : images) f.insert(f.end(), img.begin(), img.end());
  return out;
}

std::uint32_t Pixel(const vimg::Image& img, int x, int y) {
  // Decoded bytes are blue, green, red, alpha, reassembled here into 0xAARRGGBB.
  const std::uint8_t* p = img.row(y) + 4 * x;
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

TEST(Icon, BuiltInLayoutsGiveThe16x16At32Bits) {
  // The directory layouts of the built-in icons: the 4- and 8-bit images of
  // the reference size lose to the 32-bit one, the bigger ones are ignored.
  const Built a = IconFile({{16, 4, 0xFF0000FF}, {32, 4, 0xFF0000FF}, {48, 4, 0xFF0000FF},
                            {16, 8, 0xFF00FF00}, {16, 32, 0x80C08040}});
  // Worked size: a 16 x 16 4-bit image is 40 + 64 palette + 16 × 8 colour + 16 × 4 mask = 296
  // bytes, and 86 plus all five sizes gives 5278.
  EXPECT_EQ(a.file.size(), 5278u);
  EXPECT_EQ(a.offsets, (std::vector<std::uint32_t>{86, 382, 1126, 2766, 4150}));
  EXPECT_EQ(a.sizes, (std::vector<std::uint32_t>{296, 744, 1640, 1384, 1128}));

  const Built b = IconFile({{16, 4, 0xFF0000FF}, {32, 4, 0xFF0000FF}, {48, 4, 0xFF0000FF}, {16, 8, 0xFF00FF00},
                            {32, 8, 0xFF00FF00}, {16, 32, 0xFFF0F0F0}, {32, 32, 0xFF000000}});
  EXPECT_EQ(b.file.size(), 11790u);
  EXPECT_EQ(b.offsets, (std::vector<std::uint32_t>{118, 414, 1158, 2798, 4182, 6398, 7526}));

  // In each file the wanted colour is that of the only 16 × 16 entry at 32 bits.
  for (const auto& [file, want] : {std::pair{a.file, 0x80C08040u}, std::pair{b.file, 0xFFF0F0F0u}}) {
    const auto [img, err] = vimg::DecodeIcon(file);
    ASSERT_FALSE(img.isNull()) << vimg::ErrorMessage(err);
    EXPECT_EQ(img.width(), 16);
    EXPECT_EQ(img.height(), 16);
    EXPECT_EQ(img.depth(), 32);
    EXPECT_EQ(img.fileDepth(), 32);
    EXPECT_EQ(Pixel(img, 0, 0), want);
    EXPECT_EQ(Pixel(img, 15, 15), want);
  }
}

TEST(Icon, ChoiceRule) {
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    int size, fileDepth;
    std::uint32_t want;  // Pixel (0, 0)
  } cases[] = {
      {"equal bits: the earlier entry", {{16, 32, 0xFFFF0000}, {32, 32, 0xFF00FF00}, {16, 32, 0xFF0000FF}},
       16, 32, 0xFFFF0000},
      {"the first entry sets the size, even a small depth",
       {{32, 4, 0xFF00FF00}, {16, 32, 0xFF0000FF}, {48, 32, 0xFF0000FF}}, 32, 4, 0xFF00FF00},
      {"deeper entry of the same size later in the directory",
       {{16, 8, 0xFF00FF00}, {16, 24, 0xFF102030}, {16, 4, 0xFF0000FF}}, 16, 24, 0xFF102030},
      {"a bit count of 0 in the directory is read from the image",
       {{16, 4, 0xFF0000FF}, {16, 8, 0xFF00FF00, 0}}, 16, 8, 0xFF00FF00},
  };
  // The cases expect the first entry to fix the size, and among entries of that size the highest
  // bit count to win, the earlier one on a tie.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [img, err] = vimg::detail::DecodeIconFile(IconFile(c.entries).file);
    ASSERT_FALSE(img.isNull()) << vimg::ErrorMessage(err);
    EXPECT_EQ(img.width(), c.size);
    EXPECT_EQ(img.height(), c.size);
    EXPECT_EQ(img.depth(), 32);
    EXPECT_EQ(img.fileDepth(), c.fileDepth);
    EXPECT_EQ(Pixel(img, 0, 0), c.want);
  }
}

TEST(Icon, TransparencyBecomesAlpha) {
  const std::vector<std::pair<int, int>> mask = {{0, 0}, {3, 5}, {15, 15}};
  struct Case {
    std::string name;
    Entry entry;
    std::uint32_t opaque, masked;  // Pixel (1, 0) and Pixel (3, 5)
  } cases[] = {
      {"4-bit: mask bit set gives alpha 0", {16, 4, 0xFF336699, -1, mask}, 0xFF336699, 0x00336699},
      {"24-bit: mask bit set gives alpha 0", {16, 24, 0xFF336699, -1, mask}, 0xFF336699, 0x00336699},
      {"32-bit: stored alpha, mask ignored", {16, 32, 0x40336699, -1, mask}, 0x40336699, 0x40336699},
      {"32-bit with no alpha at all: the mask decides", {16, 32, 0x00336699, -1, mask}, 0xFF336699, 0x00336699},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vimg::Image img = vimg::DecodeIcon(IconFile({c.entry}).file).image;
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(Pixel(img, 1, 0), c.opaque);
    EXPECT_EQ(Pixel(img, 3, 5), c.masked);
    // (15, 15) is masked too, so a corner must get the same alpha as (3, 5).
    EXPECT_EQ(Pixel(img, 15, 15) >> 24, c.masked >> 24);
  }
}

TEST(Icon, PngEntries) {
  // PNG-compressed entries go through the PNG decoder and still come out at
  // 32 bits, with the directory's bit count as file depth.
  struct Case {
    const char* fixture;
    std::uint32_t first, second;
  } cases[] = {
      {"icon_entry_rgba.png", 0xFFFF0000, 0x7F0000FF},
      {"icon_entry_rgb.png", 0xFF00FF00, 0xFF102030},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // Size 2 is written into the directory and bpp 32 as its bit count, which the PNG entry must
    // report as file depth.
    Entry e{2, 32};
    e.raw = ReadFixture(c.fixture);
    ASSERT_FALSE(e.raw.empty());
    const auto [img, err] = vimg::DecodeIcon(IconFile({e}).file);
    ASSERT_FALSE(img.isNull()) << vimg::ErrorMessage(err);
    EXPECT_EQ(img.width(), 2);
    EXPECT_EQ(img.height(), 1);
    EXPECT_EQ(img.depth(), 32);
    EXPECT_EQ(img.fileDepth(), 32);
    EXPECT_EQ(Pixel(img, 0, 0), c.first);
    EXPECT_EQ(Pixel(img, 1, 0), c.second);
  }
}

TEST(Icon, BadFilesRefused) {
  const Bytes good = IconFile({{16, 32, 0xFF000000}}).file;
  // Overwrites bytes at an offset in a copy of the good file; multi-byte values are little-endian.
  auto patched = [&](std::size_t offset, std::vector<std::uint8_t> bytes) {
    Bytes b = good;
    for (std::size_t i = 0; i < bytes.size(); ++i) b[offset + i] = bytes[i];
    return b;
  };
  auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
  constexpr std::size_t hdr = 22;  // the bitmap header of the only entry
  // Worked values: width 40000 is 0x9C40, written 40 9C; the negative height 0xFFFFFFE0 is -32;
  // 300 is 0x012C; the cut file keeps 500 of the 1024 colour bytes.
  struct Bad {
    std::string name;
    Bytes file;
    vimg::Error want;
  } cases[] = {
      {"reserved word not 0", patched(0, {1}), vimg::Error::UnknownFormat},
      {"type 2 (cursor)", patched(2, {2}), vimg::Error::UnknownFormat},
      {"no entries", patched(4, {0, 0}), vimg::Error::Malformed},
      {"directory cut short", cut(15), vimg::Error::Malformed},
      {"entry offset past the end", patched(18, {0xFF, 0xFF, 0, 0}), vimg::Error::Malformed},
      {"colour bitmap cut short", cut(hdr + 40 + 500), vimg::Error::Malformed},
      {"bitmap header of 12 bytes", patched(hdr, {12}), vimg::Error::Malformed},
      {"width 0", patched(hdr + 4, {0}), vimg::Error::Malformed},
      {"height field 1: no rows once halved", patched(hdr + 8, {1}), vimg::Error::Malformed},
      {"negative height", patched(hdr + 8, {0xE0, 0xFF, 0xFF, 0xFF}), vimg::Error::Malformed},
      {"width 40000", patched(hdr + 4, {0x40, 0x9C, 0, 0}), vimg::Error::TooLarge},
      {"RLE-compressed bitmap", patched(hdr + 16, {1}), vimg::Error::Unsupported},
      {"3 bits per pixel", patched(hdr + 14, {3}), vimg::Error::Malformed},
      {"300 palette entries", patched(hdr + 32, {0x2C, 0x01}), vimg::Error::Malformed},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ExpectRefused(vimg::detail::DecodeIconFile(c.file), c.want);
  }
}

}  // namespace

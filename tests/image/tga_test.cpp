// TGA decoding: origins, depths, colour maps, grey, run-length packets and
// truncation.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/decoders.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::Case;

// An 18-byte header, the ID field, a colour map of `mapLength` entries of
// `mapBits` (`map` when given, else filled with 0xEE), then `data` as stored.
struct Tga {
  // The defaults give a valid 1 x 1, 24-bit, uncompressed true-colour header, so Tga{}.build()
  // alone is exactly 18 bytes; the tests use type 1 for colour-mapped, 3 for grey, and 9, 10 and
  // 11 for their run-length forms.
  std::uint8_t imageType = 2;
  std::uint16_t width = 1, height = 1;
  std::uint8_t bits = 24;
  // Bit 0x20 stores rows from the top, bit 0x10 stores each row right to left, and the low bits
  // declare the alpha bits a pixel holds, which the tests set to 8 where stored alpha must be
  // kept.
  std::uint8_t descriptor = 0;
  Bytes data;
  Bytes id;
  std::uint8_t mapType = 0;
  // mapLength and mapBits also size the filler written when map is empty; mapFirst is the index
  // that the first entry answers to.
  std::uint16_t mapLength = 0;
  std::uint8_t mapBits = 0;
  std::uint16_t mapFirst = 0;
  // When given, map is written as is and never checked against mapLength, which lets a header
  // promise more entries than the file holds.
  Bytes map;

  Bytes build() const {
    // Fields are little-endian and in this order: ID length, map type, image type, map first and
    // length, entry bits, four zero origin bytes, width, height, pixel bits and descriptor, 18
    // bytes in all.
    Bytes b = {static_cast<std::uint8_t>(id.size()), mapType, imageType,
               static_cast<std::uint8_t>(mapFirst), static_cast<std::uint8_t>(mapFirst >> 8),
               static_cast<std::uint8_t>(mapLength), static_cast<std::uint8_t>(mapLength >> 8), mapBits,
               0, 0, 0, 0,
               static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
               static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8),
               bits, descriptor};
    // The ID bytes follow the header directly, and their count is the first header byte.
    b.insert(b.end(), id.begin(), id.end());
    if (map.empty()) {
      // Each entry takes whole bytes rounded up from its bits: 15 or 16 bits take 2 bytes and 24
      // take 3, so two 24-bit entries add six 0xEE bytes.
      b.insert(b.end(), static_cast<std::size_t>(mapLength) * ((mapBits + 7u) / 8u), 0xEE);
    } else {
      b.insert(b.end(), map.begin(), map.end());
    }
    // Pixel data follows the map as stored, so the truncation cases simply pass fewer bytes than
    // the picture needs.
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

// Descriptor bits; they combine, as in kTopLeft | kRightToLeft or kRightToLeft | 8.
constexpr std::uint8_t kTopLeft = 0x20, kRightToLeft = 0x10;

// Decodes one case, stopping it with the decoder's error text if no image comes back, then hands
// the image to the shared checks against the case's size, depths and sampled pixels.
void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  const auto [img, err] = vimg::detail::DecodeTga(c.file);
  ASSERT_FALSE(img.isNull()) << vimg::ErrorMessage(err);
  testsupport::ExpectDecoded(img, c);
}

// Each expected spot gives x, y, the colour as 0xRRGGBB and, where given, the alpha.
TEST(Tga, Uncompressed) {
  // Stored B, G, R, so bytes 1, 2, 3 read back as 0x030201; with the default bottom-left origin
  // the first stored row becomes row 1.
  const Bytes twoRows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // B, G, R of four pixels
  // The two numbers after the size are the decoded depth and then the file's depth, as the 16-bit
  // case shows with 24 and 16. In that case 0x0210 holds 16 in both its green and blue five-bit
  // fields, and 16 widens to 132, 0x84. In the early-ending case the five bytes make one whole
  // pixel, and the two bytes left over make none.
  const Case cases[] = {
      {"24-bit, bottom-left origin", Tga{.width = 2, .height = 2, .data = twoRows}.build(), 2, 2, 24, 24,
       {{0, 1, 0x030201}, {1, 1, 0x060504}, {0, 0, 0x090807}, {1, 0, 0x0C0B0A}}},
      {"24-bit, top-left origin", Tga{.width = 2, .height = 2, .descriptor = kTopLeft, .data = twoRows}.build(),
       2, 2, 24, 24, {{0, 0, 0x030201}, {1, 0, 0x060504}, {0, 1, 0x090807}}},
      {"right to left", Tga{.width = 2, .height = 1, .descriptor = kRightToLeft, .data = {1, 2, 3, 4, 5, 6}}.build(),
       2, 1, 24, 24, {{1, 0, 0x030201}, {0, 0, 0x060504}}},
      {"32-bit, alpha kept", Tga{.bits = 32, .descriptor = 8, .data = {0x10, 0x20, 0x30, 0x40}}.build(),
       1, 1, 32, 32, {{0, 0, 0x302010, 0x40}}},
      {"32-bit declaring 8 alpha bits, alpha 0 kept",
       Tga{.width = 2, .bits = 32, .descriptor = 8, .data = {1, 2, 3, 0, 4, 5, 6, 0}}.build(),
       2, 1, 32, 32, {{0, 0, 0x030201, 0}, {1, 0, 0x060504, 0}}},
      {"32-bit declaring no alpha bits, all alpha 0: opaque",
       Tga{.width = 2, .bits = 32, .data = {1, 2, 3, 0, 4, 5, 6, 0}}.build(),
       2, 1, 32, 32, {{0, 0, 0x030201, 255}, {1, 0, 0x060504, 255}}},
      {"16-bit 5-5-5, attribute bit ignored",
       // 0x7C00 red; 0x83E0 green with the attribute bit; 0x0210 -> 132
       Tga{.width = 3, .bits = 16, .data = {0x00, 0x7C, 0xE0, 0x83, 0x10, 0x02}}.build(),
       3, 1, 24, 16, {{0, 0, 0xFF0000}, {1, 0, 0x00FF00}, {2, 0, 0x008484}}},
      {"15-bit", Tga{.bits = 15, .data = {0x1F, 0x00}}.build(), 1, 1, 24, 15, {{0, 0, 0x0000FF}}},
      {"ID field and colour map skipped",
       Tga{.data = {0x30, 0x20, 0x10}, .id = {'a', 'b', 'c'}, .mapType = 1, .mapLength = 2, .mapBits = 24}.build(),
       1, 1, 24, 24, {{0, 0, 0x102030}}},
      {"data ending early: the rest stays zero",
       Tga{.width = 2, .height = 2, .data = {1, 2, 3, 4, 5}}.build(), 2, 2, 24, 24,
       {{0, 1, 0x030201}, {1, 1, 0}, {0, 0, 0}}},
  };
  for (const Case& c : cases) Check(c);
}

// A packet byte with the high bit set is a run of its low seven bits plus one copies of the next
// pixel; otherwise it is a raw stretch of that many pixels. So 0x83 runs 4, 0x01 reads 2 and 0xFF
// runs 128. Packets run across row ends, so a run of 4 in a 3-wide picture fills row 0 and the
// first pixel of row 1. A packet whose pixel bytes run short writes only the whole pixels present.
TEST(Tga, RunLength) {
  const Case cases[] = {
      {"run and raw packets running across rows",
       Tga{.imageType = 10, .width = 3, .height = 2, .descriptor = kTopLeft,
           .data = {0x83, 0xAA, 0xBB, 0xCC,          // run of 4
                    0x01, 1, 2, 3, 4, 5, 6}}.build(),  // raw, 2 pixels
       3, 2, 24, 24,
       {{0, 0, 0xCCBBAA}, {2, 0, 0xCCBBAA}, {0, 1, 0xCCBBAA}, {1, 1, 0x030201}, {2, 1, 0x060504}}},
      {"run longer than the picture is clipped",
       Tga{.imageType = 10, .width = 2, .bits = 32, .descriptor = 8,
           .data = {0xFF, 1, 2, 3, 4, 0xFF, 9, 9, 9, 9}}.build(),
       2, 1, 32, 32, {{0, 0, 0x030201, 4}, {1, 0, 0x030201, 4}}},
      {"raw packet longer than the picture is clipped",
       Tga{.imageType = 10, .width = 1, .data = {0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9}}.build(),
       1, 1, 24, 24, {{0, 0, 0x030201}}},
      {"raw packet cut short: the rest stays zero",
       Tga{.imageType = 10, .width = 2, .height = 2, .data = {0x03, 1, 2, 3, 4}}.build(),
       2, 2, 24, 24, {{0, 1, 0x030201}, {1, 1, 0}, {0, 0, 0}}},
      {"run packet missing its pixel",
       Tga{.imageType = 10, .width = 2, .data = {0x81, 1, 2}}.build(), 2, 1, 24, 24, {{0, 0, 0}, {1, 0, 0}}},
  };
  for (const Case& c : cases) Check(c);
}

// Map bytes 0x10, 0x20, 0x30 become entry 0x302010, in the same B, G, R order as true-colour
// pixels.
TEST(Tga, ColourMapped) {
  // Entries 0x302010, 0x030201 and 0xCCBBAA, stored B, G, R.
  const Bytes map24 = {0x10, 0x20, 0x30, 1, 2, 3, 0xAA, 0xBB, 0xCC};
  // Index minus mapFirst picks the entry: with mapFirst 5, index 7 reads entry 2, 0xCCBBAA, while
  // 4 and 8 fall outside indices 5 to 7 and stay black. Sixteen-bit indices are little-endian:
  // bytes 0x02, 0x01 make 0x0102, and less 0x100 that gives entry 2. A 32-bit map with no declared
  // alpha bits keeps its alpha when any entry stores some, and turns opaque only when all are 0.
  const Case cases[] = {
      {"8-bit indices into 24-bit entries, from the bottom",
       Tga{.imageType = 1, .width = 2, .height = 2, .bits = 8, .data = {0, 1, 2, 1},
           .mapType = 1, .mapLength = 3, .mapBits = 24, .map = map24}.build(),
       2, 2, 24, 8, {{0, 1, 0x302010}, {1, 1, 0x030201}, {0, 0, 0xCCBBAA}, {1, 0, 0x030201}}},
      {"from the top, right to left",
       Tga{.imageType = 1, .width = 2, .height = 2, .bits = 8, .descriptor = kTopLeft | kRightToLeft,
           .data = {0, 1, 2, 1}, .mapType = 1, .mapLength = 3, .mapBits = 24, .map = map24}.build(),
       2, 2, 24, 8, {{1, 0, 0x302010}, {0, 0, 0x030201}, {1, 1, 0xCCBBAA}}},
      {"the map's first entry is index 5",
       Tga{.imageType = 1, .width = 2, .bits = 8, .data = {5, 7},
           .mapType = 1, .mapLength = 3, .mapBits = 24, .mapFirst = 5, .map = map24}.build(),
       2, 1, 24, 8, {{0, 0, 0x302010}, {1, 0, 0xCCBBAA}}},
      {"indices outside the map stay black",
       Tga{.imageType = 1, .width = 3, .bits = 8, .data = {4, 8, 6},
           .mapType = 1, .mapLength = 3, .mapBits = 24, .mapFirst = 5, .map = map24}.build(),
       3, 1, 24, 8, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0x030201}}},
      {"16-bit indices",
       Tga{.imageType = 1, .width = 2, .bits = 16, .data = {0x02, 0x01, 0x00, 0x01},
           .mapType = 1, .mapLength = 3, .mapBits = 24, .mapFirst = 0x100, .map = map24}.build(),
       2, 1, 24, 16, {{0, 0, 0xCCBBAA}, {1, 0, 0x302010}}},
      {"16-bit entries, attribute bit ignored",
       Tga{.imageType = 1, .width = 2, .bits = 8, .data = {1, 0},
           .mapType = 1, .mapLength = 2, .mapBits = 16, .map = {0x00, 0x7C, 0xE0, 0x83}}.build(),
       2, 1, 24, 8, {{0, 0, 0x00FF00}, {1, 0, 0xFF0000}}},
      {"15-bit entries",
       Tga{.imageType = 1, .bits = 8, .data = {0}, .mapType = 1, .mapLength = 1, .mapBits = 15,
           .map = {0x1F, 0x00}}.build(),
       1, 1, 24, 8, {{0, 0, 0x0000FF}}},
      {"32-bit entries declaring 8 alpha bits: alpha kept",
       Tga{.imageType = 1, .width = 2, .bits = 8, .descriptor = 8, .data = {0, 1},
           .mapType = 1, .mapLength = 2, .mapBits = 32, .map = {1, 2, 3, 0x40, 4, 5, 6, 0}}.build(),
       2, 1, 32, 8, {{0, 0, 0x030201, 0x40}, {1, 0, 0x060504, 0}}},
      {"32-bit entries declaring no alpha bits but storing some: alpha kept",
       Tga{.imageType = 1, .width = 2, .bits = 8, .data = {0, 1},
           .mapType = 1, .mapLength = 2, .mapBits = 32, .map = {1, 2, 3, 0x40, 4, 5, 6, 0}}.build(),
       2, 1, 32, 8, {{0, 0, 0x030201, 0x40}, {1, 0, 0x060504, 0}}},
      {"32-bit entries declaring no alpha bits, all alpha 0: opaque",
       Tga{.imageType = 1, .width = 2, .bits = 8, .data = {0, 1},
           .mapType = 1, .mapLength = 2, .mapBits = 32, .map = {1, 2, 3, 0, 4, 5, 6, 0}}.build(),
       2, 1, 32, 8, {{0, 0, 0x030201, 255}, {1, 0, 0x060504, 255}}},
      {"run-length: a run and a raw packet running across rows",
       Tga{.imageType = 9, .width = 3, .height = 2, .bits = 8, .descriptor = kTopLeft,
           .data = {0x83, 2, 0x01, 0, 1}, .mapType = 1, .mapLength = 3, .mapBits = 24, .map = map24}.build(),
       3, 2, 24, 8, {{0, 0, 0xCCBBAA}, {2, 0, 0xCCBBAA}, {0, 1, 0xCCBBAA}, {1, 1, 0x302010}, {2, 1, 0x030201}}},
      {"run-length, 16-bit indices",
       Tga{.imageType = 9, .width = 3, .bits = 16, .data = {0x82, 0x01, 0x00},
           .mapType = 1, .mapLength = 3, .mapBits = 24, .map = map24}.build(),
       3, 1, 24, 16, {{0, 0, 0x030201}, {2, 0, 0x030201}}},
  };
  for (const Case& c : cases) Check(c);
}

// Sixteen-bit grey stores the grey byte and then the alpha byte, and the grey value fills red,
// green and blue, so 0x80 reads 0x808080. In the run-length case, 0x84 runs five 0x55 pixels over
// row 0 and two pixels of row 1, then 0x00 reads one raw 0x66 pixel.
TEST(Tga, Grey) {
  const Case cases[] = {
      {"8-bit grey, from the bottom",
       Tga{.imageType = 3, .width = 2, .height = 2, .bits = 8, .data = {0x10, 0x20, 0x30, 0x40}}.build(),
       2, 2, 24, 8, {{0, 1, 0x101010}, {1, 1, 0x202020}, {0, 0, 0x303030}, {1, 0, 0x404040}}},
      {"16-bit grey and alpha declaring 8 alpha bits",
       Tga{.imageType = 3, .width = 2, .bits = 16, .descriptor = 8, .data = {0x80, 0x40, 0x20, 0x00}}.build(),
       2, 1, 32, 16, {{0, 0, 0x808080, 0x40}, {1, 0, 0x202020, 0}}},
      {"16-bit declaring no alpha bits, all alpha 0: opaque",
       Tga{.imageType = 3, .width = 2, .bits = 16, .data = {0x80, 0x00, 0x20, 0x00}}.build(),
       2, 1, 32, 16, {{0, 0, 0x808080, 255}, {1, 0, 0x202020, 255}}},
      {"run-length across rows, from the top",
       Tga{.imageType = 11, .width = 3, .height = 2, .bits = 8, .descriptor = kTopLeft,
           .data = {0x84, 0x55, 0x00, 0x66}}.build(),
       3, 2, 24, 8, {{0, 0, 0x555555}, {0, 1, 0x555555}, {1, 1, 0x555555}, {2, 1, 0x666666}}},
      {"run-length grey and alpha, right to left",
       Tga{.imageType = 11, .width = 2, .bits = 16, .descriptor = kRightToLeft | 8, .data = {0x01, 9, 8, 7, 6}}.build(),
       2, 1, 32, 16, {{1, 0, 0x090909, 8}, {0, 0, 0x070707, 6}}},
      {"a colour map before grey pixels is skipped",
       Tga{.imageType = 3, .bits = 8, .data = {0x77}, .mapType = 1, .mapLength = 2, .mapBits = 24}.build(),
       1, 1, 24, 8, {{0, 0, 0x777777}}},
  };
  for (const Case& c : cases) Check(c);
}

// Files Pillow wrote decode to what Pillow reads from them (kept beside
// each as a PNG): colour-mapped and grey, raw and run-length, from the
// bottom and from the top, 23 x 17.
TEST(Tga, SameAsPillow) {
  // depth is what the decoded image must report, and fileDepth the bits a pixel takes in the file.
  const struct {
    const char* file;
    int depth, fileDepth;
  } cases[] = {
      {"tga_mapped", 24, 8},   {"tga_mapped_rle_top", 24, 8}, {"tga_grey", 24, 8},
      {"tga_grey_rle_top", 24, 8}, {"tga_grey_alpha_rle", 32, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto [img, err] = vimg::detail::DecodeTga(testsupport::ReadFixture(std::string(c.file) + ".tga"));
    ASSERT_FALSE(img.isNull()) << vimg::ErrorMessage(err);
    // The reference is the PNG named after the TGA with "_read.png" appended. Both must match in
    // size and then pixel by pixel, and the first mismatch ends that file.
    const vimg::Image ref = vimg::detail::DecodePng(testsupport::ReadFixture(std::string(c.file) + "_read.png")).image;
    ASSERT_FALSE(ref.isNull());
    ASSERT_EQ(img.width(), ref.width());
    ASSERT_EQ(img.height(), ref.height());
    EXPECT_EQ(img.depth(), c.depth);
    EXPECT_EQ(img.fileDepth(), c.fileDepth);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        ASSERT_EQ(testsupport::PixelAt(img, x, y), testsupport::PixelAt(ref, x, y)) << x << "," << y;
  }
}

// The rows no pixel reached are marked as never written: below for a file
// stored from the top, above for one stored from the bottom.
TEST(Tga, CutFilesMarkTheRowsNeverWritten) {
  // Five 24-bit pixels of 1, 2, 3: in a 3-wide picture they fill one row and two pixels of the
  // next.
  const Bytes fivePixels = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
  const struct {
    const char* name;
    Bytes file;
    // begin and end bound the rows expected never to be written, end excluded; 0, 0 means there
    // are none.
    int begin, end;
  } cases[] = {
      {"from the bottom, a row and a half of five", Tga{.width = 3, .height = 5, .data = fivePixels}.build(), 0, 3},
      {"from the top", Tga{.width = 3, .height = 5, .descriptor = kTopLeft, .data = fivePixels}.build(), 2, 5},
      {"run-length from the top",
       Tga{.imageType = 10, .width = 3, .height = 5, .descriptor = kTopLeft, .data = {0x83, 7, 8, 9}}.build(), 2, 5},
      {"every pixel", Tga{.width = 1, .height = 5, .data = fivePixels}.build(), 0, 0},
      {"colour-mapped run-length from the bottom",
       Tga{.imageType = 9, .width = 3, .height = 5, .bits = 8, .data = {0x84, 0}, .mapType = 1, .mapLength = 1,
           .mapBits = 24, .map = {7, 8, 9}}.build(), 0, 3},
      {"colour-mapped, raw, from the top",
       Tga{.imageType = 1, .width = 3, .height = 5, .bits = 8, .descriptor = kTopLeft, .data = {0, 0, 0, 0},
           .mapType = 1, .mapLength = 1, .mapBits = 24, .map = {7, 8, 9}}.build(), 2, 5},
      {"grey run-length, raw packet cut, from the top",
       Tga{.imageType = 11, .width = 3, .height = 5, .bits = 8, .descriptor = kTopLeft,
           .data = {0x82, 7, 0x05, 1, 2}}.build(), 2, 5},
  };
  // Stored from the bottom, the first row read is row 4 and the partial one is row 3, leaving rows
  // 0 to 2, hence 0 and 3; stored from the top, rows 0 and 1 are reached, leaving 2 to 5. The grey
  // run-length case runs 3 pixels over row 0, and its raw packet of 6 holds only 2, which land in
  // row 1. The 1-wide picture takes all five pixels, so its range is empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [img, err] = vimg::detail::DecodeTga(c.file);
    ASSERT_FALSE(img.isNull()) << vimg::ErrorMessage(err);
    EXPECT_EQ(img.zeroRowsBegin(), c.begin);
    EXPECT_EQ(img.zeroRowsEnd(), c.end);
    // Only the first width * 3 bytes of each such row are checked for zero.
    for (int y = c.begin; y < c.end; ++y)
      for (int i = 0; i < img.width() * 3; ++i) ASSERT_EQ(img.row(y)[i], 0) << "row " << y;
  }
}

// An 18-byte header is enough to be recognised, while 17 zero bytes are not.
TEST(Tga, Recognition) {
  EXPECT_TRUE(vimg::detail::SniffTga(Tga{}.build()));
  EXPECT_TRUE(vimg::detail::SniffTga(Tga{.imageType = 10}.build()));
  EXPECT_FALSE(vimg::detail::SniffTga(Bytes(17, 0)));
  // No picture, and the Huffman-coded types 32 and 33.
  for (std::uint8_t type : {0, 4, 8, 12, 32, 33}) {
    // The unary plus prints the type as a number rather than as a character.
    EXPECT_FALSE(vimg::detail::SniffTga(Tga{.imageType = type}.build())) << +type;
  }
  // Colour-mapped and grey files need a colour-map type and a pixel depth
  // that fit as well.
  struct Header {
    const char* name;
    Tga tga;
    bool want;
  } headers[] = {
      {"colour-mapped, 8-bit", {.imageType = 1, .bits = 8, .mapType = 1}, true},
      {"colour-mapped, run-length, 16-bit", {.imageType = 9, .bits = 16, .mapType = 1}, true},
      {"colour-mapped without a map", {.imageType = 1, .bits = 8}, false},
      {"colour-mapped, 24-bit", {.imageType = 1, .bits = 24, .mapType = 1}, false},
      {"grey, 8-bit", {.imageType = 3, .bits = 8}, true},
      {"grey with a map, 8-bit", {.imageType = 3, .bits = 8, .mapType = 1}, true},
      {"grey, run-length, 16-bit", {.imageType = 11, .bits = 16}, true},
      {"grey, 24-bit", {.imageType = 3, .bits = 24}, false},
      {"grey, colour-map type 2", {.imageType = 11, .bits = 8, .mapType = 2}, false},
      {"true colour, any depth", {.imageType = 2, .bits = 8, .mapType = 7}, true},
  };
  // Colour-mapped types pass only with map type 1 and 8- or 16-bit indices. Grey passes with map
  // type 0 or 1 and 8 or 16 bits. True colour passes whatever its depth or map type, and an 8-bit
  // depth is refused only when decoding, as HeadersRefused shows.
  for (const Header& h : headers) EXPECT_EQ(vimg::detail::SniffTga(h.tga.build()), h.want) << h.name;
  // Tga{} with no data already builds exactly 18 bytes, so resizing to 18 keeps it whole, and
  // resizing to 17 drops the descriptor byte.
  Bytes just18 = Tga{}.build();
  just18.resize(18);
  EXPECT_TRUE(vimg::detail::SniffTga(just18));
  just18.resize(17);
  EXPECT_FALSE(vimg::detail::SniffTga(just18));
}

// Each UnknownFormat case matches a header that Recognition shows SniffTga rejecting. The map
// running past the end promises 300 three-byte entries, 900 bytes, in a file that holds 30.
TEST(Tga, HeadersRefused) {
  struct Bad {
    std::string name;
    Bytes file;
    vimg::Error want;
  } cases[] = {
      {"width 0", Tga{.width = 0}.build(), vimg::Error::Malformed},
      {"height 0", Tga{.height = 0}.build(), vimg::Error::Malformed},
      {"width 32768", Tga{.width = 32768}.build(), vimg::Error::TooLarge},
      {"height 65535", Tga{.height = 65535}.build(), vimg::Error::TooLarge},
      {"8 bits per pixel", Tga{.bits = 8}.build(), vimg::Error::Unsupported},
      {"0 bits per pixel", Tga{.bits = 0}.build(), vimg::Error::Unsupported},
      {"colour-map type 2", Tga{.mapType = 2}.build(), vimg::Error::Malformed},
      {"Huffman-coded image type", Tga{.imageType = 32}.build(), vimg::Error::UnknownFormat},
      {"colour-mapped without a map", Tga{.imageType = 1, .bits = 8, .data = {0}}.build(),
       vimg::Error::UnknownFormat},
      {"colour map of no entry",
       Tga{.imageType = 1, .bits = 8, .data = {0}, .mapType = 1, .mapLength = 0, .mapBits = 24}.build(),
       vimg::Error::Malformed},
      {"colour map running past the end of the file",
       Tga{.imageType = 1, .bits = 8, .mapType = 1, .mapLength = 300, .mapBits = 24, .map = Bytes(30, 1)}.build(),
       vimg::Error::Malformed},
      {"24-bit indices", Tga{.imageType = 1, .bits = 24, .data = {0, 0, 0}, .mapType = 1, .mapLength = 1,
                             .mapBits = 24}.build(), vimg::Error::UnknownFormat},
      {"8-bit colour-map entries", Tga{.imageType = 1, .bits = 8, .data = {0}, .mapType = 1, .mapLength = 1,
                                       .mapBits = 8}.build(), vimg::Error::Unsupported},
      {"24-bit grey", Tga{.imageType = 3, .bits = 24, .data = {0, 0, 0}}.build(), vimg::Error::UnknownFormat},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must come back refused, with the error that case names.
    testsupport::ExpectRefused(vimg::detail::DecodeTga(c.file), c.want);
  }
}

}  // namespace

// TGA decoding: origins, depths, run-length packets and truncation.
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
// `mapBits` (filled with 0xEE), then `data` as stored.
struct Tga {
  std::uint8_t imageType = 2;
  std::uint16_t width = 1, height = 1;
  std::uint8_t bits = 24;
  std::uint8_t descriptor = 0;
  Bytes data;
  Bytes id;
  std::uint8_t mapType = 0;
  std::uint16_t mapLength = 0;
  std::uint8_t mapBits = 0;

  Bytes build() const {
    Bytes b = {static_cast<std::uint8_t>(id.size()), mapType, imageType, 0, 0,
               static_cast<std::uint8_t>(mapLength), static_cast<std::uint8_t>(mapLength >> 8), mapBits,
               0, 0, 0, 0,
               static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
               static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8),
               bits, descriptor};
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), static_cast<std::size_t>(mapLength) * ((mapBits + 7u) / 8u), 0xEE);
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

constexpr std::uint8_t kTopLeft = 0x20, kRightToLeft = 0x10;

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  const auto [img, err] = vimg::detail::DecodeTga(c.file);
  ASSERT_FALSE(img.isNull()) << vimg::ErrorMessage(err);
  testsupport::ExpectDecoded(img, c);
}

TEST(Tga, Uncompressed) {
  const Bytes twoRows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // B, G, R of four pixels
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

// The rows no pixel reached are marked as never written: below for a file
// stored from the top, above for one stored from the bottom.
TEST(Tga, CutFilesMarkTheRowsNeverWritten) {
  const Bytes fivePixels = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
  const struct {
    const char* name;
    Bytes file;
    int begin, end;
  } cases[] = {
      {"from the bottom, a row and a half of five", Tga{.width = 3, .height = 5, .data = fivePixels}.build(), 0, 3},
      {"from the top", Tga{.width = 3, .height = 5, .descriptor = kTopLeft, .data = fivePixels}.build(), 2, 5},
      {"run-length from the top",
       Tga{.imageType = 10, .width = 3, .height = 5, .descriptor = kTopLeft, .data = {0x83, 7, 8, 9}}.build(), 2, 5},
      {"every pixel", Tga{.width = 1, .height = 5, .data = fivePixels}.build(), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [img, err] = vimg::detail::DecodeTga(c.file);
    ASSERT_FALSE(img.isNull()) << vimg::ErrorMessage(err);
    EXPECT_EQ(img.zeroRowsBegin(), c.begin);
    EXPECT_EQ(img.zeroRowsEnd(), c.end);
    for (int y = c.begin; y < c.end; ++y)
      for (int i = 0; i < img.width() * 3; ++i) ASSERT_EQ(img.row(y)[i], 0) << "row " << y;
  }
}

TEST(Tga, Recognition) {
  EXPECT_TRUE(vimg::detail::SniffTga(Tga{}.build()));
  EXPECT_TRUE(vimg::detail::SniffTga(Tga{.imageType = 10}.build()));
  EXPECT_FALSE(vimg::detail::SniffTga(Bytes(17, 0)));
  for (std::uint8_t type : {0, 1, 3, 9, 11}) {
    EXPECT_FALSE(vimg::detail::SniffTga(Tga{.imageType = type}.build())) << +type;
  }
  Bytes just18 = Tga{}.build();
  just18.resize(18);
  EXPECT_TRUE(vimg::detail::SniffTga(just18));
  just18.resize(17);
  EXPECT_FALSE(vimg::detail::SniffTga(just18));
}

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
      {"colour-mapped image type", Tga{.imageType = 1}.build(), vimg::Error::UnknownFormat},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ExpectRefused(vimg::detail::DecodeTga(c.file), c.want);
  }
}

}  // namespace

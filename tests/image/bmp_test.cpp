// BMP decoding: every header version, bit depth and compression the decoder
// takes, built byte by byte so that each case shows exactly what is stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/image/decoders.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::Case;
using testsupport::Put16;
using testsupport::Put32;

// A BMP file: 14-byte file header, info header of `infoSize` bytes (12 is
// the OS/2 core header), masks (inside headers of 52 bytes and more, after
// a 40-byte one), palette (0xRRGGBB), then `pixels` as stored.
struct Bmp {
  // The value 12 selects the OS/2 core layout, with 16-bit dimensions and 3-byte palette entries.
  // Any other value gets the 40 Windows fields, which are then zero-padded or cut to exactly that
  // many bytes.
  std::uint32_t infoSize = 40;
  std::int32_t width = 1, height = 1;
  std::uint16_t bpp = 24;
  std::uint32_t compression = 0;
  // These are written three at a time inside a 52-to-55-byte header and four inside a longer one,
  // with missing entries as zero. After a 40-byte header they are appended whole, and for any
  // other size they are dropped.
  std::vector<std::uint32_t> masks;
  // Each entry is stored blue, green, red, followed by a zero byte unless the header is the core
  // one.
  std::vector<std::uint32_t> palette;
  Bytes pixels;

  // The offset and size fields are computed before anything is written, so the layout below must
  // match them. For example, a 40-byte header with three masks and two palette entries puts the
  // pixels at 14 + 40 + 12 + 8 = 74.
  Bytes build() const {
    const bool core = infoSize == 12;
    // Masks inside a larger header are already counted in infoSize, so only masks after a 40-byte
    // header move the pixel offset.
    const std::size_t maskBytes = infoSize == 40 ? masks.size() * 4 : 0;
    const std::size_t palBytes = palette.size() * (core ? 3 : 4);
    const std::uint32_t offBits = static_cast<std::uint32_t>(14 + infoSize + maskBytes + palBytes);
    Bytes b{'B', 'M'};
    // The file-size field comes first, then four reserved zero bytes, then the pixel offset.
    Put32(b, offBits + static_cast<std::uint32_t>(pixels.size()));
    Put32(b, 0);
    Put32(b, offBits);
    Put32(b, infoSize);
    if (core) {
      // Only the low 16 bits of each dimension fit in the core header.
      Put16(b, static_cast<std::uint32_t>(width));
      Put16(b, static_cast<std::uint32_t>(height));
      Put16(b, 1);
      Put16(b, bpp);
    } else {
      Put32(b, static_cast<std::uint32_t>(width));
      Put32(b, static_cast<std::uint32_t>(height));
      Put16(b, 1);
      Put16(b, bpp);
      Put32(b, compression);
      // The image size is left at 0 and resolution is 2835 pixels per metre on both axes. Colours
      // used equals the palette length, and important colours is 0.
      Put32(b, 0);
      Put32(b, 2835);
      Put32(b, 2835);
      Put32(b, static_cast<std::uint32_t>(palette.size()));
      Put32(b, 0);
      if (infoSize >= 52) {
        for (std::size_t i = 0; i < (infoSize >= 56 ? 4u : 3u); ++i) Put32(b, i < masks.size() ? masks[i] : 0);
      }
      // This fills the rest of a 108- or 124-byte header with zeros, or cuts a shorter non-core
      // one, so the palette starts exactly infoSize bytes after the file header.
      b.resize(14 + infoSize, 0);
      if (infoSize == 40) {
        for (std::uint32_t m : masks) Put32(b, m);
      }
    }
    for (std::uint32_t c : palette) {
      b.push_back(static_cast<std::uint8_t>(c));
      b.push_back(static_cast<std::uint8_t>(c >> 8));
      b.push_back(static_cast<std::uint8_t>(c >> 16));
      if (!core) b.push_back(0);
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
  }
};

// The decode must succeed first, so a failure stops here with the decoder's message instead of
// comparing points on a null picture.
void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  const auto [img, err] = vimg::detail::DecodeBmp(c.file);
  ASSERT_FALSE(img.isNull()) << vimg::ErrorMessage(err);
  EXPECT_EQ(err, vimg::Error::None);
  testsupport::ExpectDecoded(img, c);
}

// In the 1-bit case, 0xA0 starts with bits 1 0 1 for the bottom row, so (0, 1) and (2, 1) take
// palette entry 1. In the 4-bit case, 0x1F gives index 1 and then index 15, which a 2-entry
// palette lacks, so the second pixel is black.
TEST(Bmp, PaletteDepths) {
  // Each case is a name and a file, then width, height and two depths, then (x, y, 0xRRGGBB)
  // points with y 0 at the top; a fourth value, where given, is the alpha.
  const Case cases[] = {
      {"1-bit, bottom-up: file row 0 is the bottom row",
       // bottom row bits 101, top row bits 011, each row padded to 4 bytes
       Bmp{.width = 3, .height = 2, .bpp = 1, .palette = {0x102030, 0xA0B0C0},
           .pixels = {0xA0, 0, 0, 0, 0x60, 0, 0, 0}}.build(),
       3, 2, 24, 1,
       {{0, 1, 0xA0B0C0}, {1, 1, 0x102030}, {2, 1, 0xA0B0C0}, {0, 0, 0x102030}, {1, 0, 0xA0B0C0}, {2, 0, 0xA0B0C0}}},
      {"2-bit",
       Bmp{.width = 3, .height = 1, .bpp = 2, .palette = {0x000001, 0x000100, 0x010000, 0xFFFFFF},
           .pixels = {0b00'01'10'11, 0, 0, 0}}.build(),
       3, 1, 24, 2, {{0, 0, 0x000001}, {1, 0, 0x000100}, {2, 0, 0x010000}}},
      {"4-bit, index beyond a 2-colour palette is black",
       Bmp{.width = 2, .height = 1, .bpp = 4, .palette = {0xFF0000, 0x00FF00}, .pixels = {0x1F, 0, 0, 0}}.build(),
       2, 1, 24, 4, {{0, 0, 0x00FF00}, {1, 0, 0x000000}}},
      {"8-bit, top-down (negative height)",
       Bmp{.width = 2, .height = -2, .bpp = 8, .palette = {0x112233, 0x445566, 0x778899},
           .pixels = {0, 1, 0, 0, 2, 2, 0, 0}}.build(),
       2, 2, 24, 8, {{0, 0, 0x112233}, {1, 0, 0x445566}, {0, 1, 0x778899}, {1, 1, 0x778899}}},
      {"OS/2 core header, 8-bit with 3-byte palette entries",
       Bmp{.infoSize = 12, .width = 2, .height = 1, .bpp = 8, .palette = {0x112233, 0x445566},
           .pixels = {1, 0, 0, 0}}.build(),
       2, 1, 24, 8, {{0, 0, 0x445566}, {1, 0, 0x112233}}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(Bmp, TrueColourDepthsAndMasks) {
  // The two 32-bit cases without masks differ only in alpha. With one non-zero alpha byte, every
  // stored alpha is kept, including 0. A picture whose alpha bytes are all zero comes out opaque
  // at 255. Short channels scale as value * 255 / maximum, rounded: 1 of 31 gives 8.
  const Case cases[] = {
      {"16-bit, default 5-5-5",
       // 0x7C00 = red 31; 0x0210 = green 16, blue 16 -> 132
       Bmp{.width = 2, .height = 1, .bpp = 16, .pixels = {0x00, 0x7C, 0x10, 0x02}}.build(),
       2, 1, 24, 16, {{0, 0, 0xFF0000}, {1, 0, 0x008484}}},
      {"16-bit 5-6-5, masks after a 40-byte header",
       // 0xF800 red, 0x07E0 green, 0x0841 = r1 g2 b1 -> 8, 8, 8
       Bmp{.width = 3, .height = 1, .bpp = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F},
           .pixels = {0x00, 0xF8, 0xE0, 0x07, 0x41, 0x08, 0, 0}}.build(),
       3, 1, 24, 16, {{0, 0, 0xFF0000}, {1, 0, 0x00FF00}, {2, 0, 0x080808}}},
      {"16-bit 6-5-5, masks inside a 52-byte header",
       // 0x8400: red 33 of 63 -> 134
       Bmp{.infoSize = 52, .width = 1, .height = 1, .bpp = 16, .compression = 3,
           .masks = {0xFC00, 0x03E0, 0x001F}, .pixels = {0x00, 0x84, 0, 0}}.build(),
       1, 1, 24, 16, {{0, 0, 0x860000}}},
      {"16-bit 4-4-4-4, 56-byte header: alpha mask ignored at 24 bits",
       // 0xF0A5: red 0, green 10 -> 170, blue 5 -> 85
       Bmp{.infoSize = 56, .width = 1, .height = 1, .bpp = 16, .compression = 3,
           .masks = {0x0F00, 0x00F0, 0x000F, 0xF000}, .pixels = {0xA5, 0xF0, 0, 0}}.build(),
       1, 1, 24, 16, {{0, 0, 0x00AA55}}},
      {"24-bit, rows padded to 4 bytes",
       Bmp{.width = 2, .height = 2, .bpp = 24,
           .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}}.build(),
       2, 2, 24, 24, {{0, 1, 0x030201}, {1, 1, 0x060504}, {0, 0, 0x090807}, {1, 0, 0x0C0B0A}}},
      {"24-bit, 108-byte header",
       Bmp{.infoSize = 108, .width = 1, .height = 1, .bpp = 24, .pixels = {0x30, 0x20, 0x10, 0}}.build(),
       1, 1, 24, 24, {{0, 0, 0x102030}}},
      {"32-bit, alpha bytes kept",
       Bmp{.width = 2, .height = 1, .bpp = 32, .pixels = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x00}}.build(),
       2, 1, 32, 32, {{0, 0, 0x302010, 0x40}, {1, 0, 0x706050, 0}}},
      {"32-bit, alpha all zero",
       Bmp{.width = 2, .height = 1, .bpp = 32, .pixels = {0x10, 0x20, 0x30, 0, 0x50, 0x60, 0x70, 0}}.build(),
       2, 1, 32, 32, {{0, 0, 0x302010, 255}, {1, 0, 0x706050, 255}}},
      {"32-bit bit fields in R, G, B, A byte order, 124-byte header",
       Bmp{.infoSize = 124, .width = 1, .height = 1, .bpp = 32, .compression = 3,
           .masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, .pixels = {0x11, 0x22, 0x33, 0x44}}.build(),
       1, 1, 32, 32, {{0, 0, 0x112233, 0x44}}},
      {"32-bit bit fields without an alpha mask are opaque",
       Bmp{.width = 1, .height = 1, .bpp = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF},
           .pixels = {1, 2, 3, 0xFF}}.build(),
       1, 1, 32, 32, {{0, 0, 0x030201, 255}}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(Bmp, RunLength) {
  // Index 0 is pure blue rather than black, so pixels the runs never reach, expected as 0, are
  // told apart from pixels written with index 0.
  const std::vector<std::uint32_t> pal = {0x0000FF, 0x111111, 0x222222, 0x333333};
  // In the first case the file is bottom up, so file row 0 is y 2. After the absolute run on y 1
  // the column is 3; the delta moves one file row down to y 0 at column 3. So (3, 0) takes index
  // 2, while (3, 1) and (0 to 2, 0) stay black. In the clipped case, the three extra pixels are
  // dropped rather than carried onto the next row.
  const Case cases[] = {
      {"RLE8: runs, absolute run, line end, delta, bitmap end",
       Bmp{.width = 4, .height = 3, .bpp = 8, .compression = 1, .palette = pal,
           .pixels = {
               2, 1,              // file row 0: two pixels of index 1
               0, 0,              // end of line
               0, 3, 2, 3, 1, 0,  // absolute: 2, 3, 1, padded to an even count
               0, 2, 0, 1,        // delta: same column, next row
               1, 2,              // one pixel of index 2 at column 3 of row 2
               0, 1,              // end of bitmap
               4, 3,              // after the end: ignored
           }}.build(),
       4, 3, 24, 8,
       {{0, 2, 0x111111}, {1, 2, 0x111111}, {2, 2, 0}, {3, 2, 0},
        {0, 1, 0x222222}, {1, 1, 0x333333}, {2, 1, 0x111111}, {3, 1, 0},
        {0, 0, 0}, {2, 0, 0}, {3, 0, 0x222222}}},
      {"RLE4: alternating nibbles and an odd absolute run",
       Bmp{.width = 5, .height = 2, .bpp = 4, .compression = 2, .palette = pal,
           .pixels = {
               0, 3, 0x12, 0x30,  // absolute: 1, 2, 3 (two bytes, already even)
               2, 0x21,           // 2, 1
               0, 0,              // end of line
               3, 0x30,           // 3, 0, 3
               0, 1,
           }}.build(),
       5, 2, 24, 4,
       {{0, 1, 0x111111}, {1, 1, 0x222222}, {2, 1, 0x333333}, {3, 1, 0x222222}, {4, 1, 0x111111},
        {0, 0, 0x333333}, {1, 0, 0x0000FF}, {2, 0, 0x333333}, {3, 0, 0}}},
      {"RLE8 running past the picture: clipped, never wrapped",
       Bmp{.width = 2, .height = 2, .bpp = 8, .compression = 1, .palette = pal,
           .pixels = {
               5, 1,        // five pixels on a 2-wide row
               0, 0,
               3, 2,
               0, 2, 9, 9,  // delta beyond the last row ends the picture
               1, 3,
           }}.build(),
       2, 2, 24, 8, {{0, 1, 0x111111}, {1, 1, 0x111111}, {0, 0, 0x222222}, {1, 0, 0x222222}}},
      {"RLE8 cut in the middle of an absolute run",
       Bmp{.width = 4, .height = 1, .bpp = 8, .compression = 1, .palette = pal, .pixels = {0, 4, 3, 2}}.build(),
       4, 1, 24, 8, {{0, 0, 0x333333}, {1, 0, 0x222222}, {2, 0, 0}, {3, 0, 0}}},
  };
  for (const Case& c : cases) Check(c);
}

// When pixel bytes stop short, whatever was read is decoded and the rest stays zero, instead of
// the file being refused.
TEST(Bmp, PixelDataEndingEarlyLeavesTheRestZero) {
  // This 2 x 1 picture needs 8 pixel bytes but holds 4, which is one whole pixel.
  Bytes cut32 = Bmp{.width = 2, .height = 1, .bpp = 32, .pixels = {1, 2, 3, 0}}.build();
  Bytes farOffset = Bmp{.width = 2, .height = 2, .bpp = 24, .pixels = {}}.build();
  // Byte 10 is the low byte of the pixel-offset field, so the offset goes from 54 to 255 in a file
  // of 54 bytes.
  farOffset[10] = 0xFF;  // pixel data offset far past the end of the file
  const Case cases[] = {
      {"24-bit cut inside the second row",
       Bmp{.width = 2, .height = 2, .bpp = 24, .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10}}.build(),
       2, 2, 24, 24, {{0, 1, 0x030201}, {1, 1, 0x060504}, {0, 0, 0x090807}, {1, 0, 0}}},
      {"32-bit with no alpha: decoded pixels opaque, missing ones transparent black",
       cut32, 2, 1, 32, 32, {{0, 0, 0x030201, 255}, {1, 0, 0, 0}}},
      {"1-bit cut after the first byte of a 9-pixel row",
       Bmp{.width = 9, .height = 1, .bpp = 1, .palette = {0, 0xFFFFFF}, .pixels = {0xFF}}.build(),
       9, 1, 24, 1, {{7, 0, 0xFFFFFF}, {8, 0, 0}}},
      {"pixel data offset past the end", farOffset, 2, 2, 24, 24, {{0, 0, 0}, {1, 1, 0}}},
  };
  for (const Case& c : cases) Check(c);
}

// The rows no file row reached are marked as never written, so that the fit
// skips them: below for a file stored top down, above for one stored bottom
// up (the usual order), whatever the compression.
TEST(Bmp, CutFilesMarkTheRowsNeverWritten) {
  // Index 0 is not black, so a pixel written with it makes its row non-zero for the checks below.
  const std::vector<std::uint32_t> pal = {0x0000FF, 0x111111};
  const Bytes row24(3 * 4, 0x40);  // a 4-pixel row, already a multiple of 4 bytes
  Bytes twoRows = row24;
  twoRows.insert(twoRows.end(), row24.begin(), row24.end());
  // begin and end are the expected half-open range of rows, counted from the top, that are
  // reported as never written; equal values mean none.
  const struct {
    const char* name;
    Bytes file;
    int begin, end;
  } cases[] = {
      {"bottom up, two of six rows", Bmp{.width = 4, .height = 6, .pixels = twoRows}.build(), 0, 4},
      {"top down, two of six rows", Bmp{.width = 4, .height = -6, .pixels = twoRows}.build(), 2, 6},
      {"bottom up, every row", Bmp{.width = 4, .height = 2, .pixels = twoRows}.build(), 0, 0},
      {"no pixel data", Bmp{.width = 4, .height = 6}.build(), 0, 6},
      {"RLE8 ending after a delta to file row 2",
       Bmp{.width = 4, .height = 6, .bpp = 8, .compression = 1, .palette = pal, .pixels = {2, 1, 0, 2, 0, 2, 1, 0}}
           .build(),
       0, 3},
  };
  // In the RLE8 case, the delta skips file row 1 and writes one pixel of index 0 on file row 2,
  // which is y 3. Only y 0 to 2 lie beyond the last row reached, so y 4 stays zero yet falls
  // outside the range.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vimg::Decoded decoded = vimg::detail::DecodeBmp(c.file);
    const vimg::Image& img = decoded.image;
    ASSERT_FALSE(img.isNull()) << vimg::ErrorMessage(decoded.error);
    EXPECT_EQ(img.zeroRowsBegin(), c.begin);
    EXPECT_EQ(img.zeroRowsEnd(), c.end);
    // Only the first width * 3 bytes of a row are checked, which is the 24-bit layout every case
    // here decodes to.
    auto zero = [&](int y) { return std::all_of(img.row(y), img.row(y) + img.width() * 3, [](auto v) { return v == 0; }); };
    for (int y = c.begin; y < c.end; ++y) EXPECT_TRUE(zero(y)) << "row " << y;
    // The row beside the marked ones was written.
    if (c.begin > 0) EXPECT_FALSE(zero(c.begin - 1));
    // For a bottom-up file, the row at end is the last file row reached. The cases with end 0 or
    // end equal to the height have no such row inside the picture.
    if (c.begin == 0 && c.end > 0 && c.end < img.height()) EXPECT_FALSE(zero(c.end));
  }
}

TEST(Bmp, HeadersRefused) {
  // This overwrites four little-endian bytes at an absolute file offset: 14 is the header size, 18
  // the width and 22 the height.
  auto withField = [](Bmp bmp, std::size_t offset, std::uint32_t value) {
    Bytes b = bmp.build();
    for (int i = 0; i < 4; ++i) b[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return b;
  };
  auto cut = [](Bytes b, std::size_t n) {
    b.resize(n);
    return b;
  };
  // A valid 2 x 2 24-bit file, whose two rows of 6 pixel bytes are each padded to 8.
  const Bmp ok{.width = 2, .height = 2, .bpp = 24, .pixels = Bytes(16, 0)};
  // A width of 32768 and a top-down height of -32768 both count as too large, while widths of 0 or
  // below are malformed.
  struct Bad {
    std::string name;
    Bytes file;
    vimg::Error want;
  } cases[] = {
      {"signature only", {'B', 'M'}, vimg::Error::Malformed},
      {"info header cut short", cut(ok.build(), 30), vimg::Error::Malformed},
      {"unknown header size 72", withField(ok, 14, 72), vimg::Error::Unsupported},
      {"width 0", withField(ok, 18, 0), vimg::Error::Malformed},
      {"negative width", withField(ok, 18, static_cast<std::uint32_t>(-5)), vimg::Error::Malformed},
      {"height 0", withField(ok, 22, 0), vimg::Error::Malformed},
      {"height INT32_MIN", withField(ok, 22, 0x80000000u), vimg::Error::TooLarge},
      {"width 32768", withField(ok, 18, 32768), vimg::Error::TooLarge},
      {"top-down height -32768", withField(ok, 22, static_cast<std::uint32_t>(-32768)), vimg::Error::TooLarge},
      {"7 bits per pixel", Bmp{.bpp = 7, .pixels = Bytes(4, 0)}.build(), vimg::Error::Malformed},
      {"RLE8 at 4 bits", Bmp{.bpp = 4, .compression = 1, .pixels = Bytes(4, 0)}.build(), vimg::Error::Malformed},
      {"bit fields at 24 bits", Bmp{.bpp = 24, .compression = 3, .masks = {1, 2, 4}, .pixels = Bytes(4, 0)}.build(),
       vimg::Error::Malformed},
      {"embedded JPEG", Bmp{.bpp = 0, .compression = 4, .pixels = {0xFF, 0xD8}}.build(), vimg::Error::Unsupported},
      {"bit-field masks missing", Bmp{.bpp = 16, .compression = 3}.build(), vimg::Error::Malformed},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ExpectRefused(vimg::detail::DecodeBmp(c.file), c.want);
  }
}

}  // namespace

namespace {

// The profile a decoded picture carries; empty when none.
Bytes ProfileOf(const vimg::Decoded& d) {
  // This is empty both when decoding failed and when the picture has no metadata, so a case that
  // loses its profile compares equal to Bytes{}.
  if (!d.ok() || !d.image.metadata()) return {};
  return d.image.metadata()->icc;
}

// Writes in place; the caller must keep at + 4 within the vector.
void SetLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// A V5 header with an embedded profile (ImageMagick's file: the profile
// after the pixels, its place counted from the start of the info header)
// gives the picture that profile. A header that places it anywhere the file
// does not hold, links a profile elsewhere, or embeds one that is not for
// RGB pixels gives the same pixels and no profile.
TEST(Bmp, V5EmbeddedProfileTravelsWithThePicture) {
  const Bytes file = testsupport::ReadFixture("profile_adobe_rgb.bmp");
  const Bytes profile = testsupport::ReadFixture("profile_adobe_rgb.icc");
  // An empty profile here would let a picture with no profile match, so the test stops instead.
  ASSERT_FALSE(profile.empty());
  // These are the file offsets of the V5 header's colour-space type, profile offset and profile
  // size. They sit 56, 112 and 116 bytes into the info header, which follows the 14-byte file
  // header.
  constexpr std::size_t kColourSpace = 14 + 56, kOffset = 14 + 112, kSize = 14 + 116;
  const vimg::Decoded plain = vimg::detail::DecodeBmp(file);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.image.width(), 12);
  EXPECT_EQ(plain.image.height(), 8);
  EXPECT_EQ(ProfileOf(plain), profile);
  // The profile is last in the file, so its offset counted from the info header is the file size
  // minus the profile size minus 14. For example, a 1000-byte file ending in a 600-byte profile
  // gives 386.
  const std::uint32_t at = static_cast<std::uint32_t>(file.size() - profile.size() - 14);
  // The size-larger case appends 8 zero bytes and still expects exactly the original profile, so
  // the extra bytes are not taken in. The CMYK case writes into the ICC header's colour-space
  // field, 16 bytes into the profile.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    bool keeps;
  } cases[] = {
      {"size larger than the profile, within the file", [&](Bytes& b) { b.resize(b.size() + 8, 0); SetLe32(b, kSize, static_cast<std::uint32_t>(profile.size() + 8)); }, true},
      {"linked, not embedded", [](Bytes& b) { SetLe32(b, kColourSpace, 0x4C494E4B); }, false},
      {"sRGB colour space", [](Bytes& b) { SetLe32(b, kColourSpace, 0x73524742); }, false},
      {"one byte past the end", [&](Bytes& b) { SetLe32(b, kOffset, at + 1); }, false},
      {"offset beyond the file", [](Bytes& b) { SetLe32(b, kOffset, 0xFFFFFFF0u); }, false},
      {"size beyond the file", [](Bytes& b) { SetLe32(b, kSize, 0x7FFFFFFFu); }, false},
      {"size beyond any profile", [](Bytes& b) { SetLe32(b, kSize, 0xFFFFFFFFu); }, false},
      {"size zero", [](Bytes& b) { SetLe32(b, kSize, 0); }, false},
      {"pointing at the pixels", [](Bytes& b) { SetLe32(b, kOffset, 124); }, false},
      {"a CMYK profile", [&](Bytes& b) { std::copy_n("CMYK", 4, b.begin() + static_cast<long>(14 + at + 16)); }, false},
      {"file cut inside the profile", [](Bytes& b) { b.resize(b.size() - 1); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each edit works on a fresh copy of the fixture, so no case builds on another.
    Bytes b = file;
    c.edit(b);
    const vimg::Decoded d = vimg::detail::DecodeBmp(b);
    ASSERT_TRUE(d.ok());
    // 36 bytes is one row of 12 pixels at 3 bytes each; every edit must leave the pixels as in the
    // unedited file.
    for (int y = 0; y < 8; ++y)
      ASSERT_TRUE(std::equal(d.image.row(y), d.image.row(y) + 36, plain.image.row(y))) << "row " << y;
    EXPECT_EQ(ProfileOf(d), c.keeps ? profile : Bytes{});
  }
}

// JPEG 2000 in the JP2 container, and grey and grey-with-alpha JPEG 2000
// (code-streams and JP2): pixels against OpenJPEG's own tool, the colour
// profile, palettes, and what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/decoders.h"
#include "platform/image/picture/image.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::PixelAt;
using testsupport::ReadFixture;
using vimg::Error;
using vimg::Image;

Bytes Box(const char* type, const Bytes& payload) {
  Bytes b;
  testsupport::PutBe32(b, static_cast<std::uint32_t>(8 + payload.size()));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(type[i]));
  for (std::uint8_t v : payload) b.push_back(v);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A JP2 file around `codestream`: signature, file type, a header box of
// `headerBoxes` after the image header, the code-stream box. The image
// header must tell the code-stream's size.
Bytes Jp2(const Bytes& codestream, int components, const Bytes& headerBoxes, std::uint32_t width = 16,
          std::uint32_t height = 16) {
  Bytes ihdr;
  testsupport::PutBe32(ihdr, height);
  testsupport::PutBe32(ihdr, width);
  testsupport::PutBe16(ihdr, static_cast<std::uint32_t>(components));
  ihdr.insert(ihdr.end(), {7, 7, 0, 0});
  const Bytes ftyp = {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '};
  return Cat({Box("jP  ", {0x0D, 0x0A, 0x87, 0x0A}), Box("ftyp", ftyp), Box("jp2h", Cat({Box("ihdr", ihdr), headerBoxes})),
              Box("jp2c", codestream)});
}

Bytes EnumeratedColour(std::uint32_t space) {
  Bytes colr = {1, 0, 0};
  testsupport::PutBe32(colr, space);
  return Box("colr", colr);
}

// Column c of palette entry e.
int PaletteValue(int e, int c) { return (e * 15 + c * 70) % 256; }

// A palette of `channels` 8-bit columns and 16 entries, each channel
// mapped from component 0 through its own column.
Bytes Palette(int channels) {
  Bytes pclr;
  testsupport::PutBe16(pclr, 16);
  pclr.push_back(static_cast<std::uint8_t>(channels));
  pclr.insert(pclr.end(), static_cast<std::size_t>(channels), 7);
  for (int e = 0; e < 16; ++e)
    for (int c = 0; c < channels; ++c) pclr.push_back(static_cast<std::uint8_t>(PaletteValue(e, c)));
  Bytes cmap;
  for (int c = 0; c < channels; ++c) cmap.insert(cmap.end(), {0, 0, 1, static_cast<std::uint8_t>(c)});
  return Cat({Box("pclr", pclr), Box("cmap", cmap)});
}

// The code-stream declaring a w x h picture in one tile: in SIZ, Xsiz and
// Ysiz at offsets 8 and 12, the tile's size at 24 and 28.
Bytes WithSize(Bytes codestream, std::uint32_t w, std::uint32_t h) {
  auto put = [&](std::size_t at, std::uint32_t v) {
    Bytes be;
    testsupport::PutBe32(be, v);
    std::copy(be.begin(), be.end(), codestream.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(8, w);
  put(24, w);
  put(12, h);
  put(28, h);
  return codestream;
}

// Every pixel of `ours` equals the reference picture's, alpha included
// where `ours` has it.
std::string FirstDifference(const Image& ours, const Image& ref) {
  if (ours.width() != ref.width() || ours.height() != ref.height()) return "size";
  for (int y = 0; y < ours.height(); ++y)
    for (int x = 0; x < ours.width(); ++x) {
      testsupport::Px a = PixelAt(ours, x, y), b = PixelAt(ref, x, y);
      if (!(a == b)) return "pixel " + std::to_string(x) + "," + std::to_string(y);
    }
  return {};
}

TEST(Jp2, Sniff) {
  const Bytes jp2 = ReadFixture("j2k_rgb.jp2");
  Bytes badSignature = jp2;
  badSignature[10] = 0;
  struct Case {
    const char* name;
    Bytes bytes;
    bool want;
  } cases[] = {
      {"JP2 file", jp2, true},
      {"signature box alone", Bytes(jp2.begin(), jp2.begin() + 12), true},
      {"signature box cut", Bytes(jp2.begin(), jp2.begin() + 11), false},
      {"signature's last bytes changed", badSignature, false},
      {"bare code-stream", ReadFixture("j2k_rgb.j2k"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(vimg::detail::SniffJp2(c.bytes), c.want) << c.name;
}

// Lossless files decode to exactly what opj_decompress makes of them, read
// back from its PNG: grey into all three colours, a second component as
// alpha, a palette applied. Loaded through the whole table.
TEST(Jp2, SameAsOpjDecompress) {
  if (!testsupport::HaveCommand("opj_decompress")) GTEST_SKIP() << "opj_decompress is not installed";
  testsupport::TempDir tmp;
  struct Case {
    const char* file;
    int depth, fileDepth;
  } cases[] = {
      {"j2k_rgb.jp2", 24, 24},
      {"jp2_rgb_noise.jp2", 24, 24},
      {"jp2_rgba_noise.jp2", 32, 32},
      {"jp2_grey.jp2", 24, 8},
      {"jp2_grey_alpha.jp2", 32, 8},
      {"jp2_palette.jp2", 24, 8},
      {"j2k_grey.j2k", 24, 8},
      {"j2k_grey_noise.j2k", 24, 8},
      {"j2k_grey_alpha_noise.j2k", 32, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string out = tmp.file(std::string(c.file) + ".png");
    testsupport::RunCommand("opj_decompress -i '" + testsupport::Fixture(c.file) + "' -o '" + out + "' 2>&1");
    const Image ref = vimg::detail::DecodePng(testsupport::ReadFile(out)).image;
    ASSERT_FALSE(ref.isNull()) << "opj_decompress made no picture";
    const auto [img, err] = vimg::Decode(ReadFixture(c.file));
    ASSERT_FALSE(img.isNull()) << vimg::ErrorMessage(err);
    EXPECT_EQ(img.depth(), c.depth);
    EXPECT_EQ(img.fileDepth(), c.fileDepth);
    EXPECT_EQ(FirstDifference(img, ref), "");
    EXPECT_EQ(img.metadata(), nullptr);
  }
}

// The profile in a JP2's colour box travels with the pixels, which stay as
// stored (the same code-stream without it decodes the same).
TEST(Jp2, ProfileIsCarried) {
  const Image plain = vimg::detail::DecodeJp2(ReadFixture("jp2_rgb_noise.jp2")).image;
  const auto [img, err] = vimg::detail::DecodeJp2(ReadFixture("jp2_icc.jp2"));
  ASSERT_FALSE(img.isNull()) << vimg::ErrorMessage(err);
  ASSERT_FALSE(plain.isNull());
  EXPECT_EQ(FirstDifference(img, plain), "");
  ASSERT_NE(img.metadata(), nullptr);
  EXPECT_EQ(img.metadata()->icc, ReadFixture("profile_adobe_rgb.icc"));
  EXPECT_TRUE(img.metadata()->exif.empty());
}

TEST(Jp2, Refusals) {
  const Bytes rgb = ReadFixture("j2k_rgb.j2k");  // 16 x 16, three components
  const Bytes grey = ReadFixture("j2k_grey.j2k");
  const Bytes jp2 = ReadFixture("jp2_rgb_noise.jp2");
  struct Case {
    const char* name;
    Bytes bytes;
    Error want;
  } cases[] = {
      {"cut in the code-stream", Bytes(jp2.begin(), jp2.begin() + static_cast<std::ptrdiff_t>(jp2.size() / 2)),
       Error::Malformed},
      {"cut after the header box", Bytes(jp2.begin(), jp2.begin() + 90), Error::Malformed},
      {"40000 pixels wide", Jp2(WithSize(rgb, 40000, 16), 3, EnumeratedColour(16), 40000, 16), Error::TooLarge},
      // A few hundred bytes declaring 18000 x 18000 is weighed before
      // OpenJPEG allocates it.
      {"18000 x 18000 from a few hundred bytes", Jp2(WithSize(rgb, 18000, 18000), 3, EnumeratedColour(16), 18000, 18000),
       Error::TooLarge},
      {"sYCC", Jp2(rgb, 3, EnumeratedColour(18)), Error::Unsupported},
      {"CMYK", Jp2(rgb, 3, EnumeratedColour(12)), Error::Unsupported},
      // Refused for its channels before anything is weighed or decoded.
      {"palette of five channels over 4096 x 4096",
       Jp2(WithSize(grey, 4096, 4096), 1, Cat({EnumeratedColour(16), Palette(5)}), 4096, 4096), Error::Unsupported},
      // 4096 x 4096 grey is within what a file of this size may declare,
      // but not with the four full-size channels the palette makes of it.
      {"palette of four over 4096 x 4096", Jp2(WithSize(grey, 4096, 4096), 1,
                                                Cat({EnumeratedColour(16), Palette(4)}), 4096, 4096),
       Error::TooLarge},
      {"signature only", Bytes(jp2.begin(), jp2.begin() + 12), Error::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ExpectRefused(vimg::detail::DecodeJp2(c.bytes), c.want);
  }
}

// A palette of three and of four channels over the 23 x 17 code-stream of
// indices 0 to 15 inside jp2_palette.jp2: each pixel its index's entry, the
// fourth column alpha.
TEST(Jp2, PaletteChannels) {
  const Bytes file = ReadFixture("jp2_palette.jp2");
  const Bytes soc = {0xFF, 0x4F, 0xFF, 0x51};
  const Bytes indexStream(std::search(file.begin(), file.end(), soc.begin(), soc.end()), file.end());
  const Image indices = vimg::detail::DecodeJ2k(indexStream).image;
  ASSERT_FALSE(indices.isNull());
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    const auto [img, err] =
        vimg::detail::DecodeJp2(Jp2(indexStream, 1, Cat({EnumeratedColour(16), Palette(channels)}), 23, 17));
    ASSERT_FALSE(img.isNull()) << vimg::ErrorMessage(err);
    EXPECT_EQ(img.depth(), channels * 8);
    ASSERT_EQ(img.width(), 23);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 23; ++x) {
        const int e = PixelAt(indices, x, y).r;
        ASSERT_LT(e, 16);
        const testsupport::Px want{PaletteValue(e, 2), PaletteValue(e, 1), PaletteValue(e, 0),
                                   channels == 4 ? PaletteValue(e, 3) : 255};
        ASSERT_EQ(PixelAt(img, x, y), want) << x << "," << y;
      }
  }
}

// Every prefix and every single-byte corruption either fails with a reason
// or gives a picture; none may crash or read past the boxes.
TEST(Jp2, DamagedCopiesAreHandled) {
  for (const char* file : {"jp2_palette.jp2", "jp2_grey_alpha.jp2"}) {
    SCOPED_TRACE(file);
    testsupport::ForEachDamagedCopy(ReadFixture(file), [](const Bytes& copy, const testsupport::Damage& damage) {
      testsupport::ExpectHandled(vimg::Decode(copy), damage);
    });
  }
}

}  // namespace

// Crops of sources that carry the colour profiles real pictures carry (the
// fixtures of make_profile_fixtures.py: the sRGB profile of 1998 that libpng
// calls known incorrect, a Display P3 and an Adobe RGB one, each in a JPEG, a
// PNG and a BMP), saved in every PNG layout: each save succeeds and carries
// the profile's very bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/picture/image.h"
#include "test_support.h"

using testsupport::Bytes;
using vimg::Image;

namespace {

struct PngChunk {
  std::string type;
  Bytes data;
};

std::vector<PngChunk> ChunksOf(const Bytes& b) {
  std::vector<PngChunk> out;
  for (std::size_t i = 8; i + 12 <= b.size();) {
    const std::size_t len =
        (std::size_t{b[i]} << 24) | (std::size_t{b[i + 1]} << 16) | (std::size_t{b[i + 2]} << 8) | b[i + 3];
    if (i + 12 + len > b.size()) break;
    out.push_back({std::string(reinterpret_cast<const char*>(&b[i + 4]), 4),
                   Bytes(b.begin() + static_cast<long>(i + 8), b.begin() + static_cast<long>(i + 8 + len))});
    i += 12 + len;
  }
  return out;
}

const PngChunk* Find(const std::vector<PngChunk>& chunks, const std::string& type) {
  for (const auto& c : chunks)
    if (c.type == type) return &c;
  return nullptr;
}

// The profile an iCCP chunk holds: name, NUL, method 0, zlib stream.
Bytes IccpProfile(const PngChunk& c) {
  const auto nul = std::find(c.data.begin(), c.data.end(), 0);
  if (nul == c.data.end() || nul + 2 > c.data.end() || nul[1] != 0) return {};
  const std::size_t at = static_cast<std::size_t>(nul - c.data.begin()) + 2;
  Bytes out(1 << 20);
  uLongf n = out.size();
  if (uncompress(out.data(), &n, c.data.data() + at, c.data.size() - at) != Z_OK) return {};
  out.resize(n);
  return out;
}

// The decoded source's pixels in a picture of the layout's depth, with the
// source's metadata: the writer's layout follows depth and file depth alone.
Image InLayout(const Image& src, int depth, int fileDepth) {
  Image img = Image::create(src.width(), src.height(), depth, fileDepth);
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) {
      const std::uint8_t* s = src.row(y) + x * src.bytesPerPixel();
      std::uint8_t* d = img.mutableRow(y) + x * img.bytesPerPixel();
      std::memcpy(d, s, 3);
      if (depth == 32) d[3] = src.depth() == 32 ? s[3] : 255;
    }
  img.setMetadata(src.sharedMetadata());
  return img;
}

struct Layout {
  const char* name;
  int depth, fileDepth, colourType;
};

const Layout kLayouts[] = {
    {"RGB", 24, 24, 2},
    {"RGBA", 32, 32, 6},
    {"8-bit palette", 24, 8, 3},
    {"4-bit palette", 24, 4, 3},
    {"1-bit palette", 24, 1, 3},
};

class PngProfiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }
  testsupport::TempDir tmp_{"vadrelle-png-profiles"};

  // Saves the crop of `source` in every layout and checks each file.
  void ExpectCarried(const Image& source, const Bytes& profile) {
    for (const Layout& l : kLayouts) {
      SCOPED_TRACE(l.name);
      const Image crop = vimg::Grab(InLayout(source, l.depth, l.fileDepth), 2, 1, 8, 6);
      const std::string out = tmp_.file("crop.png");
      ASSERT_EQ(vimg::SavePng(crop, out), vimg::Error::None);
      const Bytes file = testsupport::ReadFile(out);
      const auto chunks = ChunksOf(file);
      ASSERT_FALSE(chunks.empty());
      EXPECT_EQ(chunks[0].data[9], l.colourType);
      const PngChunk* iccp = Find(chunks, "iCCP");
      ASSERT_NE(iccp, nullptr);
      EXPECT_EQ(IccpProfile(*iccp), profile);
      if (l.colourType == 3) {
        const PngChunk* gama = Find(chunks, "gAMA");
        ASSERT_NE(gama, nullptr);
        EXPECT_EQ(gama->data, (Bytes{0x00, 0x00, 0xB1, 0x8F}));
      }
      // Read back, the same profile and the same pixels as the crop saved
      // without it.
      const vimg::Decoded back = vimg::Decode(file);
      ASSERT_TRUE(back.ok());
      ASSERT_NE(back.image.metadata(), nullptr);
      EXPECT_EQ(back.image.metadata()->icc, profile);
      Image plain = crop;
      plain.setMetadata(nullptr);
      const std::string ref = tmp_.file("plain.png");
      ASSERT_EQ(vimg::SavePng(plain, ref), vimg::Error::None);
      const vimg::Decoded want = vimg::Decode(testsupport::ReadFile(ref));
      ASSERT_TRUE(want.ok());
      ASSERT_EQ(back.image.depth(), want.image.depth());
      for (int y = 0; y < crop.height(); ++y)
        ASSERT_EQ(std::memcmp(back.image.row(y), want.image.row(y),
                              static_cast<std::size_t>(crop.width() * want.image.bytesPerPixel())),
                  0)
            << "row " << y;
    }
  }
};

}  // namespace

TEST_F(PngProfiles, SourcesWithRealWorldProfilesSaveInEveryLayout) {
  for (const char* name : {"hp_srgb", "display_p3", "adobe_rgb"}) {
    const Bytes profile = testsupport::ReadFixture(std::string("profile_") + name + ".icc");
    ASSERT_FALSE(profile.empty());
    for (const char* ext : {".jpg", ".png", ".bmp"}) {
      const std::string source = std::string("profile_") + name + ext;
      SCOPED_TRACE(source);
      const vimg::Decoded d = vimg::Decode(testsupport::ReadFixture(source));
      ASSERT_TRUE(d.ok());
      ASSERT_NE(d.image.metadata(), nullptr);
      ASSERT_EQ(d.image.metadata()->icc, profile);
      ExpectCarried(d.image, profile);
    }
  }
}

// The 1998 sRGB profile's media-relative twin, which differs in its
// rendering intent only, is the other one libpng calls known incorrect.
TEST_F(PngProfiles, MediaRelativeTwinOfTheSrgbProfileSavesToo) {
  Bytes profile = testsupport::ReadFixture("profile_hp_srgb.icc");
  ASSERT_EQ(profile.size(), 3144u);
  profile[67] = 1;
  const vimg::Decoded d = vimg::Decode(testsupport::ReadFixture("profile_hp_srgb.jpg"));
  ASSERT_TRUE(d.ok());
  Image source = d.image;
  source.setMetadata(std::make_shared<const vimg::Metadata>(vimg::Metadata{profile, {}}));
  ExpectCarried(source, profile);
}

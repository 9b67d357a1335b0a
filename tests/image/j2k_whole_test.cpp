// JPEG 2000 code-streams load only when they decode whole: a cut or damaged
// one is refused instead of loading black, and a huge declared picture is
// weighed against the memory before OpenJPEG allocates it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/decoders.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Fixture(const std::string& name) {
  std::ifstream in(std::string(VADRELLE_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A code-stream of one tile covering a `side` x `side` RGB picture, five
// wavelet levels, every packet present and empty: 18 bytes of data for a
// picture of any size. `packets` = false stops the file after SOD.
Bytes EmptyTileCodestream(std::uint32_t side, bool packets) {
  Bytes b = {0xFF, 0x4F, 0xFF, 0x51};  // SOC, SIZ
  testsupport::PutBe16(b, 38 + 3 * 3);
  testsupport::PutBe16(b, 0);  // capabilities
  testsupport::PutBe32(b, side);
  testsupport::PutBe32(b, side);
  testsupport::PutBe32(b, 0);
  testsupport::PutBe32(b, 0);
  testsupport::PutBe32(b, side);  // one tile
  testsupport::PutBe32(b, side);
  testsupport::PutBe32(b, 0);
  testsupport::PutBe32(b, 0);
  testsupport::PutBe16(b, 3);
  for (int c = 0; c < 3; ++c) b.insert(b.end(), {7, 1, 1});  // 8-bit unsigned, no subsampling
  b.insert(b.end(), {0xFF, 0x52});                              // COD
  testsupport::PutBe16(b, 12);
  b.insert(b.end(), {0, 0, 0, 1, 0, 5, 4, 4, 0, 1});  // LRCP, 1 layer, no MCT, 5 levels, 64x64 blocks, 5/3
  b.insert(b.end(), {0xFF, 0x5C});                    // QCD, no quantisation
  testsupport::PutBe16(b, 3 + 16);
  b.push_back(0x40);
  for (int i = 0; i < 16; ++i) b.push_back(0x48);
  const std::uint32_t data = packets ? 18 : 0;
  b.insert(b.end(), {0xFF, 0x90});  // SOT
  testsupport::PutBe16(b, 10);
  testsupport::PutBe16(b, 0);
  testsupport::PutBe32(b, 12 + 2 + data);
  b.insert(b.end(), {0, 1});
  b.insert(b.end(), {0xFF, 0x93});  // SOD
  if (!packets) return b;
  b.insert(b.end(), data, 0);       // one empty packet each
  b.insert(b.end(), {0xFF, 0xD9});  // EOC
  return b;
}

bool AllZero(const vimg::Image& img) {
  for (int y = 0; y < img.height(); ++y)
    for (std::size_t i = 0; i < static_cast<std::size_t>(img.width()) * static_cast<std::size_t>(img.bytesPerPixel()); ++i)
      if (img.row(y)[i] != 0) return false;
  return true;
}

using testsupport::AvailableMemory;

TEST(J2kWhole, CodestreamTable) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool loads;
  };
  const Bytes rgb = Fixture("j2k_rgb.j2k");
  ASSERT_GT(rgb.size(), 100u);
  const Case cases[] = {
      {"whole fixture", rgb, true},
      {"whole 64 x 64 tile of empty packets", EmptyTileCodestream(64, true), true},
      {"fixture cut after its first tile-part header", Bytes(rgb.begin(), rgb.begin() + 160), false},
      {"fixture cut in the middle", Bytes(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(rgb.size() / 2)), false},
      {"fixture cut 10 bytes before its end", Bytes(rgb.begin(), rgb.end() - 10), false},
      {"64 x 64 stopping after SOD", EmptyTileCodestream(64, false), false},
      {"18918 x 18918 stopping after SOD", EmptyTileCodestream(18918, false), false},
  };
  for (const Case& c : cases) {
    const vimg::Decoded got = vimg::Decode(c.bytes);
    EXPECT_EQ(got.ok(), c.loads) << c.name << ": " << vimg::ErrorMessage(got.error);
    if (!c.loads) EXPECT_NE(got.error, vimg::Error::None) << c.name;
  }
}

// Damage that OpenJPEG notices used to load as a black picture: it is now
// refused, and damage it does not notice still gives the picture's pixels.
TEST(J2kWhole, DamageIsRefusedNeverBlack) {
  for (const char* file : {"j2k_rgb.j2k", "j2k_rgba.j2k"}) {
    SCOPED_TRACE(file);
    const Bytes whole = Fixture(file);
    ASSERT_FALSE(whole.empty());
    int refused = 0;
    for (std::size_t at = 0; at < whole.size(); ++at) {
      Bytes bad = whole;
      bad[at] ^= 0x5A;
      const vimg::Decoded got = vimg::detail::DecodeJ2k(bad);
      if (!got.ok()) {
        ++refused;
        continue;
      }
      EXPECT_FALSE(AllZero(got.image)) << "byte " << at << " changed gives a black picture";
    }
    EXPECT_GT(refused, 0);
  }
}

// A few bytes cannot stand for hundreds of millions of samples: the picture
// is refused before OpenJPEG spends a minute filling them, memory or not.
TEST(J2kWhole, HugeDeclaredPictureIsRefusedBeforeDecoding) {
  const vimg::Decoded got = vimg::Decode(EmptyTileCodestream(18918, true));
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(got.error, vimg::Error::TooLarge);
}

// Within the samples-per-byte bound, the memory check still weighs what
// OpenJPEG will hold: 4000 x 4000 x 3 samples of 4 bytes do not fit in 100 MB.
TEST(J2kWhole, DeclaredPictureIsWeighedAgainstMemory) {
  Bytes stream = EmptyTileCodestream(4000, true);
  stream.resize(stream.size() + 4096, 0);  // bytes after the end marker count as held data
  AvailableMemory only(std::uint64_t{100} << 20);
  const vimg::Decoded got = vimg::Decode(stream);
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(got.error, vimg::Error::NoMemory);
}

}  // namespace

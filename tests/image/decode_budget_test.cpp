// One load, one memory budget: every decoder takes its picture (and its
// codec's buffers) out of the budget its load hands it, so the picture's
// working copy is counted whichever format it comes from; and a load by path
// counts the file's bytes in the same budget as the picture made from them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/picture/image.h"
#include "test_support.h"

namespace {

using testsupport::AvailableMemory;
using testsupport::Bytes;
using testsupport::Fixture;
using testsupport::ReadFile;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

void Le(Bytes& b, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutBe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A 24-bit BMP of w x h whose pixel data is all there when `whole`, else
// only its first 16 bytes.
Bytes Bmp(int w, int h, bool whole) {
  const std::uint32_t data = static_cast<std::uint32_t>(vimg::Image::strideFor(w, 24)) * static_cast<std::uint32_t>(h);
  return testsupport::Bmp24(w, h, whole ? data : 16);
}

// A 24-bit TGA declaring w x h with a few bytes of pixels.
Bytes Tga(int w, int h) {
  Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Le(b, static_cast<std::uint32_t>(w), 2);
  Le(b, static_cast<std::uint32_t>(h), 2);
  b.push_back(24);
  b.push_back(0x20);
  b.resize(b.size() + 16, 0x80);
  return b;
}

// An uncompressed 8-bit RGB TIFF declaring w x h in one strip, whose data
// the file does not hold.
Bytes Tiff(std::uint32_t w, std::uint32_t h) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  struct Tag {
    std::uint16_t tag, type;
    std::uint32_t value;
  } const tags[] = {
      {256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 1}, {262, 3, 2},
      {273, 4, 0x400}, {277, 3, 3}, {278, 4, h}, {279, 4, w * h * 3},
  };
  Le(b, static_cast<std::uint32_t>(std::size(tags)), 2);
  for (const Tag& t : tags) {
    Le(b, t.tag, 2);
    Le(b, t.type, 2);
    Le(b, 1, 4);
    Le(b, t.value, 4);
  }
  Le(b, 0, 4);
  b.resize(0x400 + 16, 0x80);
  return b;
}

// The 5 x 3 fixtures with a larger size in their headers; the pixels past
// the data stay zero, but the whole picture is asked for.
Bytes PngSized(std::uint32_t w, std::uint32_t h) {
  Bytes b = ReadFile(Fixture("decode_5x3.png"));
  PutBe32(b, 16, w);
  PutBe32(b, 20, h);
  PutBe32(b, 29, static_cast<std::uint32_t>(crc32(0, b.data() + 12, 17)));
  return b;
}
Bytes JpegSized(std::uint32_t w, std::uint32_t h) {
  Bytes b = ReadFile(Fixture("decode_5x3.jpg"));
  for (std::size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      b[i + 5] = static_cast<std::uint8_t>(h >> 8), b[i + 6] = static_cast<std::uint8_t>(h);
      b[i + 7] = static_cast<std::uint8_t>(w >> 8), b[i + 8] = static_cast<std::uint8_t>(w);
      break;
    }
  }
  return b;
}
Bytes J2kSized(std::uint32_t w, std::uint32_t h) {
  Bytes b = ReadFile(Fixture("decode_5x3.j2k"));
  for (std::size_t at : {8, 24}) PutBe32(b, at, w);
  for (std::size_t at : {12, 28}) PutBe32(b, at, h);
  return b;
}

// An icon whose one entry is `image` (a PNG, or a bitmap without its file
// header).
Bytes Icon(const Bytes& image, int side, int bits) {
  Bytes b;
  Le(b, 0, 2);
  Le(b, 1, 2);
  Le(b, 1, 2);
  b.push_back(static_cast<std::uint8_t>(side & 0xFF));
  b.push_back(static_cast<std::uint8_t>(side & 0xFF));
  b.push_back(0);
  b.push_back(0);
  Le(b, 1, 2);
  Le(b, static_cast<std::uint32_t>(bits), 2);
  Le(b, static_cast<std::uint32_t>(image.size()), 4);
  Le(b, 22, 4);
  b.insert(b.end(), image.begin(), image.end());
  return b;
}
// A 24-bit icon bitmap of side x side with its colour bitmap whole.
Bytes IconBitmap(int side) {
  Bytes b;
  Le(b, 40, 4);
  Le(b, static_cast<std::uint32_t>(side), 4);
  Le(b, static_cast<std::uint32_t>(2 * side), 4);
  Le(b, 1, 2);
  Le(b, 24, 2);
  for (int i = 0; i < 6; ++i) Le(b, 0, 4);
  b.resize(b.size() + static_cast<std::size_t>(side) * side * 3, 0x80);
  return b;
}

std::uint64_t PictureBytes(int w, int h, int depth) {
  return vimg::Image::strideFor(w, depth) * static_cast<std::uint64_t>(h);
}

TEST(DecodeBudget, EveryDecoderCountsTheWorkingCopyOfItsPicture) {
  constexpr int kSide = 1024;  // every picture well above the size that is checked
  struct Case {
    const char* name;
    Bytes file;
    int depth;                  // of the decoded picture
    std::uint64_t working = 0;  // the codec's own buffers, taken first
  } const cases[] = {
      {"BMP", Bmp(kSide, kSide, false), 24},
      {"icon holding a PNG", Icon(PngSized(kSide, kSide), 0, 32), 32},
      {"icon holding a bitmap", Icon(IconBitmap(kSide), 0, 24), 32},
      {"JPEG", JpegSized(kSide, kSide), 24},
      {"JPEG 2000", J2kSized(kSide, kSide), 24, std::uint64_t{kSide} * kSide * 4 * 3},
      {"PNG", PngSized(kSide, kSide), 24},
      {"TIFF", Tiff(kSide, kSide), 32},
      {"TGA", Tga(kSide, kSide), 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t picture = PictureBytes(kSide, kSide, c.depth);
    {
      // Room for the picture, not for its working copy.
      AvailableMemory only(vimg::detail::kMemoryHeadroom + c.working + picture + picture / 2);
      const vimg::Decoded got = vimg::Decode(c.file);
      EXPECT_EQ(got.error, vimg::Error::NoMemory) << vimg::ErrorMessage(got.error);
    }
    {
      AvailableMemory only(vimg::detail::kMemoryHeadroom + c.working + vimg::detail::kWorkingCopyFactor * picture);
      const vimg::Decoded got = vimg::Decode(c.file);
      EXPECT_NE(got.error, vimg::Error::NoMemory) << "room for both";
      if (got) {
        EXPECT_EQ(got.image.width(), kSide);
      }
      EXPECT_EQ(AvailableMemory::reads, 1) << "the memory is read once a load";
    }
  }
}

TEST(DecodeBudget, AFileAndItsPictureComeOutOfOneBudget) {
  constexpr int kSide = 1024;
  const Bytes file = Bmp(kSide, kSide, true);
  const std::uint64_t picture = PictureBytes(kSide, kSide, 24);
  ASSERT_GT(file.size(), picture);
  testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = (dir.path() / "whole.bmp").string();
  testsupport::WriteFile(path, file);

  // The picture and its working copy fit, but not with the file's bytes too.
  AvailableMemory only(vimg::detail::kMemoryHeadroom + vimg::detail::kWorkingCopyFactor * picture + picture / 2);
  EXPECT_TRUE(vimg::Decode(file).ok()) << "the bytes alone, already in memory";
  AvailableMemory::reads = 0;
  const vimg::Decoded got = vimg::LoadFile(path);
  EXPECT_EQ(got.error, vimg::Error::NoMemory) << vimg::ErrorMessage(got.error);
  EXPECT_EQ(AvailableMemory::reads, 1) << "the memory is read once a load";
}

}  // namespace

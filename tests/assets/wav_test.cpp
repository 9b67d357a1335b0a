// The built-in chime (header, shape of the sound) and the WAV reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/assets.h"
#include "platform/sound/sound.h"
#include "tests/assets/support.h"

namespace {

using assets_test::Bytes;
using assets_test::Put16;
using assets_test::Put32;
using assets_test::PutTag;
using assets_test::Set32;
using assets_test::Tag;
using assets_test::U16;
using assets_test::U32;

// 44 header bytes plus 13100 sample bytes give 13144. The RIFF size excludes its first eight
// bytes, so it is 13136. Two 16-bit channels make a 4-byte block, and 8000 frames per second give
// 32000 bytes per second.
TEST(ChimeWav, CanonicalHeaderFieldByField) {
  auto wav = assets::ChimeWav();
  ASSERT_EQ(wav.size(), 13144u);
  EXPECT_EQ(Tag(wav, 0), "RIFF");
  EXPECT_EQ(U32(wav, 4), 13136u);
  EXPECT_EQ(Tag(wav, 8), "WAVE");
  EXPECT_EQ(Tag(wav, 12), "fmt ");
  EXPECT_EQ(U32(wav, 16), 16u);
  EXPECT_EQ(U16(wav, 20), 1);  // PCM
  EXPECT_EQ(U16(wav, 22), 2);
  EXPECT_EQ(U32(wav, 24), 8000u);
  EXPECT_EQ(U32(wav, 28), 32000u);
  EXPECT_EQ(U16(wav, 32), 4);
  EXPECT_EQ(U16(wav, 34), 16);
  EXPECT_EQ(Tag(wav, 36), "data");
  EXPECT_EQ(U32(wav, 40), 13100u);
}

TEST(ChimeWav, ReaderFindsItsFormatAndLength) {
  // The reader must report the same fields as the header checked above, with the samples starting
  // at byte 44.
  auto format = sound::ParseWav(assets::ChimeWav());
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(format->channels, 2);
  EXPECT_EQ(format->sampleRate, 8000);
  EXPECT_EQ(format->bitsPerSample, 16);
  EXPECT_EQ(format->blockAlign, 4);
  EXPECT_EQ(format->dataOffset, 44u);
  EXPECT_EQ(format->dataSize, 13100u);
}

// The left channel of the chime, one value per frame.
std::vector<int> LeftSamples() {
  auto wav = assets::ChimeWav();
  std::vector<int> left;
  // Takes the first 16-bit word of each 4-byte frame as a signed value; a partial frame at the end
  // is not read. 13100 / 4 gives 3275 frames.
  for (std::size_t at = 44; at + 4 <= wav.size(); at += 4)
    left.push_back(static_cast<std::int16_t>(U16(wav, at)));
  return left;
}

// At 8000 Hz a millisecond is eight frames. Example: Rms(s, 60, 140) covers frames 480 to 1119.
// The range is clipped to the samples, and an empty range gives 0.
double Rms(const std::vector<int>& s, int fromMs, int toMs) {
  double sum = 0;
  int n = 0;
  for (int i = fromMs * 8; i < toMs * 8 && i < static_cast<int>(s.size()); ++i, ++n) sum += double(s[i]) * s[i];
  return n ? std::sqrt(sum / n) : 0;
}

TEST(ChimeWav, BothChannelsCarryTheSameSamples) {
  auto wav = assets::ChimeWav();
  // Compares the left and right words of every frame; the first mismatch stops the test and names
  // its byte.
  for (std::size_t at = 44; at + 4 <= wav.size(); at += 4) ASSERT_EQ(U16(wav, at), U16(wav, at + 2)) << "byte " << at;
}

TEST(ChimeWav, IsATwoStrokeClickThatEndsInSilence) {
  const std::vector<int> s = LeftSamples();
  // 3275 frames at 8 per millisecond last about 409 ms.
  ASSERT_EQ(s.size(), 3275u);
  int peak = 0;
  for (int v : s) peak = std::max(peak, v < 0 ? -v : v);
  // The loudest sample must lie between 80 and 90 percent of full scale.
  EXPECT_GE(peak, 0.80 * 32767);
  EXPECT_LE(peak, 0.90 * 32767);

  const double first = Rms(s, 0, 60), gap = Rms(s, 60, 140), second = Rms(s, 140, 220);
  EXPECT_GT(first, 2000);
  EXPECT_GT(second, 2000);
  // The gap between the strokes must be at least twenty times quieter than either stroke.
  EXPECT_LT(gap * 20, first);
  EXPECT_LT(gap * 20, second);
  // The second stroke decays: each 40 ms quieter than the one before.
  EXPECT_GT(Rms(s, 140, 180), Rms(s, 180, 220));
  EXPECT_GT(Rms(s, 220, 260), Rms(s, 300, 340));

  int tail = 0;
  // The last 80 frames are the last 10 ms. 328 is about one percent of full scale.
  for (std::size_t i = s.size() - 80; i < s.size(); ++i) tail = std::max(tail, std::abs(s[i]));
  EXPECT_LT(tail, 328) << "last 10 ms should be near silence";
}

// ---------------------------------------------------------------------------
// The reader on hand-made files.

struct Chunk {
  const char* id;
  std::uint32_t declared;  // the size field
  // Keeping the size field apart from the bytes written lets a case lie about a chunk's length.
  std::size_t actual;      // bytes that follow (padding included if wanted)
};

// RIFF/WAVE with a format chunk of fmtSize bytes (mono 16-bit 11025 Hz,
// format code `code`) followed by the given chunks.
Bytes MakeWav(std::vector<Chunk> chunks, std::uint16_t code = 1, std::uint32_t fmtSize = 16,
              std::uint16_t channels = 1) {
  // The RIFF size is written as 0 and patched once the whole file is built. The byte rate and
  // block align stay fixed whatever code or channels are passed.
  Bytes b;
  PutTag(b, "RIFF");
  Put32(b, 0);
  PutTag(b, "WAVE");
  PutTag(b, "fmt ");
  Put32(b, fmtSize);
  Put16(b, code);
  Put16(b, channels);
  Put32(b, 11025);
  Put32(b, 22050);
  Put16(b, 2);
  Put16(b, 16);
  // 20 bytes are the RIFF header and the format chunk's own header. Example: fmtSize 17 gives 38
  // bytes, so the next chunk starts at 38 and its samples at 46. A fmtSize below 16 cuts off
  // fields just written, such as the bit depth at 14.
  b.resize(20 + fmtSize + (fmtSize & 1), 0);
  for (const Chunk& c : chunks) {
    PutTag(b, c.id);
    Put32(b, c.declared);
    // The filler bytes form a simple pattern; the tests only check where the reader locates them.
    for (std::size_t i = 0; i < c.actual; ++i) b.push_back(static_cast<std::uint8_t>(i * 7 + 1));
  }
  // The RIFF size is the file size less its first eight bytes.
  Set32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
  return b;
}

struct GoodCase {
  const char* name;
  Bytes file;
  std::size_t dataOffset;
  std::size_t dataSize;
};

TEST(ParseWav, FindsTheDataChunkBehindOtherChunks) {
  // A data chunk right after a 16-byte format chunk starts its samples at 12 + 8 + 16 + 8 = 44.
  // Example: a 26-byte LIST chunk first moves them to 44 + 8 + 26 = 78. For the odd LIST, the pad
  // byte counts in the offset.
  const GoodCase cases[] = {
      {"data right after fmt", MakeWav({{"data", 8, 8}}), 44, 8},
      {"LIST chunk before data", MakeWav({{"LIST", 26, 26}, {"data", 6, 6}}), 44 + 8 + 26, 6},
      {"odd LIST padded to even", MakeWav({{"LIST", 3, 4}, {"data", 4, 4}}), 44 + 8 + 4, 4},
      {"two chunks before data", MakeWav({{"fact", 4, 4}, {"LIST", 2, 2}, {"data", 2, 2}}), 44 + 12 + 10, 2},
      {"18-byte format chunk", MakeWav({{"data", 4, 4}}, 1, 18), 46, 4},
      {"odd format chunk padded", MakeWav({{"data", 4, 4}}, 1, 17), 46, 4},
      {"empty data chunk", MakeWav({{"data", 0, 0}}), 44, 0},
      {"data ends exactly at the end", MakeWav({{"data", 100, 100}}), 44, 100},
      {"trailing chunk after data", MakeWav({{"data", 4, 4}, {"LIST", 4, 4}}), 44, 4},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto format = sound::ParseWav(c.file);
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->dataOffset, c.dataOffset);
    EXPECT_EQ(format->dataSize, c.dataSize);
    EXPECT_EQ(format->channels, 1);
    EXPECT_EQ(format->sampleRate, 11025);
    EXPECT_EQ(format->bitsPerSample, 16);
    EXPECT_EQ(format->blockAlign, 2);
  }
}

// Overwrites four bytes of a copy with the given tag.
Bytes With(Bytes b, std::size_t at, const char* tag) {
  std::memcpy(b.data() + at, tag, 4);
  return b;
}
// Shortens a copy; the original stays whole for the other cases.
Bytes Truncated(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

TEST(ParseWav, RefusesBadFiles) {
  // The unaltered file must parse, so each case below fails because of its one change. The two
  // huge sizes test offset arithmetic that would wrap. In "odd chunk padding hides the data",
  // skipping the pad byte lands one byte inside the data tag.
  const Bytes good = MakeWav({{"data", 8, 8}});
  ASSERT_TRUE(sound::ParseWav(good).has_value());
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"too short for a format chunk", Truncated(good, 30)},
      {"header only, no data chunk", Truncated(good, 44)},
      {"data chunk header cut short", Truncated(good, 48)},
      {"no RIFF", With(good, 0, "RIFX")},
      {"not WAVE", With(good, 8, "AVI ")},
      {"no fmt at 12", With(good, 12, "LIST")},
      {"format chunk shorter than 16", MakeWav({{"data", 8, 8}}, 1, 14)},
      {"format chunk past the end", Truncated(MakeWav({{"data", 8, 8}}, 1, 400), 100)},
      {"IEEE float, not PCM", MakeWav({{"data", 8, 8}}, 3)},
      {"extensible, not plain PCM", MakeWav({{"data", 8, 8}}, 0xFFFE, 40)},
      {"ADPCM", MakeWav({{"data", 8, 8}}, 2)},
      {"no channels", MakeWav({{"data", 8, 8}}, 1, 16, 0)},
      {"data size one past the end", MakeWav({{"data", 9, 8}})},
      {"data size 0xFFFFFFFF", MakeWav({{"data", 0xFFFFFFFF, 8}})},
      {"odd chunk size walks off the end", MakeWav({{"LIST", 7, 7}})},
      {"odd chunk padding hides the data", MakeWav({{"LIST", 1, 1}, {"data", 4, 4}})},
      {"huge chunk size would wrap", MakeWav({{"LIST", 0xFFFFFFF7, 0}, {"data", 4, 4}})},
      {"no data chunk at all", MakeWav({{"LIST", 4, 4}, {"fact", 4, 4}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(sound::ParseWav(c.file).has_value());
  }
}

TEST(ParseWav, SurvivesEveryTruncationOfTheChime) {
  const Bytes wav = assets_test::ToBytes(assets::ChimeWav());
  // Every prefix up to 63 bytes must be refused. From 44 bytes on, the data chunk still declares
  // 13100 bytes, which the prefix cannot hold.
  for (std::size_t size = 0; size < 64; ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(sound::ParseWav(std::span(wav.data(), size)).has_value());
  }
  // Cut anywhere inside the samples, the data chunk overruns the file.
  EXPECT_FALSE(sound::ParseWav(std::span(wav.data(), wav.size() - 1)).has_value());
}

}  // namespace

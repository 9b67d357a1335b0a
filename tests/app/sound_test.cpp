// Sound output: what a sound keeps of its WAV file, and play/stop on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sound/sound.h"

namespace {

// Appends v as four bytes, lowest first, the order every WAV number uses; 8000 (0x1F40) becomes
// 0x40, 0x1F, 0, 0.
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Appends the low byte and then the high byte, so a 16-bit field such as the channel count reads
// back little-endian.
void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Byte by byte: a range insert into the empty vector makes GCC 12 warn of a
// copy into a region of size 0 that never happens.
void Tag(std::vector<std::uint8_t>& b, const char* t) {
  // Copies exactly four characters and no terminator; each chunk id passed in is four letters
  // long.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
}

// A PCM WAV file; `extraChunk` puts a LIST chunk between "fmt " and "data",
// `trailing` bytes follow the data chunk and are not samples.
std::vector<std::uint8_t> Wav(int channels, int rate, int bits, const std::vector<std::uint8_t>& samples,
                              bool extraChunk = false, int trailing = 0) {
  std::vector<std::uint8_t> b;
  Tag(b, "RIFF");
  // The RIFF size is not known until the samples and any trailing bytes are in, so it is written
  // as zero and overwritten at the end.
  Put32(b, 0);  // patched below
  Tag(b, "WAVE");
  Tag(b, "fmt ");
  Put32(b, 16);
  // Format tag 1 is integer PCM; the fmt chunk length of 16 above is the size of the fields that
  // follow it.
  Put16(b, 1);
  Put16(b, static_cast<std::uint16_t>(channels));
  Put32(b, static_cast<std::uint32_t>(rate));
  // Block alignment is the number of bytes per frame: stereo 16-bit gives 2 * 16 / 8 = 4, so the
  // byte rate at 8000 Hz is 32000.
  const int align = channels * bits / 8;
  Put32(b, static_cast<std::uint32_t>(rate * align));
  Put16(b, static_cast<std::uint16_t>(align));
  Put16(b, static_cast<std::uint16_t>(bits));
  if (extraChunk) {
    Tag(b, "LIST");
    // A LIST chunk whose body is only the four bytes "INFO", so a reader reaches "data" only if it
    // skips an unknown chunk by its stated length.
    Put32(b, 4);
    Tag(b, "INFO");
  }
  Tag(b, "data");
  Put32(b, static_cast<std::uint32_t>(samples.size()));
  b.insert(b.end(), samples.begin(), samples.end());
  // These 0xEE bytes lie past the length the data chunk states, so a reader that keeps only that
  // length leaves them out.
  for (int i = 0; i < trailing; ++i) b.push_back(0xEE);
  // The RIFF size counts everything after its own eight bytes; two sample bytes with no extras
  // give 44 + 2 - 8 = 38.
  const std::uint32_t riff = static_cast<std::uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  return b;
}

std::vector<std::uint8_t> Ramp(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // Byte i is (i * 13 + 1) mod 256, giving 1, 14, 27, ..., so a copy that is shifted or cut short
  // does not compare equal.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return v;
}

class SoundOutput : public testing::Test {
 protected:
  void SetUp() override {
    // Frees sounds from earlier tests before availability is forced, so each test starts with
    // every number empty.
    sound::FreeSounds();
    // No device is needed: the sinks fail quietly, the bookkeeping is real.
    sound::SetOutputAvailableForTests(true);
    ASSERT_TRUE(sound::InitSound());
  }
  void TearDown() override {
    sound::FreeSounds();
    sound::SetOutputAvailableForTests(false);
  }
};

TEST_F(SoundOutput, KeepsExactlyTheDataChunk) {
  struct Case {
    const char* name;
    int channels, rate, bits;
    std::size_t bytes;
    bool extra;
    int trailing;
  } const cases[] = {
      {"stereo 16-bit, canonical header", 2, 8000, 16, 13100, false, 0},
      {"mono 8-bit with a LIST chunk", 1, 11025, 8, 301, true, 0},
      {"stereo 16-bit followed by other bytes", 2, 44100, 16, 400, false, 37},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> samples = Ramp(c.bytes);
    // Every case catches into number 3, so each later case replaces the sound the one before it
    // kept.
    ASSERT_TRUE(sound::CatchSound(3, Wav(c.channels, c.rate, c.bits, samples, c.extra, c.trailing))) << c.name;
    const auto s = sound::InspectSound(3);
    ASSERT_TRUE(s.has_value()) << c.name;
    EXPECT_EQ(s->samples, samples) << c.name;
    EXPECT_EQ(s->format.channels, c.channels) << c.name;
    EXPECT_EQ(s->format.sampleRate, c.rate) << c.name;
    EXPECT_EQ(s->format.bitsPerSample, c.bits) << c.name;
    // A sound that has only been caught is not yet started.
    EXPECT_FALSE(s->started) << c.name;
  }
}

TEST_F(SoundOutput, RefusesWhatIsNotASound) {
  std::vector<std::uint8_t> notRiff = Wav(2, 8000, 16, Ramp(64));
  notRiff[0] = 'X';
  std::vector<std::uint8_t> truncated = Wav(2, 8000, 16, Ramp(64));
  // Cut to 50 bytes: the 44-byte header plus 6 of the 64 sample bytes that its data chunk claims.
  truncated.resize(50);
  // Four inputs are refused: empty, a wrong RIFF tag, a truncated data chunk, and 24-bit samples.
  const std::vector<std::vector<std::uint8_t>> bad = {{}, notRiff, truncated, Wav(2, 8000, 24, Ramp(60))};
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_FALSE(sound::CatchSound(5, bad[i])) << "case " << i;
    // A refused sound leaves number 5 empty rather than keeping a partial sound.
    EXPECT_FALSE(sound::InspectSound(5).has_value()) << "case " << i;
  }
}

TEST_F(SoundOutput, PlayFromTheStartAndStopRewinds) {
  ASSERT_TRUE(sound::CatchSound(0, Wav(2, 8000, 16, Ramp(4000))));
  sound::PlaySound(0, true);
  auto s = sound::InspectSound(0);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->started);
  EXPECT_TRUE(s->looping);

  // Stopping clears started and rewinds the read position to zero, so the next play begins at the
  // first sample.
  sound::StopSound(0);
  s = sound::InspectSound(0);
  EXPECT_FALSE(s->started);
  EXPECT_EQ(s->position, 0u);

  // Playing again with looping false replaces the earlier looping flag.
  sound::PlaySound(0, false);
  s = sound::InspectSound(0);
  EXPECT_TRUE(s->started);
  EXPECT_FALSE(s->looping);
}

TEST_F(SoundOutput, MissingNumbersDoNothing) {
  ASSERT_TRUE(sound::CatchSound(0, Wav(2, 8000, 16, Ramp(400))));
  // Number 7 was never caught, so play and stop on it must do nothing, and sound 0 stays stopped.
  sound::PlaySound(7, true);
  sound::StopSound(7);
  EXPECT_FALSE(sound::InspectSound(7).has_value());
  EXPECT_FALSE(sound::InspectSound(0)->started);
}

// A plain test without the fixture, so it frees sounds and turns output off itself before Init.
TEST(SoundWithoutOutput, InitFailsAndNothingIsKept) {
  sound::FreeSounds();
  sound::SetOutputAvailableForTests(false);
  EXPECT_FALSE(sound::InitSound());
  EXPECT_FALSE(sound::CatchSound(0, Wav(2, 8000, 16, Ramp(400))));
  sound::PlaySound(0, true);
  sound::StopSound(0);
  EXPECT_FALSE(sound::InspectSound(0).has_value());
}

}  // namespace

// Sound output and the WAV reading rule.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace sound {

struct WavFormat {
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  int blockAlign = 0;
  std::size_t dataOffset = 0;  // first sample byte
  std::size_t dataSize = 0;    // from the "data" chunk's own size
};
// "RIFF" at 0, "fmt " at 12; walks the chunks after the format chunk to
// "data". Fails on anything truncated or not PCM.
std::optional<WavFormat> ParseWav(std::span<const std::uint8_t> file);

// Starts the output; false when there is no device or the device does not
// open (the program then runs silently). Replaceable for tests.
bool InitSound();
bool CatchSound(int number, std::span<const std::uint8_t> wavFile);
void PlaySound(int number, bool loop);  // from the start
void StopSound(int number);             // also rewinds
void FreeSounds();

// Ends the process with `code`, the standard streams flushed. Once InitSound()
// has run, without the static destructors: the toolkit's sound
// backend disconnects from the sound server in one of them while its own
// thread still serves that connection, and the process then aborts now and
// then (seen on a busy machine). Call it only when everything is closed and
// saved.
[[noreturn]] void EndProcess(int code);

// Test seams. The first forces what InitSound finds (true: start even
// without a device, the sinks then fail quietly; false: no output; nullopt:
// ask the device). The second stands in for opening the device when nothing
// is forced (empty: the real device).
void SetOutputAvailableForTests(std::optional<bool> available);
void SetDeviceOpenerForTests(std::function<bool()> opener);

// What sound `number` holds, for tests; nullopt when it does not exist.
struct SoundState {
  WavFormat format;
  std::vector<std::uint8_t> samples;  // exactly the "data" chunk
  bool started = false;               // played and not stopped since
  bool looping = false;
  std::size_t position = 0;           // next byte handed to the output
};
std::optional<SoundState> InspectSound(int number);

}  // namespace sound

// The WAV reading rule: "RIFF" at 0, "fmt " at 12, then the chunks after the
// format chunk up to "data". Every read is checked against the buffer; sizes
// are added in 64 bits so a hostile 0xFFFFFFFF size cannot wrap around.

#include <cstring>

#include "platform/sound/sound.h"

namespace sound {
namespace {

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
bool TagAt(std::span<const std::uint8_t> b, std::size_t at, const char* tag) {
  return std::memcmp(b.data() + at, tag, 4) == 0;
}

constexpr std::uint16_t kPcm = 1;

}  // namespace

std::optional<WavFormat> ParseWav(std::span<const std::uint8_t> file) {
  // RIFF header (12 bytes) plus the format chunk's header and its 16 bytes.
  if (file.size() < 12 + 8 + 16) return std::nullopt;
  if (!TagAt(file, 0, "RIFF") || !TagAt(file, 8, "WAVE") || !TagAt(file, 12, "fmt ")) return std::nullopt;
  // The RIFF size field is not trusted: many writers get it wrong, and the
  // chunks themselves are checked against the real end of the data.

  const std::uint64_t fmtSize = Le32(file, 16);
  if (fmtSize < 16 || 20 + fmtSize > file.size()) return std::nullopt;
  WavFormat format;
  if (Le16(file, 20) != kPcm) return std::nullopt;
  const std::uint32_t rate = Le32(file, 24);
  if (rate == 0 || rate > 0x7FFFFFFF) return std::nullopt;
  format.sampleRate = static_cast<int>(rate);
  format.channels = Le16(file, 22);
  format.blockAlign = Le16(file, 32);
  format.bitsPerSample = Le16(file, 34);
  if (format.channels == 0 || format.bitsPerSample == 0 || format.blockAlign == 0) return std::nullopt;

  // Chunks are padded to an even length.
  std::uint64_t pos = 20 + fmtSize + (fmtSize & 1);
  while (pos + 8 <= file.size()) {
    const std::uint64_t size = Le32(file, static_cast<std::size_t>(pos) + 4);
    if (TagAt(file, static_cast<std::size_t>(pos), "data")) {
      // A data chunk that claims more than the file holds is a truncated
      // file: refused, so the sound never plays a cut-off or misaligned tail.
      if (size > file.size() - (pos + 8)) return std::nullopt;
      format.dataOffset = static_cast<std::size_t>(pos + 8);
      format.dataSize = static_cast<std::size_t>(size);
      return format;
    }
    pos += 8 + size + (size & 1);
  }
  return std::nullopt;  // no "data" chunk before the end
}

}  // namespace sound

/*
 * Serialises the generated assets into WAV, ICO and PNG byte streams using small little- and
 * big-endian writers. Icon images are built one by one, each quantised to the palette when its
 * depth is 8 bits or less. Each image is checked against the size its format predicts before the
 * directory offsets are laid out. The PNG is written without a compression library: stored deflate
 * blocks, plus a computed Adler-32 and CRC-32, keep the output fixed.
 */
#include "tools/encoders.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace assets_gen {
namespace {

// Little-endian; any bits above the low 16 are dropped.
void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// For example, 0x12345678 is written as 78 56 34 12.
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Exactly four characters are copied and no terminator is written.
void PutTag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}
void Put32BigEndian(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// ---------------------------------------------------------------------------
// Icon files: a 6-byte header, 16-byte directory entries, then each image as
// a BITMAPINFOHEADER, palette, bottom-up colour rows and a 1-bit mask.

std::array<std::array<std::uint8_t, 3>, 256> MakePalette() {
  // Layout: the 16 VGA entries first, then a 6 x 6 x 6 cube in steps of 51 at indices 16 to 231,
  // then 24 greys from 8 to 238 at 232 to 255, filling all 256 slots.
  std::array<std::array<std::uint8_t, 3>, 256> p{};
  // The 16 colours of the VGA palette come first, so the 4-bit images use
  // entries 0 to 15 of the same table.
  const std::uint8_t vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                   {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                   {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                   {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  for (int i = 0; i < 16; ++i) p[i] = {vga[i][0], vga[i][1], vga[i][2]};
  int i = 16;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        p[i++] = {static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                  static_cast<std::uint8_t>(b * 51)};
  for (int k = 0; k < 24; ++k) {
    auto grey = static_cast<std::uint8_t>(8 + 10 * k);
    p[i++] = {grey, grey, grey};
  }
  return p;
}
const auto kPalette = MakePalette();

// Squared distance over the first `entries` slots: 16 for 4-bit images, 256 for 8-bit. Because the
// comparison is strict, a tie keeps the lower index.
std::uint8_t Nearest(const Rgba& c, int entries) {
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < entries; ++i) {
    long dr = c.r - kPalette[i][0], dg = c.g - kPalette[i][1], db = c.b - kPalette[i][2];
    long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return static_cast<std::uint8_t>(best);
}

bool Transparent(const Rgba& c) { return c.a < 128; }

// The 16 VGA colours have no mid blue, so the 4-bit images spread two thirds
// of the error (Floyd-Steinberg, in integers; the full error speckles flat
// areas at 16 pixels); the 256-colour table is fine enough for plain nearest
// colours. Masked-out pixels are black so that XOR-ing
// them leaves the screen as it is.
std::vector<std::uint8_t> Quantise(const Picture& pic, int bits) {
  const int n = pic.size;
  const bool diffuse = bits == 4;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * n, 0);
  // Two rows of n + 2 slots; the +1 offset below lets x - 1 and x + 1 at the edges land in
  // padding.
  std::vector<std::array<int, 3>> error(static_cast<std::size_t>(n + 2) * 2, {0, 0, 0});
  for (int y = 0; y < n; ++y) {
    auto* here = &error[static_cast<std::size_t>(y % 2) * (n + 2) + 1];
    auto* below = &error[static_cast<std::size_t>((y + 1) % 2) * (n + 2) + 1];
    // The row that will receive this row's error is cleared first, because it still holds what two
    // rows back left in it.
    for (int x = -1; x <= n; ++x) below[x] = {0, 0, 0};
    for (int x = 0; x < n; ++x) {
      const Rgba& c = pic.at(x, y);
      // Transparent pixels keep index 0 and neither consume nor pass on error.
      if (Transparent(c)) continue;
      int want[3] = {c.r, c.g, c.b};
      Rgba adjusted = c;
      std::uint8_t* channel[3] = {&adjusted.r, &adjusted.g, &adjusted.b};
      for (int k = 0; k < 3; ++k) {
        // The weights 7 + 3 + 5 + 1 sum to 16, so dividing by 24 applies two thirds of the error.
        // For example, an error of 48 adds 336 to the next pixel, which then gets 336 / 24 = 14.
        if (diffuse) want[k] = std::clamp(want[k] + here[x][k] / 24, 0, 255);
        *channel[k] = static_cast<std::uint8_t>(want[k]);
      }
      std::uint8_t index = Nearest(adjusted, 1 << bits);
      out[static_cast<std::size_t>(y) * n + x] = index;
      if (!diffuse) continue;
      for (int k = 0; k < 3; ++k) {
        int e = want[k] - kPalette[index][k];
        here[x + 1][k] += e * 7;
        below[x - 1][k] += e * 3;
        below[x][k] += e * 5;
        below[x + 1][k] += e * 1;
      }
    }
  }
  return out;
}

// Rows are padded to 4 bytes. For example, 16 pixels at 4 bits give a colour stride of 8, a mask
// stride of 4 and a 64-byte palette, so 40 + 64 + 12 * 16 = 296 bytes. At 32 bits they give 40 +
// (64 + 4) * 16 = 1128.
std::size_t ImageBytes(IconFormat f) {
  std::size_t colourStride = ((static_cast<std::size_t>(f.size) * f.bits + 31) / 32) * 4;
  std::size_t maskStride = ((static_cast<std::size_t>(f.size) + 31) / 32) * 4;
  std::size_t palette = f.bits <= 8 ? (std::size_t{1} << f.bits) * 4 : 0;
  return 40 + palette + (colourStride + maskStride) * f.size;
}

Bytes EncodeIconImage(const Picture& pic, int bits) {
  const int n = pic.size;
  const std::size_t colourStride = ((static_cast<std::size_t>(n) * bits + 31) / 32) * 4;
  const std::size_t maskStride = ((static_cast<std::size_t>(n) + 31) / 32) * 4;
  Bytes b;
  Put32(b, 40);
  Put32(b, n);
  // The height counts the colour rows and the mask rows together, as icon images require.
  Put32(b, 2 * n);
  Put16(b, 1);
  Put16(b, bits);
  Put32(b, 0);  // uncompressed
  Put32(b, static_cast<std::uint32_t>((colourStride + maskStride) * n));
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  if (bits <= 8) {
    for (int i = 0; i < (1 << bits); ++i) {
      // Palette entries are stored blue, green, red, then a zero byte.
      b.push_back(kPalette[i][2]);
      b.push_back(kPalette[i][1]);
      b.push_back(kPalette[i][0]);
      b.push_back(0);
    }
  }
  const std::vector<std::uint8_t> indices = bits <= 8 ? Quantise(pic, bits) : std::vector<std::uint8_t>{};
  // Rows are written bottom-up, and 32-bit pixels are stored in BGRA order.
  for (int y = n - 1; y >= 0; --y) {
    Bytes row(colourStride, 0);
    for (int x = 0; x < n; ++x) {
      const Rgba& c = pic.at(x, y);
      if (bits == 32) {
        row[x * 4 + 0] = c.b;
        row[x * 4 + 1] = c.g;
        row[x * 4 + 2] = c.r;
        row[x * 4 + 3] = c.a;
        continue;
      }
      std::uint8_t index = indices[static_cast<std::size_t>(y) * n + x];
      if (bits == 8) {
        row[x] = index;
      } else {
        // Even x takes the high nibble and odd x the low one.
        row[x / 2] |= static_cast<std::uint8_t>(x % 2 ? index : index << 4);
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  for (int y = n - 1; y >= 0; --y) {
    Bytes row(maskStride, 0);
    for (int x = 0; x < n; ++x)
      if (Transparent(pic.at(x, y))) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// ---------------------------------------------------------------------------
// PNG.

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
  // This is the reflected CRC-32 used by PNG. Subtracting the low bit from 0 yields an all-ones
  // mask exactly when that bit is set.
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutChunk(Bytes& png, const char* type, const Bytes& data) {
  Put32BigEndian(png, static_cast<std::uint32_t>(data.size()));
  Bytes body;
  PutTag(body, type);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  // The CRC covers the type and the data but not the length field.
  Put32BigEndian(png, Crc32(body.data(), body.size()));
}

}  // namespace

Bytes EncodeWav(int rate, int channels, std::span<const std::int16_t> samples) {
  const auto blockAlign = static_cast<std::uint32_t>(channels * 2);
  const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
  Bytes b;
  PutTag(b, "RIFF");
  // The RIFF size is the file length minus the 8 bytes of "RIFF" and this field.
  Put32(b, 36 + dataSize);
  PutTag(b, "WAVE");
  PutTag(b, "fmt ");
  Put32(b, 16);
  Put16(b, 1);  // PCM
  Put16(b, static_cast<std::uint32_t>(channels));
  Put32(b, static_cast<std::uint32_t>(rate));
  // This is the byte rate; the chime's 8000 Hz stereo gives 8000 * 4 = 32000.
  Put32(b, static_cast<std::uint32_t>(rate) * blockAlign);
  Put16(b, blockAlign);
  Put16(b, 16);
  PutTag(b, "data");
  Put32(b, dataSize);
  for (std::int16_t s : samples) Put16(b, static_cast<std::uint16_t>(s));
  return b;
}

Bytes EncodeIcon(std::span<const Picture> pictures, std::span<const IconFormat> formats) {
  if (pictures.size() != formats.size()) throw std::runtime_error("icon: one picture per format");
  std::vector<Bytes> images;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const IconFormat f = formats[i];
    if (pictures[i].size != f.size) throw std::runtime_error("icon picture of the wrong size");
    Bytes image = EncodeIconImage(pictures[i], f.bits);
    if (image.size() != ImageBytes(f)) throw std::runtime_error("icon image size mismatch");
    images.push_back(std::move(image));
  }
  Bytes b;
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, static_cast<std::uint32_t>(formats.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image; for five formats
  // that is 86.
  std::size_t offset = 6 + 16 * formats.size();
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const IconFormat f = formats[i];
    // A 256-pixel side is written as 0 in the entry's single byte.
    b.push_back(static_cast<std::uint8_t>(f.size == 256 ? 0 : f.size));
    b.push_back(static_cast<std::uint8_t>(f.size == 256 ? 0 : f.size));
    // The colour count is 16 for 4-bit images and 0 otherwise.
    b.push_back(static_cast<std::uint8_t>(f.bits == 4 ? 16 : 0));
    b.push_back(0);
    Put16(b, 1);
    Put16(b, static_cast<std::uint32_t>(f.bits));
    Put32(b, static_cast<std::uint32_t>(images[i].size()));
    Put32(b, static_cast<std::uint32_t>(offset));
    offset += images[i].size();
  }
  for (const Bytes& image : images) b.insert(b.end(), image.begin(), image.end());
  return b;
}

// Stored deflate blocks keep the bytes independent of any zlib version.
Bytes EncodePng(const Picture& pic) {
  Bytes raw;
  for (int y = 0; y < pic.size; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < pic.size; ++x) {
      const Rgba& c = pic.at(x, y);
      raw.insert(raw.end(), {c.r, c.g, c.b, c.a});
    }
  }
  // A zlib header followed by the Adler-32 of the raw bytes: both sums are taken modulo 65521 and
  // are written big-endian at the end.
  Bytes z{0x78, 0x01};
  std::uint32_t a = 1, bsum = 0;
  for (std::uint8_t v : raw) {
    a = (a + v) % 65521;
    bsum = (bsum + a) % 65521;
  }
  // Stored blocks hold at most 65535 bytes each, and only the last sets the final flag. A
  // 256-pixel picture has 256 * 1025 = 262400 raw bytes, so it takes five blocks, the last one 260
  // bytes long.
  for (std::size_t pos = 0; pos < raw.size();) {
    std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    z.push_back(pos + n == raw.size() ? 1 : 0);
    Put16(z, static_cast<std::uint32_t>(n));
    // NLEN is the ones' complement of LEN, which a decoder checks.
    Put16(z, static_cast<std::uint32_t>(~n & 0xFFFF));
    z.insert(z.end(), raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  Put32BigEndian(z, (bsum << 16) | a);

  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Put32BigEndian(ihdr, static_cast<std::uint32_t>(pic.size));
  Put32BigEndian(ihdr, static_cast<std::uint32_t>(pic.size));
  // Bit depth 8, colour type 6, then zero compression, filter and interlace methods.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  PutChunk(png, "IHDR", ihdr);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", {});
  return png;
}

bool WriteFile(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  // The stream is tested after close, so a failure to open, write or flush all report false.
  if (!out) {
    std::fprintf(stderr, "vadrelle-assets-gen: cannot write %s\n", path.string().c_str());
    return false;
  }
  return true;
}

}  // namespace assets_gen

// BMP decoder: OS/2 core headers, the Windows headers of 40, 52, 56, 108
// and 124 bytes, and OS/2 2.x headers of any size from 16 to 64 bytes; 1, 2,
// 4 and 8 bits through a palette, RLE8 and RLE4, 16 and
// 32 bits with or without bit-field masks, 24 bits; bottom-up and top-down.
//
// A V5 header's embedded ICC profile travels with the picture to its crop.
//
// A file whose header is sound but whose pixel data stops early still loads:
// what was not decoded stays zero, which is what a user expects of a
// truncated download. Only pixels that were decoded are ever written, so a
// small hostile file cannot make us touch a huge buffer.
//
// Given a Region, only its window's rows and columns are decoded: stored
// rows are read where they lie, run-length data up to the window's last row.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/image/picture/byte_order.h"
#include "platform/image/picture/byte_reader.h"
#include "platform/image/decoders.h"
#include "platform/image/load/region.h"
#include "platform/image/metadata/icc.h"

namespace vimg::detail {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kCoreHeaderSize = 12;
// An OS/2 2.x header may stop after any field from the bit count on; the
// fields it leaves out are zero.
constexpr std::size_t kOs2MinHeaderSize = 16;
constexpr std::size_t kOs2MaxHeaderSize = 64;

enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,
  kJpeg = 4,
  kPng = 5,
  kAlphaBitFields = 6,
};

// One colour channel described by a bit mask, scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;  // mask >> shift

  static Channel of(std::uint32_t m) {
    Channel c;
    if (m == 0) return c;
    c.mask = m;
    c.shift = std::countr_zero(m);
    c.max = m >> c.shift;
    return c;
  }
  std::uint8_t get(std::uint32_t px) const {
    if (max == 0) return 0;
    const std::uint32_t v = (px & mask) >> shift;
    if (max == 255) return static_cast<std::uint8_t>(v);
    return static_cast<std::uint8_t>((std::uint64_t{v} * 255u + max / 2) / max);
  }
};

struct Header {
  std::uint32_t dataOffset = 0;
  std::uint32_t infoSize = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // always positive; topDown tells the row order
  bool topDown = false;
  int bpp = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t colorsUsed = 0;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
  std::size_t paletteOffset = 0;
  int paletteEntrySize = 4;
  // V5 headers: the colour space, and where an embedded profile lies,
  // counted from the start of the info header.
  std::uint32_t colourSpace = 0;
  std::uint32_t profileOffset = 0, profileSize = 0;
};

// The V5 header's colour space type for a profile stored in the file.
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
constexpr std::size_t kV5HeaderSize = 124;

// Sizes 40, 52 and 56 are also possible OS/2 2.x cuts; they are read as
// Windows headers, which gives the same pixels for every compression both
// kinds share (the masks read at 40 to 56 only serve compressions 3 and 6).
bool WindowsInfoSize(std::uint32_t s) { return s == 40 || s == 52 || s == 56 || s == 108 || s == 124; }

// OS/2 2.x: the first 40 bytes are laid out as Windows' header (sizes
// unsigned, but any height beyond 32767 is refused either way), followed by
// units, reserved, recording, rendering (halftoning), two halftoning sizes,
// colour encoding and an identifier, none of which changes the pixels we
// decode: resolution units are not read, halftoning is a hint for the
// display, the only defined recording order is bottom-up and the only colour
// encoding is RGB. Its compression 3 is Huffman 1D and 4 is RLE24, both
// refused. Palette entries are 4 bytes, as in Windows files.
Error ReadOs2Header(Bytes b, Header& h) {
  if (b.size() < kFileHeaderSize + h.infoSize) return Error::Malformed;
  std::array<std::uint8_t, kOs2MaxHeaderSize> raw{};
  std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(kFileHeaderSize), h.infoSize, raw.begin());
  ByteReader r(Bytes(raw.data(), raw.size()), 4);
  h.width = r.u32();
  h.height = r.u32();
  r.u16();  // planes
  h.bpp = r.u16();
  h.compression = r.u32();
  r.skip(12);  // image size, resolution
  h.colorsUsed = r.u32();
  if (!r.ok()) return Error::Malformed;
  if (h.compression == 3 || h.compression == 4) return Error::Unsupported;
  if (h.compression > kRle4) return Error::Malformed;
  h.paletteOffset = kFileHeaderSize + h.infoSize;
  return Error::None;
}

Error ReadHeader(Bytes b, Header& h) {
  ByteReader r(b, 10);
  h.dataOffset = r.u32();
  h.infoSize = r.u32();
  if (!r.ok()) return Error::Malformed;

  if (h.infoSize == kCoreHeaderSize) {
    // OS/2 1.x: unsigned 16-bit sizes, always bottom-up, 3-byte palette entries.
    h.width = r.u16();
    h.height = r.u16();
    r.u16();  // planes
    h.bpp = r.u16();
    if (!r.ok()) return Error::Malformed;
    h.paletteOffset = kFileHeaderSize + kCoreHeaderSize;
    h.paletteEntrySize = 3;
    if (h.bpp > 8 && h.bpp != 24) return Error::Malformed;
  } else if (!WindowsInfoSize(h.infoSize) && h.infoSize >= kOs2MinHeaderSize &&
             h.infoSize <= kOs2MaxHeaderSize) {
    if (Error e = ReadOs2Header(b, h); e != Error::None) return e;
  } else if (WindowsInfoSize(h.infoSize)) {
    h.width = r.i32();
    const std::int64_t height = r.i32();
    r.u16();  // planes
    h.bpp = r.u16();
    h.compression = r.u32();
    r.skip(12);  // image size, resolution
    h.colorsUsed = r.u32();
    r.u32();  // important colours
    if (!r.ok()) return Error::Malformed;
    h.topDown = height < 0;
    h.height = height < 0 ? -height : height;  // 64-bit: INT32_MIN negates safely

    std::size_t afterInfo = kFileHeaderSize + h.infoSize;
    if (h.infoSize >= 52) {
      ByteReader m(b, kFileHeaderSize + 40);
      h.masks[0] = m.u32();
      h.masks[1] = m.u32();
      h.masks[2] = m.u32();
      if (h.infoSize >= 56) h.masks[3] = m.u32();
      if (!m.ok()) return Error::Malformed;
      if (h.infoSize == kV5HeaderSize) {
        // A header cut short here only loses the profile.
        ByteReader v5(b, kFileHeaderSize + 56);
        h.colourSpace = v5.u32();
        v5.skip(52);  // end points, gamma, intent
        h.profileOffset = v5.u32();
        h.profileSize = v5.u32();
        if (!v5.ok()) h.colourSpace = 0;
      }
    } else if (h.infoSize == 40 && (h.compression == kBitFields || h.compression == kAlphaBitFields)) {
      // The masks follow a 40-byte header, before any palette.
      const int count = h.compression == kAlphaBitFields ? 4 : 3;
      ByteReader m(b, afterInfo);
      for (int i = 0; i < count; ++i) h.masks[static_cast<std::size_t>(i)] = m.u32();
      if (!m.ok()) return Error::Malformed;
      afterInfo += static_cast<std::size_t>(count) * 4;
    }
    h.paletteOffset = afterInfo;
  } else {
    return Error::Unsupported;
  }

  if (h.width <= 0 || h.height <= 0) return Error::Malformed;
  if (h.width > kMaxDimension || h.height > kMaxDimension) return Error::TooLarge;

  switch (h.bpp) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: return h.compression == kJpeg || h.compression == kPng ? Error::Unsupported : Error::Malformed;
  }
  switch (h.compression) {
    case kRgb: break;
    case kRle8: if (h.bpp != 8) return Error::Malformed; break;
    case kRle4: if (h.bpp != 4) return Error::Malformed; break;
    case kBitFields:
    case kAlphaBitFields: if (h.bpp != 16 && h.bpp != 32) return Error::Malformed; break;
    default: return Error::Unsupported;  // embedded JPEG or PNG, CMYK variants
  }
  return Error::None;
}

// The profile a V5 header embeds, when it lies inside the file and is an
// RGB profile (the pixels are RGB, whatever their depth); a profile no
// larger than the header says is taken at its own size. Empty otherwise:
// linked profiles name a file elsewhere, which is never read.
std::vector<std::uint8_t> EmbeddedProfile(Bytes b, const Header& h) {
  if (h.infoSize != kV5HeaderSize || h.colourSpace != kProfileEmbedded) return {};
  const std::uint64_t start = kFileHeaderSize + std::uint64_t{h.profileOffset};
  if (h.profileSize < 4 || h.profileSize > kMaxIccBytes || start > b.size() || h.profileSize > b.size() - start)
    return {};
  auto profile = b.subspan(static_cast<std::size_t>(start), h.profileSize);
  const std::uint32_t own = std::uint32_t{profile[0]} << 24 | std::uint32_t{profile[1]} << 16 |
                            std::uint32_t{profile[2]} << 8 | profile[3];  // ICC is big-endian
  if (own < profile.size()) profile = profile.first(own);
  if (!IccIsRgb(profile)) return {};
  return {profile.begin(), profile.end()};
}

using Palette = std::array<std::array<std::uint8_t, 3>, 256>;  // B, G, R

// Entries beyond the file or beyond the declared count stay black, so any
// index a hostile file uses reads a valid entry.
Palette ReadPalette(Bytes b, const Header& h) {
  Palette pal{};
  if (h.bpp > 8) return pal;
  const std::uint32_t full = 1u << h.bpp;
  const std::uint32_t count = (h.colorsUsed == 0 || h.colorsUsed > full) ? full : h.colorsUsed;
  ByteReader r(b, h.paletteOffset);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto e = r.bytes(static_cast<std::size_t>(h.paletteEntrySize));
    if (e.empty()) break;
    pal[i] = {e[0], e[1], e[2]};
  }
  return pal;
}

// The part of the picture decoded, in its rows from the top; `img` holds
// exactly that part.
struct Window {
  int x0, y0, x1, y1;
};

class Decoder {
 public:
  Decoder(Bytes b, const Header& h, Image& img, const Window& win)
      : b_(b), h_(h), w_(static_cast<int>(h.width)), hgt_(static_cast<int>(h.height)), win_(win),
        base_(img.mutableBits()), stride_(img.stride()), bpp_(img.bytesPerPixel()),
        decoded_(static_cast<std::size_t>(hgt_), 0) {
    // The window's rows as the file orders them.
    rowBegin_ = h_.topDown ? win_.y0 : hgt_ - win_.y1;
    rowEnd_ = h_.topDown ? win_.y1 : hgt_ - win_.y0;
  }

  // Pixels stored in file order; row 0 of the file is the bottom row unless
  // the file is top-down. Only for pixels inside the window.
  std::uint8_t* pixel(int fileRow, int x) {
    const int y = (h_.topDown ? fileRow : hgt_ - 1 - fileRow) - win_.y0;
    return base_ + stride_ * static_cast<std::size_t>(y) +
           static_cast<std::size_t>(x - win_.x0) * static_cast<std::size_t>(bpp_);
  }
  bool inWindow(int fileRow, int x) const { return fileRow >= rowBegin_ && fileRow < rowEnd_ && x >= win_.x0 && x < win_.x1; }

  void uncompressed(const Palette& pal) {
    const auto bits = static_cast<std::uint64_t>(h_.bpp);
    const std::uint64_t fileStride = (static_cast<std::uint64_t>(w_) * bits + 31) / 32 * 4;
    const std::uint64_t size = b_.size();
    Channel red, green, blue, alpha;
    if (h_.bpp == 16 || h_.bpp == 32) {
      std::array<std::uint32_t, 4> m = h_.masks;
      const bool fields = h_.compression == kBitFields || h_.compression == kAlphaBitFields;
      if (!fields) {
        m = h_.bpp == 16 ? std::array<std::uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                         : std::array<std::uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
      }
      red = Channel::of(m[0]);
      green = Channel::of(m[1]);
      blue = Channel::of(m[2]);
      alpha = Channel::of(m[3]);
    }
    for (int row = rowBegin_; row < rowEnd_; ++row) {
      const int n = pixelsIn(row, fileStride);
      if (n < 0) break;
      const std::uint8_t* src = b_.data() + h_.dataOffset + static_cast<std::uint64_t>(row) * fileStride;
      // Columns [x0, xe) of the window; dst is column x0.
      const int x0 = win_.x0, xe = std::min(n, win_.x1);
      std::uint8_t* dst = x0 < xe ? pixel(row, x0) : nullptr;
      switch (h_.bpp) {
        case 1: case 2: case 4: case 8: {
          const int k = h_.bpp;
          const unsigned mask = (1u << k) - 1;
          for (int x = x0; x < xe; ++x) {
            const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(k);
            const unsigned idx = (src[bit / 8] >> (8 - k - static_cast<int>(bit % 8))) & mask;
            std::copy_n(pal[idx].data(), 3, dst + 3 * (x - x0));
          }
          break;
        }
        case 16:
          for (int x = x0; x < xe; ++x) {
            const std::uint32_t px = GetLe16(src + 2 * x);
            std::uint8_t* d = dst + 3 * (x - x0);
            d[0] = blue.get(px);
            d[1] = green.get(px);
            d[2] = red.get(px);
          }
          break;
        case 24:
          if (x0 < xe) std::copy_n(src + 3 * x0, static_cast<std::size_t>(xe - x0) * 3, dst);
          break;
        case 32:
          for (int x = x0; x < xe; ++x) {
            const std::uint32_t px = GetLe32(src + 4 * x);
            std::uint8_t* d = dst + 4 * (x - x0);
            d[0] = blue.get(px);
            d[1] = green.get(px);
            d[2] = red.get(px);
            d[3] = alpha.get(px);
            alphaSeen_ |= d[3];
          }
          break;
      }
      decoded_[static_cast<std::size_t>(row)] = n;
      if (n > 0) reached_ = row + 1;
    }
    // Whether alpha is used at all is decided by the whole picture: look
    // at the alpha of the rows outside the window too.
    if (h_.bpp == 32 && alphaSeen_ == 0 && alpha.max != 0) {
      for (int row = 0; row < hgt_ && alphaSeen_ == 0; ++row) {
        if (row >= rowBegin_ && row < rowEnd_ && win_.x0 == 0 && win_.x1 == w_) continue;
        const int n = pixelsIn(row, fileStride);
        if (n < 0) break;
        const std::uint8_t* src = b_.data() + h_.dataOffset + static_cast<std::uint64_t>(row) * fileStride;
        for (int x = 0; x < n && alphaSeen_ == 0; ++x) alphaSeen_ |= alpha.get(GetLe32(src + 4 * x));
      }
    }
  }

  // RLE8 and RLE4. Every step consumes input, so the loop ends with the
  // data; runs and deltas past the right edge are clipped, and anything
  // past the last row ends the picture.
  void runLength(const Palette& pal) {
    const bool four = h_.compression == kRle4;
    const std::size_t size = b_.size();
    std::size_t pos = h_.dataOffset;
    int x = 0, row = 0;
    auto put = [&](unsigned idx) {  // callers check x < width
      if (inWindow(row, x)) std::copy_n(pal[idx].data(), 3, pixel(row, x));
      ++x;
      reached_ = row + 1;
    };
    while (row < rowEnd_ && pos < size && size - pos >= 2) {
      const unsigned count = b_[pos], value = b_[pos + 1];
      pos += 2;
      if (count > 0) {
        for (unsigned i = 0; i < count && x < w_; ++i) put(four ? ((i & 1) ? (value & 15) : (value >> 4)) : value);
        continue;
      }
      if (value == 0) {  // end of line
        x = 0;
        ++row;
      } else if (value == 1) {  // end of bitmap
        break;
      } else if (value == 2) {  // delta
        if (size - pos < 2) break;
        x = std::min(w_, x + b_[pos]);
        row += b_[pos + 1];
        pos += 2;
      } else {  // absolute run of `value` pixels, padded to 16 bits
        const std::size_t bytes = four ? (value + 1) / 2 : value;
        for (unsigned i = 0; i < value && x < w_; ++i) {
          const std::size_t at = pos + (four ? i / 2 : i);
          if (at >= size) break;
          put(four ? ((i & 1) ? (b_[at] & 15) : (b_[at] >> 4)) : b_[at]);
        }
        pos += (bytes + 1) & ~std::size_t{1};
      }
    }
  }

  // Marks the rows no file row reached as never written.
  void markUnwritten(Image& img) const {
    img.setRowsWritten(reached_, h_.topDown ? Image::RowOrder::TopDown : Image::RowOrder::BottomUp);
  }

  // A 32-bit file whose alpha is all zero was written without alpha: make
  // what was decoded opaque. Undecoded pixels stay zero.
  void fixAlpha() {
    if (bpp_ != 4 || alphaSeen_ != 0) return;
    for (int row = rowBegin_; row < rowEnd_; ++row) {
      const int n = std::min(decoded_[static_cast<std::size_t>(row)], win_.x1);
      std::uint8_t* d = n > win_.x0 ? pixel(row, win_.x0) : nullptr;
      for (int x = 0; x < n - win_.x0; ++x) d[4 * x + 3] = 255;
    }
  }

 private:
  // The pixels of file row `row` the data holds (up to the width); -1 when
  // the row starts past the end of the file.
  int pixelsIn(int row, std::uint64_t fileStride) const {
    const std::uint64_t start = std::uint64_t{h_.dataOffset} + static_cast<std::uint64_t>(row) * fileStride;
    if (start >= b_.size()) return -1;
    const std::uint64_t availBits = (b_.size() - start) * 8;
    return static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(w_), availBits / static_cast<std::uint64_t>(h_.bpp)));
  }

  Bytes b_;
  const Header& h_;
  int w_, hgt_;
  Window win_;
  int rowBegin_ = 0, rowEnd_ = 0;
  std::uint8_t* base_;
  std::size_t stride_;
  int bpp_;
  std::vector<int> decoded_;  // pixels decoded in each file row
  int reached_ = 0;          // file rows up to the last one written
  std::uint8_t alphaSeen_ = 0;
};

}  // namespace

bool SniffBmp(Bytes b) { return b.size() >= 2 && b[0] == 'B' && b[1] == 'M'; }

Decoded DecodeBmp(Bytes b, const DecodeContext& context) {
  if (!SniffBmp(b)) return Error::UnknownFormat;
  Header h;
  if (Error e = ReadHeader(b, h); e != Error::None) return e;

  const int depth = h.bpp == 32 ? 32 : 24;
  const std::uint64_t bytes = Image::strideFor(static_cast<int>(h.width), depth) * static_cast<std::uint64_t>(h.height);
  if (bytes > kMaxPixelBytes) return Error::TooLarge;
  if (h.dataOffset == 0) h.dataOffset = static_cast<std::uint32_t>(std::min<std::size_t>(h.paletteOffset, UINT32_MAX));

  const Palette pal = ReadPalette(b, h);
  Window win{0, 0, static_cast<int>(h.width), static_cast<int>(h.height)};
  if (Region* r = context.region) {
    r->setPicture(win.x1, win.y1, 1);
    win = {r->x0(), r->y0(), r->x1(), r->y1()};
  }
  Decoded made = Image::tryCreate(win.x1 - win.x0, win.y1 - win.y0, depth, h.bpp, context.memory);
  if (!made) return made.error;
  Image img = std::move(made.image);
  Decoder d(b, h, img, win);
  if (h.compression == kRle8 || h.compression == kRle4) {
    d.runLength(pal);
  } else {
    d.uncompressed(pal);
    d.fixAlpha();
  }
  if (!context.region) d.markUnwritten(img);
  if (auto icc = EmbeddedProfile(b, h); !icc.empty())
    img.setMetadata(std::make_shared<const Metadata>(Metadata{std::move(icc), {}}));
  return img;
}

}  // namespace vimg::detail

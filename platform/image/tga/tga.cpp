// TGA decoder: true-colour images at 15/16, 24 or 32 bits per pixel,
// colour-mapped ones with 8 or 16-bit indices into 15/16, 24 or 32-bit
// entries, and greyscale ones (8-bit grey, or 16-bit grey and alpha); each
// uncompressed (types 2, 1, 3) or run-length encoded (types 10, 9, 11).
//
// The format has no signature. True colour is recognised by the image-type
// byte alone; for the other types the colour-map type and pixel depth must
// fit too, so that other data whose third byte happens to be 1, 3, 9 or 11
// is left to the decoders after this one. The header checks below are what
// keeps other data from being taken for a picture. Pixel data that stops early leaves the rest of the picture zero.
//
// Given a Region, only its window's rows and columns are decoded:
// uncompressed pixels are read where they lie, run-length data up to the
// window's last row.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/image/picture/byte_order.h"
#include "platform/image/picture/byte_reader.h"
#include "platform/image/decoders.h"
#include "platform/image/load/region.h"

namespace vimg::detail {

namespace {

constexpr std::size_t kHeaderSize = 18;
constexpr std::uint8_t kColourMapped = 1;
constexpr std::uint8_t kTrueColour = 2;
constexpr std::uint8_t kGrey = 3;
constexpr std::uint8_t kRunLength = 8;  // added to the three above

struct Header {
  std::uint8_t idLength = 0;
  std::uint8_t colourMapType = 0;
  std::uint8_t imageType = 0;
  std::uint16_t colourMapFirst = 0;
  std::uint16_t colourMapLength = 0;
  std::uint8_t colourMapEntryBits = 0;
  std::uint16_t width = 0, height = 0;
  std::uint8_t pixelBits = 0;
  std::uint8_t descriptor = 0;
};

Header ReadHeader(Bytes b) {
  ByteReader r(b);
  Header h;
  h.idLength = r.u8();
  h.colourMapType = r.u8();
  h.imageType = r.u8();
  h.colourMapFirst = r.u16();
  h.colourMapLength = r.u16();
  h.colourMapEntryBits = r.u8();
  r.skip(4);  // x and y origin
  h.width = r.u16();
  h.height = r.u16();
  h.pixelBits = r.u8();
  h.descriptor = r.u8();
  return h;
}

// One colour of 2 (5-5-5, the attribute bit ignored), 3 (B,G,R) or 4
// (B,G,R,A) bytes into the picture's B,G,R(,A).
void PutColour(const std::uint8_t* s, int srcBytes, std::uint8_t* d) {
  if (srcBytes == 2) {
    const unsigned px = GetLe16(s);
    d[0] = static_cast<std::uint8_t>(((px & 31) * 255 + 15) / 31);
    d[1] = static_cast<std::uint8_t>((((px >> 5) & 31) * 255 + 15) / 31);
    d[2] = static_cast<std::uint8_t>((((px >> 10) & 31) * 255 + 15) / 31);
  } else {
    std::copy_n(s, srcBytes, d);
  }
}

}  // namespace

bool SniffTga(Bytes b) {
  if (b.size() <= 17) return false;
  const std::uint8_t mapType = b[1], type = b[2], bits = b[16];
  switch (type) {
    case kTrueColour:
    case kTrueColour + kRunLength:
      return true;
    case kColourMapped:
    case kColourMapped + kRunLength:
      return mapType == 1 && (bits == 8 || bits == 16);
    case kGrey:
    case kGrey + kRunLength:
      return mapType <= 1 && (bits == 8 || bits == 16);
    default:
      return false;
  }
}

Decoded DecodeTga(Bytes b, const DecodeContext& context) {
  if (!SniffTga(b)) return Error::UnknownFormat;
  const Header h = ReadHeader(b);
  if (h.width == 0 || h.height == 0) return Error::Malformed;
  if (h.width > kMaxDimension || h.height > kMaxDimension) return Error::TooLarge;
  const unsigned kind = h.imageType & ~unsigned{kRunLength};
  const bool runLength = (h.imageType & kRunLength) != 0;
  const int srcBytes = h.pixelBits == 15 ? 2 : h.pixelBits / 8;
  auto isColourDepth = [](unsigned bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; };
  if (kind == kTrueColour ? !isColourDepth(h.pixelBits) : h.pixelBits != 8 && h.pixelBits != 16) {
    return Error::Unsupported;
  }
  if (h.colourMapType > 1) return Error::Malformed;
  const int mapBytes = (h.colourMapEntryBits + 7) / 8;
  if (kind == kColourMapped) {
    if (h.colourMapType != 1 || h.colourMapLength == 0) return Error::Malformed;
    if (!isColourDepth(h.colourMapEntryBits)) return Error::Unsupported;
  }

  // Alpha comes from 32-bit pixels or entries and from 16-bit grey.
  const bool alpha = kind == kTrueColour      ? h.pixelBits == 32
                     : kind == kColourMapped ? h.colourMapEntryBits == 32
                                             : h.pixelBits == 16;
  const int depth = alpha ? 32 : 24;
  const std::uint64_t bytes = Image::strideFor(h.width, depth) * std::uint64_t{h.height};
  if (bytes > kMaxPixelBytes) return Error::TooLarge;

  // True-colour and grey files may still carry a colour map; it is skipped.
  // A colour-mapped file needs all of its map: without it no pixel can be
  // told.
  std::uint64_t offset = kHeaderSize + std::uint64_t{h.idLength};
  const std::uint64_t mapAt = offset;
  if (h.colourMapType == 1) offset += std::uint64_t{h.colourMapLength} * static_cast<unsigned>(mapBytes);
  if (kind == kColourMapped && offset > b.size()) return Error::Malformed;

  const int W = h.width, H = h.height;
  // The upright rectangle of the picture kept: all of it, or a crop's window.
  int wx0 = 0, wy0 = 0, wx1 = W, wy1 = H;
  if (Region* r = context.region) {
    r->setPicture(W, H, 1);
    wx0 = r->x0();
    wy0 = r->y0();
    wx1 = r->x1();
    wy1 = r->y1();
  }
  Decoded made = Image::tryCreate(wx1 - wx0, wy1 - wy0, depth, h.pixelBits, context.memory);
  if (!made) return made.error;
  Image img = std::move(made.image);
  const bool topOrigin = h.descriptor & 0x20;
  const bool rightToLeft = h.descriptor & 0x10;
  const int outBytes = depth / 8;
  std::uint8_t* const base = img.mutableBits();
  const std::size_t stride = img.stride();
  const std::uint64_t total = std::uint64_t{h.width} * h.height;

  // Pixels arrive in file order: rows from the bottom unless the origin is
  // at the top, each row left to right unless flagged otherwise. The kept
  // rectangle in file rows and columns:
  const int fileRow0 = topOrigin ? wy0 : H - wy1, fileRow1 = topOrigin ? wy1 : H - wy0;
  const int fileCol0 = rightToLeft ? W - wx1 : wx0, fileCol1 = rightToLeft ? W - wx0 : wx1;
  auto at = [&](int fx, int fy) -> std::uint8_t* {
    if (fy < fileRow0 || fy >= fileRow1 || fx < fileCol0 || fx >= fileCol1) return nullptr;
    const int y = (topOrigin ? fy : H - 1 - fy) - wy0;
    const int x = (rightToLeft ? W - 1 - fx : fx) - wx0;
    return base + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * static_cast<std::size_t>(outBytes);
  };
  auto target = [&](std::uint64_t i) { return at(static_cast<int>(i % h.width), static_cast<int>(i / h.width)); };
  // The colour map as picture pixels, at most 65535 x 4 bytes.
  std::vector<std::uint8_t> map;
  if (kind == kColourMapped) {
    map.resize(std::size_t{h.colourMapLength} * static_cast<std::size_t>(outBytes));
    for (std::size_t i = 0; i < h.colourMapLength; ++i)
      PutColour(b.data() + mapAt + i * static_cast<std::size_t>(mapBytes), mapBytes, map.data() + i * outBytes);
  }

  // Whether alpha is used at all is decided by every pixel read, kept or
  // not: a null `d` only looks at the alpha.
  std::uint8_t alphaSeen = 0;
  auto store = [&](const std::uint8_t* s, std::uint8_t* d) {
    if (kind == kTrueColour) {
      if (d) PutColour(s, srcBytes, d);
      if (srcBytes == 4) alphaSeen |= s[3];
    } else if (kind == kGrey) {
      if (d) d[0] = d[1] = d[2] = s[0];
      if (srcBytes == 2) {
        alphaSeen |= s[1];
        if (d) d[3] = s[1];
      }
    } else {
      // An index outside the map is damage: the pixel stays black.
      const unsigned index = srcBytes == 1 ? s[0] : GetLe16(s);
      if (index < h.colourMapFirst || index - h.colourMapFirst >= h.colourMapLength) return;
      const std::uint8_t* e = map.data() + std::size_t{index - h.colourMapFirst} * static_cast<std::size_t>(outBytes);
      if (d) std::copy_n(e, outBytes, d);
      if (outBytes == 4) alphaSeen |= e[3];
    }
  };
  // Only a file with alpha that declares no alpha bits asks whether any
  // alpha is stored.
  const bool alphaUndeclared = depth == 32 && (h.descriptor & 0x0F) == 0;

  const std::uint64_t size = b.size();
  std::uint64_t pos = offset;
  std::uint64_t done = 0;
  const auto px = static_cast<std::uint64_t>(srcBytes);
  if (!runLength) {
    // Each pixel lies at a known place: read the rectangle's alone.
    const std::uint64_t avail = pos < size ? (size - pos) / px : 0;
    done = std::min(total, avail);
    for (int fy = fileRow0; fy < fileRow1; ++fy) {
      const std::uint64_t rowStart = static_cast<std::uint64_t>(fy) * h.width;
      if (rowStart >= done) break;
      const int cols = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(fileCol1), done - rowStart));
      for (int fx = fileCol0; fx < cols; ++fx) store(b.data() + pos + (rowStart + static_cast<std::uint64_t>(fx)) * px, at(fx, fy));
    }
    for (std::uint64_t i = 0; alphaUndeclared && alphaSeen == 0 && i < done; ++i) store(b.data() + pos + i * px, nullptr);
  } else {
    // Packets may run across rows; none may run past the picture. They are
    // walked up to the rectangle's last row, or further while the alpha
    // question is open.
    const std::uint64_t enough = static_cast<std::uint64_t>(fileRow1) * h.width;
    while (done < total && pos < size && (done < enough || (alphaUndeclared && alphaSeen == 0))) {
      const unsigned head = b[static_cast<std::size_t>(pos++)];
      const std::uint64_t count = std::min<std::uint64_t>((head & 0x7F) + 1u, total - done);
      if (head & 0x80) {
        if (size - pos < px) break;
        const std::uint8_t* s = b.data() + pos;
        pos += px;
        for (std::uint64_t i = 0; i < count; ++i) store(s, target(done++));
      } else {
        for (std::uint64_t i = 0; i < count && size - pos >= px; ++i, pos += px) store(b.data() + pos, target(done++));
        if (size - pos < px) break;
      }
    }
  }

  // A file with alpha that declares no alpha bits and stores none is opaque.
  if (alphaUndeclared && alphaSeen == 0) {
    for (int fy = fileRow0; fy < fileRow1; ++fy)
      for (int fx = fileCol0; fx < fileCol1; ++fx)
        if (static_cast<std::uint64_t>(fy) * h.width + static_cast<std::uint64_t>(fx) < done) at(fx, fy)[3] = 255;
  }
  // The file rows no pixel reached were never written.
  const auto reached = static_cast<int>(std::min<std::uint64_t>((done + h.width - 1) / h.width, static_cast<std::uint64_t>(H)));
  if (topOrigin) {
    img.setZeroRows(reached - wy0, img.height());
  } else {
    img.setZeroRows(0, H - reached - wy0);
  }
  return img;
}

}  // namespace vimg::detail

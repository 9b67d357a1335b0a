#include "platform/image/heif/heif_boxes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/image/limits.h"
#include "platform/image/picture/byte_order.h"

namespace vimg::detail {

namespace {

using Span = std::span<const std::uint8_t>;

struct Box {
  char type[4];
  Span body;
};

// The boxes one after another in `b`; stops at the first that does not fit
// (`ok` then false). A size of 0 runs to the end of `b`.
class Boxes {
 public:
  explicit Boxes(Span b) : b_(b) {}
  bool next(Box& box) {
    if (pos_ >= b_.size()) return false;
    const std::size_t left = b_.size() - pos_;
    if (left < 8) return fail();
    const std::uint8_t* p = b_.data() + pos_;
    std::uint64_t size = GetBe32(p), header = 8;
    if (size == 1) {
      if (left < 16) return fail();
      size = std::uint64_t{GetBe32(p + 8)} << 32 | GetBe32(p + 12);
      header = 16;
    } else if (size == 0) {
      size = left;
    }
    if (size < header || size > left) return fail();
    std::memcpy(box.type, p + 4, 4);
    box.body = b_.subspan(pos_ + header, size - header);
    pos_ += size;
    return true;
  }
  bool ok() const { return ok_; }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }
  Span b_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

bool Is(const Box& box, const char* type) { return std::memcmp(box.type, type, 4) == 0; }

// The first child of type `type`, if any.
std::optional<Span> Child(Span parent, const char* type, bool& ok) {
  Boxes boxes(parent);
  Box box{};
  while (boxes.next(box))
    if (Is(box, type)) return box.body;
  if (!boxes.ok()) ok = false;
  return std::nullopt;
}

// MSB-first bits over a buffer, with ue(v) codes; reading past the end
// fails the reader and yields zeros.
class Bits {
 public:
  explicit Bits(Span b) : b_(b) {}
  std::uint32_t u(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= b_.size() * 8) {
        ok_ = false;
        return 0;
      }
      v = v << 1 | ((b_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
      ++pos_;
    }
    return v;
  }
  void skip(std::size_t n) {
    if (n > b_.size() * 8 - std::min(pos_, b_.size() * 8)) {
      ok_ = false;
      pos_ = b_.size() * 8;
    } else {
      pos_ += n;
    }
  }
  std::uint32_t ue() {
    int zeros = 0;
    while (ok_ && u(1) == 0) {
      if (++zeros > 31) {
        ok_ = false;
        return 0;
      }
    }
    if (!ok_) return 0;
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + u(zeros));
  }
  bool ok() const { return ok_; }

 private:
  Span b_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// An HEVC sequence parameter set's picture size (after the 2-byte NAL
// header, emulation-prevention bytes removed).
bool SpsSize(Span nal, CodedSize& size) {
  std::vector<std::uint8_t> rbsp;
  rbsp.reserve(nal.size());
  int zeros = 0;
  for (std::size_t i = 2; i < nal.size(); ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(nal[i]);
  }
  Bits r(rbsp);
  r.u(4);  // video parameter set id
  const std::uint32_t subLayers = r.u(3);
  r.u(1);
  r.skip(96);  // general profile, tier and level
  std::uint32_t profilePresent = 0, levelPresent = 0;
  for (std::uint32_t i = 0; i < subLayers; ++i) {
    profilePresent |= r.u(1) << i;
    levelPresent |= r.u(1) << i;
  }
  if (subLayers > 0) r.skip(2 * (8 - subLayers));
  for (std::uint32_t i = 0; i < subLayers; ++i) {
    if (profilePresent >> i & 1) r.skip(88);
    if (levelPresent >> i & 1) r.skip(8);
  }
  r.ue();  // sequence parameter set id
  if (r.ue() == 3) r.u(1);  // chroma 4:4:4: separate colour planes
  size.width = r.ue();
  size.height = r.ue();
  return r.ok();
}

bool ReadHvcc(Span body, std::vector<CodedSize>& sizes) {
  if (body.size() < 23) return false;
  std::size_t pos = 23;
  const unsigned arrays = body[22];
  for (unsigned a = 0; a < arrays; ++a) {
    if (body.size() - pos < 3) return false;
    const unsigned type = body[pos] & 0x3F;
    const unsigned count = GetBe16(body.data() + pos + 1);
    pos += 3;
    for (unsigned n = 0; n < count; ++n) {
      if (body.size() - pos < 2) return false;
      const std::size_t length = GetBe16(body.data() + pos);
      pos += 2;
      if (body.size() - pos < length) return false;
      if (type == 33) {
        CodedSize s;
        if (!SpsSize(body.subspan(pos, length), s)) return false;
        sizes.push_back(s);
      }
      pos += length;
    }
  }
  return true;
}

// leb128 as AV1 codes sizes: at most 8 bytes.
bool Leb128(Span b, std::size_t& pos, std::uint64_t& v) {
  v = 0;
  for (int i = 0; i < 8; ++i) {
    if (pos >= b.size()) return false;
    const std::uint8_t c = b[pos++];
    v |= std::uint64_t{c & 0x7Fu} << (7 * i);
    if (!(c & 0x80)) return true;
  }
  return false;
}

// An AV1 sequence header's largest frame size.
bool SequenceHeaderSize(Span obu, CodedSize& size) {
  Bits r(obu);
  r.u(3);  // profile
  r.u(1);  // still picture
  const bool reduced = r.u(1);
  if (reduced) {
    r.u(5);
  } else {
    bool decoderModel = false;
    std::uint32_t delayBits = 0;
    if (r.u(1)) {  // timing info
      r.skip(64);
      if (r.u(1)) {  // equal picture interval: uvlc
        int zeros = 0;
        while (r.ok() && r.u(1) == 0)
          if (++zeros >= 32) return false;
        r.skip(static_cast<std::size_t>(zeros));
      }
      decoderModel = r.u(1);
      if (decoderModel) {
        delayBits = r.u(5) + 1;
        r.skip(32 + 5 + 5);
      }
    }
    const bool displayDelay = r.u(1);
    const std::uint32_t points = r.u(5) + 1;
    for (std::uint32_t i = 0; i < points && r.ok(); ++i) {
      r.skip(12);
      if (r.u(5) > 7) r.u(1);
      if (decoderModel && r.u(1)) r.skip(2 * delayBits + 1);
      if (displayDelay && r.u(1)) r.skip(4);
    }
  }
  const int wBits = static_cast<int>(r.u(4)) + 1, hBits = static_cast<int>(r.u(4)) + 1;
  size.width = r.u(wBits) + 1;
  size.height = r.u(hBits) + 1;
  return r.ok();
}

bool ReadAv1c(Span body, std::vector<CodedSize>& sizes) {
  if (body.size() < 4) return false;
  std::size_t pos = 4;
  while (pos < body.size()) {
    const std::uint8_t header = body[pos++];
    const unsigned type = header >> 3 & 0x0F;
    if (header & 0x04) ++pos;  // extension byte
    std::uint64_t length = body.size() - std::min(pos, body.size());
    if ((header & 0x02) && !Leb128(body, pos, length)) return false;
    if (pos > body.size() || length > body.size() - pos) return false;
    if (type == 1) {
      CodedSize s;
      if (!SequenceHeaderSize(body.subspan(pos, static_cast<std::size_t>(length)), s)) return false;
      sizes.push_back(s);
    }
    pos += static_cast<std::size_t>(length);
  }
  return true;
}

// Big-endian unsigned of `n` bytes (0 to 8) at `pos`, moving on; false
// past the end.
bool Be(Span b, std::size_t& pos, unsigned n, std::uint64_t& v) {
  if (n > 8 || b.size() - std::min(pos, b.size()) < n) return false;
  v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | b[pos + i];
  pos += n;
  return true;
}

struct Item {
  std::uint32_t id = 0;
  char type[4] = {};
};

// The items 'iinf' lists, with their types.
std::vector<Item> ReadItemInfo(Span iinf) {
  std::vector<Item> items;
  if (iinf.size() < 4) return items;
  const unsigned countBytes = iinf[0] == 0 ? 2 : 4;
  if (iinf.size() < 4 + countBytes) return items;
  Boxes boxes(iinf.subspan(4 + countBytes));
  Box box{};
  while (boxes.next(box)) {
    if (!Is(box, "infe") || box.body.size() < 4 || box.body[0] < 2) continue;
    std::size_t pos = 4;
    std::uint64_t id = 0, protection = 0;
    if (!Be(box.body, pos, box.body[0] == 2 ? 2 : 4, id) || !Be(box.body, pos, 2, protection) ||
        box.body.size() - pos < 4)
      continue;
    Item item;
    item.id = static_cast<std::uint32_t>(id);
    std::memcpy(item.type, box.body.data() + pos, 4);
    items.push_back(item);
  }
  return items;
}

// Calls `each(id, bytes)` for every extent 'iloc' places inside the file
// (or inside 'idat'); extents reaching outside are cut to what is there.
template <typename Each>
void ForEachExtent(Span file, Span iloc, Span idat, Each each) {
  if (iloc.size() < 6) return;
  const unsigned version = iloc[0];
  if (version > 2) return;
  std::size_t pos = 4;
  const unsigned offsetSize = iloc[pos] >> 4, lengthSize = iloc[pos] & 15, baseSize = iloc[pos + 1] >> 4;
  const unsigned indexSize = version >= 1 ? iloc[pos + 1] & 15 : 0;
  pos += 2;
  std::uint64_t count = 0;
  if (!Be(iloc, pos, version < 2 ? 2 : 4, count)) return;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t id = 0, method = 0, ref = 0, base = 0, extents = 0;
    if (!Be(iloc, pos, version < 2 ? 2 : 4, id)) return;
    if (version >= 1 && !Be(iloc, pos, 2, method)) return;
    if (!Be(iloc, pos, 2, ref) || !Be(iloc, pos, baseSize, base) || !Be(iloc, pos, 2, extents)) return;
    // Extents of zero-byte fields cost nothing to list: without this cap a
    // short box could name billions.
    if (extents > kMaxHeifItemExtents) return;
    for (std::uint64_t e = 0; e < extents; ++e) {
      std::uint64_t index = 0, offset = 0, length = 0;
      if (!Be(iloc, pos, indexSize, index) || !Be(iloc, pos, offsetSize, offset) || !Be(iloc, pos, lengthSize, length))
        return;
      const Span from = (method & 15) == 0 ? file : (method & 15) == 1 ? idat : Span{};
      const std::uint64_t at = base + offset;
      if (ref != 0 || at < base || at >= from.size()) continue;
      const std::uint64_t n = length == 0 ? from.size() - at : std::min<std::uint64_t>(length, from.size() - at);
      each(static_cast<std::uint32_t>(id), from.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(n)));
    }
  }
}

// Sequence parameter sets among length-prefixed HEVC NAL units.
void ScanHevcData(Span data, std::vector<CodedSize>& sizes) {
  std::size_t pos = 0;
  std::uint64_t n = 0;
  while (Be(data, pos, 4, n) && n <= data.size() - pos) {
    const Span nal = data.subspan(pos, static_cast<std::size_t>(n));
    CodedSize s;
    if (nal.size() >= 2 && (nal[0] >> 1 & 0x3F) == 33 && SpsSize(nal, s)) sizes.push_back(s);
    pos += static_cast<std::size_t>(n);
  }
}

// Sequence headers among AV1 OBUs, which in a HEIF item carry their sizes.
void ScanAv1Data(Span data, std::vector<CodedSize>& sizes) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::uint8_t header = data[pos++];
    if (header & 0x04) ++pos;
    std::uint64_t length = 0;
    if (!(header & 0x02) || !Leb128(data, pos, length) || pos > data.size() || length > data.size() - pos) return;
    CodedSize s;
    if ((header >> 3 & 0x0F) == 1 && SequenceHeaderSize(data.subspan(pos, static_cast<std::size_t>(length)), s))
      sizes.push_back(s);
    pos += static_cast<std::size_t>(length);
  }
}

// The canvas a derived image ('grid' or 'iovl') declares in its data:
// libheif allocates it whole before placing the tiles.
void ScanDerivedData(Span data, bool overlay, std::vector<CodedSize>& sizes) {
  if (data.size() < 2) return;
  std::size_t pos = 2 + (overlay ? 8 : 2);  // version, flags; fill colour or rows and columns
  const unsigned n = (data[1] & 1) ? 4 : 2;
  std::uint64_t w = 0, h = 0;
  if (Be(data, pos, n, w) && Be(data, pos, n, h))
    sizes.push_back({static_cast<std::uint32_t>(std::min<std::uint64_t>(w, UINT32_MAX)),
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(h, UINT32_MAX))});
}

constexpr const char* kHevcBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs"};
constexpr const char* kAv1Brands[] = {"avif", "avis"};
constexpr const char* kOtherBrands[] = {"mif1", "msf1", "mif2"};

HeifBrand BrandFamily(const std::uint8_t* p) {
  for (const char* s : kHevcBrands)
    if (std::memcmp(p, s, 4) == 0) return HeifBrand::Hevc;
  for (const char* s : kAv1Brands)
    if (std::memcmp(p, s, 4) == 0) return HeifBrand::Av1;
  for (const char* s : kOtherBrands)
    if (std::memcmp(p, s, 4) == 0) return HeifBrand::Other;
  return HeifBrand::None;
}

}  // namespace

HeifBrand HeifBrandOf(Span b) {
  if (b.size() < 16 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) return HeifBrand::None;
  const std::uint32_t size = GetBe32(b.data());
  if (size < 16 || size > b.size()) return HeifBrand::None;
  if (HeifBrand f = BrandFamily(b.data() + 8); f != HeifBrand::None) return f;
  // The compatible brands follow the major brand and its version.
  for (std::uint32_t at = 16; at + 4 <= size; at += 4)
    if (HeifBrand f = BrandFamily(b.data() + at); f != HeifBrand::None) return f;
  return HeifBrand::None;
}

CodedSizes ReadCodedSizes(Span b) {
  CodedSizes out;
  bool ok = true;
  const std::optional<Span> meta = Child(b, "meta", ok);
  // Without a readable meta box libheif refuses the file; nothing to add.
  if (!meta || meta->size() < 4) return out;
  const Span inner = meta->subspan(4);
  // The codecs also take parameter sets and sequence headers from the items'
  // own data, where AV1 always has its.
  bool ignored = true;
  const std::optional<Span> iinf = Child(inner, "iinf", ignored), iloc = Child(inner, "iloc", ignored);
  const std::optional<Span> idat = Child(inner, "idat", ignored);
  if (iinf && iloc) {
    std::vector<Item> items = ReadItemInfo(*iinf);
    std::sort(items.begin(), items.end(), [](const Item& x, const Item& y) { return x.id < y.id; });
    // Extents may all point at the same bytes: the scan stops once it has
    // read the file over twice, which real files, storing each item once,
    // never reach.
    std::uint64_t budget = 2 * std::uint64_t{b.size()};
    ForEachExtent(b, *iloc, idat.value_or(Span{}), [&](std::uint32_t id, Span data) {
      const auto item = std::lower_bound(items.begin(), items.end(), id,
                                         [](const Item& x, std::uint32_t v) { return x.id < v; });
      if (item == items.end() || item->id != id || data.size() > budget) return;
      budget -= data.size();
      if (std::memcmp(item->type, "hvc1", 4) == 0) ScanHevcData(data, out.sizes);
      if (std::memcmp(item->type, "av01", 4) == 0) ScanAv1Data(data, out.sizes);
      if (std::memcmp(item->type, "grid", 4) == 0) ScanDerivedData(data, false, out.sizes);
      if (std::memcmp(item->type, "iovl", 4) == 0) ScanDerivedData(data, true, out.sizes);
    });
  }
  const std::optional<Span> iprp = Child(inner, "iprp", ok);
  const std::optional<Span> ipco = iprp ? Child(*iprp, "ipco", ok) : std::nullopt;
  if (ipco) {
    Boxes boxes(*ipco);
    Box box{};
    while (ok && boxes.next(box)) {
      if (Is(box, "hvcC")) ok = ReadHvcc(box.body, out.sizes);
      if (Is(box, "av1C")) ok = ReadAv1c(box.body, out.sizes);
    }
    ok = ok && boxes.ok();
  }
  out.ok = ok;
  return out;
}

}  // namespace vimg::detail

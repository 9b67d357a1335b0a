// JPEG 2000 decoder over OpenJPEG, reading from memory through a stream of
// our own callbacks: raw code-streams (FF 4F FF 51) and the JP2 container.
// One to four components: grey, grey and alpha, RGB, RGBA.

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/image/decoders.h"
#include "platform/image/limits.h"
#include "platform/image/load/region.h"
#include "platform/image/metadata/icc.h"
#include "platform/image/picture/byte_order.h"
#include "platform/image/picture/threads.h"

namespace vimg::detail {

namespace {

struct Source {
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t pos;
};

OPJ_SIZE_T OnRead(void* out, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<Source*>(user);
  if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
  const std::uint64_t k = std::min<std::uint64_t>(n, s->size - s->pos);
  std::memcpy(out, s->data + s->pos, k);
  s->pos += k;
  return static_cast<OPJ_SIZE_T>(k);
}

// OpenJPEG loops until a skip is complete; returning -1 at either end of the
// data (rather than 0) is what ends that loop.
OPJ_OFF_T OnSkip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<Source*>(user);
  if (n > 0) {
    if (s->pos >= s->size) return -1;
    const std::uint64_t k = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->size - s->pos);
    s->pos += k;
    return static_cast<OPJ_OFF_T>(k);
  }
  if (n < 0) {
    if (s->pos == 0) return -1;
    const std::uint64_t back = std::min<std::uint64_t>(static_cast<std::uint64_t>(-n), s->pos);
    s->pos -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  return 0;
}

OPJ_BOOL OnSeek(OPJ_OFF_T off, void* user) {
  auto* s = static_cast<Source*>(user);
  if (off < 0 || static_cast<std::uint64_t>(off) > s->size) return OPJ_FALSE;
  s->pos = static_cast<std::uint64_t>(off);
  return OPJ_TRUE;
}

void OnMessage(const char*, void*) {}

// OpenJPEG reports some damage only through its error handler and goes on;
// any error refuses the picture.
void OnError(const char*, void* user) { *static_cast<bool*>(user) = true; }

struct Resources {
  opj_stream_t* stream = nullptr;
  opj_codec_t* codec = nullptr;
  opj_image_t* image = nullptr;
  ~Resources() {
    if (image) opj_image_destroy(image);
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
  }
};

std::uint32_t CeilDiv(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint32_t>((std::uint64_t{a} + b - 1) / b); }

// One component's samples as 8-bit values into `Count` bytes from `channel`
// of each pixel (three for grey). Subsampled components are repeated
// (nearest neighbour).
// `origin` is where the picture's first pixel lies on the reference grid:
// the decoded area's corner, or a region's window inside it.
template <int Count>
void PutComponent(const opj_image_t& im, const opj_image_comp_t& c, int channel, std::uint32_t originX,
                  std::uint32_t originY, Image& img) {
  const int w = img.width(), h = img.height(), step = img.bytesPerPixel();
  const std::int64_t maxv = (std::int64_t{1} << c.prec) - 1;
  const std::int64_t offset = c.sgnd ? std::int64_t{1} << (c.prec - 1) : 0;
  const bool plain = c.prec == 8 && !c.sgnd && c.dx == 1 && c.dy == 1 && c.w == static_cast<OPJ_UINT32>(w) &&
                     c.h == static_cast<OPJ_UINT32>(h) && originX == im.x0 && originY == im.y0;
  // Where each picture column falls in the component (reference grid, then
  // the component's own origin).
  const std::uint32_t cx0 = CeilDiv(im.x0, c.dx), cy0 = CeilDiv(im.y0, c.dy);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* out = img.mutableRow(y) + channel;
    if (plain) {
      const OPJ_INT32* in = c.data + static_cast<std::size_t>(y) * c.w;
      for (int x = 0; x < w; ++x, out += step)
        std::fill_n(out, Count, static_cast<std::uint8_t>(std::clamp(in[x], 0, 255)));
      continue;
    }
    const std::uint32_t sy = std::min<std::uint32_t>(std::max((originY + static_cast<std::uint32_t>(y)) / c.dy, cy0) - cy0, c.h - 1);
    const OPJ_INT32* in = c.data + static_cast<std::size_t>(sy) * c.w;
    for (int x = 0; x < w; ++x, out += step) {
      const std::uint32_t sx =
          std::min<std::uint32_t>(std::max((originX + static_cast<std::uint32_t>(x)) / c.dx, cx0) - cx0, c.w - 1);
      const std::int64_t v = std::clamp<std::int64_t>(in[sx] + offset, 0, maxv);
      std::fill_n(out, Count, static_cast<std::uint8_t>(c.prec == 8 ? v : (v * 255 + maxv / 2) / maxv));
    }
  }
}

// OpenJPEG sets up a parameter block for every tile, and one per tile and
// component, while it reads the main header, so a few bytes declaring
// 65,535 tiles of many components cost seconds and gigabytes before any
// check of ours could run. The SIZ segment that follows SOC is read here
// first: every tile needs a tile-part of its own (an SOT and an SOD marker,
// kMinJ2kTilePartBytes), so more tiles than the bytes can hold means a
// damaged or hostile stream (malformed), and the blocks themselves are
// weighed against the data (too large). A SIZ too short or too odd to read
// is left to OpenJPEG, which refuses it.
Error CheckTileTable(Bytes codestream) {
  constexpr std::size_t kSizEnd = 4 + 2 + 2 + 8 * 4 + 2;  // SOC, marker, Lsiz, Rsiz, 8 sizes, Csiz
  if (codestream.size() < kSizEnd || !SniffJ2k(codestream)) return Error::None;
  const std::uint8_t* p = codestream.data() + 8;
  auto u32 = [&p] {
    const std::uint32_t v = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    p += 4;
    return v;
  };
  const std::uint32_t xsiz = u32(), ysiz = u32(), xosiz = u32(), yosiz = u32();
  // A picture too large to hold is refused as such, whatever its tiles.
  const auto kMax = static_cast<std::uint32_t>(kMaxDimension);
  if (xosiz < xsiz && yosiz < ysiz && (xsiz - xosiz > kMax || ysiz - yosiz > kMax)) return Error::TooLarge;
  const std::uint32_t xtsiz = u32(), ytsiz = u32(), xtosiz = u32(), ytosiz = u32();
  const std::uint32_t csiz = std::uint32_t{p[0]} << 8 | p[1];
  if (xtsiz == 0 || ytsiz == 0 || xtosiz >= xsiz || ytosiz >= ysiz) return Error::None;
  const std::uint64_t tiles = std::uint64_t{CeilDiv(xsiz - xtosiz, xtsiz)} * CeilDiv(ysiz - ytosiz, ytsiz);
  if (tiles > codestream.size() / kMinJ2kTilePartBytes) return Error::Malformed;
  const std::uint64_t table = tiles * (kJ2kTileBlockBytes + std::uint64_t{csiz} * kJ2kTileComponentBlockBytes);
  if (table > kJ2kFreeTileTableBytes + kMaxJ2kTileTableBytesPerByte * std::uint64_t{codestream.size()})
    return Error::TooLarge;
  return Error::None;
}


constexpr std::uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

constexpr std::uint32_t BoxType(const char (&t)[5]) {
  return std::uint32_t{static_cast<std::uint8_t>(t[0])} << 24 | std::uint32_t{static_cast<std::uint8_t>(t[1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(t[2])} << 8 | std::uint32_t{static_cast<std::uint8_t>(t[3])};
}

struct Box {
  std::uint32_t type;
  Bytes content;
};

// The next box of `rest`, which then starts after it; none once a box does
// not fit. A length of 0 runs to the end, 1 means a 64-bit length follows:
// the same reading as OpenJPEG's.
std::optional<Box> NextBox(Bytes& rest) {
  if (rest.size() < 8) return std::nullopt;
  std::uint64_t length = GetBe32(rest.data());
  const std::uint32_t type = GetBe32(rest.data() + 4);
  std::size_t head = 8;
  if (length == 1) {
    if (rest.size() < 16) return std::nullopt;
    length = std::uint64_t{GetBe32(rest.data() + 8)} << 32 | GetBe32(rest.data() + 12);
    head = 16;
  } else if (length == 0) {
    length = rest.size();
  }
  if (length < head || length > rest.size()) return std::nullopt;
  Box box{type, rest.subspan(head, static_cast<std::size_t>(length) - head)};
  rest = rest.subspan(static_cast<std::size_t>(length));
  return box;
}

// The channels a JP2 palette makes of its component, 0 without a palette.
// OpenJPEG builds each at the picture's full size once decoding is done, up
// to 255 of them, so they are weighed before it starts.
int Jp2PaletteChannels(Bytes b) {
  Bytes rest = b;
  while (const std::optional<Box> box = NextBox(rest)) {
    if (box->type == BoxType("jp2c")) break;
    if (box->type != BoxType("jp2h")) continue;
    Bytes inner = box->content;
    while (const std::optional<Box> sub = NextBox(inner)) {
      if (sub->type == BoxType("pclr")) return sub->content.size() >= 3 ? sub->content[2] : 0;
    }
    break;
  }
  return 0;
}

// The code-stream a JP2 file holds, for the checks made before OpenJPEG
// reads it; empty when there is none.
Bytes Jp2Codestream(Bytes b) {
  Bytes rest = b;
  while (const std::optional<Box> box = NextBox(rest)) {
    if (box->type == BoxType("jp2c")) return box->content;
  }
  return {};
}

// An RGB profile from a JP2's colour box, for a colour picture only: grey
// pixels are turned into RGB, so a profile no longer describes them.
std::vector<std::uint8_t> RgbProfile(const opj_image_t& im) {
  if (im.numcomps < 3 || !im.icc_profile_buf || im.icc_profile_len == 0 || im.icc_profile_len > kMaxIccBytes)
    return {};
  const Bytes profile(im.icc_profile_buf, im.icc_profile_len);
  if (!IccIsRgb(profile)) return {};
  return {profile.begin(), profile.end()};
}

Decoded DecodeOpenJpeg(Bytes b, const DecodeContext& context, OPJ_CODEC_FORMAT format) {
  const bool jp2 = format == OPJ_CODEC_JP2;
  Source src{b.data(), b.size(), 0};
  Resources r;
  r.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  r.codec = opj_create_decompress(format);
  if (!r.stream || !r.codec) return Error::NoMemory;
  opj_stream_set_user_data(r.stream, &src, nullptr);
  opj_stream_set_user_data_length(r.stream, src.size);
  opj_stream_set_read_function(r.stream, OnRead);
  opj_stream_set_skip_function(r.stream, OnSkip);
  opj_stream_set_seek_function(r.stream, OnSeek);
  opj_set_info_handler(r.codec, OnMessage, nullptr);
  opj_set_warning_handler(r.codec, OnMessage, nullptr);
  bool failed = false;
  opj_set_error_handler(r.codec, OnError, &failed);

  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(r.codec, &params)) return Error::NoMemory;
  // A code-stream that does not decode whole is refused, as the format's
  // test decodes the whole code-stream; without strict mode OpenJPEG would
  // hand back a truncated one as decoded, the missing part black.
  if (!opj_decoder_set_strict_mode(r.codec, OPJ_TRUE)) return Error::NoMemory;
  if (opj_has_thread_support()) {
    opj_codec_set_threads(r.codec, ThreadCount());
  }

  if (!opj_read_header(r.stream, r.codec, &r.image) || !r.image || failed) return Error::Malformed;
  const opj_image_t& im = *r.image;
  const int palette = jp2 ? Jp2PaletteChannels(b) : 0;
  const int channels = palette > 0 ? palette : static_cast<int>(im.numcomps);
  if (channels < 1 || channels > 4) return Error::Unsupported;
  if (im.x1 <= im.x0 || im.y1 <= im.y0) return Error::Malformed;
  const std::uint32_t w = im.x1 - im.x0, h = im.y1 - im.y0;
  if (w > static_cast<std::uint32_t>(kMaxDimension) || h > static_cast<std::uint32_t>(kMaxDimension))
    return Error::TooLarge;

  for (OPJ_UINT32 i = 0; i < im.numcomps; ++i) {
    const opj_image_comp_t& c = im.comps[i];
    if (c.dx == 0 || c.dy == 0) return Error::Malformed;
    if (c.prec < 1 || c.prec > 31) return Error::Unsupported;
  }

  // The picture made, on the reference grid: the whole, or a region's
  // window. The area decoded reaches far enough that every subsampled
  // component holds the samples the window's columns and rows repeat, so
  // the window's pixels are those of the whole: it starts at or before each
  // component's sample under the window's corner, and ends past the
  // component's first sample, which the picture's first columns and rows
  // repeat when its origin falls between samples.
  std::uint32_t px0 = im.x0, py0 = im.y0, px1 = im.x1, py1 = im.y1;
  if (Region* region = context.region) {
    region->setPicture(static_cast<int>(w), static_cast<int>(h), 1);
    px0 = im.x0 + static_cast<std::uint32_t>(region->x0());
    py0 = im.y0 + static_cast<std::uint32_t>(region->y0());
    px1 = im.x0 + static_cast<std::uint32_t>(region->x1());
    py1 = im.y0 + static_cast<std::uint32_t>(region->y1());
  }
  std::uint64_t ax0 = px0, ay0 = py0, ax1 = px1, ay1 = py1;
  for (OPJ_UINT32 i = 0; i < im.numcomps; ++i) {
    const std::uint64_t dx = im.comps[i].dx, dy = im.comps[i].dy;
    ax0 = std::min(ax0, px0 / dx * dx);
    ay0 = std::min(ay0, py0 / dy * dy);
    ax1 = std::max(ax1, CeilDiv(im.x0, im.comps[i].dx) * dx + 1);
    ay1 = std::max(ay1, CeilDiv(im.y0, im.comps[i].dy) * dy + 1);
  }
  ax0 = std::max<std::uint64_t>(ax0, im.x0);
  ay0 = std::max<std::uint64_t>(ay0, im.y0);
  ax1 = std::min<std::uint64_t>(ax1, im.x1);
  ay1 = std::min<std::uint64_t>(ay1, im.y1);
  const auto aw = static_cast<std::uint32_t>(ax1 - ax0), ah = static_cast<std::uint32_t>(ay1 - ay0);

  // OpenJPEG holds every sample of the area as a 32-bit integer; that
  // memory comes on top of the picture, so it is bounded the same way.
  std::uint64_t codecBytes = 0;
  for (OPJ_UINT32 i = 0; i < im.numcomps; ++i)
    codecBytes += std::uint64_t{CeilDiv(aw, im.comps[i].dx)} * CeilDiv(ah, im.comps[i].dy) * 4;
  codecBytes += std::uint64_t{aw} * ah * 4 * static_cast<unsigned>(palette);
  if (codecBytes > kMaxPixelBytes) return Error::TooLarge;
  // OpenJPEG fills and walks every sample whatever the data holds, so a few
  // bytes declaring a huge picture would cost a minute and gigabytes.
  if (codecBytes / 4 > kMaxJ2kSamplesPerByte * std::uint64_t{b.size()}) return Error::TooLarge;
  if (!ReserveMemory(codecBytes, MemoryUse::Working, context.memory)) return Error::NoMemory;

  // Grey is held as RGB; grey and palette files give their bit depth, as
  // such PNG files do.
  const int depth = channels == 1 ? 24 : channels == 2 ? 32 : channels * 8;
  const int fileDepth = channels <= 2 || palette > 0 ? static_cast<int>(im.comps[0].prec) : channels * 8;
  Decoded made = Image::tryCreate(static_cast<int>(px1 - px0), static_cast<int>(py1 - py0), depth, fileDepth,
                                  context.memory);
  if (!made) return made.error;
  Image img = std::move(made.image);
  // The area, said once even when it is the whole picture: OpenJPEG then
  // allocates its buffers for exactly that area, decodes only the tiles and
  // code-blocks under it and stops at the end of the code-stream's data.
  if (!opj_set_decode_area(r.codec, r.image, static_cast<OPJ_INT32>(ax0), static_cast<OPJ_INT32>(ay0),
                           static_cast<OPJ_INT32>(ax1), static_cast<OPJ_INT32>(ay1)))
    return Error::Malformed;
  if (!opj_decode(r.codec, r.stream, r.image) || !opj_end_decompress(r.codec, r.stream) || failed)
    return Error::Malformed;
  // Only RGB and grey samples are taken as they stand; the colour box is
  // read with the data. A Lab box leaves its parameters in the profile's
  // place with no length. A palette whose mapping OpenJPEG would not apply
  // leaves other components than the ones the picture was made for.
  const OPJ_COLOR_SPACE space = r.image->color_space;
  if ((jp2 && (space == OPJ_CLRSPC_SYCC || space == OPJ_CLRSPC_EYCC || space == OPJ_CLRSPC_CMYK)) ||
      (r.image->icc_profile_buf && r.image->icc_profile_len == 0) || static_cast<int>(r.image->numcomps) != channels)
    return Error::Unsupported;
  // Component sizes are final only after decoding; sample positions are
  // clamped to them, so a short component cannot be read out of bounds.
  for (int ch = 0; ch < channels; ++ch) {
    const opj_image_comp_t& c = r.image->comps[ch];
    if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0) continue;
    // Grey into B, G and R; RGB(A) order in the code-stream, B,G,R(,A) in
    // the picture; the last of two or four components is alpha.
    if (channels <= 2 && ch == 0) {
      PutComponent<3>(*r.image, c, 0, px0, py0, img);
    } else if (channels <= 2) {
      PutComponent<1>(*r.image, c, 3, px0, py0, img);
    } else {
      PutComponent<1>(*r.image, c, ch < 3 ? 2 - ch : 3, px0, py0, img);
    }
  }
  if (std::vector<std::uint8_t> icc = RgbProfile(*r.image); !icc.empty())
    img.setMetadata(std::make_shared<const Metadata>(Metadata{std::move(icc), {}}));
  return img;
}

}  // namespace

bool SniffJ2k(Bytes b) {
  return b.size() >= 5 && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51;
}

Decoded DecodeJ2k(Bytes b, const DecodeContext& context) {
  if (!SniffJ2k(b)) return Error::UnknownFormat;
  if (const Error e = CheckTileTable(b); e != Error::None) return e;
  return DecodeOpenJpeg(b, context, OPJ_CODEC_J2K);
}

bool SniffJp2(Bytes b) {
  return b.size() >= sizeof kJp2Signature && std::equal(std::begin(kJp2Signature), std::end(kJp2Signature), b.begin());
}

Decoded DecodeJp2(Bytes b, const DecodeContext& context) {
  if (!SniffJp2(b)) return Error::UnknownFormat;
  if (const Error e = CheckTileTable(Jp2Codestream(b)); e != Error::None) return e;
  return DecodeOpenJpeg(b, context, OPJ_CODEC_JP2);
}

}  // namespace vimg::detail

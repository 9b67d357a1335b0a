// HEIF/HEIC and AVIF decoder over libheif, reading straight from memory.
//
// The primary image, with the container's rotation, mirroring and crop
// applied by libheif: the picture comes out upright, and the EXIF
// orientation it carries describes the coded picture, so it is not applied
// again (a crop's block says upright anyway). 10- and 12-bit pictures are
// reduced to 8 bits by libheif.
//
// libheif decodes a picture whole, into buffers of its own, before we see a
// pixel: a picture can neither stop early nor come out in rows. So every
// size the file declares is checked before the decode, against the limits,
// against the bytes the file really holds, and against the load's memory,
// counting libheif's planes and its converted copy as well as ours.
#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/image/decoders.h"
#include "platform/image/heif/heif_boxes.h"
#include "platform/image/limits.h"
#include "platform/image/metadata/icc.h"
#include "platform/image/picture/byte_order.h"
#include "platform/image/picture/threads.h"

namespace vimg::detail {

namespace {

// libheif registers its built-in codecs on the first init; later inits only
// count. Never undone: the codecs stay registered for the process.
void InitOnce() {
  static const bool done = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)done;
}

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

Error FromHeif(const heif_error& e) {
  if (e.code == heif_error_Memory_allocation_error) return Error::NoMemory;
  if (e.subcode == heif_suberror_Security_limit_exceeded) return Error::TooLarge;
  if (e.code == heif_error_Unsupported_feature || e.code == heif_error_Unsupported_filetype)
    return Error::Unsupported;
  return Error::Malformed;
}

// The pixels a file of `bytes` may declare: any picture up to
// kHeifFreePixels, and beyond it kMaxHeifPixelsPerByte for each byte.
std::uint64_t PixelAllowance(std::size_t bytes) {
  return kHeifFreePixels + std::uint64_t{bytes} * kMaxHeifPixelsPerByte;
}

bool SizeAllowed(std::uint64_t w, std::uint64_t h, std::size_t bytes) {
  return w >= 1 && h >= 1 && w <= kMaxDimension && h <= kMaxDimension && w * h <= PixelAllowance(bytes);
}

// The colour profile, when it is an RGB ICC profile.
std::vector<std::uint8_t> Profile(const heif_image_handle* h) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(h);
  if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
  const std::size_t size = heif_image_handle_get_raw_color_profile_size(h);
  if (size == 0 || size > kMaxIccBytes) return {};
  std::vector<std::uint8_t> icc(size);
  if (heif_image_handle_get_raw_color_profile(h, icc.data()).code != heif_error_Ok) return {};
  if (!IccIsRgb(icc)) return {};
  return icc;
}

// The first EXIF block whose TIFF structure can be found: the item starts
// with a 32-bit offset from its end to the TIFF header (usually 0, or 6
// where "Exif\0\0" was kept).
std::vector<std::uint8_t> Exif(const heif_image_handle* h) {
  heif_item_id ids[kMaxHeifExifBlocks];
  const int n = heif_image_handle_get_list_of_metadata_block_IDs(h, "Exif", ids, kMaxHeifExifBlocks);
  for (int i = 0; i < n; ++i) {
    const std::size_t size = heif_image_handle_get_metadata_size(h, ids[i]);
    if (size < 4 + 8 || size > 4 + kMaxHeifExifHeaderSkip + kMaxExifBytes) continue;
    std::vector<std::uint8_t> raw(size);
    if (heif_image_handle_get_metadata(h, ids[i], raw.data()).code != heif_error_Ok) continue;
    const std::uint64_t skip = GetBe32(raw.data());
    if (skip > size - 4 - 8) continue;
    const std::uint8_t* tiff = raw.data() + 4 + skip;
    const std::size_t length = size - 4 - static_cast<std::size_t>(skip);
    const bool le = std::memcmp(tiff, "II*\0", 4) == 0, be = std::memcmp(tiff, "MM\0*", 4) == 0;
    if ((!le && !be) || length > kMaxExifBytes) continue;
    return {tiff, tiff + length};
  }
  return {};
}

}  // namespace

bool SniffHeif(Bytes b) { return HeifBrandOf(b) != HeifBrand::None; }

Decoded DecodeHeif(Bytes b, const DecodeContext& context) {
  if (!SniffHeif(b)) return Error::UnknownFormat;
  // The coded pictures' own sizes, where the file states them: the codecs
  // allocate by these, whatever the container declares.
  const CodedSizes coded = ReadCodedSizes(b);
  if (!coded.ok) return Error::Malformed;
  std::uint64_t codedPixels = 0;
  for (const CodedSize& s : coded.sizes) {
    if (!SizeAllowed(s.width, s.height, b.size())) return Error::TooLarge;
    codedPixels = std::max(codedPixels, std::uint64_t{s.width} * s.height);
  }

  InitOnce();
  std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
  if (!ctx) return Error::NoMemory;
  heif_context_set_maximum_image_size_limit(ctx.get(), kMaxDimension);
  heif_context_set_max_decoding_threads(ctx.get(), ThreadCount());
  heif_error err = heif_context_read_from_memory_without_copy(ctx.get(), b.data(), b.size(), nullptr);
  if (err.code != heif_error_Ok) return FromHeif(err);
  heif_image_handle* raw = nullptr;
  err = heif_context_get_primary_image_handle(ctx.get(), &raw);
  if (err.code != heif_error_Ok || !raw) return FromHeif(err);
  std::unique_ptr<heif_image_handle, HandleRelease> handle(raw);

  const int w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
  const int iw = heif_image_handle_get_ispe_width(handle.get()), ih = heif_image_handle_get_ispe_height(handle.get());
  if (w < 1 || h < 1) return Error::Malformed;
  if (!SizeAllowed(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), b.size())) return Error::TooLarge;
  if (iw > 0 && ih > 0 && !SizeAllowed(static_cast<std::uint64_t>(iw), static_cast<std::uint64_t>(ih), b.size()))
    return Error::TooLarge;

  const std::uint32_t side =
      static_cast<std::uint32_t>(std::max({w, h, iw, ih})) + static_cast<std::uint32_t>(kHeifCodedPadding);
  for (const CodedSize& s : coded.sizes)
    if (s.width > side || s.height > side) return Error::Malformed;

  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int channels = alpha ? 4 : 3;
  const int bits = std::max(8, heif_image_handle_get_luma_bits_per_pixel(handle.get()));
  // libheif's buffers while it decodes: the coded planes (three, plus alpha,
  // at up to two bytes a sample for deep pictures), the planes with the
  // container's transforms applied, and the interleaved 8-bit copy handed
  // to us. Our picture comes on top, and is counted as a picture.
  const std::uint64_t stored = std::max({codedPixels, std::uint64_t(std::max(iw, 0)) * std::uint64_t(std::max(ih, 0)),
                                         std::uint64_t(w) * std::uint64_t(h)});
  const std::uint64_t sampleBytes = bits > 8 ? 2 : 1;
  const std::uint64_t working = stored * (channels * sampleBytes) * 2 + std::uint64_t(w) * h * channels;
  if (!ReserveMemory(working, MemoryUse::Working, context.memory)) return Error::NoMemory;
  Decoded made = Image::tryCreate(w, h, channels * 8, channels * 8, context.memory);
  if (!made) return made.error;
  Image img = std::move(made.image);

  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  if (!options) return Error::NoMemory;
  options->convert_hdr_to_8bit = 1;
  heif_image* decodedRaw = nullptr;
  err = heif_decode_image(handle.get(), &decodedRaw, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
  std::unique_ptr<heif_image, ImageRelease> decoded(decodedRaw);
  if (err.code != heif_error_Ok || !decoded) return FromHeif(err);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  // A coded picture of another size than the container declares is a
  // damaged or forged file: refused rather than cut or padded.
  if (!plane || stride < w * channels || heif_image_get_width(decoded.get(), heif_channel_interleaved) != w ||
      heif_image_get_height(decoded.get(), heif_channel_interleaved) != h ||
      heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved) != 8)
    return Error::Malformed;

  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    std::uint8_t* d = img.mutableRow(y);
    for (int x = 0; x < w; ++x, s += channels, d += channels) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      if (alpha) d[3] = s[3];
    }
  }
  decoded.reset();

  std::vector<std::uint8_t> icc = Profile(handle.get());
  std::vector<std::uint8_t> exif = Exif(handle.get());
  if (!icc.empty() || !exif.empty())
    img.setMetadata(std::make_shared<const Metadata>(Metadata{std::move(icc), std::move(exif)}));
  return img;
}

}  // namespace vimg::detail

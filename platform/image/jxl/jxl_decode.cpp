// JPEG XL decoder over libjxl's decoder API, bare code-streams and the
// container alike.
//
// libjxl turns the picture upright itself (the orientation field of the
// code-stream, which a transcoded JPEG's EXIF orientation becomes), so the
// EXIF orientation of an Exif box is never applied a second time. Pixels
// come as 8-bit RGB or RGBA scanlines through a callback that writes them
// into the picture's B, G, R order, so no second full-size buffer is held.
// libjxl tells of a file cut short by asking for more input: the groups
// finished by then are kept, and the rows below the last one written are
// marked as never written.

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/image/decoders.h"
#include "platform/image/metadata/icc.h"
#include "platform/image/picture/byte_order.h"
#include "platform/image/picture/threads.h"

namespace vimg::detail {

namespace {

constexpr std::uint8_t kContainerSignature[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// Where the scanlines go; written from libjxl's threads, each on pixels of
// its own.
struct Target {
  std::uint8_t* bits = nullptr;
  std::size_t stride = 0;
  std::size_t width = 0, height = 0;
  int channels = 3;
  std::atomic<std::size_t> rowsEnd{0};  // below the last row written
};

void OnScanline(void* opaque, std::size_t x, std::size_t y, std::size_t n, const void* pixels) {
  auto* t = static_cast<Target*>(opaque);
  if (y >= t->height || x >= t->width) return;
  n = std::min(n, t->width - x);
  const auto* s = static_cast<const std::uint8_t*>(pixels);
  const std::size_t c = static_cast<std::size_t>(t->channels);
  std::uint8_t* d = t->bits + t->stride * y + x * c;
  for (std::size_t i = 0; i < n; ++i, s += c, d += c) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    if (c == 4) d[3] = s[3];
  }
  std::size_t seen = t->rowsEnd.load(std::memory_order_relaxed);
  while (seen < y + 1 && !t->rowsEnd.compare_exchange_weak(seen, y + 1, std::memory_order_relaxed)) {
  }
}

bool IsSrgb(const JxlColorEncoding& e) {
  return e.color_space == JXL_COLOR_SPACE_RGB && e.white_point == JXL_WHITE_POINT_D65 &&
         e.primaries == JXL_PRIMARIES_SRGB && e.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The profile of the pixels as decoded, when it is an RGB one other than
// sRGB (which a picture without a profile is taken to be).
std::vector<std::uint8_t> DataProfile(JxlDecoder* dec) {
  JxlColorEncoding encoded;
  if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoded) == JXL_DEC_SUCCESS &&
      (IsSrgb(encoded) || encoded.color_space != JXL_COLOR_SPACE_RGB))
    return {};
  std::size_t size = 0;
  if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS ||
      size == 0 || size > kMaxIccBytes)
    return {};
  std::vector<std::uint8_t> icc(size);
  if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), size) !=
      JXL_DEC_SUCCESS)
    return {};
  if (!IccIsRgb(icc)) return {};
  return icc;
}

// An XYB-coded picture whose original space is an ICC profile would come
// out in linear sRGB, which 8 bits a channel cannot hold without banding:
// ask for sRGB instead.
void PreferSrgb(JxlDecoder* dec, const JxlBasicInfo& info) {
  if (info.uses_original_profile) return;
  if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, nullptr) ==
      JXL_DEC_SUCCESS)
    return;
  JxlColorEncoding srgb{};
  srgb.color_space = info.num_color_channels == 1 ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
  srgb.white_point = JXL_WHITE_POINT_D65;
  srgb.primaries = JXL_PRIMARIES_SRGB;
  srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
  srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
  JxlDecoderSetPreferredColorProfile(dec, &srgb);
}

// The Exif box: a 4-byte offset to the TIFF header, then the block. Boxes
// larger than a JPEG could carry are left out, as is a box compressed to
// more than that.
class ExifBox {
 public:
  // At a JXL_DEC_BOX event.
  void start(JxlDecoder* dec) {
    finish(dec);
    JxlBoxType type;
    if (done_ || JxlDecoderGetBoxType(dec, type, JXL_TRUE) != JXL_DEC_SUCCESS || std::memcmp(type, "Exif", 4) != 0)
      return;
    std::uint64_t raw = 0;
    if (JxlDecoderGetBoxSizeRaw(dec, &raw) != JXL_DEC_SUCCESS || raw > kMaxJxlExifBoxBytes + 64) return;
    buf_.resize(std::min<std::size_t>(kMaxJxlExifBoxBytes, std::max<std::uint64_t>(raw, 4096)));
    if (JxlDecoderSetBoxBuffer(dec, buf_.data(), buf_.size()) != JXL_DEC_SUCCESS) return;
    active_ = true;
    used_ = 0;
  }
  // At JXL_DEC_BOX_NEED_MORE_OUTPUT.
  void grow(JxlDecoder* dec) {
    if (!active_) return;
    const std::size_t left = JxlDecoderReleaseBoxBuffer(dec);
    used_ = buf_.size() - left;
    active_ = false;
    if (buf_.size() >= kMaxJxlExifBoxBytes) {
      buf_.clear();
      done_ = true;  // too large: the picture loads without it
      return;
    }
    buf_.resize(std::min(kMaxJxlExifBoxBytes, buf_.size() * 2));
    if (JxlDecoderSetBoxBuffer(dec, buf_.data() + used_, buf_.size() - used_) == JXL_DEC_SUCCESS) active_ = true;
  }
  // At any other event: the box, if one was being read, is whole.
  void finish(JxlDecoder* dec) {
    if (!active_) return;
    const std::size_t left = JxlDecoderReleaseBoxBuffer(dec);
    active_ = false;
    done_ = true;
    const std::size_t size = buf_.size() - left;
    if (size < 4) return;
    const std::uint64_t offset = GetBe32(buf_.data());
    if (offset > size - 4) return;
    tiff_.assign(buf_.begin() + 4 + static_cast<std::ptrdiff_t>(offset),
                 buf_.begin() + static_cast<std::ptrdiff_t>(size));
    buf_.clear();
  }
  std::vector<std::uint8_t> take() { return std::move(tiff_); }

 private:
  std::vector<std::uint8_t> buf_;
  std::vector<std::uint8_t> tiff_;
  std::size_t used_ = 0;
  bool active_ = false;
  bool done_ = false;
};

}  // namespace

bool SniffJxl(Bytes b) {
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0x0A) return true;
  return b.size() >= sizeof kContainerSignature &&
         std::memcmp(b.data(), kContainerSignature, sizeof kContainerSignature) == 0;
}

Decoded DecodeJxl(Bytes b, const DecodeContext& context) {
  if (!SniffJxl(b)) return Error::UnknownFormat;
  const JxlDecoderPtr dec = JxlDecoderMake(nullptr);
  if (!dec) return Error::NoMemory;
  const JxlThreadParallelRunnerPtr runner = JxlThreadParallelRunnerMake(nullptr, static_cast<std::size_t>(ThreadCount()));
  if (!runner) return Error::NoMemory;
  if (JxlDecoderSetParallelRunner(dec.get(), JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS ||
      JxlDecoderSubscribeEvents(dec.get(),
                                JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSetKeepOrientation(dec.get(), JXL_FALSE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetDecompressBoxes(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec.get(), b.data(), b.size()) != JXL_DEC_SUCCESS)
    return Error::Malformed;
  // Not closed: a file cut short then asks for more input instead of failing.

  JxlBasicInfo info{};
  Image img;
  Target target;
  std::vector<std::uint8_t> icc;
  ExifBox exif;
  bool whole = false;
  for (bool more = true; more;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    if (status != JXL_DEC_BOX_NEED_MORE_OUTPUT) exif.finish(dec.get());
    switch (status) {
      case JXL_DEC_BASIC_INFO: {
        if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) return Error::Malformed;
        // The size as stored; the upright picture has its sides swapped
        // for orientations 5 to 8.
        const bool swap = info.orientation >= JXL_ORIENT_TRANSPOSE;
        const std::uint32_t w = swap ? info.ysize : info.xsize, h = swap ? info.xsize : info.ysize;
        if (w < 1 || h < 1) return Error::Malformed;
        if (w > static_cast<std::uint32_t>(kMaxDimension) || h > static_cast<std::uint32_t>(kMaxDimension))
          return Error::TooLarge;
        const std::uint64_t pixels = std::uint64_t{w} * h;
        if (pixels > kFreeCodedPixels && pixels / kMaxJxlPixelsPerByte > b.size()) return Error::TooLarge;
        const std::uint64_t channels = info.num_color_channels + info.num_extra_channels;
        if (!ReserveMemory(pixels * channels * kJxlWorkingBytesPerSample, MemoryUse::Working, context.memory))
          return Error::NoMemory;
        target.channels = info.alpha_bits > 0 ? 4 : 3;
        Decoded made = Image::tryCreate(static_cast<int>(w), static_cast<int>(h), target.channels * 8,
                                        target.channels * 8, context.memory);
        if (!made) return made.error;
        img = std::move(made.image);
        target.bits = img.mutableBits();
        target.stride = img.stride();
        target.width = w;
        target.height = h;
        break;
      }
      case JXL_DEC_COLOR_ENCODING:
        PreferSrgb(dec.get(), info);
        icc = DataProfile(dec.get());
        break;
      case JXL_DEC_BOX:
        exif.start(dec.get());
        break;
      case JXL_DEC_BOX_NEED_MORE_OUTPUT:
        exif.grow(dec.get());
        break;
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        if (img.isNull()) return Error::Malformed;
        const JxlPixelFormat format{static_cast<std::uint32_t>(target.channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        if (JxlDecoderSetImageOutCallback(dec.get(), &format, OnScanline, &target) != JXL_DEC_SUCCESS)
          return Error::Malformed;
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        whole = true;
        // An animation's later frames are never shown; a still picture
        // goes on to the boxes after its code-stream.
        more = !info.have_animation;
        break;
      case JXL_DEC_NEED_MORE_INPUT:  // the file ends here
        // What was decoded so far is rendered, lower in detail where the
        // data stops: a pass over the whole frame, bounded as the decode is.
        if (!whole && !img.isNull()) JxlDecoderFlushImage(dec.get());
        more = false;
        break;
      case JXL_DEC_SUCCESS:
        more = false;
        break;
      default:  // JXL_DEC_ERROR, or an event not asked for
        if (!whole) return Error::Malformed;
        more = false;
        break;
    }
  }
  if (img.isNull()) return Error::Malformed;
  const std::size_t rows = target.rowsEnd.load();
  if (!whole) {
    if (rows == 0) return Error::Malformed;
    img.setRowsWritten(static_cast<int>(rows), Image::RowOrder::TopDown);
  }
  std::vector<std::uint8_t> block = exif.take();
  if (!icc.empty() || !block.empty())
    img.setMetadata(std::make_shared<const Metadata>(Metadata{std::move(icc), std::move(block)}));
  return img;
}

}  // namespace vimg::detail

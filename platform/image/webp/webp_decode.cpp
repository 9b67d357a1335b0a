// WebP decoder over libwebp: lossy, lossless and alpha through the
// incremental decoder, which writes straight into the picture and tells how
// many rows it finished, so a file cut short keeps them; an animation gives
// its first frame, composed on the canvas by libwebp's animation decoder.
//
// The EXIF and ICCP chunks travel with the picture. WebP has no orientation
// of its own, so the EXIF orientation is applied once the rows are decoded,
// as for a PNG with an eXIf chunk.

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/image/decoders.h"
#include "platform/image/metadata/exif.h"
#include "platform/image/metadata/icc.h"
#include "platform/image/picture/placer.h"

namespace vimg::detail {

namespace {

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct IDecDeleter {
  void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};
struct AnimDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// The first chunk of that name, as far as the file holds it.
std::vector<std::uint8_t> Chunk(WebPDemuxer* demux, const char* name) {
  WebPChunkIterator it;
  std::vector<std::uint8_t> out;
  if (WebPDemuxGetChunk(demux, name, 1, &it)) {
    out.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  return out;
}

// The ICCP and EXIF chunks of an extended file. Some writers put the JPEG
// APP1 signature before the TIFF structure; it is dropped.
Metadata ReadMetadata(Bytes b) {
  Metadata meta;
  WebPData data{b.data(), b.size()};
  WebPDemuxState state = WEBP_DEMUX_PARSING_HEADER;
  const std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemuxPartial(&data, &state));
  if (!demux || state < WEBP_DEMUX_PARSED_HEADER) return meta;
  meta.icc = Chunk(demux.get(), "ICCP");
  if (!IccIsRgb(meta.icc)) meta.icc.clear();
  meta.exif = Chunk(demux.get(), "EXIF");
  constexpr std::uint8_t kApp1Signature[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (meta.exif.size() >= 6 && std::memcmp(meta.exif.data(), kApp1Signature, 6) == 0)
    meta.exif.erase(meta.exif.begin(), meta.exif.begin() + 6);
  return meta;
}

// What libwebp allocates beside the picture for one frame: lossless data is
// decoded into a whole frame of 32-bit pixels first; lossy alpha holds a
// plane of its own and, losslessly compressed, a second one to decode it;
// lossy colour needs only a few rows of macroblocks.
std::uint64_t FrameWorkingBytes(const WebPBitstreamFeatures& f) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(f.width) * static_cast<std::uint64_t>(f.height);
  if (f.format == 2) return pixels * 4;
  return f.has_alpha ? pixels * 2 : 0;
}

// A still picture, decoded into `img` (stored orientation). The rows
// finished; 0 when none were.
int DecodeStill(Bytes b, Image& img) {
  WebPDecBuffer out;
  if (!WebPInitDecBuffer(&out)) return 0;
  out.colorspace = img.depth() == 32 ? MODE_BGRA : MODE_BGR;
  out.is_external_memory = 1;
  out.width = img.width();
  out.height = img.height();
  out.u.RGBA.rgba = img.mutableBits();
  out.u.RGBA.stride = static_cast<int>(img.stride());
  out.u.RGBA.size = img.byteSize();
  const std::unique_ptr<WebPIDecoder, IDecDeleter> idec(WebPINewDecoder(&out));
  if (!idec) return 0;
  const VP8StatusCode status = WebPIUpdate(idec.get(), b.data(), b.size());
  int lastY = 0;
  if (!WebPIDecGetRGB(idec.get(), &lastY, nullptr, nullptr, nullptr)) lastY = 0;
  // A damaged file may still have finished rows before the damage; they
  // are kept as a cut file's are.
  if (status == VP8_STATUS_OK) return img.height();
  return lastY;
}

// The first frame of an animation, on its canvas, copied into `img`. False
// when the file is damaged or cut: the demuxer needs it whole.
bool DecodeFirstFrame(Bytes b, Image& img) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return false;
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  WebPData data{b.data(), b.size()};
  const std::unique_ptr<WebPAnimDecoder, AnimDeleter> dec(WebPAnimDecoderNew(&data, &options));
  if (!dec) return false;
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info) || static_cast<int>(info.canvas_width) != img.width() ||
      static_cast<int>(info.canvas_height) != img.height())
    return false;
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &canvas, &timestamp) || !canvas) return false;
  const std::size_t w = static_cast<std::size_t>(img.width());
  for (int y = 0; y < img.height(); ++y) {
    const std::uint8_t* s = canvas + w * 4 * static_cast<std::size_t>(y);
    std::uint8_t* d = img.mutableRow(y);
    if (img.depth() == 32) {
      std::memcpy(d, s, w * 4);
      continue;
    }
    for (std::size_t x = 0; x < w; ++x, s += 4, d += 3) std::memcpy(d, s, 3);
  }
  return true;
}

}  // namespace

bool SniffWebp(Bytes b) {
  return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0;
}

Decoded DecodeWebp(Bytes b, const DecodeContext& context) {
  if (!SniffWebp(b)) return Error::UnknownFormat;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(b.data(), b.size(), &features) != VP8_STATUS_OK) return Error::Malformed;
  if (features.width < 1 || features.height < 1) return Error::Malformed;
  if (features.width > kMaxDimension || features.height > kMaxDimension) return Error::TooLarge;

  const std::uint64_t canvas = static_cast<std::uint64_t>(features.width) * static_cast<std::uint64_t>(features.height);
  if (canvas > kFreeCodedPixels && canvas / kMaxWebpPixelsPerByte > b.size()) return Error::TooLarge;

  // libwebp's own buffers are asked for before the picture, so they are
  // weighed first; an animation also holds two canvases of 32-bit pixels.
  const std::uint64_t working = FrameWorkingBytes(features) + (features.has_animation ? canvas * 8 : 0);
  if (!ReserveMemory(working, MemoryUse::Working, context.memory)) return Error::NoMemory;

  const int depth = features.has_alpha ? 32 : 24;
  Decoded made = Image::tryCreate(features.width, features.height, depth, depth, context.memory);
  if (!made) return made.error;
  Image img = std::move(made.image);

  int rows = 0;
  if (features.has_animation) {
    if (!DecodeFirstFrame(b, img)) return Error::Malformed;
    rows = img.height();
  } else {
    rows = DecodeStill(b, img);
    if (rows < 1) return Error::Malformed;
    img.setRowsWritten(rows, Image::RowOrder::TopDown);
  }

  Metadata meta = ReadMetadata(b);
  const int orientation = meta.exif.empty() ? 0 : ExifOrientation(meta.exif);
  if (orientation >= 2 && orientation <= 8) {
    // Only the rows the data reached are placed; the upright copy counts
    // against the same budget.
    Decoded turned = TurnDecodedRows(img, rows, orientation, context.memory);
    if (!turned) return turned.error;
    img = std::move(turned.image);
  }
  if (!meta.icc.empty() || !meta.exif.empty()) img.setMetadata(std::make_shared<const Metadata>(std::move(meta)));
  return img;
}

}  // namespace vimg::detail

// vadrelle-crop: the cropper's cut-and-save path without the window.
//
//   vadrelle-crop INPUT X Y WIDTH HEIGHT OUTPUT
//   vadrelle-crop --resize WIDTH HEIGHT INPUT OUTPUT
//
// INPUT is recognised by its content. OUTPUT is a PNG file when its name ends
// in ".png" in any letter case, otherwise a JPEG file at quality 90.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <jpeglib.h>

#include "platform/image/codec.h"
#include "platform/image/limits.h"

namespace {

constexpr const char* kUsage =
    "usage: vadrelle-crop INPUT X Y WIDTH HEIGHT OUTPUT | vadrelle-crop --resize WIDTH HEIGHT INPUT OUTPUT";

int FailWith(const std::string& message) {
  std::fprintf(stderr, "vadrelle-crop: %s\n", message.c_str());
  return 1;
}

// The whole argument must be the number: "12px", " 12" and "" are refused.
bool ParseInt(std::string_view s, int& out) {
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, out);
  return !s.empty() && ec == std::errc{} && ptr == end;
}

bool ParseCoordinate(const char* name, std::string_view s, int& out, std::string& error) {
  if (ParseInt(s, out)) return true;
  error = std::string(name) + " is not a whole number: '" + std::string(s) + "'";
  return false;
}

bool ParseSize(const char* name, std::string_view s, int& out, std::string& error) {
  if (ParseInt(s, out) && out >= 1 && out <= vimg::kMaxDimension) return true;
  error = std::string(name) + " must be a whole number from 1 to " + std::to_string(vimg::kMaxDimension) + ": '" +
          std::string(s) + "'";
  return false;
}

// The save dialog's rule: the text after the last "." of the name's last
// part, compared without regard to letter case.
bool NamesPng(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(file.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "png";
}

int Save(const vimg::Image& img, const std::string& output) {
  const vimg::Error err = NamesPng(output) ? vimg::SavePng(img, output) : vimg::SaveJpeg(img, output, 9);
  if (err != vimg::Error::None) return FailWith("cannot write " + output + ": " + vimg::ErrorMessage(err));
  return 0;
}

// ---- Cropping a JPEG file without decoding all of it ---------------------
//
// A crop of a large photograph needs only the rows down to the rectangle's
// bottom, and only the columns around it. libjpeg-turbo can skip rows and
// narrow the decoded columns; the rectangle is widened by one iMCU on each
// side so that chroma upsampling sees the same neighbours as in a full
// decode, which makes the result identical to LoadFile() followed by Grab().
// Anything unusual (CMYK, a warning of any kind, an error) falls back to the
// full load, so the two paths can never disagree on a damaged file.

struct JpegCtx {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr pub;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  int warned;
};

JpegCtx* CtxOf(j_common_ptr cinfo) {
  return reinterpret_cast<JpegCtx*>(reinterpret_cast<char*>(cinfo->err) - offsetof(JpegCtx, pub));
}
[[noreturn]] void JpegError(j_common_ptr cinfo) { std::longjmp(CtxOf(cinfo)->jump, 1); }
void JpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0) CtxOf(cinfo)->warned = 1;
}
void JpegOutput(j_common_ptr) {}
void JpegProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->progressive_mode && d->input_scan_number > vimg::detail::kMaxJpegScans) JpegError(cinfo);
}

bool ReadJpegHeader(JpegCtx* ctx, const std::uint8_t* data, std::size_t size) {
  if (setjmp(ctx->jump)) return false;
  jpeg_create_decompress(&ctx->cinfo);
  ctx->cinfo.mem->max_memory_to_use = vimg::detail::kMaxJpegCodecMemory;
  ctx->cinfo.progress = &ctx->progress;
  jpeg_mem_src(&ctx->cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&ctx->cinfo, TRUE) != JPEG_HEADER_OK) return false;
  const J_COLOR_SPACE in = ctx->cinfo.jpeg_color_space;
  if (in != JCS_GRAYSCALE && in != JCS_YCbCr && in != JCS_RGB) return false;
  ctx->cinfo.out_color_space = JCS_EXT_BGR;
  ctx->cinfo.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&ctx->cinfo);
  return !ctx->warned;
}

struct Window {
  int x0, y0, x1, y1;  // the part of the picture inside the rectangle
  int outX, outY;      // where it lands in the crop
};

// Only plain C state below the setjmp: the crop's rows and a scratch row
// were allocated by the caller.
bool ReadJpegWindow(JpegCtx* ctx, const Window& win, std::uint8_t* outBits, std::size_t outStride,
                    std::uint8_t* scratch) {
  if (setjmp(ctx->jump)) return false;
  j_decompress_ptr cinfo = &ctx->cinfo;
  if (!jpeg_start_decompress(cinfo)) return false;
  const int width = static_cast<int>(cinfo->output_width), height = static_cast<int>(cinfo->output_height);
  const int mcuW = cinfo->max_h_samp_factor * DCTSIZE, mcuH = cinfo->max_v_samp_factor * DCTSIZE;
  JDIMENSION left = static_cast<JDIMENSION>(std::max(0, win.x0 - mcuW));
  JDIMENSION cols = static_cast<JDIMENSION>(std::min(width, win.x1 + mcuW)) - left;
  if (static_cast<int>(cols) < width) jpeg_crop_scanline(cinfo, &left, &cols);
  // Rows above are skipped, but the last two iMCU rows before the window are
  // decoded and dropped, so that the upsampler's context never depends on how
  // the library resumes after a skip.
  const int firstRow = std::max(0, win.y0 - 2 * mcuH);
  if (firstRow > 0 && jpeg_skip_scanlines(cinfo, static_cast<JDIMENSION>(firstRow)) != static_cast<JDIMENSION>(firstRow))
    return false;
  const std::size_t from = static_cast<std::size_t>(win.x0 - static_cast<int>(left)) * 3;
  const std::size_t bytes = static_cast<std::size_t>(win.x1 - win.x0) * 3;
  const std::size_t to = static_cast<std::size_t>(win.outX) * 3;
  JSAMPROW row = scratch;
  while (static_cast<int>(cinfo->output_scanline) < win.y1 && static_cast<int>(cinfo->output_scanline) < height) {
    const int y = static_cast<int>(cinfo->output_scanline);
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1 || ctx->warned) return false;
    if (y >= win.y0) std::copy_n(scratch + from, bytes, outBits + outStride * static_cast<std::size_t>(win.outY + y - win.y0) + to);
  }
  return !ctx->warned;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<std::uint8_t> data;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  struct stat st {};
  // Files beyond the library's 2 GiB limit take the full path and fail there.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < (std::int64_t{2} << 30)) {
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = read(fd, data.data() + got, data.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < data.size()) data.clear();
  }
  close(fd);
  return data;
}

// The crop of a JPEG file by partial decoding; a null Image whenever the
// full load has to decide instead.
vimg::Image CropJpegFile(const std::string& input, int x, int y, int w, int h) {
  const std::vector<std::uint8_t> data = ReadWholeFile(input);
  if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8) return {};
  JpegCtx ctx{};
  ctx.cinfo.err = jpeg_std_error(&ctx.pub);
  ctx.pub.error_exit = JpegError;
  ctx.pub.emit_message = JpegMessage;
  ctx.pub.output_message = JpegOutput;
  ctx.progress.progress_monitor = JpegProgress;
  vimg::Image out;
  if (ReadJpegHeader(&ctx, data.data(), data.size())) {
    const std::int64_t width = ctx.cinfo.output_width, height = ctx.cinfo.output_height;
    Window win{static_cast<int>(std::max<std::int64_t>(x, 0)), static_cast<int>(std::max<std::int64_t>(y, 0)),
               static_cast<int>(std::min<std::int64_t>(std::int64_t{x} + w, width)),
               static_cast<int>(std::min<std::int64_t>(std::int64_t{y} + h, height)), 0, 0};
    // In 64 bits, since X or Y may be INT_MIN; only an empty window, whose
    // offset is never used, can reach the cap.
    win.outX = static_cast<int>(std::min<std::int64_t>(std::int64_t{win.x0} - x, w));
    win.outY = static_cast<int>(std::min<std::int64_t>(std::int64_t{win.y0} - y, h));
    if (width >= 1 && height >= 1 && width <= vimg::kMaxDimension && height <= vimg::kMaxDimension) {
      // The library's decoder holds every JPEG as 24 bits with file depth 24;
      // a rectangle wholly outside the picture is all zero.
      out = vimg::Image::create(w, h, 24, 24);
      std::vector<std::uint8_t> scratch(static_cast<std::size_t>(width) * 3);
      if (!out.isNull() && win.x0 < win.x1 && win.y0 < win.y1 &&
          !ReadJpegWindow(&ctx, win, out.mutableBits(), out.stride(), scratch.data()))
        out = {};
    }
  }
  jpeg_destroy_decompress(&ctx.cinfo);
  return out;
}

vimg::Image Load(const std::string& input, std::string& error) {
  vimg::Decoded loaded = vimg::LoadFile(input);
  if (!loaded) error = "cannot load " + input + ": " + vimg::ErrorMessage(loaded.error);
  return loaded.image;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (argc == 6 && std::string_view(argv[1]) == "--resize") {
    int w = 0, h = 0;
    if (!ParseSize("WIDTH", argv[2], w, error) || !ParseSize("HEIGHT", argv[3], h, error)) return FailWith(error);
    const vimg::Image src = Load(argv[4], error);
    if (src.isNull()) return FailWith(error);
    const vimg::Image out = vimg::ResizeSmooth(src, w, h);
    if (out.isNull()) return FailWith("cannot resize: " + std::string(vimg::ErrorMessage(vimg::Error::NoMemory)));
    return Save(out, argv[5]);
  }
  if (argc != 7 || std::string_view(argv[1]).starts_with("--")) return FailWith(kUsage);
  int x = 0, y = 0, w = 0, h = 0;
  if (!ParseCoordinate("X", argv[2], x, error) || !ParseCoordinate("Y", argv[3], y, error) ||
      !ParseSize("WIDTH", argv[4], w, error) || !ParseSize("HEIGHT", argv[5], h, error))
    return FailWith(error);
  vimg::Image out = CropJpegFile(argv[1], x, y, w, h);
  if (!out.isNull()) return Save(out, argv[6]);
  const vimg::Image src = Load(argv[1], error);
  if (src.isNull()) return FailWith(error);
  out = vimg::Grab(src, x, y, w, h);
  if (out.isNull()) return FailWith("cannot cut the rectangle: " + std::string(vimg::ErrorMessage(vimg::Error::NoMemory)));
  return Save(out, argv[6]);
}

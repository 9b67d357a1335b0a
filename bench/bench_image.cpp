// Measures the image library against reference tools and bare library calls
// on generated photo-like pictures, and prints each stage with its ratio.
//
//   bench_image [--large] [--new-rows] [--reps N] [--workdir DIR]
//
// --large adds the 100-megapixel rows; --new-rows runs only the PNG save
// and JPEG 2000 sections. Reference programs (djpeg, cjpeg,
// opj_compress/opj_decompress, vips) come from Debian packages; a missing one
// skips its row. Timings are the best of N runs.
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/jpeg/jpeg_lossless.h"
#include "platform/image/picture/image.h"
#include "platform/image/picture/threads.h"
#include "platform/image/png/quantize.h"
#include "platform/image/slots/slots.h"
#include "bench/bench_util.h"

namespace {

// Number of timed runs for each measurement. main sets it from --reps and clamps it to at least 1.
// best() and timeRun use it as their default count.
int g_reps = 3;
// Folder for every generated file. main creates it with mode 0700, and --workdir replaces it. On
// Linux /dev/shm is normally memory-backed, so file reads and writes there do not time a disk.
std::string g_dir = "/dev/shm/vadrelle-bench";

// Returns the shortest wall time, in seconds, of reps calls to f. The default is read from g_reps
// at each call, so a --reps value parsed in main applies to every section.
double best(const std::function<void()>& f, int reps = g_reps) { return bench::best(f, reps); }

// A tool that is not on PATH makes the caller skip its row, instead of timing a spawn that fails
// at once.
bool haveTool(const char* name) {
  // Output and errors go to /dev/null, so only the exit status of command -v counts. The name is
  // pasted into the shell command as it stands.
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

using bench::run;

// Times an external program as the best of g_reps spawns. Its standard output goes to out, and env
// entries are appended to the inherited environment. Process start-up and waiting are inside the
// measured time.
double timeRun(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               const char* out = "/dev/null") {
  return best([&] {
    // A failing run still has its time counted, so this warning on stderr is the only sign that a
    // row was measured against a program that did nothing.
    if (run(args, out, env) != 0) std::fprintf(stderr, "warning: %s failed\n", args[0].c_str());
  });
}

// Prints one comparison line with times in milliseconds. A target below 1 is shown as a strict "<"
// bound on 1.00, but it is checked with "<=" against 1.0. So target 0.99 passes a ratio of exactly
// 1.00, while target 1.1 needs a ratio of 1.1 or less.
void row(const char* stage, const char* picture, double ours, double ref, const char* refName, double target,
         const char* note = "") {
  // Above 1 means ours is slower. For example, 120 ms against 100 ms gives 1.20.
  const double ratio = ours / ref;
  std::printf("%-34s %-8s ours %8.1f ms  %-26s %8.1f ms  ratio %5.2f  (target %s %.2f)%s%s\n", stage, picture,
              ours * 1e3, refName, ref * 1e3, ratio, target < 1 ? "<" : "<=", target < 1 ? 1.0 : target,
              ratio <= (target < 1 ? 1.0 : target) ? "  ok" : "  MISSED", note);
  // Flushing after each row lets a long run show its progress when stdout is a pipe or a file.
  std::fflush(stdout);
}

// A deterministic photo-like picture: smooth gradients, a few edges and
// fine texture, so that codecs do realistic work.
vimg::Image photo(int w, int h, int depth) {
  // Both depth arguments get the same value. 24 gives three bytes a pixel and 32 gives four.
  vimg::Image img = vimg::Image::create(w, h, depth, depth);
  const int bpp = depth / 8;
  // A fixed seed with a linear congruential step, wrapping modulo 2^32 in the uint32, gives every
  // call of the same size identical pixels. So repeated runs and both sides of a comparison see
  // the same input.
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = img.mutableRow(y);
    const double fy = static_cast<double>(y) / h;
    for (int x = 0; x < w; ++x) {
      const double fx = static_cast<double>(x) / w;
      seed = seed * 1664525u + 1013904223u;
      // The top four bits of the state give 0..15, shifted to -8..7. This fine texture keeps
      // compressors from finding long runs of equal bytes.
      const int noise = static_cast<int>((seed >> 24) & 15) - 8;
      // Two crossed sine waves make smooth gradients. With amplitudes 40 and 25, the wave stays
      // within -65..65.
      const double wave = 40 * std::sin(fx * 37.0 + fy * 11.0) + 25 * std::sin(fy * 53.0 - fx * 7.0);
      // Blocks are 400 wide and 300 tall; a block whose column and row numbers sum to a multiple
      // of 5 gets brighter red and darker blue. For example, blocks (0,0) and (2,3) are edge
      // blocks, which give the picture hard edges.
      const bool edge = ((x / 400) + (y / 300)) % 5 == 0;
      // Before clamping a channel can leave 0..255. Red near fx 1 can reach 210 + 65 + 7 + 40 =
      // 322, which the clamp below turns into 255.
      int r = static_cast<int>(120 + 90 * fx + wave) + noise + (edge ? 40 : 0);
      int g = static_cast<int>(100 + 80 * fy - wave / 2) + noise;
      int b = static_cast<int>(140 - 60 * fx + 50 * fy) + noise - (edge ? 30 : 0);
      // Memory order is B,G,R. This is why the writers below either swap bytes or call
      // png_set_bgr.
      p[x * bpp + 0] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
      p[x * bpp + 1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
      p[x * bpp + 2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
      // Alpha is 0 on every 97th column and 255 minus (y mod 64) elsewhere, so 192..255. An RGBA
      // save therefore carries alpha that varies.
      if (bpp == 4) p[x * 4 + 3] = static_cast<std::uint8_t>(x % 97 == 0 ? 0 : 255 - (y % 64));
    }
  }
  return img;
}

// Writes a binary PPM (P6, maxval 255), the input the reference tools read. Each row is reordered
// from B,G,R[,A] to R,G,B, and alpha is dropped. Returns false when the open or the final close
// fails.
bool writePpm(const vimg::Image& img, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", img.width(), img.height());
  std::vector<std::uint8_t> line(static_cast<std::size_t>(img.width()) * 3);
  // The stride comes from the image, so both 24-bit and 32-bit pictures convert correctly.
  const int bpp = img.bytesPerPixel();
  for (int y = 0; y < img.height(); ++y) {
    const std::uint8_t* p = img.row(y);
    for (int x = 0; x < img.width(); ++x) {
      line[x * 3 + 0] = p[x * bpp + 2];
      line[x * 3 + 1] = p[x * bpp + 1];
      line[x * 3 + 2] = p[x * bpp + 0];
    }
    std::fwrite(line.data(), 1, line.size(), f);
  }
  return std::fclose(f) == 0;
}

// Bare libpng write at the writer's settings (filter None, level 9), from
// the same B,G,R rows.
void barePngWrite(const vimg::Image& img, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // libpng's default error handling longjmps to the setjmp below when it meets an error.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // On a libpng error control lands here. Both structs are freed, the file is closed and left
  // partial, and the caller gets no sign of the failure.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, img.width(), img.height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Fixing filter None means the reference never spends time on libpng's per-row adaptive filter
  // choice.
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  // Set after png_write_info so the rows are read as B,G,R. Rows are taken as three bytes a pixel,
  // so the image passed in must be 24-bit.
  png_set_bgr(png);
  // The const_cast only fits png_write_row's non-const parameter type.
  for (int y = 0; y < img.height(); ++y) png_write_row(png, const_cast<png_bytep>(img.row(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// A row whose target is an upper bound on the ratio, and optionally a file
// size that must not exceed the reference's.
void rowAtMost(const char* stage, const char* picture, double ours, double ref, const char* refName, double target,
               long long size = -1, long long refSize = -1) {
  const double ratio = ours / ref;
  // A size of -1 turns the size check off and drops the file part of the line. -1 is both the
  // default and what fileSize returns for a missing file.
  const bool sizeOk = size < 0 || size <= refSize;
  // The buffer stays empty when no size is given. snprintf cuts any longer text at 95 characters.
  char sizes[96] = "";
  if (size >= 0)
    std::snprintf(sizes, sizeof sizes, "  file %.2f MB vs %.2f MB (%s)", size / 1e6, refSize / 1e6,
                  sizeOk ? "no larger" : "LARGER");
  // Unlike row, the target is printed and checked as given, with "<=", and a row passes only when
  // the size check also passes.
  std::printf("%-34s %-8s ours %8.1f ms  %-26s %8.1f ms  ratio %5.2f  (target <= %.2f%s)%s%s\n", stage, picture,
              ours * 1e3, refName, ref * 1e3, ratio, target, size >= 0 ? ", file no larger" : "",
              ratio <= target && sizeOk ? "  ok" : "  MISSED", sizes);
  std::fflush(stdout);
}

// Bare libpng, one thread, level 9, filter None: true colour from B,G,R[,A]
// rows, or palette indices (one byte a pixel, 8 bits deep).
void barePngWriteAny(const vimg::Image& img, const std::string& path, const std::vector<png_color>& palette,
                     const std::vector<std::uint8_t>& indices) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return;
  }
  png_init_io(png, f);
  // Any palette selects the palette type, which uses indices. Otherwise a 32-bit image is written
  // as RGBA and anything else as RGB.
  const int type = !palette.empty() ? PNG_COLOR_TYPE_PALETTE
                   : img.depth() == 32 ? PNG_COLOR_TYPE_RGB_ALPHA
                                       : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, img.width(), img.height(), 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Writes palette.size() entries. PNG allows at most 256 entries at 8 bits.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  // The B,G,R swap applies only to true colour. Palette indices are single bytes with no channel
  // order.
  if (palette.empty()) png_set_bgr(png);
  // Indices are stored row-major, one byte a pixel. Row y starts at y times width; for a 6000-wide
  // picture, row 2 starts at byte 12000.
  for (int y = 0; y < img.height(); ++y)
    png_write_row(png, palette.empty() ? const_cast<png_bytep>(img.row(y))
                                       : const_cast<png_bytep>(indices.data() + static_cast<std::size_t>(y) * img.width()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// A save timed by the benchmark that fails would time nothing worth a row.
void saved(vimg::Error e, const std::string& path) {
  // Prints a warning but never stops the run, so the timing of a failed save still reaches its
  // row.
  if (e != vimg::Error::None) std::fprintf(stderr, "warning: the save of %s failed\n", path.c_str());
}

// Processor time of all threads of this process, in seconds. It does not include spawned child
// processes.
double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

long long fileSize(const std::string& path) {
  struct stat st {};
  // Returns -1 when stat fails, for example when the file was never written.
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// PNG saves of a whole 24 MP photo as the crop, as RGB, RGBA and an 8-bit
// palette, against bare libpng writing the same samples. Ours includes the
// palette's quantization, which the reference is given ready made.
void benchPngSave(const char* label, int w, int h) {
  // hardware_concurrency may report 0 when the count is unknown.
  std::printf("\n== PNG save, %s: %d x %d, %d threads ==\n", label, w, h,
              static_cast<int>(std::thread::hardware_concurrency()));
  std::fflush(stdout);
  // Both files are overwritten by every save and removed at the end of the section.
  const std::string ours = g_dir + "/png-ours.png", ref = g_dir + "/png-ref.png";
  struct Kind {
    const char* name;
    // depth is the picture's in-memory depth and fileDepth the depth to save. The palette kind
    // keeps 24-bit pixels and saves at 8 bits.
    int depth, fileDepth;
  } kinds[] = {{"PNG save, RGB", 24, 24}, {"PNG save, RGBA", 32, 32}, {"PNG save, 8-bit palette", 24, 8}};
  for (const auto& k : kinds) {
    vimg::Image crop = photo(w, h, k.depth);
    crop.setFileDepth(k.fileDepth);
    std::vector<png_color> palette;
    std::vector<std::uint8_t> indices;
    // For the palette kind, the colours and indices are computed once here, outside the timing, so
    // the reference gets them ready made.
    if (k.fileDepth <= 8) {
      const auto colours = vimg::detail::ChoosePalette(crop, 256);
      indices = vimg::detail::MapToPalette(crop, colours);
      for (const auto& c : colours) palette.push_back({c.r, c.g, c.b});
    }
    // Alternated, so that neither side gets the quieter moments of the
    // machine. The processor time of all threads is kept too: on a machine
    // shared with other work it tells what the wall time cannot.
    double t = 1e30, tRef = 1e30, cpu = 1e30, cpuRef = 1e30;
    // Each round times one save of ours and then one of the reference, keeping the minimum of
    // each. The 1e30 starting values let the first round's times win.
    for (int i = 0; i < g_reps; ++i) {
      double c0 = cpuNow();
      // best with a count of 1 times exactly one call.
      t = std::min(t, best([&] { saved(vimg::SavePng(crop, ours), ours); }, 1));
      // The processor-time delta covers that same single save.
      cpu = std::min(cpu, cpuNow() - c0);
      c0 = cpuNow();
      tRef = std::min(tRef, best([&] { barePngWriteAny(crop, ref, palette, indices); }, 1));
      cpuRef = std::min(cpuRef, cpuNow() - c0);
    }
    // The target is a ratio of 0.30 and a file no larger than the reference's. The sizes are read
    // after the last round, so both files hold their last saves.
    rowAtMost(k.name, label, t, tRef, "bare libpng 9, None, 1 thr", 0.30, fileSize(ours), fileSize(ref));
    // Printed for information only; this line has no ok or MISSED verdict.
    std::printf("%-34s %-8s processor time, all threads: ours %.1f ms, reference %.1f ms, ratio %.2f\n", "", label,
                cpu * 1e3, cpuRef * 1e3, cpu / cpuRef);
    if (!palette.empty()) {
      // Chooses and maps the palette once more, timed alone, to show how much of ours goes to
      // quantization. The results are thrown away.
      const double q = best([&] { vimg::detail::MapToPalette(crop, vimg::detail::ChoosePalette(crop, 256)); }, 1);
      std::printf("%-34s %-8s of which the palette's choice and mapping: %.1f ms\n", "", label, q * 1e3);
    }
    std::fflush(stdout);
  }
  std::remove(ours.c_str());
  std::remove(ref.c_str());
}

// JPEG 2000 load of a 10 MP code-stream against opj_decompress on one thread.
void benchJ2k(const char* label, int w, int h) {
  // Both tools are needed: opj_compress builds the input, and opj_decompress is the reference.
  if (!haveTool("opj_compress") || !haveTool("opj_decompress")) return;
  std::printf("\n== JPEG 2000, %s: %d x %d ==\n", label, w, h);
  std::fflush(stdout);
  const std::string ppm = g_dir + "/j2k.ppm", j2k = g_dir + "/j2k.j2k", out = g_dir + "/j2k-opj.ppm";
  // The PPM goes to disk first because opj_compress reads a file. The code-stream uses
  // opj_compress's default settings.
  writePpm(photo(w, h, 24), ppm);
  run({"opj_compress", "-i", ppm, "-o", j2k});
  // Each run loads into slot 20. ReleaseAll below frees the slots once the row is printed.
  const double ours = best([&] { vimg::slots::Load(20, j2k); });
  // -threads 1 makes the reference single-threaded. Its decoded output goes to out, which is
  // removed afterwards.
  const double ref = timeRun({"opj_decompress", "-threads", "1", "-i", j2k, "-o", out});
  rowAtMost("JPEG 2000 load into a slot", label, ours, ref, "opj_decompress, 1 thread", 0.50);
  vimg::slots::ReleaseAll();
  for (const auto& f : {ppm, j2k, out}) std::remove(f.c_str());
}

// Bare libpng decode into a buffer reused between runs.
struct MemReader {
  // Not owned. The vector passed to barePngDecode must outlive the decode.
  const std::uint8_t* data;
  std::size_t size, pos;
};
// libpng read callback. A request past the end raises png_error, which longjmps to barePngDecode's
// setjmp, so a truncated file ends the decode early.
void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
  if (r->pos + n > r->size) png_error(png, "eof");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}
// Decodes the whole PNG into buf. After a first call on the same file, resize finds buf already
// the right size, so later timed calls do not allocate.
void barePngDecode(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& buf) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemReader r{file.data(), file.size(), 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_set_read_fn(png, &r, pngRead);
  png_read_info(png, info);
  // Output in B,G,R to match the library's memory order. png_read_update_info has to follow so
  // png_get_rowbytes accounts for the transform.
  png_set_bgr(png);
  png_read_update_info(png, info);
  // For 6000-wide RGB this is 18000 bytes.
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  const int h = static_cast<int>(png_get_image_height(png, info));
  buf.resize(rowBytes * h);
  for (int y = 0; y < h; ++y) png_read_row(png, buf.data() + rowBytes * y, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

// Writes an LZW-compressed, 8-bit RGB TIFF. Three samples a pixel are hard-coded, so the image
// must be 24-bit; each row is swapped from B,G,R to R,G,B.
void writeTiff(const vimg::Image& img, const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width());
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height());
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // 64 rows a strip: a 4000-tall picture gets 63 strips, the last one holding 32 rows.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(img.width()) * 3);
  for (int y = 0; y < img.height(); ++y) {
    const std::uint8_t* p = img.row(y);
    for (int x = 0; x < img.width(); ++x) {
      line[x * 3] = p[x * 3 + 2];
      line[x * 3 + 1] = p[x * 3 + 1];
      line[x * 3 + 2] = p[x * 3];
    }
    // Scanlines go in increasing order, which compressed strips require.
    TIFFWriteScanline(t, line.data(), y, 0);
  }
  TIFFClose(t);
}

// Bare libtiff decode to RGBA into a reused buffer, from memory like ours.
struct TiffMem {
  const std::uint8_t* data;
  // pos may pass size after a seek; tRead guards against that.
  toff_t size, pos;
};
// libtiff read callback. It copies at most the bytes left and returns the count, which is 0 at or
// past the end.
tsize_t tRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  // A position beyond the end gives 0 bytes left, instead of wrapping the unsigned subtraction.
  const toff_t left = m->pos < m->size ? m->size - m->pos : 0;
  const toff_t k = std::min<toff_t>(left, static_cast<toff_t>(n));
  std::memcpy(buf, m->data + m->pos, k);
  m->pos += k;
  return static_cast<tsize_t>(k);
}
// The handle is opened read-only, so any write reports 0 bytes.
tsize_t tWrite(thandle_t, tdata_t, tsize_t) { return 0; }
// Positions are not bounds-checked. SEEK_END counts from size: with size 1000 and offset 0 the
// position becomes 1000.
toff_t tSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
  m->pos = base + off;
  return m->pos;
}
int tClose(thandle_t) { return 0; }
toff_t tSize(thandle_t h) { return static_cast<TiffMem*>(h)->size; }
// Gives libtiff the whole buffer as a mapping, and returning 1 reports success. With the mode "rm"
// below, libtiff's mapping is turned off and reads go through tRead.
int tMap(thandle_t h, tdata_t* base, toff_t* size) {
  auto* m = static_cast<TiffMem*>(h);
  *base = const_cast<std::uint8_t*>(m->data);
  *size = m->size;
  return 1;
}
void tUnmap(thandle_t, tdata_t, toff_t) {}
// Decodes into w*h packed 32-bit RGBA values. Row 0 is the top because of ORIENTATION_TOPLEFT, and
// the stopOnError argument of 0 lets the read go on past errors.
void bareTiffDecode(const std::vector<std::uint8_t>& file, std::vector<std::uint32_t>& buf) {
  TiffMem m{file.data(), file.size(), 0};
  TIFF* t = TIFFClientOpen("mem", "rm", &m, tRead, tWrite, tSeek, tClose, tSize, tMap, tUnmap);
  // A file libtiff cannot open leaves buf as it was.
  if (!t) return;
  std::uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  buf.resize(static_cast<std::size_t>(w) * h);
  TIFFReadRGBAImageOriented(t, w, h, buf.data(), ORIENTATION_TOPLEFT, 0);
  TIFFClose(t);
}

// Reads a whole file into memory. A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Child mode: idle footprint, then load a JPEG into a slot and fit it.
int memoryProbe(const std::string& path, int fitWidth) {
  // Taken before any image work, in a freshly spawned process, as the idle baseline.
  const long idle = bench::statusKb("VmRSS:");
  // Returning 1 prints nothing, so the parent's fscanf fails and the memory row is skipped.
  if (vimg::slots::Load(20, path) != vimg::Error::None) return 1;
  // The fit works on slot 21, a copy of 20, leaving the decoded picture in slot 20 for the size
  // read below.
  vimg::slots::Copy(20, 21);
  const int w = vimg::slots::Width(20), h = vimg::slots::Height(20);
  // Height keeps the aspect ratio using long arithmetic: 4000 * 1888 / 6000 gives 1258 after
  // integer division.
  vimg::slots::Resize(21, fitWidth, static_cast<int>(static_cast<long>(h) * fitWidth / w));
  // VmHWM is the peak resident size over the process's whole life, so it covers both the load and
  // the fit.
  const long peak = bench::statusKb("VmHWM:");
  const double decodedKb = static_cast<double>(vimg::slots::Get(20)->byteSize()) / 1024.0;
  // benchPeakMemory parses exactly these three numbers: idle kB, peak kB and decoded kB.
  std::printf("%ld %ld %.0f\n", idle, peak, decodedKb);
  return 0;
}

// The files one picture size is measured on, all named after its label.
struct Fixtures {
  std::string base, ppm, jpg, png, tif, j2k, vips;
  // Every path is the work folder, then the label, then an extension; label 24MP gives 24MP.jpg,
  // 24MP.png and so on. removeFixtures relies on that shared prefix.
  explicit Fixtures(const std::string& label)
      : base(g_dir + "/" + label), ppm(base + ".ppm"), jpg(base + ".jpg"), png(base + ".png"), tif(base + ".tif"),
        j2k(base + ".j2k"), vips(base + ".v") {}
};

// A PNG of the picture written fast (level 3): decode speed hardly depends
// on the level.
void writeFastPng(const vimg::Image& img, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop i = png_create_info_struct(p);
  // setjmp returns 0 on the first pass, so the writing runs. A libpng error jumps back with a
  // non-zero value and skips straight to the cleanup.
  if (!setjmp(png_jmpbuf(p))) {
    png_init_io(p, f);
    png_set_IHDR(p, i, img.width(), img.height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Unlike the timed writers, filtering is left at libpng's default here.
    png_set_compression_level(p, 3);
    png_write_info(p, i);
    png_set_bgr(p);
    for (int y = 0; y < img.height(); ++y) png_write_row(p, const_cast<png_bytep>(img.row(y)));
    png_write_end(p, i);
  }
  png_destroy_write_struct(&p, &i);
  std::fclose(f);
}

// The picture as PPM (the reference tools' input), JPEG, PNG and TIFF.
void writeFixtures(const vimg::Image& rgb, const Fixtures& files) {
  // Written first, because cjpeg below reads the PPM.
  writePpm(rgb, files.ppm);
  run({"cjpeg", "-quality", "90", "-outfile", files.jpg, files.ppm});
  writeFastPng(rgb, files.png);
  writeTiff(rgb, files.tif);
}

// Loads into a slot against djpeg, bare libpng and libtiff, and
// opj_decompress.
void benchLoads(const char* label, const Fixtures& files, long pixels) {
  {
    const double ours = best([&] { vimg::slots::Load(20, files.jpg); });
    // djpeg writes its PPM to stdout, which timeRun sends to /dev/null. -dct int selects the
    // integer DCT.
    const double ref = timeRun({"djpeg", "-dct", "int", "-ppm", files.jpg});
    row("JPEG load into a slot", label, ours, ref, "djpeg -dct int -ppm", 1.1);
  }
  {
    // The untimed first decode sizes buf, so the timed reference reuses it. Each timed run still
    // rereads the file, as ours loads from a path.
    std::vector<std::uint8_t> file = readAll(files.png), buf;
    barePngDecode(file, buf);
    const double ours = best([&] { vimg::slots::Load(20, files.png); });
    const double ref = best([&] {
      std::vector<std::uint8_t> f2 = readAll(files.png);
      barePngDecode(f2, buf);
    });
    row("PNG load into a slot", label, ours, ref, "bare libpng, reused buffer", 1.1);
  }
  {
    std::vector<std::uint8_t> file = readAll(files.tif);
    std::vector<std::uint32_t> buf;
    // A warm-up decode, as for PNG, so later decodes reuse buf.
    bareTiffDecode(file, buf);
    const double ours = best([&] { vimg::slots::Load(20, files.tif); });
    const double ref = best([&] {
      std::vector<std::uint8_t> f2 = readAll(files.tif);
      bareTiffDecode(f2, buf);
    });
    row("TIFF load into a slot", label, ours, ref, "bare libtiff RGBA, reused", 1.1);
  }
  // 24 MP only: encoding 100 MP takes minutes.
  if (pixels <= 30'000'000 && haveTool("opj_compress")) {
    // Encoded from the PPM with default settings, outside the timing.
    run({"opj_compress", "-i", files.ppm, "-o", files.j2k});
    // Only two runs on each side, because each run is slow.
    const double ours = best([&] { vimg::slots::Load(20, files.j2k); }, 2);
    const std::string out = files.base + "-opj.ppm";
    // Unlike benchJ2k, opj_decompress runs at its own default thread count. Its exit status is not
    // checked.
    const double ref = best([&] { run({"opj_decompress", "-i", files.j2k, "-o", out}); }, 2);
    // Target 0.99 is printed as "< 1.00" and passes at a ratio of 1.00 or less.
    row("JPEG 2000 load into a slot", label, ours, ref, "opj_decompress", 0.99);
  }
}

// One resize on one thread and on the default count.
struct ResizeTimes {
  double one, all;
};
// Sets the variable before each one-thread run and removes it before the second set of runs. The
// second set therefore runs at the default thread count.
ResizeTimes timeResize(const vimg::Image& src, int w, int h) {
  const double one = best([&] {
    setenv("VADRELLE_THREADS", "1", 1);
    vimg::ResizeSmooth(src, w, h);
  });
  unsetenv("VADRELLE_THREADS");
  return {one, best([&] { vimg::ResizeSmooth(src, w, h); })};
}

// Resizes to the fit width of a 1920 x 1080 desktop against vips on one
// thread.
void benchResize(const char* label, const vimg::Image& rgb, const Fixtures& files) {
  if (!haveTool("vips")) return;
  const int w = rgb.width(), h = rgb.height();
  // 1888 is the fit width. A 6000 x 4000 picture fits to 1888 x 1258.
  const int fitW = 1888, fitH = static_cast<int>(static_cast<long>(h) * fitW / w);
  const std::string all = "(" + std::to_string(vimg::detail::ThreadCount()) + " threads)";
  char shrink[32];
  // The shrink factor, 6000 / 1888 = 3.177966102 to nine decimals, is used for both axes, since
  // fitH follows the same ratio.
  std::snprintf(shrink, sizeof shrink, "%.9f", static_cast<double>(w) / fitW);
  const std::string outV = files.base + "-out.v";
  // vips reduce with the given kernel, limited to one worker by VIPS_CONCURRENCY=1.
  auto reference = [&](const std::string& from, const char* kernel) {
    return timeRun({"vips", "reduce", from, outV, shrink, shrink, "--kernel", kernel}, {"VIPS_CONCURRENCY=1"});
  };

  const ResizeTimes area = timeResize(rgb, fitW, fitH);
  // Converts the PPM to vips' own format outside the timing, so the reference does not time PPM
  // parsing.
  run({"vips", "copy", files.ppm, files.vips});
  const double ref = reference(files.vips, "linear");
  // Both rows compare against the same one-thread reference, with target 1.0.
  row("24-bit fit resize (1 thread)", label, area.one, ref, "vips reduce linear, 1 thr", 1.0);
  row(("24-bit fit resize " + all).c_str(), label, area.all, ref, "vips reduce linear, 1 thr", 1.0);

  // Ours gets a freshly generated 32-bit picture with varying alpha. The reference below gets a
  // constant alpha of 255.
  const ResizeTimes mitchell = timeResize(photo(w, h, 32), fitW, fitH);
  // The RGBA reference picture is made by vips itself from the PPM plus a band.
  const std::string vips4 = files.base + "-rgba.v";
  run({"vips", "bandjoin_const", files.vips, vips4, "255"});
  const double ref4 = reference(vips4, "mitchell");
  row("32-bit Mitchell resize (1 thread)", label, mitchell.one, ref4, "vips reduce mitchell, 1 thr", 1.0);
  row(("32-bit Mitchell resize " + all).c_str(), label, mitchell.all, ref4, "vips reduce mitchell, 1 thr", 1.0);
}

// Copy of a slot: constant time whatever the size.
void benchSlotCopy(const char* label, const vimg::Image& rgb) {
  // Slot 20 gets the full picture and slot 30 a 16 x 16 one, so the two copy times can be
  // compared.
  vimg::slots::Put(20, rgb);
  vimg::slots::Put(30, vimg::Image::create(16, 16, 24, 24));
  // Each timed run makes 100000 copies, and dividing by n gives the time of one copy.
  const int n = 100000;
  const double big = best([&] {
    for (int i = 0; i < n; ++i) vimg::slots::Copy(20, 21);
  }) / n;
  const double small = best([&] {
    for (int i = 0; i < n; ++i) vimg::slots::Copy(30, 31);
  }) / n;
  // Passes when the full-size copy costs under three times the small one; 0.060 us against 0.030
  // us is a ratio of 2.00, which is ok.
  std::printf("%-34s %-8s %.3f us (16x16: %.3f us)  ratio %5.2f  (target: constant, about 1)%s\n", "copy of a slot",
              label, big * 1e6, small * 1e6, big / small, big / small < 3 ? "  ok" : "  MISSED");
}

// The writers on a 2000 x 1500 crop, against cjpeg and bare libpng.
void benchWriters(const char* label, const vimg::Image& rgb, const Fixtures& files) {
  // The crop starts a third of the way in. For 6000 x 4000 that is (2000, 1333), so 2000 x 1500
  // fits inside the picture.
  const vimg::Image crop = vimg::Grab(rgb, rgb.width() / 3, rgb.height() / 3, 2000, 1500);
  const std::string cropPpm = files.base + "-crop.ppm", ours = files.base + "-crop.jpg",
                    ref = files.base + "-crop-ref.jpg";
  writePpm(crop, cropPpm);
  const double tOurs = best([&] { saved(vimg::SaveJpeg(crop, ours, 9), ours); });
  const double tRef = timeRun({"cjpeg", "-quality", "90", "-outfile", ref, cropPpm});
  // The note tells whether our file and cjpeg's are identical byte for byte.
  const bool same = readAll(ours) == readAll(ref);
  row("JPEG save of a 2000x1500 crop", label, tOurs, tRef, "cjpeg -quality 90", 1.1,
      same ? "  same bytes" : "  BYTES DIFFER");
  const std::string pOurs = files.base + "-crop.png", pRef = files.base + "-crop-ref.png";
  // Alternated, so that neither side gets the quieter moments of the
  // machine; the two differ by a few percent at most.
  double tp = 1e30, tpRef = 1e30;
  // g_reps + 2 alternating rounds, which is 5 with the default of 3.
  for (int i = 0; i < g_reps + 2; ++i) {
    tp = std::min(tp, best([&] { saved(vimg::SavePng(crop, pOurs), pOurs); }, 1));
    tpRef = std::min(tpRef, best([&] { barePngWrite(crop, pRef); }, 1));
  }
  row("PNG save of the same crop", label, tp, tpRef, "bare libpng write", 1.05);
}

// A 2000 x 1500 crop of the JPEG file cut losslessly (the coefficients
// copied) against the re-encoding crop (decoding the rectangle and saving
// it at quality 90), both from the file's bytes in memory, in the same run.
void benchLossless(const char* label, const vimg::Image& rgb, const Fixtures& files) {
  // The file is read once, so both timed paths start from bytes in memory.
  const std::vector<std::uint8_t> jpg = readAll(files.jpg);
  // Same origin as the crop in benchWriters.
  const int x = rgb.width() / 3, y = rgb.height() / 3;
  const std::string lossless = files.base + "-lossless.jpg", reencoded = files.base + "-reencoded.jpg";
  const double tLossless = best([&] {
    const vimg::LosslessCut cut = vimg::SaveJpegLossless(jpg, x, y, 2000, 1500, vimg::LosslessCorner::MoveToBlock, lossless);
    saved(cut.error, lossless);
  });
  const double tReencoded = best([&] {
    const vimg::Decoded cut = vimg::CropJpeg(jpg, x, y, 2000, 1500);
    // A failed crop passes its own error to saved, so a warning is printed instead of saving.
    saved(cut ? vimg::SaveJpeg(cut.image, reencoded, 9) : cut.error, reencoded);
  });
  row("lossless JPEG crop 2000x1500", label, tLossless, tReencoded, "re-encoding crop (ours, Q90)", 0.99);
}

// The command-line companion's whole job against vips crop.
void benchCli(const char* label, const vimg::Image& rgb, const Fixtures& files, const std::string& self) {
  if (!haveTool("vips")) return;
  // The companion program sits at ../cli relative to this executable's folder, found by cutting
  // self at its last slash.
  const std::string cli = self.substr(0, self.rfind('/')) + "/../cli/vadrelle-crop";
  const std::string x = std::to_string(rgb.width() / 3), y = std::to_string(rgb.height() / 3);
  // Arguments are the input, x, y, width, height and output file.
  const double ours = timeRun({cli, files.jpg, x, y, "2000", "1500", files.base + "-cli.jpg"});
  // The suffix on the output name sets vips' JPEG quality to 90 and turns on chroma subsampling.
  // The run uses one worker.
  const double ref = timeRun({"vips", "crop", files.jpg, files.base + "-vips.jpg[Q=90,subsample-mode=on]", x, y,
                              "2000", "1500"},
                             {"VIPS_CONCURRENCY=1"});
  row("vadrelle-crop whole job", label, ours, ref, "vips crop (Q=90, 4:2:0)", 0.99);
}

// Peak memory of a JPEG load and fit, in a fresh process.
void benchPeakMemory(const char* label, const Fixtures& files, const std::string& self) {
  const std::string out = files.base + "-mem.txt";
  // Runs this same executable in probe mode as a new process, so its memory counters start fresh.
  // Its stdout goes to out.
  run({self, "--memory-probe", files.jpg, "1888"}, out.c_str());
  long idle = 0, peak = 0;
  double decoded = 0;
  if (std::FILE* f = std::fopen(out.c_str(), "r")) {
    // A short or failed read leaves decoded at 0, and the row is skipped.
    if (std::fscanf(f, "%ld %ld %lf", &idle, &peak, &decoded) != 3) decoded = 0;
    std::fclose(f);
  }
  if (decoded <= 0) return;
  // Extra memory beyond idle divided by the decoded size, both in kB. For example, peak 90000,
  // idle 10000 and decoded 72000 give 1.11, which is ok.
  const double ratio = (peak - idle) / decoded;
  std::printf("%-34s %-8s beyond idle %.1f MB, decoded %.1f MB  ratio %5.2f  (target <= 1.20)%s\n",
              "peak memory, JPEG load + fit", label, (peak - idle) / 1024.0, decoded / 1024.0, ratio,
              ratio <= 1.2 ? "  ok" : "  MISSED");
}

// Every file in the work folder named after `label`.
void removeFixtures(const std::string& label) {
  std::error_code ec;
  // The error_code overloads keep a missing folder or a failed remove from throwing.
  for (const auto& entry : std::filesystem::directory_iterator(g_dir, ec)) {
    // This is a prefix match, so label 24MP also removes 24MP-crop.jpg and 24MP-mem.txt.
    if (entry.path().filename().string().starts_with(label)) std::filesystem::remove(entry.path(), ec);
  }
}

void benchSize(const char* label, int w, int h, const std::string& self) {
  std::printf("\n== %s: %d x %d ==\n", label, w, h);
  std::fflush(stdout);
  // One picture serves every section. The fixtures must exist before the loads and writers read
  // them.
  const vimg::Image rgb = photo(w, h, 24);
  const Fixtures files(label);
  writeFixtures(rgb, files);
  benchLoads(label, files, static_cast<long>(w) * h);
  benchResize(label, rgb, files);
  benchSlotCopy(label, rgb);
  benchWriters(label, rgb, files);
  benchLossless(label, rgb, files);
  benchCli(label, rgb, files, self);
  benchPeakMemory(label, files, self);
  // Frees the slots before the next size, so a 100-megapixel run does not also hold the
  // 24-megapixel pictures.
  vimg::slots::ReleaseAll();
  removeFixtures(label);
}

}  // namespace

int main(int argc, char** argv) {
  bool large = false, pngOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Probe mode is handled at once and ends the process with the probe's status. It needs both a
    // path and a width after the flag.
    if (a == "--memory-probe" && i + 2 < argc) return memoryProbe(argv[i + 1], std::atoi(argv[i + 2]));
    if (a == "--large") large = true;
    else if (a == "--new-rows") pngOnly = true;
    else if (a == "--reps" && i + 1 < argc) g_reps = std::max(1, std::atoi(argv[++i]));
    else if (a == "--workdir" && i + 1 < argc) g_dir = argv[++i];
  }
  // When the folder already exists, mkdir fails and its result is ignored, so reruns reuse the
  // folder.
  mkdir(g_dir.c_str(), 0700);
  char self[4096];
  // readlink does not add a terminator, so one byte is kept for it. On failure n is -1 and self
  // becomes empty.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = 0;
  // --new-rows skips the per-size sections. The PNG save and JPEG 2000 sections run in both modes.
  if (!pngOnly) benchSize("24MP", 6000, 4000, self);
  benchPngSave("24MP", 6000, 4000);
  benchJ2k("10MP", 3872, 2592);
  if (pngOnly) return 0;
  // The 100-megapixel sizes run last and only with --large.
  if (large) benchSize("100MP", 12240, 8160, self);
  return 0;
}

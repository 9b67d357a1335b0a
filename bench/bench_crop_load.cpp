// Crops read by the rectangle's rows against the full load and Grab(), on a
// big PNG and a big TIFF of real content: the time and the peak memory of
// each, every one in a fresh child process so that the peaks do not mix.
//
//   bench_crop_load [--side N] [--workdir DIR]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "bench/bench_util.h"
#include "tests/image/big_picture.h"

namespace {

struct Measure {
  double ms = 0;
  long peakKb = 0;
  bool ok = false;
};

// `work` in a child: its wall time and its peak resident memory.
Measure InChild(const std::function<bool()>& work) {
  Measure m;
  const double start = bench::now();
  const pid_t pid = fork();
  if (pid < 0) return m;
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid) return m;
  m.ms = (bench::now() - start) * 1000;
  m.peakKb = use.ru_maxrss;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

void Row(const char* stage, const char* picture, const Measure& ours, const Measure& full) {
  std::printf("%-28s %-5s ours %9.1f ms %8.1f MB   full load + grab %9.1f ms %8.1f MB   time ratio %6.3f%s\n", stage,
              picture, ours.ms, ours.peakKb / 1024.0, full.ms, full.peakKb / 1024.0, ours.ms / full.ms,
              ours.ok && full.ok ? "" : "  (a run failed)");
}

}  // namespace

int main(int argc, char** argv) {
  int side = 20000;
  std::string dir = "/dev/shm/vadrelle-bench";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--side") side = std::atoi(argv[i + 1]);
    else if (a == "--workdir") dir = argv[i + 1];
  }
  std::filesystem::create_directories(dir);
  const std::string png = dir + "/crop_big.png", tif = dir + "/crop_big.tif";
  {
    const std::vector<std::uint8_t> bytes = bigpicture::Png(side, side);
    std::FILE* f = std::fopen(png.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
    std::fclose(f);
  }
  if (!bigpicture::Tiff(tif, side, side)) return 1;
  std::printf("crop of a %d x %d picture (PNG %.1f MB, TIFF %.1f MB)\n", side, side,
              static_cast<double>(std::filesystem::file_size(png)) / 1e6,
              static_cast<double>(std::filesystem::file_size(tif)) / 1e6);

  struct Case {
    const char* name;
    int x, y, w, h;
  };
  const Case cases[] = {{"1x1 crop, last pixel", side - 1, side - 1, 1, 1},
                        {"1x1 crop, first pixel", 0, 0, 1, 1},
                        {"1000x1000 crop, middle", side / 2 - 500, side / 2 - 500, 1000, 1000}};
  for (const std::string& path : {png, tif}) {
    const char* kind = path == png ? "PNG" : "TIFF";
    for (const Case& c : cases) {
      const auto cut = [&](bool whole) {
        std::vector<std::uint8_t> bytes;
        if (vimg::ReadWholeFile(path, bytes) != vimg::Error::None) return false;
        if (!whole) return static_cast<bool>(vimg::CropFile(bytes, c.x, c.y, c.w, c.h));
        const vimg::Decoded d = vimg::Decode(bytes);
        return d && !vimg::Grab(d.image, c.x, c.y, c.w, c.h).isNull();
      };
      const Measure ours = InChild([&] { return cut(false); });
      const Measure full = InChild([&] { return cut(true); });
      Row(c.name, kind, ours, full);
    }
  }
  return 0;
}

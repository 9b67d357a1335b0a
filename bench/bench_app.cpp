// Measures the program's own path from a 24-megapixel JPEG to the fitted
// picture on screen, one move of the selection frame, and the memory the
// fitted picture costs, on a 1920 x 1080 desktop with a 40-pixel taskbar
// (canvas 1888 x 930). Runs offscreen. Also times the whole program as a
// fresh process, from exec of `vadrelle PHOTO` to the fitted picture painted,
// against djpeg as a process; the 100-megapixel row only with --large.
//
//   QT_QPA_PLATFORM=offscreen bench_app [--reps N] [--large] [--program PATH]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.h"
#include "bench/bench_util.h"

#include "common/state.h"
#include "crop/crop.h"
#include "platform/desktop/desktop.h"
#include "platform/gui/gui.h"
#include "platform/image/codec.h"
#include "platform/image/picture/image.h"

namespace {

using bench::best;
using bench::statusKb;

void hookDesktop() {
  desktop::Hooks hooks;
  hooks.displaySize = [] { return desktop::Size{1920, 1080}; };
  hooks.taskbarRect = [] { return std::optional<desktop::Rect>(desktop::Rect{0, 1040, 1920, 1080}); };
  hooks.menuBarHeight = [] { return 20; };
  hooks.wait = [](int) {};
  desktop::SetHooks(hooks);
}

bool load(const std::string& path) {
  if (vad::OpenDroppedFile(path.c_str()) != 1) return false;
  vad::ShowLoadedImage();
  return true;
}

// A photo-like picture written as JPEG quality 90. At 7000 x 3450 (24
// megapixels) its fit on this desktop is exactly the full 1888 x 930 canvas.
std::string makeJpeg(const std::string& dir, int width = 7000, int height = 3450, const char* name = "bench-24mp.jpg") {
  vimg::Image img = vimg::Image::create(width, height, 24, 24);
  std::uint32_t seed = 99;
  for (int y = 0; y < img.height(); ++y) {
    std::uint8_t* p = img.mutableRow(y);
    for (int x = 0; x < img.width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = static_cast<int>((seed >> 24) & 15) - 8;
      const double w = 40 * std::sin(x * 0.006 + y * 0.003) + 25 * std::sin(y * 0.013 - x * 0.002);
      p[x * 3 + 0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(140 + w) + n, 0, 255));
      p[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(100 + y / 40 - w / 2) + n, 0, 255));
      p[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(60 + x / 50) + n, 0, 255));
    }
  }
  const std::string path = dir + "/" + name;
  (void)vimg::SaveJpeg(img, path, 9);
  return path;
}

double timeDjpeg(const std::string& path, int reps) {
  return best([&] { bench::run({"djpeg", "-dct", "int", "-ppm", path}); }, reps);
}

// Exec of the program with a photo until its fitted picture has been painted
// (the program quits right then, see VADRELLE_EXIT_AFTER_SHOW), against djpeg
// decoding the same file as a process; fresh processes, medians. The two
// alternate, one run each at a time, so that neither gets the quieter
// moments of a shared machine.
void timeToPicture(const std::string& program, const std::string& photo, const char* label, int runs) {
  double ours = 0, ref = 0;
  bench::alternatedMedians({program, photo}, {"VADRELLE_EXIT_AFTER_SHOW=1"}, {"djpeg", "-dct", "int", "-ppm", photo},
                           runs, &ours, &ref);
  if (ours < 0 || ref < 0) {
    std::printf("%-40s could not run %s or djpeg  MISSED\n", label, program.c_str());
    return;
  }
  std::printf("%-40s ours %8.1f ms  djpeg -dct int -ppm %8.1f ms  ratio %5.2f (target <= 1.30)%s\n", label,
              ours * 1e3, ref * 1e3, ours / ref, ours / ref <= 1.3 ? "  ok" : "  MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  bool large = false;
  std::string memoryProbe;
  std::string program = VADRELLE_PROGRAM;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
    if (!std::strcmp(argv[i], "--large")) large = true;
    if (!std::strcmp(argv[i], "--program") && i + 1 < argc) program = argv[++i];
    if (!std::strcmp(argv[i], "--memory-probe") && i + 1 < argc) memoryProbe = argv[++i];
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!gui::Init(argc, argv)) return 1;
  hookDesktop();
  if (!vad::StartUp()) return 1;
  gui::ProcessPending();

  if (!memoryProbe.empty()) {
    const long idle = statusKb("VmRSS:");
    if (!load(memoryProbe)) return 1;
    gui::ProcessPending();
    const long peak = statusKb("VmHWM:");
    std::printf("%ld %ld\n", idle, peak);
    return 0;
  }

  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp ? tmp : "/tmp";
  const std::string jpg = makeJpeg(dir);

  std::printf("desktop 1920 x 1080, taskbar 40: canvas %d x %d\n", vad::g.limits.maxCanvasWidth,
              vad::g.limits.maxDisplayHeight);
  const double ours = best([&] { load(jpg); }, reps);
  const double ref = timeDjpeg(jpg, reps);
  std::printf("%-40s ours %8.1f ms  djpeg -dct int -ppm %8.1f ms  ratio %5.2f (target <= 1.30)%s\n",
              "24 MP JPEG to fitted picture on screen", ours * 1e3, ref * 1e3, ours / ref,
              ours / ref <= 1.3 ? "  ok" : "  MISSED");
  std::printf("preview %d x %d\n", vad::g.previewWidth, vad::g.previewHeight);

  // One move of the frame: the whole-canvas repaint and the status texts.
  vad::CanvasPressHandler(10, 10);
  const int moves = 400;
  int k = 0;
  const double perMove = best(
                             [&] {
                               for (int i = 0; i < moves; ++i, ++k)
                                 vad::CanvasMoveHandler(200 + k % 1500, 100 + k % 700);
                             },
                             3) /
                         moves;
  std::printf("%-40s %8.3f ms per move (target <= 1 ms)%s\n", "one move of the frame (whole repaint)",
              perMove * 1e3, perMove <= 1e-3 ? "  ok" : "  MISSED");
  vad::CanvasReleaseHandler();

  // Peak memory in a fresh process.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = 0;
  const std::string out = dir + "/bench-mem.txt";
  const std::string cmd = std::string("'") + self + "' --memory-probe '" + jpg + "' > '" + out + "'";
  long idle = 0, peak = 0;
  if (std::system(cmd.c_str()) == 0) {
    if (std::FILE* f = std::fopen(out.c_str(), "r")) {
      if (std::fscanf(f, "%ld %ld", &idle, &peak) != 2) peak = 0;
      std::fclose(f);
    }
  }
  const double decodedKb = 7000.0 * 3450 * 3 / 1024;
  if (peak > 0) {
    const double ratio = (peak - idle) / decodedKb;
    std::printf("%-40s beyond idle %.1f MB, decoded %.1f MB  ratio %5.2f (target <= 1.25)%s\n",
                "peak memory, load and fit", (peak - idle) / 1024.0, decodedKb / 1024, ratio,
                ratio <= 1.25 ? "  ok" : "  MISSED");
  }
  std::remove(out.c_str());

  // The whole process, as a double-click or `vadrelle PHOTO` starts it.
  timeToPicture(program, jpg, "exec to fitted picture, 24 MP JPEG", std::max(reps, 11));
  std::remove(jpg.c_str());
  if (large) {
    // 12500 x 8000: generated here, never kept.
    const std::string big = makeJpeg(dir, 12500, 8000, "bench-100mp.jpg");
    timeToPicture(program, big, "exec to fitted picture, 100 MP JPEG", std::max(reps, 11));
    std::remove(big.c_str());
  } else {
    std::printf("%-40s (run with --large)\n", "exec to fitted picture, 100 MP JPEG");
  }
  return 0;
}

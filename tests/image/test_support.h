// Helpers shared by the image library tests and the companion tool's tests:
// byte writers for files built by hand, fixture and file access, a temporary
// folder, PPM files, the expectations on decoders (pixels, refusals, damaged
// copies) and one pixel type compared with a tolerance.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/image/picture/image.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// Little-endian, as BMP, ICO and little-endian TIFF store their numbers.
inline void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Big-endian, as JPEG 2000, PNG and big-endian TIFF store theirs.
inline void PutBe16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void PutBe32(Bytes& b, std::uint32_t v) {
  PutBe16(b, v >> 16);
  PutBe16(b, v & 0xFFFF);
}

// A 24-bit bottom-up BMP of w x h with a 40-byte header, whose pixel data
// holds `pixelBytes` bytes of 0x80 (less than the picture declares, for a
// file cut short); its size field counts what is there.
inline Bytes Bmp24(int w, int h, std::uint32_t pixelBytes) {
  Bytes b = {'B', 'M'};
  Put32(b, 54 + pixelBytes);
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, static_cast<std::uint32_t>(w));
  Put32(b, static_cast<std::uint32_t>(h));
  Put16(b, 1);
  Put16(b, 24);
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  b.resize(b.size() + pixelBytes, 0x80);
  return b;
}

// A 24-bit picture of noise, which neither writer can make small or fast.
inline vimg::Image Noise(int w, int h, unsigned seed = 12345) {
  vimg::Image img = vimg::Image::create(w, h, 24, 24);
  std::uint32_t s = seed | 1u;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = img.mutableRow(y);
    for (int x = 0; x < w * 3; ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      p[x] = static_cast<std::uint8_t>(s);
    }
  }
  return img;
}

#ifdef VADRELLE_FIXTURES
inline std::string Fixture(const std::string& name) { return std::string(VADRELLE_FIXTURES) + "/" + name; }
#endif

// Empty when the file cannot be read.
inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
#ifdef VADRELLE_FIXTURES
inline Bytes ReadFixture(const std::string& name) { return ReadFile(Fixture(name)); }
#endif

inline void WriteFile(const std::filesystem::path& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A fresh folder under the system's temporary folder, removed with all it
// holds when the test ends. `path()` is empty when it could not be made, and
// a test that needs it asserts so first.
// Standard error sent nowhere while it lives: a codec library that prints
// its own trace of every refusal would fill the test log with thousands of
// lines when fed every cut and damaged copy of a file.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDERR_FILENO);
      ::close(null);
    }
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

class TempDir {
 public:
  explicit TempDir(const std::string& tag = "vadrelle-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    // Tests make folders read-only to see a save refused; open them again so
    // that everything can go.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A file name inside the folder, as a string for the C APIs and commands.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// One pixel as the library stores it: B, G, R and alpha (255 at 24 bits).
struct Px {
  int b = 0, g = 0, r = 0, a = 255;
  friend bool operator==(const Px&, const Px&) = default;
};

inline void PrintTo(const Px& p, std::ostream* os) {
  *os << "B" << p.b << " G" << p.g << " R" << p.r << " A" << p.a;
}

// Every channel within `tolerance` of the other's.
inline bool NearlyEqual(const Px& x, const Px& y, int tolerance) {
  return std::abs(x.b - y.b) <= tolerance && std::abs(x.g - y.g) <= tolerance && std::abs(x.r - y.r) <= tolerance &&
         std::abs(x.a - y.a) <= tolerance;
}

// Colour 0xRRGGBB with an alpha.
inline Px Rgb(std::uint32_t rgb, int a = 255) {
  return Px{static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb >> 16), a};
}

inline Px PixelAt(const vimg::Image& img, int x, int y) {
  const std::uint8_t* p = img.row(y) + static_cast<std::size_t>(x) * img.bytesPerPixel();
  return Px{p[0], p[1], p[2], img.depth() == 32 ? p[3] : 255};
}

// An expected pixel at a position.
struct Spot {
  int x, y;
  Px px;
};

// The colour fixtures are 16 x 16: four 8 x 8 quadrants of flat colour,
// sampled at their centres.
inline const std::vector<Spot> kQuadrants = {{4, 4, Rgb(0xDC281E)},
                                             {12, 4, Rgb(0x1EC83C)},
                                             {4, 12, Rgb(0x2832D2)},
                                             {12, 12, Rgb(0xF0F0F0)}};

// Each spot of `img` within `tolerance` of the expected colour. Alpha, which
// no lossy step touches, must be exact; it is compared only at 32 bits.
inline void ExpectSpots(const vimg::Image& img, const std::vector<Spot>& spots, int tolerance = 0) {
  for (const Spot& s : spots) {
    Px want = s.px;
    if (img.depth() != 32) want.a = 255;
    const Px got = PixelAt(img, s.x, s.y);
    EXPECT_PRED3(NearlyEqual, got, want, tolerance) << "at (" << s.x << ", " << s.y << ")";
    EXPECT_EQ(got.a, want.a) << "alpha at (" << s.x << ", " << s.y << ")";
  }
}

// Expected pixel: colour 0xRRGGBB and alpha (-1: a 24-bit picture).
struct Probe {
  int x, y;
  std::uint32_t rgb;
  int alpha = -1;
};

// A file built by hand and what its decoded picture must be.
struct Case {
  std::string name;
  Bytes file;
  int width, height, depth, fileDepth;
  std::vector<Probe> probes;
};

// Size, depths and probed pixels of a decoded (non-null) picture.
inline void ExpectDecoded(const vimg::Image& img, const Case& c) {
  EXPECT_EQ(img.width(), c.width);
  EXPECT_EQ(img.height(), c.height);
  EXPECT_EQ(img.depth(), c.depth);
  EXPECT_EQ(img.fileDepth(), c.fileDepth);
  for (const Probe& p : c.probes) {
    const Px want = Rgb(p.rgb, p.alpha >= 0 ? p.alpha : 255);
    Px got = PixelAt(img, p.x, p.y);
    if (p.alpha < 0) got.a = 255;
    EXPECT_EQ(got, want) << "at (" << p.x << ", " << p.y << ")";
  }
}

// A decoder's refusal: no picture and the expected reason.
inline void ExpectRefused(const vimg::Decoded& d, vimg::Error want) {
  EXPECT_TRUE(d.image.isNull()) << "decoded " << d.image.width() << "x" << d.image.height();
  EXPECT_EQ(d.error, want) << vimg::ErrorMessage(d.error);
}

// How a copy of a file was damaged: cut to its first `at` bytes, or byte
// `at` inverted.
struct Damage {
  enum Kind { Prefix, Flip } kind;
  std::size_t at;
  bool isPrefix() const { return kind == Prefix; }
  friend std::ostream& operator<<(std::ostream& os, const Damage& d) {
    return os << (d.kind == Prefix ? "prefix " : "flip ") << d.at;
  }
};

// Calls check(copy, damage) with every prefix of `whole`, the empty one
// included but not the whole file.
inline void ForEachPrefix(const Bytes& whole, const std::function<void(const Bytes&, const Damage&)>& check) {
  for (std::size_t n = 0; n < whole.size(); ++n)
    check(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)), Damage{Damage::Prefix, n});
}

// Calls check(copy, damage) with every prefix of `whole` and with every copy
// that has one byte inverted.
inline void ForEachDamagedCopy(const Bytes& whole, const std::function<void(const Bytes&, const Damage&)>& check) {
  ForEachPrefix(whole, check);
  for (std::size_t n = 0; n < whole.size(); ++n) {
    Bytes flipped = whole;
    flipped[n] ^= 0xFF;
    check(flipped, Damage{Damage::Flip, n});
  }
}

// A damaged file either fails with a reason or gives a picture of a valid
// size that also satisfies `accept` when given.
inline void ExpectHandled(const vimg::Decoded& d, const Damage& damage,
                          const std::function<bool(const vimg::Image&)>& accept = nullptr) {
  if (d.image.isNull()) {
    EXPECT_NE(d.error, vimg::Error::None) << damage;
  } else {
    EXPECT_TRUE(d.image.width() >= 1 && d.image.height() >= 1 && (!accept || accept(d.image))) << damage;
  }
}

// A binary PPM (P6, maxval 255): R, G, B rows from the top.
struct Ppm {
  int width = 0, height = 0;
  Bytes rgb;
};

// Width 0 when the bytes are not such a file.
inline Ppm ParsePpm(const Bytes& bytes) {
  Ppm p;
  const std::string head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 64)));
  int maxval = 0, used = 0;
  if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &maxval, &used) != 3 || maxval != 255)
    return {};
  const std::size_t start = static_cast<std::size_t>(used) + 1;  // one whitespace byte after maxval
  const std::size_t size = static_cast<std::size_t>(p.width) * p.height * 3;
  if (p.width < 1 || p.height < 1 || bytes.size() != start + size) return {};
  p.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
  return p;
}
inline Ppm ReadPpm(const std::filesystem::path& path) { return ParsePpm(ReadFile(path)); }

// The colour channels of a picture as a PPM; alpha is dropped.
inline Ppm ToPpm(const vimg::Image& img) {
  Ppm p{img.width(), img.height(), {}};
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const Px q = PixelAt(img, x, y);
      p.rgb.insert(p.rgb.end(), {static_cast<std::uint8_t>(q.r), static_cast<std::uint8_t>(q.g),
                                 static_cast<std::uint8_t>(q.b)});
    }
  return p;
}

inline void WritePpm(const Ppm& p, const std::filesystem::path& path) {
  const std::string head = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  Bytes b(head.begin(), head.end());
  b.insert(b.end(), p.rgb.begin(), p.rgb.end());
  WriteFile(path, b);
}
inline void WritePpm(const vimg::Image& img, const std::filesystem::path& path) { WritePpm(ToPpm(img), path); }

// The first pixel where a picture's colours differ from a PPM's, or an empty
// string when they are the same.
inline std::string FirstDifference(const vimg::Image& img, const Ppm& ppm) {
  if (img.width() != ppm.width || img.height() != ppm.height) return "size";
  if (ppm.rgb.size() != static_cast<std::size_t>(ppm.width) * ppm.height * 3) return "ppm length";
  const Ppm ours = ToPpm(img);
  for (std::size_t i = 0; i < ours.rgb.size(); ++i)
    if (ours.rgb[i] != ppm.rgb[i]) {
      const std::size_t px = i / 3;
      return "pixel " + std::to_string(px % ppm.width) + "," + std::to_string(px / ppm.width);
    }
  return {};
}

// What a command prints on its standard output (and error, if it says
// 2>&1); empty when it cannot be started.
inline std::string RunCommand(const std::string& cmd) {
  std::string out;
  if (std::FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

inline bool HaveCommand(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Replaces the system's reading of the memory still available while alive,
// and counts how often the library asks.
struct AvailableMemory {
  static inline std::uint64_t bytes = 0;
  static inline int reads = 0;
  explicit AvailableMemory(std::uint64_t b) {
    bytes = b;
    reads = 0;
    vimg::SetAvailableMemoryReader([] {
      ++reads;
      return bytes;
    });
  }
  ~AvailableMemory() { vimg::SetAvailableMemoryReader(nullptr); }
  AvailableMemory(const AvailableMemory&) = delete;
  AvailableMemory& operator=(const AvailableMemory&) = delete;
};

}  // namespace testsupport

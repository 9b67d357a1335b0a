// A format's own decoder (dwebp, djxl) run on a fixture, its PAM output read
// back, and a decoded picture compared with it pixel by pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "test_support.h"

namespace testsupport {

// A binary PAM (P7) of depth 3 or 4, or a PPM, maxval 255: R, G, B (, A)
// rows from the top. Width 0 when the bytes are not such a file.
struct Pam {
  int width = 0, height = 0, depth = 0;
  Bytes samples;
};

inline Pam ParsePam(const Bytes& bytes) {
  Pam p;
  const std::string text(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 200)));
  const std::size_t end = text.find("ENDHDR\n");
  if (text.rfind("P6", 0) == 0) {
    Ppm ppm = ParsePpm(bytes);
    return Pam{ppm.width, ppm.height, 3, std::move(ppm.rgb)};
  }
  if (text.rfind("P7\n", 0) != 0 || end == std::string::npos) return {};
  int maxval = 0;
  auto field = [&](const char* name, int& v) {
    const std::size_t at = text.find(std::string("\n") + name + " ");
    if (at < end) v = std::atoi(text.c_str() + at + std::char_traits<char>::length(name) + 2);
  };
  field("WIDTH", p.width);
  field("HEIGHT", p.height);
  field("DEPTH", p.depth);
  field("MAXVAL", maxval);
  const std::size_t start = end + 7;
  const std::size_t size = static_cast<std::size_t>(p.width) * p.height * p.depth;
  if (maxval != 255 || (p.depth != 3 && p.depth != 4) || p.width < 1 || p.height < 1 || bytes.size() != start + size)
    return {};
  p.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
  return p;
}

// Runs `command`, in which {in} and {out} stand for the fixture and a file
// named `outName` (.pam or .ppm) in a fresh folder, and reads what it wrote.
inline Pam ReferenceDecode(const std::string& command, const std::string& fixture, const std::string& outName) {
  TempDir dir("vadrelle-ref");
  std::string cmd = command;
  const std::string out = dir.file(outName);
  cmd.replace(cmd.find("{in}"), 4, "'" + fixture + "'");
  cmd.replace(cmd.find("{out}"), 5, "'" + out + "'");
  RunCommand(cmd + " >/dev/null 2>&1");
  return ParsePam(ReadFile(out));
}

// Every pixel of `img` within `tolerance` of the reference's on each colour
// channel; alpha compared exactly (255 for a reference without it), and
// only at 32 bits. The first difference is reported.
inline void ExpectMatchesReference(const vimg::Image& img, const Pam& ref, int tolerance) {
  ASSERT_EQ(img.width(), ref.width);
  ASSERT_EQ(img.height(), ref.height);
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const std::uint8_t* s = ref.samples.data() + (static_cast<std::size_t>(y) * ref.width + x) * ref.depth;
      Px want{s[2], s[1], s[0], ref.depth == 4 ? s[3] : 255};
      Px got = PixelAt(img, x, y);
      if (img.depth() != 32) want.a = got.a = 255;
      if (!NearlyEqual(got, want, tolerance) || got.a != want.a) {
        ADD_FAILURE() << "at (" << x << ", " << y << "): " << testing::PrintToString(got) << " against "
                      << testing::PrintToString(want);
        return;
      }
    }
}

}  // namespace testsupport

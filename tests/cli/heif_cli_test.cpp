// vadrelle-crop of a whole HEIF/AVIF picture equals heif-convert's decode of
// the same file, both read back by ImageMagick.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/image/test_support.h"

namespace {

// One pixel as ImageMagick lists it; the -1 colour defaults mark pixels that no line filled, and
// alpha stays 255 when a line gives only three channels.
struct Rgba {
  int r = -1, g = -1, b = -1, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Listing {
  int w = 0, h = 0;
  std::vector<Rgba> px;
};

// ImageMagick's samples of a PNG as stored (no orientation applied).
Listing Read(const std::string& path) {
  Listing p;
  // The `txt:-` output is one header line and then one line per pixel; `-depth 8` puts both files
  // on the same 0..255 scale.
  std::FILE* f = popen(("/usr/bin/convert '" + path + "' -depth 8 txt:-").c_str(), "r");
  // If the command cannot start, the result is 0 by 0, which the size assertions in the test then
  // reject.
  if (!f) return p;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    int x = 0, y = 0, maxval = 0;
    // A fresh pixel for each line, so an RGB line that matches five fields keeps alpha 255 and not
    // the previous line's value.
    Rgba c;
    if (std::sscanf(line, "# ImageMagick pixel enumeration: %d,%d,%d", &p.w, &p.h, &maxval) == 3) {
      // The header sizes the buffer to w*h default pixels; a pixel line that comes before any
      // header fails the bounds check and is dropped.
      p.px.assign(static_cast<std::size_t>(p.w) * static_cast<std::size_t>(p.h), Rgba{});
    } else if (std::sscanf(line, "%d,%d: (%d,%d,%d,%d", &x, &y, &c.r, &c.g, &c.b, &c.a) >= 5 && x >= 0 && y >= 0 &&
               x < p.w && y < p.h) {
      // Row-major index: x=3, y=2 in a 37-wide picture lands at 2*37+3 = 77.
      p.px[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.w) + static_cast<std::size_t>(x)] = c;
    }
  }
  pclose(f);
  return p;
}

}  // namespace

TEST(HeifCli, WholeCropEqualsTheReferenceDecode) {
  if (!testsupport::HaveCommand("heif-convert")) GTEST_SKIP() << "heif-convert is not installed";
  testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    const char* file;
    int w, h;
  } cases[] = {
      {"heif_rgb.heic", 37, 23},
      {"heif_rgba.avif", 37, 23},
      {"heif_rotated.heic", 24, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string in = std::string(VADRELLE_IMAGE_FIXTURES) + "/" + c.file;
    const std::string ref = dir.file(std::string(c.file) + ".ref.png"), out = dir.file(std::string(c.file) + ".png");
    // heif-convert's messages are discarded; only its exit status is checked.
    ASSERT_EQ(std::system(("heif-convert '" + in + "' '" + ref + "' >/dev/null 2>&1").c_str()), 0);
    // A crop from 0,0 with the full size should give back the whole picture.
    const std::string crop = std::string(VADRELLE_CROP) + " '" + in + "' 0 0 " + std::to_string(c.w) + " " +
                             std::to_string(c.h) + " '" + out + "'";
    ASSERT_EQ(std::system(crop.c_str()), 0) << crop;
    const Listing want = Read(ref), got = Read(out);
    // Checks the reference against the table first, so a wrong fixture size is reported apart from
    // a wrong crop.
    ASSERT_EQ(want.w, c.w);
    ASSERT_EQ(want.h, c.h);
    ASSERT_EQ(got.w, want.w);
    ASSERT_EQ(got.h, want.h);
    for (std::size_t i = 0; i < want.px.size(); ++i) {
      // Turns the flat index back into x,y: i=77 at width 37 gives 3,2.
      ASSERT_TRUE(got.px[i] == want.px[i]) << "pixel " << i % static_cast<std::size_t>(c.w) << ","
                                           << i / static_cast<std::size_t>(c.w);
    }
  }
}

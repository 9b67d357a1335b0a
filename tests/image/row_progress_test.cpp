// Work on the rows of a picture while it decodes: the rows a JPEG decode
// reports must already be final, and the preview fitted in row order as they
// arrive must have exactly the pixels of the resize of the whole picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "platform/image/codec.h"
#include "platform/image/progress.h"
#include "platform/image/resize.h"
#include "test_support.h"

using testsupport::Bytes;
using vimg::Image;

namespace {

Image Detailed(int w, int h, int seed) {
  Image img = Image::create(w, h, 24, 24);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = img.mutableRow(y);
    for (int x = 0; x < w * 3; ++x)
      p[x] = static_cast<std::uint8_t>((x * 7 + y * 13 + ((x * y) >> 3) + seed) & 0xFF);
  }
  return img;
}

bool SamePixels(const Image& a, const Image& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.depth() != b.depth()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width()) * a.bytesPerPixel()) != 0) return false;
  return true;
}

TEST(RowOrderFit, RowsArrivingInStepsGiveTheWholeResize) {
  struct Case {
    const char* name;
    int sw, sh, dw, dh;
    int step;  // rows that arrive at a time
  } const cases[] = {
      {"photo shrunk, rows in odd steps", 701, 345, 189, 93, 7},
      {"photo shrunk, rows one by one", 301, 203, 97, 61, 1},
      {"taller than wide, to a portrait preview", 120, 410, 37, 129, 16},
      {"small picture enlarged", 13, 9, 188, 130, 2},
      {"one row", 500, 1, 120, 1, 1},
      {"all rows at once", 333, 222, 111, 74, 222},
  };
  for (const Case& c : cases) {
    const Image source = Detailed(c.sw, c.sh, c.sw);
    const Image want = vimg::ResizeSmooth(source, c.dw, c.dh, 1);
    ASSERT_FALSE(want.isNull()) << c.name;

    // The rows not arrived yet hold what a decode in progress may hold:
    // anything. The fit must not read them.
    Image arriving = Image::create(c.sw, c.sh, 24, 24);
    std::memset(arriving.mutableBits(), 0xA5, arriving.byteSize());
    vimg::RowOrderFit fit(c.sw, c.sh, c.dw, c.dh, 24);
    ASSERT_TRUE(fit.usable()) << c.name;
    for (int ready = 0; ready < c.sh;) {
      const int next = std::min(c.sh, ready + c.step);
      for (int y = ready; y < next; ++y)
        std::memcpy(arriving.mutableRow(y), source.row(y), static_cast<std::size_t>(c.sw) * 3);
      ready = next;
      fit.advance(arriving, ready);
      if (ready < c.sh) EXPECT_TRUE(fit.take().isNull()) << c.name << ": a result before every row was made";
    }
    const Image got = fit.take();
    EXPECT_TRUE(SamePixels(got, want)) << c.name;
    EXPECT_TRUE(fit.take().isNull()) << c.name << ": the fit is spent once taken";
  }
}

TEST(RowOrderFit, NoFitWhereTheResizeWouldNotResize) {
  EXPECT_FALSE(vimg::RowOrderFit(100, 50, 100, 50, 24).usable()) << "same size: the picture itself is shown";
  EXPECT_FALSE(vimg::RowOrderFit(100, 50, 0, 50, 24).usable());
  EXPECT_FALSE(vimg::RowOrderFit(0, 50, 10, 5, 24).usable());
}

// A JPEG made with libjpeg: colour or CMYK, baseline or progressive, with an
// EXIF orientation when `orientation` is not 0.
struct JpegSpec {
  bool cmyk = false;
  bool progressive = false;
  int orientation = 0;
};

Bytes ExifOrientationApp1(int orientation) {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};  // one IFD0 entry
  testsupport::Put16(b, 0x0112);  // Orientation, SHORT, count 1
  testsupport::Put16(b, 3);
  testsupport::Put32(b, 1);
  testsupport::Put16(b, static_cast<std::uint32_t>(orientation));
  testsupport::Put16(b, 0);
  testsupport::Put32(b, 0);  // no next IFD
  return b;
}

Bytes EncodeJpeg(const Image& img, const JpegSpec& s) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(img.width());
  c.image_height = static_cast<JDIMENSION>(img.height());
  c.input_components = s.cmyk ? 4 : 3;
  c.in_color_space = s.cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (s.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  if (s.orientation) {
    const Bytes app1 = ExifOrientationApp1(s.orientation);
    jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  }
  std::vector<JSAMPLE> row(static_cast<std::size_t>(img.width()) * c.input_components);
  while (c.next_scanline < c.image_height) {
    const std::uint8_t* p = img.row(static_cast<int>(c.next_scanline));
    for (int x = 0; x < img.width(); ++x)
      for (int k = 0; k < c.input_components; ++k)
        row[static_cast<std::size_t>(x) * c.input_components + k] = k < 3 ? p[x * 3 + 2 - k] : 40;
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

TEST(RowProgress, ReportedRowsAreFinalWhenReported) {
  struct Case {
    const char* name;
    JpegSpec spec;
    bool reported;  // whether the rows can be followed at all
    int cutAt = 0;  // bytes kept, 0 for the whole file
  } const cases[] = {
      {"baseline colour", {}, true},
      {"progressive", {false, true, 0}, true},
      {"CMYK, converted a band at a time", {true, false, 0}, true},
      {"mirrored rows (orientation 2)", {false, false, 2}, true},
      {"upside down (orientation 3): rows land bottom first", {false, false, 3}, false},
      {"turned (orientation 6): rows land as columns", {false, false, 6}, false},
      {"cut short: the rows never reached stay as they are", {}, true, 9000},
  };
  testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const Image source = Detailed(613, 407, 5);
  for (const Case& c : cases) {
    Bytes file = EncodeJpeg(source, c.spec);
    if (c.cutAt) file.resize(static_cast<std::size_t>(c.cutAt));
    const std::string path = (dir.path() / "photo.jpg").string();
    testsupport::WriteFile(path, file);

    vimg::RowProgress progress;
    vimg::Decoded decoded = vimg::Error::Io;
    std::thread decoder([&] {
      decoded = vimg::LoadFile(path, &progress);
      progress.finish();
    });
    // Copies of each reported row, taken as soon as it is reported.
    std::vector<Bytes> copies;
    Image seen;
    int rows = 0, reports = 0;
    for (;;) {
      const vimg::RowProgress::State s = progress.wait(seen, rows);
      if (s.picture.bits() != seen.bits()) {
        seen = s.picture;
        copies.assign(static_cast<std::size_t>(seen.height()), Bytes());
      }
      for (int y = rows; y < s.rows; ++y)
        copies[static_cast<std::size_t>(y)].assign(seen.row(y), seen.row(y) + static_cast<std::size_t>(seen.width()) * 3);
      if (s.rows > rows) ++reports;
      rows = s.rows;
      if (s.finished) break;
    }
    decoder.join();
    ASSERT_TRUE(decoded) << c.name;
    if (!c.reported) {
      EXPECT_TRUE(seen.isNull()) << c.name << ": rows reported that are not final in row order";
      continue;
    }
    EXPECT_TRUE(decoded.image.sharesPixelsWith(seen)) << c.name << ": the reported picture is the result";
    EXPECT_GT(reports, 0) << c.name;
    if (c.cutAt) EXPECT_LT(rows, source.height()) << c.name;
    else EXPECT_EQ(rows, source.height()) << c.name;
    for (int y = 0; y < rows; ++y) {
      ASSERT_EQ(std::memcmp(copies[static_cast<std::size_t>(y)].data(), decoded.image.row(y),
                            static_cast<std::size_t>(source.width()) * 3),
                0)
          << c.name << ": row " << y << " changed after it was reported";
    }
  }
}

}  // namespace

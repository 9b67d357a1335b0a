// Work on the rows of a picture while it decodes: the rows a JPEG decode
// reports must already be final, and the preview fitted in row order as they
// arrive must have exactly the pixels of the resize of the whole picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/picture/progress.h"
#include "platform/image/resize/resize.h"
#include "jpeg_fixture.h"
#include "test_support.h"

using testsupport::Bytes;
using vimg::Image;

namespace {

// Fills every byte of each row, w * 3 bytes, from x, y, their product shifted right by 3, and the
// seed, so that neighbouring rows and columns all differ. For example, x = 8, y = 8 and seed 0
// give 56 + 104 + 8 = 168. A fit that reads a wrong or unarrived row then changes the result.
Image Detailed(int w, int h, int seed) {
  Image img = Image::create(w, h, 24, 24);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = img.mutableRow(y);
    for (int x = 0; x < w * 3; ++x)
      p[x] = static_cast<std::uint8_t>((x * 7 + y * 13 + ((x * y) >> 3) + seed) & 0xFF);
  }
  return img;
}

// Compares only the width * bytesPerPixel bytes of each row, so any bytes past the last pixel of a
// row are never looked at.
bool SamePixels(const Image& a, const Image& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.depth() != b.depth()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width()) * a.bytesPerPixel()) != 0) return false;
  return true;
}

// For every case, each pass of the loop makes `step` more rows final. For 345 rows in steps of 7,
// there are 49 passes of 7 rows and a last pass of 2. Only after the last row may a result appear,
// and it must match, byte for byte, the smooth resize of the finished source.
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
    // The source width doubles as the seed, so each case gets its own pattern.
    const Image source = Detailed(c.sw, c.sh, c.sw);
    // The reference is made from the complete source in one call, never from the arriving copy.
    const Image want = vimg::ResizeSmooth(source, c.dw, c.dh, 1);
    ASSERT_FALSE(want.isNull()) << c.name;

    // The rows not arrived yet hold what a decode in progress may hold:
    // anything. The fit must not read them.
    Image arriving = Image::create(c.sw, c.sh, 24, 24);
    // Rows not yet copied hold 0xA5 throughout, so a fit that read them would differ from `want`.
    std::memset(arriving.mutableBits(), 0xA5, arriving.byteSize());
    vimg::RowOrderFit fit(c.sw, c.sh, c.dw, c.dh, 24);
    ASSERT_TRUE(fit.usable()) << c.name;
    for (int ready = 0; ready < c.sh;) {
      // Clamped to the height, so the last pass copies only what is left; with a step of 222 over
      // 222 rows, one pass does it all.
      const int next = std::min(c.sh, ready + c.step);
      for (int y = ready; y < next; ++y)
        std::memcpy(arriving.mutableRow(y), source.row(y), static_cast<std::size_t>(c.sw) * 3);
      ready = next;
      // The same picture is passed each time; only its rows below `ready` have changed since the
      // last call.
      fit.advance(arriving, ready);
      if (ready < c.sh) EXPECT_TRUE(fit.take().isNull()) << c.name << ": a result before every row was made";
    }
    const Image got = fit.take();
    EXPECT_TRUE(SamePixels(got, want)) << c.name;
    // The result can be taken once: a second take returns a null picture.
    EXPECT_TRUE(fit.take().isNull()) << c.name << ": the fit is spent once taken";
  }
}

// A fit is unusable when source and target sizes are equal, or when either has a zero width.
TEST(RowOrderFit, NoFitWhereTheResizeWouldNotResize) {
  EXPECT_FALSE(vimg::RowOrderFit(100, 50, 100, 50, 24).usable()) << "same size: the picture itself is shown";
  EXPECT_FALSE(vimg::RowOrderFit(100, 50, 0, 50, 24).usable());
  EXPECT_FALSE(vimg::RowOrderFit(0, 50, 10, 5, 24).usable());
}

TEST(RowProgress, ReportedRowsAreFinalWhenReported) {
  using jpegfixture::Kind;
  // Orientation 0: no EXIF block.
  struct Case {
    const char* name;
    Kind kind;
    int orientation;
    bool reported;  // whether the rows can be followed at all
    int cutAt = 0;  // bytes kept, 0 for the whole file
  } const cases[] = {
      {"baseline colour", Kind::Colour420, 0, true},
      {"progressive", Kind::Progressive, 0, true},
      {"CMYK, converted a band at a time", Kind::Cmyk, 0, true},
      {"mirrored rows (orientation 2)", Kind::Colour420, 2, true},
      {"upside down (orientation 3): rows land bottom first", Kind::Colour420, 3, false},
      {"turned (orientation 6): rows land as columns", Kind::Colour420, 6, false},
      {"cut short: the rows never reached stay as they are", Kind::Colour420, 0, true, 9000},
  };
  testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  constexpr int kWidth = 613, kHeight = 407;
  for (const Case& c : cases) {
    jpegfixture::Spec spec{kWidth, kHeight, c.kind};
    // An EXIF block is added only for a nonzero orientation, so orientation 0 means a file without
    // one.
    if (c.orientation) spec.markers.push_back(jpegfixture::App1(jpegfixture::ExifTiff(c.orientation, false)));
    Bytes file = jpegfixture::Encode(spec);
    // The 9000-byte case keeps only the start of the encoded file, so the decode ends before the
    // last row.
    if (c.cutAt) file.resize(static_cast<std::size_t>(c.cutAt));
    const std::string path = (dir.path() / "photo.jpg").string();
    testsupport::WriteFile(path, file);

    vimg::RowProgress progress;
    // Overwritten by the decoder thread and read only after `join`, so the two threads never touch
    // it at once.
    vimg::Decoded decoded = vimg::Error::Io;
    std::thread decoder([&] {
      decoded = vimg::LoadFile(path, &progress);
      // The reading loop below ends only on a state marked finished, so this runs once `LoadFile`
      // has returned, however the decode went.
      progress.finish();
    });
    // Copies of each reported row, taken as soon as it is reported.
    std::vector<Bytes> copies;
    Image seen;
    int rows = 0, reports = 0;
    for (;;) {
      // Told which picture and how many rows have been seen so far, `wait` returns the current
      // state.
      const vimg::RowProgress::State s = progress.wait(seen, rows);
      // A different pixel buffer means a new picture, so the copies start over with one empty
      // entry per row.
      if (s.picture.bits() != seen.bits()) {
        seen = s.picture;
        copies.assign(static_cast<std::size_t>(seen.height()), Bytes());
      }
      // Each newly reported row is copied at once, so a later change by the decoder would show up
      // as a difference at the end.
      for (int y = rows; y < s.rows; ++y)
        copies[static_cast<std::size_t>(y)].assign(seen.row(y), seen.row(y) + static_cast<std::size_t>(seen.width()) * 3);
      if (s.rows > rows) ++reports;
      rows = s.rows;
      if (s.finished) break;
    }
    decoder.join();
    ASSERT_TRUE(decoded) << c.name;
    // For orientations 3 and 6, rows are not final in row order, so nothing may be reported and
    // `seen` must stay null.
    if (!c.reported) {
      EXPECT_TRUE(seen.isNull()) << c.name << ": rows reported that are not final in row order";
      continue;
    }
    // The reported buffer must be the result itself, so the final comparison checks the very rows
    // that were reported.
    EXPECT_TRUE(decoded.image.sharesPixelsWith(seen)) << c.name << ": the reported picture is the result";
    EXPECT_GT(reports, 0) << c.name;
    if (c.cutAt) EXPECT_LT(rows, kHeight) << c.name;
    else EXPECT_EQ(rows, kHeight) << c.name;
    // Each row copied when it was reported must equal the same row of the finished picture.
    for (int y = 0; y < rows; ++y) {
      ASSERT_EQ(std::memcmp(copies[static_cast<std::size_t>(y)].data(), decoded.image.row(y),
                            static_cast<std::size_t>(kWidth) * 3),
                0)
          << c.name << ": row " << y << " changed after it was reported";
    }
  }
}

}  // namespace

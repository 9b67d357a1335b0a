// Placing stored rows into the upright picture, as the JPEG and TIFF decoders
// do while they decode: every way of handing the rows over gives, for each
// orientation value, the picture the whole-picture transform makes; rows
// never handed over are marked when they are upright rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/image/metadata/orient.h"
#include "platform/image/picture/image.h"
#include "platform/image/picture/placer.h"

namespace {

using vimg::Image;
using vimg::RowPlacer;

// Odd sizes, wider and taller than the placer's 64-pixel tiles, so that
// partial tiles and bands are walked at both edges.
constexpr int kW = 150, kH = 97;

Image Stored(int depth) {
  Image img = Image::create(kW, kH, depth, depth);
  for (int y = 0; y < kH; ++y) {
    std::uint8_t* p = img.mutableRow(y);
    // Never zero, so that a pixel left unwritten shows.
    for (int i = 0; i < kW * img.bytesPerPixel(); ++i)
      p[i] = static_cast<std::uint8_t>((i * 7 + y * 13 + i * y) % 251 + 1);
  }
  return img;
}

Image UprightFor(const Image& stored, int orientation) {
  const bool swaps = vimg::OrientationSwapsSides(orientation);
  return Image::create(swaps ? stored.height() : stored.width(), swaps ? stored.width() : stored.height(),
                       stored.depth(), stored.fileDepth());
}

// The first upright pixel that differs from the whole-picture transform, as
// text; empty when none does.
std::string FirstDifference(const Image& got, const Image& want) {
  if (got.width() != want.width() || got.height() != want.height()) return "size differs";
  const std::size_t bytes = static_cast<std::size_t>(got.width()) * got.bytesPerPixel();
  for (int y = 0; y < got.height(); ++y) {
    if (std::memcmp(got.row(y), want.row(y), bytes) == 0) continue;
    for (int x = 0; x < got.width(); ++x)
      if (std::memcmp(got.row(y) + x * got.bytesPerPixel(), want.row(y) + x * want.bytesPerPixel(),
                      static_cast<std::size_t>(got.bytesPerPixel())) != 0)
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
  }
  return {};
}

enum class Route { LandingRows, Bands, TileRuns };

// Hands `stored` over to a placer the way one kind of decoder does.
void HandOver(const Image& stored, const RowPlacer& place, Route route) {
  const std::size_t bytes = static_cast<std::size_t>(kW) * stored.bytesPerPixel();
  switch (route) {
    case Route::LandingRows:
      // Rows decoded straight into their place, a band at a time, then put
      // the right way round.
      for (int y0 = 0; y0 < kH; y0 += 16) {
        const int n = std::min(16, kH - y0);
        for (int i = 0; i < n; ++i) std::memcpy(place.landingRow(y0 + i), stored.row(y0 + i), bytes);
        place.finishRows(y0, n);
      }
      break;
    case Route::Bands:
      // Bands of an odd height, as a row decoder's buffer hands them over.
      for (int y0 = 0; y0 < kH; y0 += 37) {
        const int n = std::min(37, kH - y0);
        std::vector<const std::uint8_t*> rows;
        for (int i = 0; i < n; ++i) rows.push_back(stored.row(y0 + i));
        place.placeRows(rows.data(), y0, n);
      }
      break;
    case Route::TileRuns:
      // Tiles of 40 x 24, each row's share written in place where it can be,
      // tile after tile: rows arrive out of order.
      for (int ty = 0; ty < kH; ty += 24)
        for (int tx = 0; tx < kW; tx += 40)
          for (int y = ty; y < std::min(kH, ty + 24); ++y) {
            const int n = std::min(40, kW - tx);
            const std::uint8_t* src = stored.row(y) + tx * stored.bytesPerPixel();
            if (std::uint8_t* d = place.directRun(tx, y)) {
              std::memcpy(d, src, static_cast<std::size_t>(n) * stored.bytesPerPixel());
            } else {
              place.place(src, tx, y, n);
            }
          }
      break;
  }
}

TEST(RowPlacer, EveryRouteGivesTheWholePictureTransform) {
  struct RouteCase {
    Route route;
    const char* name;
    int firstOrientation, lastOrientation;
  } const routes[] = {
      {Route::LandingRows, "landing rows", 1, 4},
      {Route::Bands, "bands of whole rows", 1, 8},
      {Route::TileRuns, "runs of tiles", 1, 8},
  };
  for (int depth : {24, 32}) {
    const Image stored = Stored(depth);
    for (const RouteCase& r : routes) {
      for (int o = r.firstOrientation; o <= r.lastOrientation; ++o) {
        SCOPED_TRACE(std::string(r.name) + ", orientation " + std::to_string(o) + ", " + std::to_string(depth) +
                     "-bit");
        Image upright = UprightFor(stored, o);
        {
          const RowPlacer place(upright, o);
          EXPECT_EQ(place.storedWidth(), kW);
          EXPECT_EQ(place.storedHeight(), kH);
          HandOver(stored, place, r.route);
        }
        const Image want = vimg::ApplyOrientation(stored, o);
        EXPECT_EQ(FirstDifference(upright, want), "");
      }
    }
  }
}

TEST(RowPlacer, ValuesOutsideOneToEightPlaceAsStored) {
  const Image stored = Stored(24);
  for (int o : {0, 9, 65535}) {
    Image upright = UprightFor(stored, 1);
    HandOver(stored, RowPlacer(upright, o), Route::Bands);
    EXPECT_EQ(FirstDifference(upright, stored), "") << "orientation " << o;
  }
}

// Only the first `reached` stored rows arrive. The upright rows they fill
// are known; the rest are marked, and hold the zeros of fresh memory.
TEST(RowPlacer, RowsNeverReachedAreMarkedWhereTheyAreUprightRows) {
  constexpr int kReached = 40;
  struct Case {
    int orientation;
    int zeroBegin, zeroEnd;  // upright rows expected marked
  } const cases[] = {
      {1, kReached, kH}, {2, kReached, kH}, {3, 0, kH - kReached}, {4, 0, kH - kReached},
      // Values outside 1 to 8 are stored upright.
      {0, kReached, kH}, {9, kReached, kH},
      // The stored rows are upright columns: no whole row is unwritten.
      {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 0, 0},
  };
  const Image stored = Stored(32);
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    Image upright = UprightFor(stored, c.orientation);
    const RowPlacer place(upright, c.orientation);
    std::vector<const std::uint8_t*> rows;
    for (int y = 0; y < kReached; ++y) rows.push_back(stored.row(y));
    place.placeRows(rows.data(), 0, kReached);
    place.markRowsReached(kReached);
    EXPECT_EQ(upright.zeroRowsBegin(), c.zeroBegin);
    EXPECT_EQ(upright.zeroRowsEnd(), c.zeroEnd);
    // Every marked row really is untouched, and every row left unmarked
    // holds placed pixels.
    for (int y = 0; y < upright.height(); ++y) {
      const std::uint8_t* p = upright.row(y);
      const bool blank = std::all_of(p, p + upright.width() * 4, [](std::uint8_t v) { return v == 0; });
      if (upright.rowIsKnownZero(y)) {
        EXPECT_TRUE(blank) << "row " << y << " is marked but was written";
      } else {
        EXPECT_FALSE(blank) << "row " << y << " was never written but is not marked";
      }
    }
  }
}

}  // namespace

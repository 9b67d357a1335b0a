/*
 * Draws the icon motifs as functions of a point in the unit square and samples them into pictures.
 * Shapes come from distances to circles, segments and end points, compared against half stroke
 * widths, and the first shape tested that a point falls in wins. The help and donate motifs return
 * BlueDisc's uncovered colour outside the disc, while the tool and app motifs cover every point.
 * Render calls a motif 16 times per pixel and averages the covered samples.
 */
#include "tools/icons.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tools/portable_math.h"

namespace assets_gen {
namespace {

Colour Rgb(double r, double g, double b) { return {r, g, b, true}; }
Colour Mix(Colour a, Colour b, double t) {
  return Rgb(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t);
}

struct Point {
  double x, y;
};
double Length(double dx, double dy) { return Sqrt(dx * dx + dy * dy); }
double DistanceToSegment(Point p, Point a, Point b) {
  double vx = b.x - a.x, vy = b.y - a.y;
  // The projection t is clamped to [0, 1] so the nearest point stays on the segment; for p (0.5,
  // 0.5) and a segment from (0, 0) to (1, 0), t is 0.5 and the distance is 0.5.
  double t = Clamp01(((p.x - a.x) * vx + (p.y - a.y) * vy) / (vx * vx + vy * vy));
  return Length(p.x - (a.x + t * vx), p.y - (a.y + t * vy));
}

// Glossy blue disc shared by the help and donation icons.
Colour BlueDisc(double x, double y, bool darkRim) {
  double d = Length(x - 0.5, y - 0.5);
  // The default Colour is uncovered, so samples outside radius 0.47 leave the pixel transparent.
  if (d > 0.47) return {};
  Colour c = Mix(Rgb(96, 170, 248), Rgb(18, 66, 184), Clamp01((y - 0.05) / 0.9));
  // Below 1 inside an ellipse centred at (0.5, 0.27) with radii 0.30 and 0.17; the white mix is
  // 0.55 at its centre and fades to 0 at its edge.
  double gloss = (x - 0.5) * (x - 0.5) / (0.30 * 0.30) + (y - 0.27) * (y - 0.27) / (0.17 * 0.17);
  if (gloss < 1) c = Mix(c, Rgb(255, 255, 255), 0.55 * (1 - gloss));
  // The rim tests come after the gloss so that the rim colour replaces it.
  if (darkRim && d > 0.405) return Rgb(14, 36, 96);
  if (!darkRim && d > 0.44) return Mix(c, Rgb(20, 50, 140), 0.6);
  return c;
}

const Colour kWhite = Rgb(255, 255, 255);

}  // namespace

Colour HelpMotif(double x, double y) {
  Colour c = BlueDisc(x, y, true);
  if (!c.covered) return c;
  // The question mark: a hook over the top ending at 6 o'clock, a stem, a dot.
  const Point centre{0.5, 0.37};
  const double radius = 0.125, half = 0.058;
  double dx = x - centre.x, dy = y - centre.y;
  double hook;
  // The hook's lower-left quarter is left open, and the distance to its two end points, (-radius,
  // 0) and (0, radius), rounds the stroke's ends.
  if (dx < 0 && dy > 0) {  // the open lower-left quarter: round caps at its ends
    hook = std::min(Length(dx + radius, dy), Length(dx, dy - radius));
  } else {
    // Elsewhere the absolute distance to the circle makes a ring of half-width `half`.
    hook = Length(dx, dy) - radius;
    if (hook < 0) hook = -hook;
  }
  // The stem starts at the hook's 6 o'clock end, y 0.495.
  double stem = DistanceToSegment({x, y}, {0.5, centre.y + radius}, {0.5, 0.60});
  double dot = Length(x - 0.5, y - 0.75);
  if (hook < half || stem < half || dot < 0.068) return kWhite;
  return c;
}

Colour DonateMotif(double x, double y) {
  Colour c = BlueDisc(x, y, false);
  if (!c.covered) return c;
  // A C opening to the right, the opening about 76 degrees wide.
  const Point centre{0.52, 0.5};
  const double radius = 0.2, half = 0.062, slope = 0.8;
  double dx = x - centre.x, dy = y - centre.y;
  double stroke;
  // The wedge where |dy| < 0.8 dx is the gap; its half-angle is atan 0.8, about 38.7 degrees.
  if (dx > 0 && (dy < 0 ? -dy : dy) < dx * slope) {
    // The arc's end points on the wedge edges: ex is 0.2 / sqrt(1.64), about 0.156, and ey about
    // 0.125.
    double ex = radius / Sqrt(1 + slope * slope), ey = ex * slope;
    stroke = std::min(Length(dx - ex, dy - ey), Length(dx - ex, dy + ey));
  } else {
    stroke = Length(dx, dy) - radius;
    if (stroke < 0) stroke = -stroke;
  }
  return stroke < half ? kWhite : c;
}

Colour ToolMotif(double x, double y) {
  // The near-white square, with a thin grey edge.
  double edge = std::min(std::min(x, 1 - x), std::min(y, 1 - y));
  Colour c = edge < 0.04 ? Rgb(190, 194, 200) : Rgb(246, 246, 242);
  // The spanner lies from lower left (handle) to upper right (head); the
  // head's jaw opens along that diagonal.
  const double r2 = 0.70710678118654752;
  const Point head{0.655, 0.345};
  // The offsets from the head are rotated 45 degrees onto the spanner's diagonal.
  double along = ((x - head.x) - (y - head.y)) * r2;   // towards the upper right
  double across = ((x - head.x) + (y - head.y)) * r2;  // towards the lower right
  // Negative inside a slot of half-width 0.078 that starts 0.01 behind the head centre and runs to
  // the upper right; headShape cuts it out of a disc of radius 0.215.
  double jaw = std::max((across < 0 ? -across : across) - 0.078, -0.01 - along);
  double headShape = std::max(Length(x - head.x, y - head.y) - 0.215, -jaw);
  double handleShape = DistanceToSegment({x, y}, {0.19, 0.81}, {0.56, 0.44}) - 0.085;
  // The head is tested first, so it is drawn over the handle.
  if (headShape < 0) {
    if (headShape > -0.035) return Rgb(84, 88, 98);
    double shine = Clamp01(0.5 - across / 0.4);
    return Mix(Rgb(150, 154, 162), Rgb(236, 238, 242), shine);
  }
  if (handleShape < 0) {
    if (handleShape > -0.035) return Rgb(14, 38, 112);
    double shine = Clamp01(0.5 - across / 0.2);
    return Mix(Rgb(30, 78, 190), Rgb(90, 150, 240), shine);
  }
  return c;
}

Colour AppMotif(double x, double y) {
  Colour ground = Mix(Rgb(16, 28, 74), Rgb(6, 12, 38), y);
  double dx = x - 0.5, dy = y - 0.5;
  const double radius = 0.41;
  double d2 = (dx * dx + dy * dy) / (radius * radius);
  // The ground is covered too, so every sample of this icon is opaque.
  if (d2 >= 1) return ground;
  // The golden sphere, lit from the upper left with a specular spot.
  double nx = dx / radius, ny = dy / radius, nz = Sqrt(1 - d2);
  const double lx = -0.48, ly = -0.58, lz = 0.66;
  double lambert = std::max(0.0, nx * lx + ny * ly + nz * lz);
  double hx = lx, hy = ly, hz = lz + 1;
  double hn = Length(Length(hx, hy), hz);
  double specular = std::max(0.0, (nx * hx + ny * hy + nz * hz) / hn);
  // Five squarings raise the value to the power 32.
  for (int i = 0; i < 5; ++i) specular *= specular;  // ^32
  double light = 0.28 + 0.85 * lambert;
  Colour c = Rgb(std::min(255.0, 214 * light + 200 * specular), std::min(255.0, 162 * light + 190 * specular),
                 std::min(255.0, 44 * light + 160 * specular));
  // The lettering: a V in the ground's blue.
  double v = std::min(DistanceToSegment({x, y}, {0.345, 0.315}, {0.5, 0.685}),
                      DistanceToSegment({x, y}, {0.655, 0.315}, {0.5, 0.685}));
  if (v < 0.056) return Rgb(18, 30, 84);
  return c;
}

Picture Render(Motif motif, int size) {
  constexpr int kSub = 4;
  Picture p;
  p.size = size;
  p.pixels.resize(static_cast<std::size_t>(size) * size);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0;
      int hits = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          // Sample centres sit at (s + 0.5) / 4 of a pixel; for pixel 0 of a 16-pixel picture the
          // first is at 0.125 / 16.
          double x = (px + (sx + 0.5) / kSub) / size;
          double y = (py + (sy + 0.5) / kSub) / size;
          Colour c = motif(x, y);
          if (!c.covered) continue;
          r += c.r;
          g += c.g;
          b += c.b;
          ++hits;
        }
      }
      Rgba& out = p.pixels[static_cast<std::size_t>(py) * size + px];
      if (hits == 0) {
        out = {0, 0, 0, 0};
        continue;
      }
      auto channel = [hits](double sum) {
        return static_cast<std::uint8_t>(std::clamp<long>(Round(sum / hits), 0, 255));
      };
      out = {channel(r), channel(g), channel(b),
             static_cast<std::uint8_t>(Round(255.0 * hits / (kSub * kSub)))};
    }
  }
  return p;
}

}  // namespace assets_gen

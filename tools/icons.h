// The drawings of the icons. A motif is a function from a point of the unit
// square (y down) to a colour that either covers that point or not; a
// picture is that function sampled 4 x 4 times per pixel, which gives the
// anti-aliased edges.
#pragma once

#include "tools/picture.h"

namespace assets_gen {

struct Colour {
  double r = 0, g = 0, b = 0;
  bool covered = false;
};

using Motif = Colour (*)(double x, double y);

Colour HelpMotif(double x, double y);    // white question mark on a blue disc
Colour DonateMotif(double x, double y);  // white sign on a blue disc
Colour ToolMotif(double x, double y);    // spanner on a near-white square
Colour AppMotif(double x, double y);     // golden sphere with a V on dark blue

// The motif drawn into a square of `size` pixels; uncovered pixels are
// transparent black.
Picture Render(Motif motif, int size);

}  // namespace assets_gen

// The drawn buttons: faces the program paints itself on canvases.
#pragma once

#include <string>

#include "platform/draw/draw.h"

namespace vad {

// Paints the whole face of button `gadget` at its current size: a one-pixel
// frame in `ink`, the inside in `fill`, the label centred, opaque.
void DrawButtonFace(int gadget, const std::string& label, draw::Rgb fill, draw::Rgb ink);

// Where the label goes: (w - tw) / 2, (h - th) / 2, truncated toward zero.
struct LabelOrigin {
  int x, y;
};
constexpr LabelOrigin LabelPosition(int w, int h, int tw, int th) { return {(w - tw) / 2, (h - th) / 2}; }

}  // namespace vad

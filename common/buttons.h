// The drawn buttons: faces the program paints itself on canvases, and the
// faces the load and save buttons wear.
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

namespace faces {

inline constexpr const char* kLoadLabel = "Charger une image";
inline constexpr const char* kSaveLabel = "Sauver la sélection";
// The white-on-black moment of a fit drops the accent.
inline constexpr const char* kSaveLabelPlain = "Sauver la selection";

inline constexpr draw::Rgb kBlack{0, 0, 0};
inline constexpr draw::Rgb kWhite{255, 255, 255};
inline constexpr draw::Rgb kGreen{0, 255, 0};
inline constexpr draw::Rgb kRed{255, 0, 0};
inline constexpr draw::Rgb kDarkCrimson{75, 0, 18};
inline constexpr draw::Rgb kDarkGreen{1, 51, 3};

}  // namespace faces

// The save button's face and whether it takes clicks always change together:
// usable is green on dark green and enabled, unusable red on dark crimson and
// disabled.
void SetSaveButtonUsable(bool usable);

// Only the red-on-crimson face, the enabled state left as it is: a fit
// repaints it while a capture may still be waiting to be saved.
void PaintSaveUnavailable();

}  // namespace vad

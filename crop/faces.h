// The faces the workflow paints on the two drawn buttons.
#pragma once

#include "platform/draw/draw.h"

namespace vad::faces {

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

// Save button that cannot be used: red on dark crimson.
void PaintSaveUnavailable();
// Save button after a capture: green on dark green.
void PaintSaveAvailable();

}  // namespace vad::faces

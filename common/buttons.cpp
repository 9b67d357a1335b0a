#include "common/buttons.h"

#include "common/numbers.h"
#include "platform/gui/gui.h"

namespace vad {

void DrawButtonFace(int gadget, const std::string& label, draw::Rgb fill, draw::Rgb ink) {
  if (!draw::Start(gadget)) return;
  draw::UseButtonFont();
  const int w = gui::GadgetWidth(gadget);
  const int h = gui::GadgetHeight(gadget);
  const LabelOrigin at = LabelPosition(w, h, draw::TextWidth(label), draw::TextHeight());

  draw::OutlineMode();
  draw::Box(0, 0, w, h, ink);
  draw::SolidMode();
  // A box of negative size would be mirrored onto the frame; a surface two
  // pixels or less across simply has no inside.
  if (w > 2 && h > 2) draw::Box(1, 1, w - 2, h - 2, fill);
  draw::Text(at.x, at.y, label, ink, fill);
  draw::Stop();
}

void PaintSaveUnavailable() { DrawButtonFace(kSaveButton, faces::kSaveLabel, faces::kDarkCrimson, faces::kRed); }

void SetSaveButtonUsable(bool usable) {
  if (usable) {
    DrawButtonFace(kSaveButton, faces::kSaveLabel, faces::kDarkGreen, faces::kGreen);
  } else {
    PaintSaveUnavailable();
  }
  gui::DisableGadget(kSaveButton, !usable);
}

}  // namespace vad

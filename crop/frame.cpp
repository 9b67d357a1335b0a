// The image canvas: drawing the selection frame and capturing it.
#include <string>

#include "common/buttons.h"
#include "common/numbers.h"
#include "common/state.h"
#include "crop/crop.h"
#include "crop/frame_math.h"
#include "platform/draw/draw.h"
#include "platform/gui/gui.h"
#include "platform/image/slots/slots.h"

namespace vad {

namespace {

constexpr draw::Rgb kOutline{255, 69, 0};

void DrawSlot(int slot) {
  if (!draw::Start(kImageCanvas)) return;
  // The cropped picture is shown at its own pixels; the previews are made
  // from the whole source, which a HiDPI screen shows at its resolution.
  draw::Image(slot, 0, 0, slot == kSlotCropped ? -1 : kSlotSource);
  draw::Stop();
}

void ShowWrongWay(const char* hint) {
  gui::SetStatusText(kStatusFirst, "Erreur");
  gui::SetStatusText(kStatusSecond, hint);
  g.selectionPresent = 0;
  DrawSlot(kSlotDisplay);
}

}  // namespace

void CanvasPressHandler(int x, int y) {
  gui::SetGadgetCursor(kImageCanvas, gui::kCross);
  gui::SetGadgetData(kImageCanvas, 1);
  g.frameStartX = x;
  g.frameStartY = y;
}

void CanvasMoveHandler(int x, int y) {
  if (gui::GetGadgetData(kImageCanvas) != 1) return;
  g.frameCurrentX = x;
  g.frameCurrentY = y;
  // Up and to the left of the start: the last outline and size stay.
  if (!(g.frameCurrentX > g.frameStartX || g.frameCurrentY > g.frameStartY)) return;

  // One block, so the white box and a half-drawn frame are never seen.
  if (draw::Start(kImageCanvas)) {
    draw::SolidMode();
    draw::Box(0, 0, g.previewWidth, g.previewHeight, draw::Rgb{255, 255, 255});
    draw::Image(kSlotDisplay, 0, 0, kSlotSource);
    draw::OutlineMode();
    draw::Box(g.frameStartX, g.frameStartY, g.frameCurrentX - g.frameStartX, g.frameCurrentY - g.frameStartY,
              kOutline);
    draw::Stop();
  }

  g.grabOriginX = GrabOrigin(g.frameStartX, g.previewScale);
  g.grabOriginY = GrabOrigin(g.frameStartY, g.previewScale);
  g.realFrameWidth = RealFrameSize(g.frameStartX, g.frameCurrentX, g.previewScale);
  g.realFrameHeight = RealFrameSize(g.frameStartY, g.frameCurrentY, g.previewScale);

  if (g.realFrameWidth < 0) {
    ShowWrongWay("Dessinez de gauche à droite");
  } else if (g.realFrameHeight < 0) {
    ShowWrongWay("Dessinez de haut en bas");
  } else {
    gui::SetStatusText(kStatusFirst, "Taille réel du cadre : ");
    gui::SetStatusText(kStatusSecond,
                       std::to_string(g.realFrameWidth) + " x " + std::to_string(g.realFrameHeight));
  }
}

void CanvasClearHandler() {
  if (g.selectionPresent != 1) return;
  DrawSlot(kSlotDisplay);
  ResetSelection();
  gui::SetStatusText(kStatusFirst, "Cadre effacé !");
  gui::SetStatusText(kStatusSecond, "Vous pouvez redessiner");
  g.selectionPresent = 0;
  SetSaveButtonUsable(false);
}

void CanvasReleaseHandler() {
  gui::SetGadgetCursor(kImageCanvas, gui::kArrow);
  gui::SetGadgetData(kImageCanvas, 0);

  if (g.realFrameWidth > 0 && g.realFrameHeight > 0) {
    if (!vimg::slots::Grab(kSlotSource, kSlotCropped, g.grabOriginX, g.grabOriginY, g.realFrameWidth,
                           g.realFrameHeight)) {
      return;
    }
    // The preview is the cut-out at source size; it only fits when smaller.
    if (g.realFrameWidth < g.previewWidth && g.realFrameHeight < g.previewHeight) {
      DrawSlot(kSlotCropped);
    } else {
      gui::SetStatusText(kStatusFirst, "Cadre sélectionné (pas d'aperçu)");
    }
    SetSaveButtonUsable(true);
    g.selectionPresent = 1;
  } else {
    g.selectionPresent = 0;
    DrawSlot(kSlotDisplay);
  }
}

}  // namespace vad

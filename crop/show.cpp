// Fitting a newly loaded picture to the screen and showing it.
#include "common/buttons.h"
#include "common/numbers.h"
#include "common/state.h"
#include "crop/crop.h"
#include "crop/fit.h"
#include "platform/draw/draw.h"
#include "platform/gui/gui.h"
#include "platform/image/picture/slots.h"

namespace vad {

namespace {

// The load left in the working slot either the preview it fitted while
// decoding or the picture's own pixels, shared. A preview of the size shown
// stays; anything else is made again from the source, so that the full-size
// pixels are never duplicated and a preview of another size never stands in.
void FitWorkingCopy(int width, int height) {
  const vimg::Image* working = vimg::slots::Get(kSlotWorking);
  if (working && working->width() == width && working->height() == height) return;
  vimg::slots::Copy(kSlotSource, kSlotWorking);
  vimg::slots::Resize(kSlotWorking, width, height);
}

}  // namespace

void ShowLoadedImage() {
  const gui::BusyScope busy;
  if (g.selectionPresent == 0) gui::DisableGadget(kSaveButton, true);
  // Not painted: the save button's face is drawn by the program.
  gui::SetGadgetText(kSaveButton, "Dessinez maintenant le cadre de selection");
  gui::HideGadget(kImageCanvas, false);

  const PreviewFit fit =
      ComputePreviewFit(vimg::slots::Width(kSlotSource), vimg::slots::Height(kSlotSource), g.limits);
  g.previewWidth = fit.width;
  g.previewHeight = fit.height;
  g.previewScale = fit.scale;

  FitWindowToPreview();

  if (draw::Start(kImageCanvas)) {
    draw::Image(kSlotWorking, 0, 0, kSlotSource);
    draw::Stop();
  }
  vimg::slots::Copy(kSlotWorking, kSlotDisplay);

  DrawButtonFace(kLoadButton, faces::kLoadLabel, faces::kBlack, faces::kGreen);
  // The enabled state was settled above, before the picture changed.
  PaintSaveUnavailable();
}

void FitWindowToPreview() {
  gui::ResizeWindow(kMainWindow, 1, 1, g.previewWidth, g.previewHeight + g.limits.chromeHeight + 20);
  gui::ResizeGadget(kLoadButton, gui::kKeep, gui::kKeep, g.previewWidth, gui::kKeep);
  gui::ResizeGadget(kSaveButton, gui::kKeep, gui::kKeep, g.previewWidth, gui::kKeep);
  gui::ResizeGadget(kImageCanvas, gui::kKeep, gui::kKeep, g.previewWidth, g.previewHeight);
  FitWorkingCopy(g.previewWidth, g.previewHeight);
  DrawButtonFace(kLoadButton, faces::kLoadLabel, faces::kBlack, faces::kWhite);
  DrawButtonFace(kSaveButton, faces::kSaveLabelPlain, faces::kBlack, faces::kWhite);
}

}  // namespace vad

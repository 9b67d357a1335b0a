// Fitting a newly loaded picture to the screen and showing it.
#include <algorithm>

#include "common/buttons.h"
#include "common/numbers.h"
#include "common/room.h"
#include "common/state.h"
#include "crop/crop.h"
#include "crop/fit.h"
#include "platform/draw/draw.h"
#include "platform/gui/gui.h"
#include "platform/image/slots/slots.h"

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

namespace {

// The window, its buttons and the canvas at the size of the preview of a
// `sourceWidth` x `sourceHeight` picture, kept inside the room as the
// desktop leaves it now.
void PlaceWindow(int sourceWidth, int sourceHeight) {
  // A window manager's frame is known only once the window is shown, after
  // start-up measured the room: a preview made for less room shrinks here.
  const desktop::Rect usable = MeasureRoom();
  const PreviewFit shown =
      KeepInRoom({.width = g.previewWidth, .height = g.previewHeight, .scale = g.previewScale}, sourceWidth,
                 sourceHeight, g.limits.roomWidth, g.limits.roomHeight);
  g.previewWidth = shown.width;
  g.previewHeight = shown.height;
  g.previewScale = shown.scale;
  // One pixel in from the usable area's corner: (1, 1) unless a panel sits
  // along the top or the left.
  // The gadgets start at x = 1 and their last column is cut off: a preview
  // one pixel wide would not show at all, nor would any of the menu. A
  // window that narrow stays as wide as its menu bar.
  const int clientWidth = std::max(g.previewWidth, gui::MenuBarWidth(kMainWindow));
  gui::ResizeWindow(kMainWindow, usable.left + 1, usable.top + 1, clientWidth,
                    g.previewHeight + g.limits.chromeHeight + 20);
  gui::ResizeGadget(kLoadButton, gui::kKeep, gui::kKeep, g.previewWidth, gui::kKeep);
  gui::ResizeGadget(kSaveButton, gui::kKeep, gui::kKeep, g.previewWidth, gui::kKeep);
  gui::ResizeGadget(kImageCanvas, gui::kKeep, gui::kKeep, g.previewWidth, g.previewHeight);
  DrawButtonFace(kLoadButton, faces::kLoadLabel, faces::kBlack, faces::kWhite);
  DrawButtonFace(kSaveButton, faces::kSaveLabelPlain, faces::kBlack, faces::kWhite);
}

}  // namespace

void FitWindowToPreview() {
  PlaceWindow(vimg::slots::Width(kSlotSource), vimg::slots::Height(kSlotSource));
  FitWorkingCopy(g.previewWidth, g.previewHeight);
}

void RevealWindowForPicture(int width, int height) {
  if (gui::WindowShown(kMainWindow)) return;
  const PreviewFit fit = ComputePreviewFit(width, height, g.limits);
  g.previewWidth = fit.width;
  g.previewHeight = fit.height;
  g.previewScale = fit.scale;
  PlaceWindow(width, height);
  gui::RevealWindow(kMainWindow, gui::Placement::AsPlaced);
}

}  // namespace vad

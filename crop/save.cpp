// The save button: writing the cropped image under the name the user confirms.
#include <string>

#include "common/buttons.h"
#include "common/numbers.h"
#include "common/state.h"
#include "crop/crop.h"
#include "crop/messages.h"
#include "crop/save_name.h"
#include "platform/desktop/desktop.h"
#include "platform/draw/draw.h"
#include "platform/gui/gui.h"
#include "platform/image/write/save_format.h"
#include "platform/image/slots/slots.h"
#include "platform/sound/sound.h"

namespace vad {

namespace {

constexpr int kChimeMilliseconds = 406;

// Asks for a name, suggesting "crop_" plus the loaded file's name, writes the cropped slot, then
// returns the canvas and the button to the state with no selection.
void Save() {
  const std::string path =
      gui::SaveFileRequester("Sauver l'image", SuggestedSaveName(g.loadedFilePath), "Image|*.jpg;*.png");
  if (path.empty()) return;

  vimg::Error saved = vimg::Error::None;
  {
    const gui::BusyScope busy;
    // The format follows the typed name: PNG where SavesAsPng says so, JPEG with the fixed setting
    // otherwise.
    saved = vimg::SavesAsPng(path) ? vimg::slots::SavePng(kSlotCropped, path)
                                   : vimg::slots::SaveJpeg(kSlotCropped, path, vimg::kJpegSaveSetting);
  }
  if (saved != vimg::Error::None) {
    // The button stays green and armed: the next click tries again.
    ShowFailure("Erreur : image non sauvée", SaveFailureText(saved));
    return;
  }
  ClearFailure();

  if (draw::Start(kImageCanvas)) {
    // Redraws the working copy over the canvas, wiping the selection outline.
    draw::Image(kSlotWorking, 0, 0, kSlotSource);
    draw::Stop();
  }
  g.selectionPresent = 0;
  SetSaveButtonUsable(false);
  // Disarms the button, so a release without a fresh press only says the save was cancelled.
  gui::SetGadgetData(kSaveButton, 0);
  SaveChime(kChimeMilliseconds);
  gui::SetStatusText(kStatusFirst, "Image Sauvée");
}

}  // namespace

void SavePressHandler() {
  // Arms the release only while a capture is waiting to be saved.
  if (g.selectionPresent != 1) return;
  gui::SetGadgetCursor(kSaveButton, gui::kHand);
  gui::SetGadgetData(kSaveButton, 1);
}

void SaveReleaseHandler() {
  if (gui::GetGadgetData(kSaveButton) == 1) {
    Save();
  } else {
    gui::SetStatusText(kStatusFirst, " Annulé");
  }
}

void SaveChime(int milliseconds) {
  if (g.soundAvailable != 1) return;
  // Holds the GUI thread for the given time while the chime plays, then stops it.
  sound::PlaySound(kChimeSound, true);
  desktop::Wait(milliseconds);
  sound::StopSound(kChimeSound);
}

}  // namespace vad

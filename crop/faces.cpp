/*
 * Paints the save button's two faces: the same accented label, in red or green on a dark fill.
 */
#include "crop/faces.h"

#include "app/buttons.h"
#include "app/numbers.h"

namespace vad::faces {

void PaintSaveUnavailable() { DrawButtonFace(kSaveButton, kSaveLabel, kDarkCrimson, kRed); }
void PaintSaveAvailable() { DrawButtonFace(kSaveButton, kSaveLabel, kDarkGreen, kGreen); }

}  // namespace vad::faces

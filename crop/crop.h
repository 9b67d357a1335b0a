// The cropping workflow: loading, fitting, the selection frame, capture and
// saving. Operations run on the GUI thread, called from the event loop.
#pragma once

#include <string>

namespace vad {

// Loading. Each returns 1 when a picture now sits in the source image and
// the working copy, 0 otherwise (the picture on screen is then untouched).
int OpenWithDialog();
int OpenDroppedFile(const char* fileList);  // paths joined by '\n'
// Starts decoding the file a drop of `fileList` will load, on another core;
// that drop then waits for it and takes its result, with the same checks and
// failures as a load of its own. Any other load discards it.
void PrefetchDroppedFile(const std::string& fileList);
void ResetSelection();
void ReleaseImageSlots();

// Fitting.
void ShowLoadedImage();
void FitWindowToPreview();
// Puts the preview made while the source picture was decoding into `slot`
// when it has that size and that picture is still the source; true then.
// The preview is dropped either way: it is good for one fit.
bool TakeReadyPreview(int slot, int width, int height);

// Image canvas handlers (x, y: the event's canvas coordinates).
void CanvasPressHandler(int x, int y);
void CanvasMoveHandler(int x, int y);
void CanvasClearHandler();
void CanvasReleaseHandler();

// Save button handlers.
void SavePressHandler();
void SaveReleaseHandler();
void SaveChime(int milliseconds);

}  // namespace vad

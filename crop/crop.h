// The cropping workflow: loading, fitting, the selection frame, capture and
// saving. Operations run on the GUI thread, called from the event loop.
#pragma once

namespace vad {

// Loading. Each returns 1 when a picture now sits in the source image and
// the working copy (the source's pixels, or its preview when the file was
// decoded early), 0 otherwise: the picture on screen is then untouched, and
// the status bar says why unless the dialog was cancelled. A decode begun
// early for the same path (vimg::early) is taken instead of reading the file.
int OpenWithDialog();
int OpenDroppedFile(const char* fileList);  // paths joined by '\n'
void ResetSelection();
void ReleaseImageSlots();

// Fitting.
void ShowLoadedImage();
// Resizes the window and gadgets to the preview, and leaves the preview of
// that size in the working copy.
void FitWindowToPreview();
// A main window still hidden (the program started with a file) appears at
// the place and size of the preview of a `width` x `height` picture, before
// that picture is decoded; nothing when it is shown already.
void RevealWindowForPicture(int width, int height);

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

// Getting a picture in: the open dialog and dropped files.
#include <cstdint>
#include <string>
#include <utility>

#include "common/numbers.h"
#include "common/state.h"
#include "crop/crop.h"
#include "crop/fit.h"
#include "platform/gui/gui.h"
#include "platform/image/codec.h"
#include "platform/image/load/early_load.h"
#include "platform/image/picture/slots.h"

namespace vad {

namespace {

// The preview made while the picture was decoding, for the fit to take
// instead of resizing the picture again.
struct ReadyPreview {
  vimg::Image preview;
  const std::uint8_t* sourceBits = nullptr;  // the picture it was made from
};

ReadyPreview& PendingPreview() {
  static ReadyPreview r;
  return r;
}

// The decode of `path` begun by PrefetchDroppedFile, waited for here so that
// no work is left running once the loop goes on. Any other path gets the
// result thrown away and an ordinary load.
vimg::Image TakePrefetched(const std::string& path, bool& found) {
  vimg::early::Taken taken = vimg::early::Take(path, [](int w, int h) {
    const PreviewFit fit = ComputePreviewFit(w, h, g.limits);
    return std::pair<int, int>(fit.width, fit.height);
  });
  found = taken.found;
  if (!found) return {};
  if (!taken.preview.isNull()) PendingPreview() = {std::move(taken.preview), taken.decoded.image.bits()};
  return std::move(taken.decoded.image);
}

// Decodes before anything of the current picture is touched: a file that
// cannot be read leaves the picture on screen, its slots, the selection and
// the buttons usable as they were, and the loaded file path still names that
// picture, so the suggested save name does too.
int LoadPath(const std::string& path) {
  if (path.empty()) return 0;
  const gui::BusyScope busy;

  // A preview left from an earlier load must never stand in for this one,
  // whose pixels may even sit at the same address.
  PendingPreview() = {};
  bool prefetched = false;
  vimg::Image picture = TakePrefetched(path, prefetched);
  if (!prefetched) picture = vimg::LoadFile(path).image;
  if (picture.isNull()) return 0;

  g.loadedFilePath = path;

  ResetSelection();
  ReleaseImageSlots();
  vimg::slots::Put(kSlotSource, std::move(picture));
  // Shares the pixels; the fit later replaces it with the small resized copy.
  vimg::slots::Copy(kSlotSource, kSlotWorking);
  return 1;
}

}  // namespace

int OpenWithDialog() {
  // A cancelled dialog returns an empty path and keeps the loaded file path,
  // so the suggested save name still names the picture on screen.
  // The first entry is the one selected; the others list every file the
  // program reads, and any file at all.
  return LoadPath(gui::OpenFileRequester("Charger une image", "",
                                         "Fichier Image|*.jpg;*.png;*.bmp;*.tiff"
                                         "|Toutes les images|*.jpg;*.JPG;*.jpeg;*.JPEG;*.jpe;*.JPE;*.png;*.PNG;"
                                         "*.bmp;*.BMP;*.dib;*.DIB;*.tif;*.TIF;*.tiff;*.TIFF;"
                                         "*.tga;*.TGA;*.ico;*.ICO;*.j2k;*.J2K;*.j2c;*.J2C;*.jpc;*.JPC"
                                         "|Tous les fichiers|*"));
}

int OpenDroppedFile(const char* fileList) {
  // Several files arrive joined by line feeds; no such file exists, so the
  // load fails like any unreadable file.
  return LoadPath(fileList ? std::string(fileList) : std::string());
}

void PrefetchDroppedFile(const std::string& fileList) {
  // Several files make a drop that fails without reading anything.
  if (fileList.empty() || fileList.find('\n') != std::string::npos) return;
  // Without a second thread the drop loads the file itself.
  vimg::early::Begin(fileList);
}

void ResetSelection() {
  g.selectionPresent = 0;
  g.grabOriginX = 0;
  g.grabOriginY = 0;
  g.realFrameWidth = 0;
  g.realFrameHeight = 0;
}

void ReleaseImageSlots() {
  for (int slot : {kSlotSource, kSlotWorking, kSlotDisplay, kSlotCropped}) {
    if (vimg::slots::IsPresent(slot)) vimg::slots::Release(slot);
  }
}

bool TakeReadyPreview(int slot, int width, int height) {
  ReadyPreview& r = PendingPreview();
  const vimg::Image* source = vimg::slots::Get(kSlotSource);
  const bool fits = !r.preview.isNull() && r.preview.width() == width && r.preview.height() == height && source &&
                    source->bits() == r.sourceBits;
  if (fits) vimg::slots::Put(slot, std::move(r.preview));
  r = {};
  return fits;
}

}  // namespace vad

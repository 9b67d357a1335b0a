// Getting a picture in: the open dialog and dropped files.
#include <string>
#include <utility>

#include "common/numbers.h"
#include "common/state.h"
#include "crop/crop.h"
#include "crop/fit.h"
#include "crop/messages.h"
#include "platform/gui/gui.h"
#include "platform/image/codec.h"
#include "platform/image/load/early_load.h"
#include "platform/image/slots/slots.h"

namespace vad {

namespace {

// What a load made: the picture, and the preview fitted while it decoded
// when the file was decoded early, or why there is no picture.
struct LoadedPicture {
  vimg::Image picture;
  vimg::Image preview;
  vimg::Error error = vimg::Error::None;
};

// The decode begun early for the file named on the command line is waited
// for here, so that no work is left running once the loop goes on; a load of
// any other path throws it away and reads its own file.
LoadedPicture Load(const std::string& path) {
  vimg::early::Taken taken = vimg::early::Take(path, [](int w, int h) {
    // The size is known before the pixels: the window appears now, where the
    // picture will fill it, with the busy cursor while the decode goes on.
    RevealWindowForPicture(w, h);
    const PreviewFit fit = ComputePreviewFit(w, h, g.limits);
    return std::pair<int, int>(fit.width, fit.height);
  });
  vimg::Decoded decoded = taken.found ? std::move(taken.decoded) : vimg::LoadFile(path);
  if (!decoded) return {{}, {}, decoded.error == vimg::Error::None ? vimg::Error::Malformed : decoded.error};
  return {std::move(decoded.image), taken.found ? std::move(taken.preview) : vimg::Image{}, vimg::Error::None};
}

// Decodes before anything of the current picture is touched: a file that
// cannot be read leaves the picture on screen, its slots, the selection and
// the buttons usable as they were, and the loaded file path still names that
// picture, so the suggested save name does too. Only the status bar changes,
// to say why.
int LoadPath(const std::string& path) {
  // Nothing asked (a cancelled dialog): nothing changes, nothing is said.
  if (path.empty()) return 0;
  const gui::BusyScope busy;
  LoadedPicture loaded = Load(path);
  if (loaded.picture.isNull()) {
    ShowFailure(kErrorTitle, LoadFailureText(loaded.error));
    return 0;
  }
  ClearFailure();

  g.loadedFilePath = path;

  ResetSelection();
  ReleaseImageSlots();
  // The working copy starts as the preview when the early decode made one,
  // and otherwise shares the picture's pixels until the fit resizes it.
  vimg::Image working = loaded.preview.isNull() ? loaded.picture : std::move(loaded.preview);
  vimg::slots::Put(kSlotSource, std::move(loaded.picture));
  vimg::slots::Put(kSlotWorking, std::move(working));
  return 1;
}

}  // namespace

// The open dialog's entries. The first is the one selected; the others list
// every file the program reads, then each newer format on its own, so a
// folder of phone photos can be narrowed to them, then any file at all.
// File systems match names by case, and cameras and phones write .JPG and
// .HEIC as often as the lower-case names, so each extension is listed in both.
constexpr const char* kOpenPatterns =
    "Fichier Image|*.jpg;*.png;*.bmp;*.tiff"
    "|Toutes les images|*.jpg;*.JPG;*.jpeg;*.JPEG;*.jpe;*.JPE;*.png;*.PNG;"
    "*.bmp;*.BMP;*.dib;*.DIB;*.tif;*.TIF;*.tiff;*.TIFF;"
    "*.tga;*.TGA;*.ico;*.ICO;*.j2k;*.J2K;*.j2c;*.J2C;*.jpc;*.JPC;*.jp2;*.JP2;"
    "*.heic;*.HEIC;*.heif;*.HEIF;*.hif;*.HIF;*.avif;*.AVIF;*.webp;*.WEBP;*.jxl;*.JXL"
    "|Image HEIC / HEIF|*.heic;*.HEIC;*.heif;*.HEIF;*.hif;*.HIF"
    "|Image AVIF|*.avif;*.AVIF"
    "|Image WebP|*.webp;*.WEBP"
    "|Image JPEG XL|*.jxl;*.JXL"
    "|Image JPEG 2000|*.jp2;*.JP2;*.j2k;*.J2K;*.j2c;*.J2C;*.jpc;*.JPC"
    "|Tous les fichiers|*";

int OpenWithDialog() {
  // A cancelled dialog returns an empty path and keeps the loaded file path,
  // so the suggested save name still names the picture on screen.
  return LoadPath(gui::OpenFileRequester("Charger une image", "", kOpenPatterns));
}

int OpenDroppedFile(const char* fileList) {
  const std::string files = fileList ? std::string(fileList) : std::string();
  // Several files arrive joined by line feeds; one picture is shown at a time.
  if (files.find('\n') != std::string::npos) {
    ShowFailure(kErrorTitle, kSeveralFilesText);
    return 0;
  }
  return LoadPath(files);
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

}  // namespace vad

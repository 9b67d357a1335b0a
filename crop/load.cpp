// Getting a picture in: the open dialog and dropped files.
#include <future>
#include <string>
#include <system_error>
#include <utility>

#include "app/numbers.h"
#include "app/state.h"
#include "crop/crop.h"
#include "platform/gui/gui.h"
#include "platform/image/codec.h"
#include "platform/image/slots.h"

namespace vad {

namespace {

// A file named on the command line, decoded on another core while the
// toolkit starts up on this one.
struct Prefetch {
  std::string path;
  std::future<vimg::Decoded> result;
};

Prefetch& PendingPrefetch() {
  static Prefetch p;
  return p;
}

// The decode of `path` begun by PrefetchDroppedFile, waited for here so that
// no work is left running once the loop goes on. Any other path gets the
// result thrown away and an ordinary load.
vimg::Image TakePrefetched(const std::string& path, bool& found) {
  Prefetch& p = PendingPrefetch();
  found = false;
  if (!p.result.valid()) return {};
  vimg::Decoded decoded = p.result.get();
  found = p.path == path;
  p.path.clear();
  return found ? std::move(decoded.image) : vimg::Image();
}

// Decodes before anything of the current picture is touched: a file that
// cannot be read leaves the picture on screen, its slots, the selection and
// the buttons usable as they were, and the loaded file path still names that
// picture, so the suggested save name does too.
int LoadPath(const std::string& path) {
  if (path.empty()) return 0;
  const gui::BusyScope busy;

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
  return LoadPath(gui::OpenFileRequester("Charger une image", "", "Fichier Image|*.jpg;*.png;*.bmp;*.tiff"));
}

int OpenDroppedFile(const char* fileList) {
  // Several files arrive joined by line feeds; no such file exists, so the
  // load fails like any unreadable file.
  return LoadPath(fileList ? std::string(fileList) : std::string());
}

void PrefetchDroppedFile(const std::string& fileList) {
  // Several files make a drop that fails without reading anything.
  if (fileList.empty() || fileList.find('\n') != std::string::npos) return;
  Prefetch& p = PendingPrefetch();
  if (p.result.valid()) return;
  try {
    p.result = std::async(std::launch::async, [fileList] { return vimg::LoadFile(fileList); });
    p.path = fileList;
  } catch (const std::system_error&) {
    // No second thread: the drop loads the file itself.
  }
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

#include "platform/image/load/early_load.h"

#include <future>
#include <system_error>

#include "platform/image/codec.h"
#include "platform/image/picture/progress.h"
#include "platform/image/resize/resize.h"

namespace vimg::early {

namespace {

struct Pending {
  std::string path;
  RowProgress progress;
  std::future<Decoded> result;
};

Pending& ThePending() {
  static Pending p;
  return p;
}

}  // namespace

bool Begin(const std::string& path) {
  Pending& p = ThePending();
  if (p.result.valid()) return false;
  try {
    p.result = std::async(std::launch::async, [path, &p] {
      Decoded d = LoadFile(path, &p.progress);
      p.progress.finish();
      return d;
    });
  } catch (const std::system_error&) {
    return false;
  }
  p.path = path;
  return true;
}

Taken Take(const std::string& path, const PreviewSize& previewSize) {
  Pending& p = ThePending();
  Taken taken;
  if (!p.result.valid()) return taken;

  // Each preview row is made as soon as the rows under it are final, so
  // that the fit ends with the decode.
  Image seen;
  RowOrderFit fit;
  int rows = 0;
  for (;;) {
    const RowProgress::State s = p.progress.wait(seen, rows);
    if (s.picture.bits() != seen.bits()) {
      // A decode that starts over makes a new picture; the fit starts over too.
      seen = s.picture;
      rows = 0;
      fit = {};
      if (seen.depth() == 24) {
        const auto [w, h] = previewSize(seen.width(), seen.height());
        fit = RowOrderFit(seen.width(), seen.height(), w, h, seen.fileDepth());
      }
    }
    rows = s.rows;
    if (s.finished) break;
    fit.advance(seen, rows);
  }
  taken.decoded = p.result.get();
  p.progress.reset();
  taken.found = p.path == path;
  p.path.clear();
  if (!taken.found) {
    taken.decoded = Error::Io;
    return taken;
  }
  if (fit.usable() && taken.decoded.image.sharesPixelsWith(seen)) {
    // Only the result holds the pixels from here on.
    seen = {};
    // Rows the decode never reached are final too: they stay as decoded.
    fit.advance(taken.decoded.image, taken.decoded.image.height());
    taken.preview = fit.take();
  }
  return taken;
}

}  // namespace vimg::early

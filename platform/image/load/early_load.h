// One picture file decoded ahead of its use, on other cores: the program
// starts it for the file named on its command line before the toolkit is
// even loaded, and the drop that follows takes the result, with the preview
// already fitted as the rows arrived.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/image/picture/image.h"

namespace vimg::early {

// Starts decoding `path` on another thread. False when a load is already
// pending or no thread could be started (then nothing is pending).
bool Begin(const std::string& path);

// The preview's size for a picture of the given size.
using PreviewSize = std::function<std::pair<int, int>(int width, int height)>;

struct Taken {
  bool found = false;      // the pending load was of `path`
  Decoded decoded = Error::Io;
  Image preview;           // ResizeSmooth(decoded.image, size); null when not made
};

// Waits for the pending load, fitting its preview meanwhile, so that no work
// is left running afterwards; nothing is pending then. A load of another
// path is thrown away (found = false). Without a pending load, found = false.
Taken Take(const std::string& path, const PreviewSize& previewSize);

}  // namespace vimg::early

// Why a save failed, told apart so that the user can be told what to do.
#pragma once

#include <string>

#include "platform/image/picture/image.h"

namespace vimg::detail {

// Why no file could be opened for writing `target`: read from the file
// system once the writer has refused, so that every refusal of the writer,
// whatever route it tried, gets the same reasons; `fallback` (the writer's own
// reason) where the file system shows none.
Error SaveRefusal(const std::string& target, Error fallback = Error::WriteFailed);

// Why writing failed once it had started, from the errno of the failing call.
Error WriteFailure(int err);

}  // namespace vimg::detail

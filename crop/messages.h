// What the status bar says when a load or a save fails: an error title in
// the first field, the reason in the second.
#pragma once

#include <string>

#include "platform/image/picture/image.h"

namespace vad {

inline constexpr const char* kErrorTitle = "Erreur";

// A drop of several files: one picture is shown at a time.
inline constexpr const char* kSeveralFilesText = "une seule image à la fois";

std::string LoadFailureText(vimg::Error why);
std::string SaveFailureText(vimg::Error why);

// Shows `title` and `reason` in the two fields. The texts they cover come
// back with ClearFailure(), called when the operation next succeeds, as long
// as nothing else has been written over the failure meanwhile; a failure
// after a failure keeps what the first one covered.
void ShowFailure(const std::string& title, const std::string& reason);
void ClearFailure();

}  // namespace vad

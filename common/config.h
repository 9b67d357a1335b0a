// Values fixed when the program is built.
#pragma once

#include <string>

namespace vad {

// The maker's home page: shown in the status bar, in the about text, and
// opened by the "Don" command.
const std::string& WebAddress();

inline constexpr const char* kVersionSuffix = " v1.02";
inline constexpr const char* kTitle = "OSTREL - Vadrelle ! -";

}  // namespace vad

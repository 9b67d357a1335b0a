// The window module's one entry point, looked up by name by the program's
// entry once the module is loaded.
#pragma once

#include <string>
#include <vector>

namespace vad {

// Brings the toolkit up with `programName` as its only argument (a file
// called "-style" must reach the program, not be read as one of the
// toolkit's options) and runs the program on `files`; the exit code.
using RunWindowFunction = int(char* programName, const std::vector<std::string>& files);
inline constexpr char kRunWindowSymbol[] = "VadrelleRunWindow";

}  // namespace vad

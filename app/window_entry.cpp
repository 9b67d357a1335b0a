#include "app/window_entry.h"

#include <type_traits>

#include "app/shell.h"
#include "platform/gui/gui.h"
#include "platform/sound/sound.h"

extern "C" __attribute__((visibility("default"))) int VadrelleRunWindow(char* programName,
                                                                        const std::vector<std::string>& files) {
  // The toolkit keeps a reference to the count for its whole life.
  static int toolkitArgc = 1;
  static char* toolkitArgv[] = {programName, nullptr};
  if (!gui::Init(toolkitArgc, toolkitArgv)) return 1;
  sound::EndProcess(vad::RunProgram(files));
}

// The entry looks it up by this signature.
static_assert(std::is_same_v<decltype(VadrelleRunWindow), vad::RunWindowFunction>);

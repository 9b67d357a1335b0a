#include <cstdio>

#include "app/command_line.h"
#include "app/shell.h"
#include "platform/gui/gui.h"

int main(int argc, char** argv) {
  const vad::CommandLine cl = vad::ParseCommandLine(argc, argv);
  switch (cl.action) {
    case vad::CommandLine::Action::Help:
      std::fputs(vad::UsageText().c_str(), stdout);
      return 0;
    case vad::CommandLine::Action::Version:
      std::fputs(vad::VersionText().c_str(), stdout);
      return 0;
    case vad::CommandLine::Action::BadOption:
      std::fprintf(stderr, "vadrelle: unknown option '%s'\n%s", cl.badOption.c_str(), vad::UsageText().c_str());
      return vad::kExitBadOption;
    case vad::CommandLine::Action::Run:
      break;
  }
  // The file is decoded on the second core while the toolkit starts on this
  // one; the drop queued after start-up takes the result.
  vad::BeginCommandLineLoad(cl.files);
  // The toolkit sees only the program's name: a file called "-style" or
  // "-platform" must reach the program, not be read as one of Qt's options.
  // The toolkit keeps a reference to the count for its whole life.
  static int toolkitArgc = 1;
  static char* toolkitArgv[] = {argv[0], nullptr};
  if (!gui::Init(toolkitArgc, toolkitArgv)) return 1;
  return vad::RunProgram(cl.files);
}

// The program's command line: files to open and the two informational
// options. Read before the toolkit starts, so that no file name is ever taken
// for one of the toolkit's own options.
#pragma once

#include <string>
#include <vector>

namespace vad {

struct CommandLine {
  enum class Action { Run, Help, Version, BadOption };
  Action action = Action::Run;
  // The files in the order given; opened as one drop when not empty.
  std::vector<std::string> files;
  // The option that was not understood, for the error message.
  std::string badOption;
};

// argv[0] is the program's name and is skipped. "--" ends the options: every
// later argument is a file, also one that starts with a dash. A lone "-" is
// a file name too. The first of --help and --version wins.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The texts printed for --help (also after an unknown option) and --version.
std::string UsageText();
std::string VersionText();

// Exit codes: the informational options end the run successfully; an
// unknown option ends it with 2, as command-line tools usually do.
inline constexpr int kExitBadOption = 2;

// The paths of a drop: joined by line feeds, as the window receives them.
std::string JoinDroppedFiles(const std::vector<std::string>& files);

// Starts decoding the one file named on the command line on other cores,
// before the toolkit is even loaded; the drop the run queues for it takes
// the result. Several files make a drop that loads nothing: no decode.
void BeginCommandLineLoad(const std::vector<std::string>& files);

}  // namespace vad

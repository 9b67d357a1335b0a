/*
 * Turns argv into a CommandLine before the toolkit starts, supplies the help and version texts,
 * joins the file names into the text of one drop, and starts the early decode of a lone file.
 * ParseCommandLine only records what it finds; the caller acts on the action and the files.
 */
#include "app/command_line.h"

#include <string_view>

#include "platform/image/load/early_load.h"

namespace vad {

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    // A null entry is read as an empty string, which lands in files as an empty name.
    const std::string_view arg = argv[i] ? argv[i] : "";
    // Size above one keeps a lone "-" out of the options, so it falls through to files.
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        optionsEnded = true;
        continue;
      }
      // Once any action is set, later options are ignored but files are still collected:
      // "--version --bogus x" gives Version with files {"x"}.
      if (cl.action != CommandLine::Action::Run) continue;
      if (arg == "--help" || arg == "-h") {
        cl.action = CommandLine::Action::Help;
      } else if (arg == "--version") {
        cl.action = CommandLine::Action::Version;
      } else {
        cl.action = CommandLine::Action::BadOption;
        cl.badOption = std::string(arg);
      }
      continue;
    }
    cl.files.emplace_back(arg);
  }
  return cl;
}

std::string UsageText() {
  return "usage: vadrelle [FILE...]\n"
         "       vadrelle --help | --version\n"
         "\n"
         "Crop part of a picture and save it at full resolution.\n"
         "FILE is opened once the window is shown, as if dropped on it.\n"
         "\n"
         "  -h, --help     print this help and exit\n"
         "      --version  print the version and exit\n"
         "      --         end of options: every later argument is a file\n";
}

std::string VersionText() {
  // The release number the package and the man page carry.
  return "vadrelle " VADRELLE_VERSION "\n";
}

std::string JoinDroppedFiles(const std::vector<std::string>& files) {
  std::string joined;
  for (const std::string& f : files) {
    // The separator goes only between names: {"a","b"} gives "a\nb", and an empty list gives "".
    if (!joined.empty()) joined += '\n';
    joined += f;
  }
  return joined;
}

void BeginCommandLineLoad(const std::vector<std::string>& files) {
  // Exactly one non-empty name starts a decode; an empty name or several names start none.
  if (files.size() == 1 && !files.front().empty()) vimg::early::Begin(files.front());
}

}  // namespace vad

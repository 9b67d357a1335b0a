// The program's entry. It links only the image library: it reads the command
// line, starts decoding the photo named on it, and only then loads the
// window module, the toolkit's libraries with it, which takes tens of
// milliseconds the decode spends on another core.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/window_entry.h"

namespace {

// The module sits beside the program in the build tree, and in the
// program's private library folder once installed.
std::string WindowModulePath() {
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  // Without it the module cannot be told from a library of the same name
  // elsewhere: no search, the load fails and says so.
  if (n <= 0 || static_cast<std::size_t>(n) >= self.size()) return {};
  self.resize(static_cast<std::size_t>(n));
  const std::string dir = self.substr(0, self.rfind('/') + 1);
  const std::string beside = dir + VADRELLE_WINDOW_FILE;
  if (access(beside.c_str(), R_OK) == 0) return beside;
  return dir + VADRELLE_WINDOW_FROM_BINDIR;
}

}  // namespace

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
  vad::BeginCommandLineLoad(cl.files);

  const std::string path = WindowModulePath();
  // An empty name would give the program itself. Its symbols are bound as
  // they are first called: most of the toolkit's never are, and binding them
  // all up front held the window back by milliseconds.
  void* module = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  const auto run = module ? reinterpret_cast<vad::RunWindowFunction*>(dlsym(module, vad::kRunWindowSymbol)) : nullptr;
  if (!run) {
    const char* why = path.empty() ? "the program's own path is unknown" : dlerror();
    std::fprintf(stderr, "vadrelle: cannot load %s: %s\n", VADRELLE_WINDOW_FILE, why ? why : "no entry point");
    return 1;
  }
  return run(argv[0], cl.files);
}

// Brings up the toolkit once for all widget tests of an executable, offscreen
// unless told otherwise, in a scratch folder of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "offscreen.h"

namespace fs = std::filesystem;

namespace {
fs::path gScratch;
}

const fs::path& vadtest::ScratchDir() { return gScratch; }

int main(int argc, char** argv) {
  std::string dir = (fs::temp_directory_path() / "vadrelle-tests-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return 2;
  gScratch = dir;
  // An ordinary user writes here too, whoever runs the tests.
  fs::permissions(gScratch, fs::perms::all);
  for (const char* sub : {"home", "config", "run"}) fs::create_directories(gScratch / sub);
  fs::permissions(gScratch / "run", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("HOME", (gScratch / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (gScratch / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (gScratch / "run").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

  ::testing::InitGoogleTest(&argc, argv);
  if (!gui::Init(argc, argv)) return 2;
  const int rc = RUN_ALL_TESTS();
  std::error_code ignored;
  fs::remove_all(gScratch, ignored);
  return rc;
}

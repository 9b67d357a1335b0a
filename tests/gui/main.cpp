// Brings up the toolkit once for all widget tests, offscreen unless told
// otherwise, with a private runtime folder so no user setting leaks in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/gui/gui.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::string dir = "/tmp/vadrelle-gui-tests-XXXXXX";
  if (!mkdtemp(dir.data())) dir.clear();
  if (!dir.empty()) {
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (!gui::Init(argc, argv)) return 2;
  const int rc = RUN_ALL_TESTS();
  std::error_code ignored;
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  return rc;
}

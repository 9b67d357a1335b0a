// Widget tests run without a display and without the user's own settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/gui/gui.h"

int main(int argc, char** argv) {
  // Overwrite 0 keeps a platform the caller already chose.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vadrelle-test-runtime";
    std::filesystem::create_directories(dir);
    // Owner-only access, replacing any other permission bits.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  testing::InitGoogleTest(&argc, argv);
  // Exit code 2 sets a failed toolkit start-up apart from failed tests.
  if (!gui::Init(argc, argv)) return 2;
  return RUN_ALL_TESTS();
}

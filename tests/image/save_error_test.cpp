// A save that fails says why, the same way for both writers: a missing
// folder, a folder, a folder or file that may not be written, a full disk
// and a read-only file system each get their own reason, and nothing is
// left behind.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "platform/image/codec.h"
#include "platform/image/write/save_error.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using vimg::Error;

constexpr uid_t kNobody = 65534;

using testsupport::Noise;

Error Save(const vimg::Image& img, const fs::path& path, bool png) {
  return png ? vimg::SavePng(img, path.string()) : vimg::SaveJpeg(img, path.string(), 9);
}

std::size_t Entries(const fs::path& dir) {
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// The child of the full-disk test: in a mount namespace of its own, a small
// file system is mounted on the folder it is given; it prints one line
// "case error entries" for each save it tries there, or exits 77 when it
// may not mount.
const int kFullDiskChild = [] {
  const char* dir = std::getenv("VADRELLE_FULL_DISK_CHILD");
  if (!dir) return 0;
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", dir, "tmpfs", 0, "size=64k") != 0)
    _exit(77);
  const fs::path d(dir);
  const vimg::Image big = Noise(300, 300);  // far over 64 KiB in either format
  auto report = [&](const char* name, Error e) {
    std::printf("%s %d %zu\n", name, static_cast<int>(e), Entries(d));
  };
  report("full-png", Save(big, d / "big.png", true));
  report("full-jpeg", Save(big, d / "big.jpg", false));
  report("small-png", Save(Noise(4, 4), d / "small.png", true));
  if (mount(nullptr, dir, nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) _exit(78);
  report("ro-existing-png", Save(Noise(4, 4), d / "small.png", true));
  report("ro-new-jpeg", Save(Noise(4, 4), d / "new.jpg", false));
  std::fflush(stdout);
  _exit(0);
}();

class SaveError : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_{"vimg-save-error"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(SaveError, EachRefusalHasItsReason) {
  ASSERT_FALSE(dir_.empty());
  const vimg::Image img = Noise(16, 12);
  // The folders below are nobody's or root's as the case needs, so that the
  // same arrangement refuses root's saves made as the user nobody.
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const fs::path mine = dir_ / "mine";        // the saving user's folder
  const fs::path theirs = dir_ / "theirs";    // another user's folder
  fs::create_directory(mine);
  fs::create_directory(theirs);
  fs::create_directory(mine / "a folder.png");
  testsupport::WriteFile(mine / "locked.png", {'o', 'l', 'd'});
  ASSERT_EQ(::chmod((mine / "locked.png").c_str(), 0444), 0);
  if (root) {
    ASSERT_EQ(::chown(mine.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown((mine / "locked.png").c_str(), kNobody, kNobody), 0);
  }

  const struct {
    const char* name;
    fs::path path;
    Error why;
  } cases[] = {
      {"a missing folder", mine / "absent" / "out", Error::FolderMissing},
      {"a file taken for a folder", mine / "locked.png" / "out", Error::FolderMissing},
      {"a folder", mine / "a folder.png", Error::IsFolder},
      {"a read-only file", mine / "locked.png", Error::ReadOnlyTarget},
      {"a new file in a folder that may not be written", theirs / "out", Error::WriteDenied},
  };
  for (const auto& c : cases) {
    for (const bool png : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (png ? " (PNG)" : " (JPEG)"));
      // Each writer writes its own format whatever the name.
      const fs::path& target = c.path;
      const auto before = Entries(mine) + Entries(theirs);
      if (root) ASSERT_EQ(::setresuid(kNobody, kNobody, 0), 0);
      const Error got = Save(img, target, png);
      if (root) ASSERT_EQ(::setresuid(0, 0, 0), 0);
      EXPECT_EQ(got, c.why) << vimg::ErrorMessage(got);
      EXPECT_EQ(Entries(mine) + Entries(theirs), before);
    }
  }
  EXPECT_EQ(testsupport::ReadFile(mine / "locked.png"), (testsupport::Bytes{'o', 'l', 'd'}));
}

// A file that may be written in a folder that refuses new files: it cannot
// be replaced whole, and the reason says the folder is to blame.
TEST_F(SaveError, AFolderRefusingNewFilesIsBlamed) {
  ASSERT_FALSE(dir_.empty());
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const fs::path folder = dir_ / "closed";
  fs::create_directory(folder);
  testsupport::WriteFile(folder / "photo.png", {'o', 'l', 'd'});
  if (root) ASSERT_EQ(::chown((folder / "photo.png").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(folder.c_str(), root ? 0755 : 0555), 0);
  if (root) ASSERT_EQ(::setresuid(kNobody, kNobody, 0), 0);
  const Error why = vimg::detail::SaveRefusal((folder / "photo.png").string());
  const Error fresh = vimg::detail::SaveRefusal((folder / "new.png").string());
  if (root) ASSERT_EQ(::setresuid(0, 0, 0), 0);
  EXPECT_EQ(why, Error::FolderRefusesNewFiles);
  EXPECT_EQ(fresh, Error::WriteDenied);
}

TEST_F(SaveError, AFullDiskAndAReadOnlyFileSystemAreToldApart) {
  ASSERT_FALSE(dir_.empty());
  const fs::path mnt = dir_ / "small";
  fs::create_directory(mnt);
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  ASSERT_GT(n, 0);
  self.resize(static_cast<std::size_t>(n));
  const std::string cmd = "VADRELLE_FULL_DISK_CHILD='" + mnt.string() + "' '" + self + "'";
  std::FILE* f = ::popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::map<std::string, std::pair<int, int>> got;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    std::istringstream in(line);
    std::string name;
    int error = -1, entries = -1;
    if (in >> name >> error >> entries) got[name] = {error, entries};
  }
  const int status = ::pclose(f);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount can be made here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const struct {
    const char* name;
    Error why;
    int entries;  // what the folder holds afterwards
  } cases[] = {
      {"full-png", Error::DiskFull, 0},
      {"full-jpeg", Error::DiskFull, 0},
      {"small-png", Error::None, 1},
      {"ro-existing-png", Error::ReadOnlyTarget, 1},
      {"ro-new-jpeg", Error::ReadOnlyTarget, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(got.count(c.name));
    EXPECT_EQ(got[c.name].first, static_cast<int>(c.why)) << vimg::ErrorMessage(static_cast<Error>(got[c.name].first));
    EXPECT_EQ(got[c.name].second, c.entries);
  }
}

}  // namespace

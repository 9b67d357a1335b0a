// Only regular files are read: a FIFO, a directory or a device is refused
// without blocking, and a regular file still loads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/image/codec.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vadrelle-read-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Loads `path` on another thread. Should the load block, a writer is opened
// on the FIFO to release it, so that a failing test ends instead of hanging;
// the outcome, not the time, is what the test asserts.
vimg::Decoded LoadGuarded(const std::string& path, bool* blocked) {
  auto job = std::async(std::launch::async, [path] { return vimg::LoadFile(path); });
  *blocked = job.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
  if (*blocked) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  return job.get();
}

TEST(ReadFile, OnlyRegularFilesAreRead) {
  TempDir dir;
  const std::string fifo = (dir.path / "pipe.png").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir.path / "folder.png").string();
  fs::create_directory(folder);

  struct Case {
    const char* name;
    std::string path;
    vimg::Error why;
  };
  const Case cases[] = {
      {"FIFO with no writer", fifo, vimg::Error::Io},
      {"directory", folder, vimg::Error::IsFolder},
      {"character device", "/dev/null", vimg::Error::Io},
      {"missing file", (dir.path / "missing.png").string(), vimg::Error::NotFound},
  };
  for (const Case& c : cases) {
    bool blocked = false;
    const vimg::Decoded got = LoadGuarded(c.path, &blocked);
    EXPECT_FALSE(blocked) << c.name;
    EXPECT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error, c.why) << c.name;

    std::vector<std::uint8_t> data = {1, 2, 3};
    if (!blocked) {
      EXPECT_EQ(vimg::ReadWholeFile(c.path, data), c.why) << c.name;
      EXPECT_TRUE(data.empty()) << c.name;
    }
  }
}

// A file this process may not read is told apart from a missing one. Root
// reads whatever it likes, so as root the reads run as the user nobody.
TEST(ReadFile, ReadPermissionIsToldApart) {
  TempDir dir;
  const fs::path open = dir.path / "open";
  const fs::path closed = dir.path / "closed";
  fs::create_directory(open);
  fs::create_directory(closed);
  for (const fs::path& d : {open, closed}) std::ofstream(d / "photo.png", std::ios::binary) << "not read";
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((open / "photo.png").c_str(), 0000), 0);
  ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
  ASSERT_EQ(::chmod((closed / "photo.png").c_str(), 0644), 0);

  const struct {
    const char* name;
    fs::path path;
  } cases[] = {
      {"a file without read permission", open / "photo.png"},
      {"a file in a folder that may not be entered", closed / "photo.png"},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    if (root) ASSERT_EQ(::setresuid(65534, 65534, 0), 0);
    const vimg::Error loaded = vimg::LoadFile(c.path.string()).error;
    std::vector<std::uint8_t> data = {1};
    const vimg::Error read = vimg::ReadWholeFile(c.path.string(), data);
    if (root) ASSERT_EQ(::setresuid(0, 0, 0), 0);
    EXPECT_EQ(loaded, vimg::Error::ReadDenied) << c.name;
    EXPECT_EQ(read, vimg::Error::ReadDenied) << c.name;
    EXPECT_TRUE(data.empty()) << c.name;
  }
}

TEST(ReadFile, RegularFileStillLoads) {
  TempDir dir;
  const std::string path = (dir.path / "tiny.bmp").string();
  // A 1 x 1 24-bit BMP: one red pixel.
  const std::vector<std::uint8_t> bmp = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0,
                                         1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0};
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
  const vimg::Decoded got = vimg::LoadFile(path);
  ASSERT_TRUE(got.ok()) << vimg::ErrorMessage(got.error);
  EXPECT_EQ(got.image.row(0)[2], 255);
}

}  // namespace

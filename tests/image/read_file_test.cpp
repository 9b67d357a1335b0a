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
  };
  const Case cases[] = {
      {"FIFO with no writer", fifo},
      {"directory", folder},
      {"character device", "/dev/null"},
      {"missing file", (dir.path / "missing.png").string()},
  };
  for (const Case& c : cases) {
    bool blocked = false;
    const vimg::Decoded got = LoadGuarded(c.path, &blocked);
    EXPECT_FALSE(blocked) << c.name;
    EXPECT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error, vimg::Error::Io) << c.name;

    std::vector<std::uint8_t> data = {1, 2, 3};
    if (!blocked) {
      EXPECT_EQ(vimg::ReadWholeFile(c.path, data), vimg::Error::Io) << c.name;
      EXPECT_TRUE(data.empty()) << c.name;
    }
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

// Replays every input that once broke (crashed, hung or exhausted) a decoder.
// A new find from the fuzz targets is dropped into tests/image/crashers/ and
// given a row here with the outcome it must have from now on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/image/codec.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCrashers = fs::path(VADRELLE_FIXTURES).parent_path() / "crashers";

struct Crasher {
  const char* file;
  const char* why;        // what it once did
  vimg::Error want;       // None: it must load, at the size below
  int width = 0, height = 0;
};

const Crasher kCrashersTable[] = {
    {"jpeg_101_progressive_scans.jpg", "many empty progressive scans kept libjpeg busy for minutes",
     vimg::Error::TooLarge},
    {"tiff_huge_strip_tiny_file.tif", "libtiff allocated a 3 GB strip for a 162-byte file",
     vimg::Error::Malformed},
    {"png_width_40000.png", "a width beyond the program's 16-bit sizes", vimg::Error::TooLarge},
};

std::vector<std::uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Crashers, EachIsRefusedOrLoadsAsRecorded) {
  for (const Crasher& c : kCrashersTable) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.why);
    const std::vector<std::uint8_t> bytes = ReadAll(kCrashers / c.file);
    ASSERT_FALSE(bytes.empty());
    const auto [img, err] = vimg::Decode(bytes);
    EXPECT_EQ(err, c.want) << vimg::ErrorMessage(err);
    if (c.want == vimg::Error::None) {
      ASSERT_FALSE(img.isNull());
      EXPECT_EQ(img.width(), c.width);
      EXPECT_EQ(img.height(), c.height);
    } else {
      EXPECT_TRUE(img.isNull());
    }
  }
}

// A file dropped into the folder without a row would never be replayed.
TEST(Crashers, EveryFileInTheFolderHasARow) {
  std::set<std::string> listed;
  for (const Crasher& c : kCrashersTable) listed.insert(c.file);
  for (const auto& entry : fs::directory_iterator(kCrashers)) {
    if (entry.path().filename() == "README") continue;
    EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path().filename();
  }
}

}  // namespace

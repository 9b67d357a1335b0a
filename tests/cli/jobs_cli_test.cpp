// vadrelle-crop --jobs run as a process: its files against the single
// command's, its failures, its exit code and what it prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/limits.h"
#include "platform/image/write/save_format.h"
#include "tests/image/test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Bytes;
using testsupport::ReadFile;
using testsupport::WriteFile;

struct Result {
  int code = -1;
  std::string out, err;
};

std::string Text(const Bytes& b) { return {b.begin(), b.end()}; }

class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    // Sources of every path a crop can take: a JPEG decoded in part, a JPEG
    // the partial decode refuses (CMYK), a JPEG with camera data and one with
    // a colour profile, a PNG, a TIFF, and a PNG whose name has a space.
    ASSERT_EQ(vimg::SaveJpeg(testsupport::Noise(120, 90), path("noise.jpg"), vimg::kJpegSaveSetting),
              vimg::Error::None);
    for (const char* name :
         {"jpeg_cmyk.jpg", "exif_le_thumb_gps.jpg", "profile_adobe_rgb.jpg", "decode_5x3.png", "tiff_rgb.tif"})
      fs::copy_file(testsupport::Fixture(name), path(name));
    ASSERT_EQ(vimg::SavePng(testsupport::Noise(47, 33, 77), path("a photo.png")), vimg::Error::None);
    fs::create_directory(path("out"));
    fs::create_directory(path("single"));
  }
  std::string path(const std::string& name) const { return tmp_.file(name); }

  // Runs the command in the test's folder with exactly these arguments and
  // `input` on its standard input; standard output and error are files, so
  // neither is a terminal.
  // `memoryLimit`, when not 0, bounds the address space of the process.
  Result run(const std::vector<std::string>& args, const std::string& input = {}, rlim_t memoryLimit = 0) const {
    WriteFile(path("stdin.txt"), Bytes(input.begin(), input.end()));
    const pid_t pid = fork();
    if (pid == 0) {
      const int i = open(path("stdin.txt").c_str(), O_RDONLY);
      const int o = open(path("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (i < 0 || o < 0 || e < 0 || chdir(dir_.c_str()) != 0) _exit(127);
      const rlimit limit{memoryLimit, memoryLimit};
      if (memoryLimit != 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
      dup2(i, 0);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv{const_cast<char*>(VADRELLE_CROP)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VADRELLE_CROP, argv.data());
      _exit(127);
    }
    Result r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    r.out = Text(ReadFile(path("stdout.txt")));
    r.err = Text(ReadFile(path("stderr.txt")));
    return r;
  }

  testsupport::TempDir tmp_{"vadrelle-jobs"};
  const std::string dir_ = tmp_.path().string();
};

struct Crop {
  const char* input;
  int x, y, w, h;
  const char* output;
};

// Several crops a source, consecutive (decoded once) or alone, inside and
// across the edges, as PNG and as JPEG.
const Crop kCrops[] = {
    {"noise.jpg", 0, 0, 120, 90, "n1.png"},          {"noise.jpg", 17, 9, 40, 33, "n2.jpg"},
    {"noise.jpg", -5, 80, 30, 20, "n3.png"},         {"noise.jpg", 100, -3, 64, 64, "n 4.jpg"},
    {"jpeg_cmyk.jpg", 3, 4, 20, 20, "k1.png"},       {"jpeg_cmyk.jpg", 10, 10, 30, 30, "k2.jpg"},
    {"exif_le_thumb_gps.jpg", 1, 1, 8, 8, "e1.jpg"}, {"exif_le_thumb_gps.jpg", 2, 0, 5, 6, "e2.png"},
    {"profile_adobe_rgb.jpg", 0, 0, 6, 5, "p1.jpg"}, {"profile_adobe_rgb.jpg", 1, 1, 3, 3, "p2.png"},
    {"decode_5x3.png", 1, 0, 3, 3, "g1.png"},        {"tiff_rgb.tif", 2, 2, 9, 7, "t1.jpg"},
    {"tiff_rgb.tif", 0, 0, 4, 4, "t2.png"},          {"a photo.png", 5, 6, 30, 20, "b1.jpg"},
    {"a photo.png", 40, 30, 20, 20, "b2.png"},       {"noise.jpg", 60, 45, 1, 1, "n5.png"},
};

std::string JobLine(const Crop& c, const std::string& folder) {
  return "'" + std::string(c.input) + "' " + std::to_string(c.x) + " " + std::to_string(c.y) + " " +
         std::to_string(c.w) + " " + std::to_string(c.h) + " \"" + folder + "/" + c.output + "\"\n";
}

std::string JobText(const std::string& folder) {
  std::string text = "# every crop of the test\n";
  for (const Crop& c : kCrops) text += JobLine(c, folder);
  return text;
}

TEST_F(Jobs, FilesAreThoseOfTheSingleCommand) {
  for (const Crop& c : kCrops) {
    const Result r = run({c.input, std::to_string(c.x), std::to_string(c.y), std::to_string(c.w), std::to_string(c.h),
                          std::string("single/") + c.output});
    ASSERT_EQ(r.code, 0) << c.output << ": " << r.err;
  }
  WriteFile(path("jobs.txt"), [] {
    const std::string t = JobText("out");
    return Bytes(t.begin(), t.end());
  }());
  const Result r = run({"--jobs", "jobs.txt"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const Crop& c : kCrops) {
    SCOPED_TRACE(c.output);
    const Bytes single = ReadFile(path(std::string("single/") + c.output));
    ASSERT_FALSE(single.empty());
    EXPECT_TRUE(ReadFile(path(std::string("out/") + c.output)) == single) << "differs from the single command's";
  }
}

// The same job file gives the same files whatever the number of workers,
// from a file or from standard input, and says one line a finished job.
TEST_F(Jobs, WorkersAndStandardInputGiveTheSameFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool fromStdin;
  } cases[] = {
      {"one worker", {"-j", "1", "--jobs", "jobs.txt"}, false},
      {"two workers", {"-j2", "--jobs", "jobs.txt"}, false},
      {"five workers, standard input", {"--jobs", "-", "-j", "5"}, true},
  };
  const std::string text = JobText("out");
  WriteFile(path("jobs.txt"), Bytes(text.begin(), text.end()));
  std::vector<Bytes> first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("out"));
    fs::create_directory(path("out"));
    const Result r = run(c.args, c.fromStdin ? text : std::string());
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<Bytes> files;
    for (const Crop& crop : kCrops) files.push_back(ReadFile(path(std::string("out/") + crop.output)));
    if (first.empty()) first = files;
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_FALSE(files[i].empty()) << kCrops[i].output;
      EXPECT_TRUE(files[i] == first[i]) << kCrops[i].output;
    }
    // Standard output is no terminal: one line a job, in any order.
    std::multiset<std::string> lines, want;
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
      lines.insert(r.out.substr(at, end - at));
    for (std::size_t i = 0; i < std::size(kCrops); ++i)
      want.insert("ok " + std::to_string(i + 2) + " " + kCrops[i].input + " -> out/" + kCrops[i].output);
    EXPECT_EQ(lines, want);
  }
}

// A job that fails, whatever the reason, is reported by its line and leaves
// no file; every other job is still written, and the exit code counts the
// failures.
TEST_F(Jobs, FailuresAreReportedByLineAndStopNothing) {
  WriteFile(path("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
  const std::string text =
      "noise.jpg 0 0 10 10 out/ok1.png\n"
      "missing.jpg 0 0 10 10 out/missing.png\n"
      "noise.jpg 0 0 10 10 out/ok2.jpg\n"
      "\n"
      "noise.jpg 0 0 10 0 out/zero.png\n"
      "notes.txt 0 0 10 10 out/text.png\n"
      "'a photo.png' 1 1 5 5 nowhere/b.png\n"
      "'a photo.png' 1 1 5 5 out/ok3.png\n"
      "missing.jpg 5 5 10 10 out/missing2.jpg\n"
      "missing.jpg 6 6 10 10 out/missing3.jpg\n"
      "\"unclosed.jpg 0 0 1 1 out/u.png\n";
  WriteFile(path("jobs.txt"), Bytes(text.begin(), text.end()));
  for (const char* workers : {"1", "3"}) {
    SCOPED_TRACE(workers);
    fs::remove_all(path("out"));
    fs::create_directory(path("out"));
    const Result r = run({"--jobs", "jobs.txt", "-j", workers});
    EXPECT_EQ(r.code, 7) << r.err;
    std::set<std::string> lines;
    for (std::size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1)
      lines.insert(r.err.substr(at, end - at));
    const std::set<std::string> want = {
        "line 2: cannot load missing.jpg: " + std::string(vimg::ErrorMessage(vimg::Error::NotFound)),
        "line 5: HEIGHT must be a whole number from 1 to 32767: '0'",
        "line 6: cannot load notes.txt: " + std::string(vimg::ErrorMessage(vimg::Error::UnknownFormat)),
        "line 7: cannot write nowhere/b.png: " + std::string(vimg::ErrorMessage(vimg::Error::FolderMissing)),
        "line 9: cannot load missing.jpg: " + std::string(vimg::ErrorMessage(vimg::Error::NotFound)),
        "line 10: cannot load missing.jpg: " + std::string(vimg::ErrorMessage(vimg::Error::NotFound)),
        "line 11: a double quote is not closed",
    };
    EXPECT_EQ(lines, want) << r.err;
    std::set<std::string> written;
    for (const auto& e : fs::directory_iterator(path("out"))) written.insert(e.path().filename().string());
    EXPECT_EQ(written, (std::set<std::string>{"ok1.png", "ok2.jpg", "ok3.png"}));
  }
}

// The exit code counts failed lines up to 125; 126 is kept for a job file
// that never ran.
TEST_F(Jobs, ExitCodeCountsFailuresUpTo125) {
  struct Case {
    int bad;
    int code;
  } cases[] = {{1, 1}, {124, 124}, {125, 125}, {126, 125}, {300, 125}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad);
    std::string text = "noise.jpg 0 0 4 4 out/fine.png\n";
    for (int i = 0; i < c.bad; ++i) text += "missing.jpg 0 0 4 4 out/m" + std::to_string(i) + ".png\n";
    const Result r = run({"--jobs", "-"}, text);
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(fs::exists(path("out/fine.png")));
  }
}

TEST_F(Jobs, JobFileThatCannotRunSaysWhy) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {"missing job file", {"--jobs", "nothing.txt"}, "cannot read the job file nothing.txt"},
      {"job file a folder", {"--jobs", "out"}, "cannot read the job file out"},
      {"no job file named", {"--jobs"}, "usage"},
      {"workers zero", {"-j", "0", "--jobs", "jobs.txt"}, "-j"},
      {"workers not a number", {"-j", "two", "--jobs", "jobs.txt"}, "-j"},
      {"two job files", {"--jobs", "jobs.txt", "--jobs", "jobs.txt"}, "usage"},
      {"a crop beside it", {"--jobs", "jobs.txt", "noise.jpg", "0", "0", "1", "1", "x.png"}, "usage"},
  };
  WriteFile(path("jobs.txt"), {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.args);
    EXPECT_EQ(r.code, 126);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A job file is read whole, so its length is bounded; within the bound,
// lines that hold no job (blank, comments, bad) are not kept, so even
// millions of them take little memory.
TEST_F(Jobs, HugeJobFilesAreBounded) {
  const std::size_t max = vimg::kMaxJobFileBytes;
  std::string text(max + 1, '\n');
  WriteFile(path("long.txt"), Bytes(text.begin(), text.end()));
  Result r = run({"--jobs", "long.txt"});
  EXPECT_EQ(r.code, 126);
  EXPECT_NE(r.err.find("cannot read the job file long.txt: longer than"), std::string::npos) << r.err;
  r = run({"--jobs", "-"}, text);
  EXPECT_EQ(r.code, 126);
  EXPECT_NE(r.err.find("cannot read the job file standard input: longer than"), std::string::npos) << r.err;

  text.assign(max, '\n');
  for (std::size_t at = 0; at + 4 <= max; at += 8) text.replace(at, 3, "#ab");
  const std::string job = "\nnoise.jpg 0 0 4 4 out/last.png\n";
  text.replace(max - job.size(), job.size(), job);
  constexpr rlim_t kLimit = rlim_t{256} << 20;
  r = run({"--jobs", "-", "-j", "2"}, text, kLimit);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ok " + std::to_string(std::count(text.begin(), text.end(), '\n')) + " noise.jpg -> out/last.png\n");
}

// On a terminal, standard error carries one progress line rewritten in
// place, with failures on lines of their own, and nothing a job goes to
// standard output.
TEST_F(Jobs, TerminalShowsProgressInstead) {
  const std::string text =
      "noise.jpg 0 0 8 8 out/a.png\n"
      "missing.jpg 0 0 8 8 out/b.png\n"
      "noise.jpg 4 4 8 8 out/c.jpg\n";
  WriteFile(path("jobs.txt"), Bytes(text.begin(), text.end()));
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios mode{};
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the bytes as written, no \r added
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(path("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || chdir(dir_.c_str()) != 0) _exit(127);
    dup2(o, 1);
    dup2(slave, 2);
    execl(VADRELLE_CROP, VADRELLE_CROP, "-j", "1", "--jobs", "jobs.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  std::string err;
  char buffer[4096];
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(got));
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Text(ReadFile(path("stdout.txt"))), "");
  const std::string failure =
      "\r\033[Kline 2: cannot load missing.jpg: " + std::string(vimg::ErrorMessage(vimg::Error::NotFound)) + "\n";
  EXPECT_NE(err.find(failure), std::string::npos) << err;
  EXPECT_EQ(err.rfind('\n'), err.size() - 1) << err;
  const std::size_t last = err.rfind('\r');
  ASSERT_NE(last, std::string::npos) << err;
  const std::string finalLine = "\r3/3 done, 1 failed, ";
  EXPECT_EQ(err.compare(last, finalLine.size(), finalLine), 0) << err;
  EXPECT_TRUE(fs::exists(path("out/a.png")));
  EXPECT_TRUE(fs::exists(path("out/c.jpg")));
}

// Consecutive crops share one decode, but a picture too large to hold whole
// in the memory at hand must not fail where each crop alone would not: a
// JPEG's crop decodes only its rectangle.
TEST_F(Jobs, SourceTooLargeToHoldIsCutCropByCrop) {
  // 8000 x 6000 is 144 MB decoded, more than the process may take.
  const std::string made =
      testsupport::RunCommand("/usr/bin/convert -size 8000x6000 xc:gray -quality 80 '" + path("big.jpg") + "' 2>&1");
  ASSERT_TRUE(fs::exists(path("big.jpg"))) << made;
  constexpr rlim_t kLimit = rlim_t{150} << 20;
  Result r = run({"big.jpg", "3", "4", "10", "10", "single/b.png"}, {}, kLimit);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string text = "big.jpg 3 4 10 10 out/b1.png\nbig.jpg 7990 5990 20 20 out/b2.jpg\n";
  r = run({"--jobs", "-", "-j", "1"}, text, kLimit);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(ReadFile(path("out/b1.png")) == ReadFile(path("single/b.png")));
  EXPECT_TRUE(fs::exists(path("out/b2.jpg")));
}

}  // namespace

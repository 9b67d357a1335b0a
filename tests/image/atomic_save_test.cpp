// Saving leaves nothing behind: a save killed in the middle leaves the old
// file and no temporary one; a symbolic link stays a link and the file it
// names gets the picture; a folder that refuses new files refuses the save,
// and its files are never rewritten in place. Saves that must be killed, or
// must run as an ordinary user when the tests run as root, run in a child
// process: this binary again, started with VADRELLE_SAVE_CHILD.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/write/atomic_file.h"
#include "platform/image/codec.h"
#include "platform/image/picture/image.h"
#include "tests/image/test_support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr uid_t kNobody = 65534;

using testsupport::Noise;

vimg::Error Save(const vimg::Image& img, const std::string& path) {
  return path.ends_with(".png") ? vimg::SavePng(img, path) : vimg::SaveJpeg(img, path, 9);
}

// The child: "WIDTH HEIGHT UID PATH" saves a noise picture of that size to
// PATH as user UID (-1: as is), and exits 0 when the save succeeded, or
// ChildExit(error) when it was refused. It runs before any test and before
// gtest sees the arguments.
int ChildExit(vimg::Error e) { return e == vimg::Error::None ? 0 : 10 + static_cast<int>(e); }

const int kChild = [] {
  const char* request = std::getenv("VADRELLE_SAVE_CHILD");
  if (!request) return 0;
  std::istringstream in(request);
  int w = 0, h = 0;
  long uid = -1;
  std::string path;
  in >> w >> h >> uid;
  std::getline(in >> std::ws, path);
  if (uid >= 0) {
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0)
      _exit(3);
    // A temporary folder under a private one cannot be reached by that user.
    if (access(fs::path(path).parent_path().c_str(), X_OK) != 0) _exit(5);
  }
  _exit(ChildExit(Save(Noise(w, h, 7), path)));
}();

pid_t StartChild(int w, int h, long uid, const fs::path& path) {
  const std::string request =
      std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(uid) + " " + path.string();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("VADRELLE_SAVE_CHILD", request.c_str(), 1);
    execl("/proc/self/exe", "atomic_save_child", static_cast<char*>(nullptr));
    _exit(4);
  }
  return pid;
}

int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// True while `pid` holds a file open in `dir`: its save has started.
bool HoldsFileIn(pid_t pid, const fs::path& dir) {
  const std::string prefix = dir.string() + "/";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code rc;
    const std::string target = fs::read_symlink(e.path(), rc).string();
    if (!rc && target.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Whether this folder's file system takes anonymous files: where it does
// not, the anonymous route falls back to the named one.
bool TakesAnonymousFiles(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

class AtomicSave : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vadrelle-save-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& e : fs::recursive_directory_iterator(dir_, ec))
      if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// A child saving a large picture over an existing file is killed once its
// save has begun: the old file is intact and nothing else is in the folder.
TEST_F(AtomicSave, KilledSaveLeavesTheOldFileAndNothingElse) {
  for (const char* name : {"photo.jpg", "photo.png"}) {
    SCOPED_TRACE(name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path target = dir_ / name;
    const Bytes old = {'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'};
    testsupport::WriteFile(target, old);

    const pid_t pid = StartChild(6000, 4000, -1, target);
    ASSERT_GT(pid, 0);
    bool started = false;
    int status = 0;
    for (int i = 0; i < 20000 && !started; ++i) {
      started = HoldsFileIn(pid, dir_);
      if (!started) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ASSERT_TRUE(started) << "the child ended before its save began";
    // Let it write a good part of the file, then kill it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, SIGKILL);
    status = WaitChild(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save finished before it could be killed";
    EXPECT_EQ(testsupport::ReadFile(target), old);
    std::set<std::string> left = listing(dir_);
    // Without anonymous files the named temporary one, which only a kill
    // leaves behind, may remain beside the old file.
    if (!TakesAnonymousFiles(dir_)) {
      std::erase_if(left, [&](const std::string& n) { return n.starts_with(std::string(".") + name + "."); });
    }
    EXPECT_EQ(left, std::set<std::string>{name});
  }
}

// The same save, not killed, replaces the file: the test above caught it
// in the middle, not before it could do anything.
TEST_F(AtomicSave, UnkilledChildSaveReplacesTheFile) {
  const fs::path target = dir_ / "photo.jpg";
  testsupport::WriteFile(target, {'o', 'l', 'd'});
  const int status = WaitChild(StartChild(600, 400, -1, target));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto d = vimg::Decode(testsupport::ReadFile(target));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.image.width(), 600);
  EXPECT_EQ(listing(dir_), std::set<std::string>{"photo.jpg"});
}

// Saving through a link writes the file the link names, beside it, and
// leaves the link as it was; a dangling link gets its file created.
TEST_F(AtomicSave, LinksStayLinksAndTheirTargetGetsThePicture) {
  struct Case {
    const char* name;
    const char* link;        // in dir_
    const char* linkText;    // what the link holds
    const char* real;        // the file finally written, relative to dir_
    bool realExists;
    const char* secondLink;  // a link the first one points to, or null
  } cases[] = {
      {"relative link", "a/link.png", "real.png", "a/real.png", true, nullptr},
      {"absolute link into another folder", "a/link.png", "@/b/real.png", "b/real.png", true, nullptr},
      {"link to a link", "a/link.png", "../b/mid.png", "b/real.png", true, "b/mid.png"},
      {"dangling link", "a/link.png", "new.png", "a/new.png", false, nullptr},
      {"dangling link into another folder", "a/link.jpg", "../b/new.jpg", "b/new.jpg", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    std::string text = c.linkText;
    if (text[0] == '@') text = dir_.string() + text.substr(1);
    fs::create_symlink(text, dir_ / c.link);
    if (c.secondLink) fs::create_symlink("real.png", dir_ / c.secondLink);
    if (c.realExists) {
      testsupport::WriteFile(dir_ / c.real, {'o', 'l', 'd'});
      fs::permissions(dir_ / c.real, fs::perms(0640));
    }
    const std::set<std::string> beforeA = listing(dir_ / "a"), beforeB = listing(dir_ / "b");

    const vimg::Image img = Noise(31, 17, 3);
    ASSERT_EQ(Save(img, (dir_ / c.link).string()), vimg::Error::None);

    EXPECT_TRUE(fs::is_symlink(dir_ / c.link));
    EXPECT_EQ(fs::read_symlink(dir_ / c.link).string(), text);
    const auto d = vimg::Decode(testsupport::ReadFile(dir_ / c.real));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.image.width(), 31);
    if (c.realExists) {
      EXPECT_EQ(fs::status(dir_ / c.real).permissions(), fs::perms(0640));
    }
    std::set<std::string> wantA = beforeA, wantB = beforeB;
    (std::string(c.real).starts_with("a/") ? wantA : wantB).insert(fs::path(c.real).filename().string());
    EXPECT_EQ(listing(dir_ / "a"), wantA);
    EXPECT_EQ(listing(dir_ / "b"), wantB);
  }
}

// What a refused save must leave: the same file (same inode, bytes and
// mode) or none, and no other name in the folder.
struct Kept {
  bool exists = false;
  ino_t inode = 0;
  mode_t mode = 0;
  Bytes bytes;
  std::set<std::string> folder;
};

Kept Look(const fs::path& target) {
  Kept k;
  struct stat st {};
  k.exists = stat(target.c_str(), &st) == 0;
  if (k.exists) {
    k.inode = st.st_ino;
    k.mode = st.st_mode & 07777;
    k.bytes = testsupport::ReadFile(target);
  }
  k.folder = listing(target.parent_path());
  return k;
}

void ExpectKept(const Kept& before, const fs::path& target) {
  const Kept now = Look(target);
  EXPECT_EQ(now.exists, before.exists);
  EXPECT_EQ(now.inode, before.inode) << "the file was replaced";
  EXPECT_EQ(now.mode, before.mode);
  EXPECT_TRUE(now.bytes == before.bytes) << "the file was rewritten";
  EXPECT_EQ(now.folder, before.folder);
}

// A folder that refuses new files (mode 0555): every save in it is refused
// with its reason and leaves its files as they were, the writable one too,
// since rewriting it in place is what a kill would damage. Root ignores
// folder permissions, so as root the saves run in a child that has become
// the unprivileged user "nobody", who owns the folder; the test below makes
// the same refusal for any user through the file's own seam.
TEST_F(AtomicSave, ReadOnlyFolderRefusesEverySave) {
  struct Case {
    const char* name;
    const char* file;
    int mode;  // -1: the file does not exist
    vimg::Error reason;
  } cases[] = {
      {"writable file", "photo.png", 0644, vimg::Error::FolderRefusesNewFiles},
      {"writable JPEG", "photo.jpg", 0600, vimg::Error::FolderRefusesNewFiles},
      {"read-only file", "locked.png", 0444, vimg::Error::ReadOnlyTarget},
      {"new file", "new.png", -1, vimg::Error::WriteDenied},
  };
  const bool root = geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / "ro";
    fs::create_directories(folder);
    const fs::path target = folder / c.file;
    if (c.mode >= 0) {
      testsupport::WriteFile(target, Bytes(5000, 'x'));
      chmod(target.c_str(), static_cast<mode_t>(c.mode));
    }
    if (root) {
      ASSERT_EQ(chown(dir_.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
      if (c.mode >= 0) ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
    }
    const Kept before = Look(target);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

    int got = 0;
    if (root) {
      const int status = WaitChild(StartChild(64, 48, kNobody, target));
      ASSERT_TRUE(WIFEXITED(status));
      got = WEXITSTATUS(status);
      if (got == 3 || got == 5) {
        chmod(folder.c_str(), 0755);
        GTEST_SKIP() << "running as root, and the user nobody cannot be taken on or cannot reach " << folder;
      }
    } else {
      got = ChildExit(Save(Noise(64, 48, 7), target.string()));
    }
    chmod(folder.c_str(), 0755);

    EXPECT_EQ(got, ChildExit(c.reason));
    ExpectKept(before, target);
    fs::remove_all(folder);
  }
}

// The same refusal, whoever runs the test: the new file beside the target
// fails as the folder would make it fail. A folder that takes no new file
// refuses with that reason; a full disk or a process out of descriptors
// refuses as any failed write. A writable target is left exactly as it
// was, and a missing one stays missing, with nothing beside either.
TEST_F(AtomicSave, NoNewFileMeansNoSaveAndAnUntouchedTarget) {
  using vimg::detail::AtomicFile;
  struct Case {
    const char* name;
    int err;
    vimg::Error reason;
  } cases[] = {
      {"permission denied", EACCES, vimg::Error::FolderRefusesNewFiles},
      {"operation not permitted", EPERM, vimg::Error::FolderRefusesNewFiles},
      {"read-only file system", EROFS, vimg::Error::FolderRefusesNewFiles},
      {"disk full", ENOSPC, vimg::Error::WriteFailed},
      {"no descriptor left", EMFILE, vimg::Error::WriteFailed},
  };
  for (const Case& c : cases) {
    for (int mode : {0644, 0600, -1}) {
      for (bool anonymous : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode) + (anonymous ? ", anonymous" : ", named"));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path target = dir_ / "photo.png";
        if (mode >= 0) {
          testsupport::WriteFile(target, Bytes(5000, 'x'));
          chmod(target.c_str(), static_cast<mode_t>(mode));
        }
        const Kept before = Look(target);
        {
          AtomicFile f(target.string(), {.anonymous = anonymous, .newFileErrno = c.err});
          EXPECT_FALSE(f.ok());
          EXPECT_EQ(f.error(), c.reason);
          EXPECT_EQ(f.route(), AtomicFile::Route::None);
          EXPECT_EQ(f.stream(), nullptr);
          if (f.ok()) {
            std::fputs("new content", f.stream());
            f.commit();
          }
        }
        ExpectKept(before, target);
      }
    }
  }
}

// Both routes of the temporary file, anonymous and named: a new file gets
// the mode a plain create gives, a replaced one keeps its mode, a file not
// committed leaves the target as it was, and no name is left behind; while
// an anonymous file is written, the folder shows no name at all.
TEST_F(AtomicSave, AnonymousAndNamedRoutesLeaveOnlyTheTarget) {
  using vimg::detail::AtomicFile;
  const mode_t mask = umask(022);
  const bool anonymousWorks = TakesAnonymousFiles(dir_);
  for (bool anonymous : {true, false}) {
    SCOPED_TRACE(anonymous ? "anonymous allowed" : "named only");
    const AtomicFile::Route route =
        anonymous && anonymousWorks ? AtomicFile::Route::Anonymous : AtomicFile::Route::Named;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path target = dir_ / "out.bin";
    {
      AtomicFile f(target.string(), {.anonymous = anonymous});
      ASSERT_TRUE(f.ok());
      EXPECT_EQ(f.route(), route);
      std::fputs("first", f.stream());
      const std::set<std::string> during = listing(dir_);
      if (route == AtomicFile::Route::Anonymous) {
        EXPECT_TRUE(during.empty());
      } else {
        ASSERT_EQ(during.size(), 1u);
        EXPECT_TRUE(during.begin()->starts_with(".out.bin.")) << *during.begin();
      }
      ASSERT_TRUE(f.commit());
    }
    EXPECT_EQ(testsupport::ReadFile(target), (Bytes{'f', 'i', 'r', 's', 't'}));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644));
    chmod(target.c_str(), 0604);
    {
      AtomicFile f(target.string(), {.anonymous = anonymous});
      ASSERT_TRUE(f.ok());
      EXPECT_EQ(f.route(), route);
      std::fputs("second", f.stream());
      ASSERT_TRUE(f.commit());
    }
    EXPECT_EQ(testsupport::ReadFile(target), (Bytes{'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0604));
    {
      AtomicFile f(target.string(), {.anonymous = anonymous});
      ASSERT_TRUE(f.ok());
      std::fputs("abandoned", f.stream());
    }
    EXPECT_EQ(testsupport::ReadFile(target), (Bytes{'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(listing(dir_), std::set<std::string>{"out.bin"});
  }
  umask(mask);
}

// Disk writes started between pieces lose and reorder nothing: the pieces
// pass the write-ahead step (8 MB) at odd offsets, with part of each still
// in the stream's buffer.
TEST_F(AtomicSave, WritingAheadKeepsEveryByte) {
  using vimg::detail::AtomicFile;
  Bytes content(20'000'003);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + (i >> 16));
  for (bool anonymous : {true, false}) {
    SCOPED_TRACE(anonymous ? "anonymous" : "named");
    const fs::path target = dir_ / "large.bin";
    AtomicFile f(target.string(), {.anonymous = anonymous});
    ASSERT_TRUE(f.ok());
    for (std::size_t at = 0; at < content.size();) {
      const std::size_t n = std::min<std::size_t>(999'983, content.size() - at);
      ASSERT_EQ(std::fwrite(content.data() + at, 1, n, f.stream()), n);
      at += n;
      f.writeAhead();
    }
    ASSERT_TRUE(f.commit());
    EXPECT_TRUE(testsupport::ReadFile(target) == content);
  }
}

// The file a save replaces is let go once the save is done, though off the
// saving thread: no descriptor of it stays open.
TEST_F(AtomicSave, ReplacedFilesAreLetGo) {
  const fs::path target = dir_ / "again.png";
  const vimg::Image img = Noise(64, 48, 5);
  ASSERT_EQ(vimg::SavePng(img, target.string()), vimg::Error::None);
  const auto descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto before = descriptors();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(vimg::SavePng(img, target.string()), vimg::Error::None);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (descriptors() > before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(descriptors(), before);
  EXPECT_EQ(listing(dir_), std::set<std::string>{"again.png"});
}

// A file that appears at the target's name while the new one is being
// written is replaced, not kept beside a stray temporary name.
TEST_F(AtomicSave, TargetCreatedDuringTheSaveIsReplaced) {
  using vimg::detail::AtomicFile;
  const fs::path target = dir_ / "late.png";
  AtomicFile f(target.string());
  ASSERT_TRUE(f.ok());
  std::fputs("new", f.stream());
  testsupport::WriteFile(target, {'o', 'l', 'd'});
  ASSERT_TRUE(f.commit());
  EXPECT_EQ(testsupport::ReadFile(target), (Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(listing(dir_), std::set<std::string>{"late.png"});
}

}  // namespace

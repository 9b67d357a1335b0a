#include "platform/image/write/atomic_file.h"

#include "platform/image/picture/fd_transfer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <thread>
#include <vector>

namespace vimg::detail {

namespace {

// The umask without the window in which umask(0) would leave it cleared for
// other threads; the read-and-restore fallback is for kernels without the field.
mode_t CurrentUmask() {
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        found = true;
        break;
      }
    }
    std::fclose(f);
    if (found) return static_cast<mode_t>(value);
  }
  const mode_t m = umask(0);
  umask(m);
  return m;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NamePartOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links one hop at a time, so that a dangling link still
// names the file to create, which realpath() cannot tell. A loop stops after
// the kernel's own limit of hops; stat() then fails with ELOOP and the save
// is refused.
std::string ResolveLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return path;
    const std::string link(buf.data(), static_cast<std::size_t>(n));
    path = link[0] == '/' ? link : FolderOf(path) + "/" + link;
  }
  return path;
}

// Six letters or digits for a temporary name, from the kernel's random pool
// or, failing that, the clock.
std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    auto v = static_cast<unsigned long long>(t.tv_nsec) ^ (static_cast<unsigned long long>(getpid()) << 20);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(v >>= 5);
  }
  std::string s;
  for (unsigned char b : bytes) s += kAlphabet[b % (sizeof kAlphabet - 1)];
  return s;
}

// A replaced file keeps its owner and mode; changing the owner is not
// permitted for ordinary users, whose new file is then theirs.
void KeepOwnerAndMode(int fd, const struct stat& st) {
  if (st.st_uid != geteuid() || st.st_gid != getegid()) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    }
  }
  fchmod(fd, st.st_mode & 07777);
}

// Replacing a file frees the old one's blocks and cached pages within the
// rename, about 20 ms for a 50 MB picture. Holding the old file open across
// the rename and closing it on another thread takes that off the save.
int HoldOldFile(const std::string& target) { return open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }

void ReleaseLater(int held) {
  if (held < 0) return;
  try {
    std::thread([held] { close(held); }).detach();
  } catch (...) {
    close(held);
  }
}

// Renames `from` over `to`, the old `to` being freed off this thread.
bool Replace(const std::string& from, const std::string& to) {
  const int held = HoldOldFile(to);
  if (rename(from.c_str(), to.c_str()) != 0) {
    if (held >= 0) close(held);
    return false;
  }
  ReleaseLater(held);
  return true;
}

void SyncFolder(const std::string& folder) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

// The errors by which a folder says it takes no new file.
bool RefusesNewFiles(int err) { return err == EACCES || err == EPERM || err == EROFS; }

}  // namespace

AtomicFile::AtomicFile(const std::string& target, Options options) {
  if (target.empty()) return;
  target_ = ResolveLinks(target);

  struct stat st {};
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists) {
    // Only a plain file may be replaced, and only one we may write: a
    // read-only file is refused although its folder would allow the rename.
    if (!S_ISREG(st.st_mode) || faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return;
  } else if (errno != ENOENT) {
    return;
  }

  const std::string folder = FolderOf(target_);
  // A new file beside the target, or the failure a test asks for.
  const auto create = [&](auto&& make) {
    if (options.newFileErrno == 0) return make();
    errno = options.newFileErrno;
    return -1;
  };
  if (options.anonymous) {
    const int fd = create([&] { return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); });
    if (fd >= 0) {
      if (exists) KeepOwnerAndMode(fd, st);
      file_ = fdopen(fd, "wb");
      if (file_) {
        route_ = Route::Anonymous;
        error_ = Error::None;
        return;
      }
      close(fd);
    }
  }

  // File systems without anonymous files: a named one, removed on failure,
  // which a kill can leave behind.
  std::string pattern = folder + "/." + NamePartOf(target_).substr(0, 200) + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = create([&] { return mkostemp(buf.data(), O_CLOEXEC); });
  if (fd < 0) {
    // The target could be rewritten in place, but a save killed meanwhile
    // would leave neither the old picture nor the new one: refused.
    if (RefusesNewFiles(errno)) error_ = Error::FolderRefusesNewFiles;
    return;
  }
  temp_.assign(buf.data());
  // mkstemp creates the file 0600; a new file gets what a plain create
  // would have given it.
  if (exists) {
    KeepOwnerAndMode(fd, st);
  } else {
    fchmod(fd, 0666 & ~CurrentUmask());
  }
  file_ = fdopen(fd, "wb");
  if (file_) {
    route_ = Route::Named;
    error_ = Error::None;
    return;
  }
  close(fd);
  unlink(temp_.c_str());
  temp_.clear();
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (file_) {
    std::fclose(file_);  // an anonymous file vanishes with its descriptor
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

void AtomicFile::writeAhead() {
  if (!file_) return;
  constexpr long long kStep = 8ll << 20;
  const long long at = ftello(file_);
  if (at < 0 || at - writtenAhead_ < kStep || std::fflush(file_) != 0) return;
  // A hint only: a failure leaves the work to the sync in commit().
  if (sync_file_range(fileno(file_), writtenAhead_, at - writtenAhead_, SYNC_FILE_RANGE_WRITE) == 0) writtenAhead_ = at;
}

bool AtomicFile::commit() {
  if (!file_) return false;
  bool good = false;
  switch (route_) {
    case Route::Anonymous:
      good = commitAnonymous();
      break;
    case Route::Named: {
      good = std::fflush(file_) == 0 && !std::ferror(file_) && fsync(fileno(file_)) == 0;
      const int closed = std::fclose(file_);
      file_ = nullptr;
      good = good && closed == 0 && Replace(temp_, target_);
      if (good) temp_.clear();
      break;
    }
    case Route::None:
      break;
  }
  if (!good) {
    discard();
    return false;
  }
  discard();
  // The new name reaches the disk with the folder's entry.
  SyncFolder(FolderOf(target_));
  return true;
}

bool AtomicFile::commitAnonymous() {
  const int fd = fileno(file_);
  if (std::fflush(file_) != 0 || std::ferror(file_) || fsync(fd) != 0) return false;

  // Linking through /proc needs no privilege; AT_EMPTY_PATH, for systems
  // without /proc, needs CAP_DAC_READ_SEARCH.
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  auto linkTo = [&](const std::string& name) {
    if (linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
  };

  int err = linkTo(target_);
  if (err == 0) return true;
  if (err != EEXIST) return false;

  // linkat never replaces a name: the complete file gets a unique temporary
  // name and is renamed over the target at once, so a stray name exists only
  // between these two calls.
  const std::string base = FolderOf(target_) + "/." + NamePartOf(target_).substr(0, 200) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = base + RandomSuffix();
    err = linkTo(temp_);
    if (err != EEXIST) break;
  }
  if (err != 0) {
    temp_.clear();
    return false;
  }
  if (!Replace(temp_, target_)) return false;  // discard() unlinks the name
  temp_.clear();
  return true;
}

}  // namespace vimg::detail

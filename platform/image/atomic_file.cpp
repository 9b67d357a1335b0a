#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

}  // namespace

AtomicFile::AtomicFile(const std::string& target) : target_(target) {
  if (target_.empty()) return;

  // Saving over a symbolic link replaces the file it points to, as writing
  // through the link would; the link itself stays.
  struct stat st {};
  if (lstat(target_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(target_.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    }
  }

  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists) {
    // Only a plain file may be replaced, and only one we may write: a
    // read-only file is refused although its folder would allow the rename.
    if (!S_ISREG(st.st_mode) || access(target_.c_str(), W_OK) != 0) return;
  } else if (errno != ENOENT) {
    return;
  }

  const std::string folder = FolderOf(target_);
  // Keeps the temporary name within NAME_MAX whatever the target's length.
  std::string pattern = folder + "/." + NamePartOf(target_).substr(0, 200) + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return;
  temp_.assign(buf.data());

  // mkstemp creates the file 0600; a replaced file keeps its owner and mode,
  // a new one gets what a plain create would have given it.
  if (exists) {
    if (st.st_uid != geteuid() || st.st_gid != getegid()) {
      if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Not permitted for ordinary users: the new file is then theirs.
      }
    }
    fchmod(fd, st.st_mode & 07777);
  } else {
    fchmod(fd, 0666 & ~CurrentUmask());
  }

  file_ = fdopen(fd, "wb");
  if (!file_) {
    close(fd);
    unlink(temp_.c_str());
    temp_.clear();
  }
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

bool AtomicFile::commit() {
  if (!file_) return false;
  bool good = std::fflush(file_) == 0 && !std::ferror(file_) && fsync(fileno(file_)) == 0;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  good = good && closed == 0 && rename(temp_.c_str(), target_.c_str()) == 0;
  if (!good) {
    discard();
    return false;
  }
  temp_.clear();
  // The rename itself reaches the disk with the folder's entry.
  const int dir = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace vimg::detail

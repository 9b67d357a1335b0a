#include "platform/image/write/save_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vimg::detail {

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Checked with the effective ids, the ones the writer opens files with.
bool MayWrite(const std::string& path, int& err) {
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
  err = errno;
  return false;
}

Error NewFileRefusal(const std::string& target, Error fallback) {
  const std::string folder = FolderOf(target);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Error::FolderMissing;
    return errno == EACCES ? Error::WriteDenied : Error::WriteFailed;
  }
  if (!S_ISDIR(st.st_mode)) return Error::FolderMissing;
  int err = 0;
  if (!MayWrite(folder, err)) return err == EROFS ? Error::ReadOnlyTarget : Error::WriteDenied;
  return fallback;
}

}  // namespace

Error SaveRefusal(const std::string& target, Error fallback) {
  if (target.empty()) return fallback;
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) {
    // A dangling symbolic link names a file to create in its target's folder;
    // the writer follows it, and its folder's reasons are the ones that count.
    if (errno == ENOENT) {
      char link[4096];
      const ssize_t n = readlink(target.c_str(), link, sizeof link - 1);
      if (n > 0) {
        const std::string to(link, static_cast<std::size_t>(n));
        return NewFileRefusal(to[0] == '/' ? to : FolderOf(target) + "/" + to, fallback);
      }
      return NewFileRefusal(target, fallback);
    }
    if (errno == ENOTDIR) return Error::FolderMissing;
    return errno == EACCES ? Error::WriteDenied : Error::WriteFailed;
  }
  if (S_ISDIR(st.st_mode)) return Error::IsFolder;
  if (!S_ISREG(st.st_mode)) return Error::WriteFailed;
  int err = 0;
  if (!MayWrite(target, err)) return Error::ReadOnlyTarget;
  // The file may be written, so what refused is the folder, which must take
  // the new file that replaces the old one whole.
  if (!MayWrite(FolderOf(target), err)) return Error::FolderRefusesNewFiles;
  return fallback;
}

Error WriteFailure(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return Error::DiskFull;
    case EROFS:
      return Error::ReadOnlyTarget;
    case EACCES:
    case EPERM:
      return Error::WriteDenied;
    case ENOMEM:
      return Error::NoMemory;
    default:
      return Error::WriteFailed;
  }
}

}  // namespace vimg::detail

// Replacing a file without ever leaving it half-written, and without leaving
// anything behind when the process is killed mid-save.
//
// The new content goes to an anonymous file (O_TMPFILE) in the target's
// folder, which gets a name only once it is complete and on disk: linked
// straight to the target's name when there is none, or linked to a unique
// temporary name and renamed over the target, the only moment a stray name
// can exist. Where the file system refuses anonymous files, a named temporary
// file beside the target takes their place. A folder that refuses new files
// refuses the save, even when the target itself may be written: rewriting it
// in place would leave it damaged if the process died in the middle.
//
// A symbolic link is followed to the file it names, which is replaced (or
// created, for a dangling link); the link itself stays.
#pragma once

#include <cstdio>
#include <string>

#include "platform/image/picture/image.h"

namespace vimg::detail {

class AtomicFile {
 public:
  // How the content reaches the target; chosen by the constructor.
  enum class Route { None, Anonymous, Named };

  struct Options {
    // False skips the O_TMPFILE route, for tests of the named one.
    bool anonymous = true;
    // Non-zero: every new file beside the target fails with this errno, as
    // in a folder that refuses new files (EACCES), which tests running as
    // root cannot otherwise make.
    int newFileErrno = 0;
  };

  // Refuses (ok() false, error() telling why) when the target is a folder,
  // or exists and cannot be written by this process, or no file at all can
  // be made beside it.
  explicit AtomicFile(const std::string& target) : AtomicFile(target, Options{}) {}
  AtomicFile(const std::string& target, Options options);
  ~AtomicFile();  // removes any temporary file unless commit() succeeded
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool ok() const { return file_ != nullptr; }
  // Why the constructor refused: FolderRefusesNewFiles when the folder takes no
  // new file, WriteFailed otherwise; None when ok().
  Error error() const { return error_; }
  std::FILE* stream() const { return file_; }
  Route route() const { return route_; }
  // The file that is replaced: the target with its symbolic links followed.
  const std::string& resolvedTarget() const { return target_; }

  // Starts the disk writes of what the stream holds so far, once enough has
  // gathered, so that commit() waits only for the last of it. Optional; a
  // writer of large files calls it between pieces.
  void writeAhead();

  // Flushes, syncs and puts the content in place. False (and every temporary
  // file removed, the target untouched) when any step fails.
  bool commit();

 private:
  bool commitAnonymous();
  void discard();

  std::string target_, temp_;
  std::FILE* file_ = nullptr;
  Route route_ = Route::None;
  Error error_ = Error::WriteFailed;
  long long writtenAhead_ = 0;  // bytes whose disk writes writeAhead() started
};

}  // namespace vimg::detail

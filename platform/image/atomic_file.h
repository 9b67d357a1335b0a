// Replacing a file without ever leaving it half-written: the new content goes
// to a temporary file in the target's folder, which is renamed over the target
// only once it is complete and on disk.
#pragma once

#include <cstdio>
#include <string>

namespace vimg::detail {

class AtomicFile {
 public:
  // Refuses (ok() false) when the target is a folder, or exists and cannot be
  // written by this process, or no temporary file can be made beside it.
  explicit AtomicFile(const std::string& target);
  ~AtomicFile();  // removes the temporary file unless commit() succeeded
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool ok() const { return file_ != nullptr; }
  std::FILE* stream() const { return file_; }

  // Flushes, syncs, closes and renames over the target. False (and the
  // temporary file removed, the target untouched) when any step fails.
  bool commit();

 private:
  void discard();

  std::string target_, temp_;
  std::FILE* file_ = nullptr;
};

}  // namespace vimg::detail

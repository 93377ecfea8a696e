// One writer per folder: a lock on a lock file.
#pragma once

#include <sys/stat.h>

#include <string>

namespace ombrix::file::posix {

// Opens a lock file (created 0600 when missing, never through a symbolic link)
// and takes an flock on it without waiting: exclusive for a writer, shared for
// readers, who may hold it together but never beside a writer. Held until
// destruction; the kernel releases it when the process ends, also by a crash.
// Fails closed: callers treat any problem as "not held".
class LockFile {
 public:
  enum class Mode { Exclusive, Shared };

  // The lock file `path`.
  explicit LockFile(const std::string& path, Mode mode = Mode::Exclusive);
  // The lock file `name` in the folder open as `folderFd`.
  LockFile(int folderFd, const std::string& name, Mode mode);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // 0 when held; EWOULDBLOCK when another holder keeps it from being taken;
  // otherwise the errno of the open or the lock that failed.
  int Problem() const { return problem_; }

 private:
  void Take(Mode mode);

  int fd_ = -1;
  int problem_ = 0;
};

// The name of the lock file of the folder `info` (from fstat) describes:
// "<device>-<inode>.lock". The folder's identity, not its path: every spelling
// of one folder (a trailing "/", a symbolic link, a bind mount) takes the same
// lock, and no lock file needs to lie in or beside the folder.
std::string FolderLockName(const struct stat& info);

}  // namespace ombrix::file::posix

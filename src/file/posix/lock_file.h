// One writer per folder: an exclusive lock on a lock file beside it.
#pragma once

#include <string>

namespace ombrix::file::posix {

// Opens `path` (created 0600 when missing, never through a symbolic link) and takes
// an exclusive flock on it without waiting. Held until destruction; the kernel
// releases it when the process ends, also by a crash. Fails closed: callers treat
// any problem as "not held".
class LockFile {
 public:
  explicit LockFile(const std::string& path);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // 0 when held; EWOULDBLOCK when another process holds it; otherwise the errno
  // of the open or the lock that failed.
  int Problem() const { return problem_; }

 private:
  int fd_ = -1;
  int problem_ = 0;
};

}  // namespace ombrix::file::posix

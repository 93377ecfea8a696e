/*
 * Opens the lock file, retrying on EINTR, then tries a non-blocking flock on it and records in
 * problem_ the errno of whichever step failed. The descriptor stays open, and the lock held, until
 * the destructor closes it.
 */
#include "file/posix/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace ombrix::file::posix {

namespace {

int OpenLockFile(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

LockFile::LockFile(const std::string& path, Mode mode) : fd_(OpenLockFile(AT_FDCWD, path.c_str())) { Take(mode); }

LockFile::LockFile(int folderFd, const std::string& name, Mode mode) : fd_(OpenLockFile(folderFd, name.c_str())) {
  Take(mode);
}

void LockFile::Take(Mode mode) {
  // errno still holds the failed openat's error here, so Problem() reports why the open failed and
  // no lock is tried.
  if (fd_ < 0) {
    problem_ = errno;
    return;
  }
  int result;
  do {
    result = ::flock(fd_, (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) problem_ = errno;
}

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FolderLockName(const struct stat& info) {
  return std::to_string(static_cast<unsigned long long>(info.st_dev)) + "-" +
         std::to_string(static_cast<unsigned long long>(info.st_ino)) + ".lock";
}

}  // namespace ombrix::file::posix

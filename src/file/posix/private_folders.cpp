#include "file/posix/private_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ombrix::file::posix {

namespace {

int OpenFolderAt(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool IsPrivateDescriptor(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && IsPrivateFolder(info);
}

}  // namespace

bool IsPrivateFolder(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

PrivateFolder::~PrivateFolder() {
  if (fd_ >= 0) ::close(fd_);
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), refused_(std::move(other.refused_)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    refused_ = std::move(other.refused_);
  }
  return *this;
}

PrivateFolder OpenPrivateFolders(const std::string& root, const std::string& relative, bool create) {
  if (root.empty() || root.front() != '/') return PrivateFolder(-1, root);
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  int fd = OpenFolderAt(AT_FDCWD, path.c_str());
  if (fd < 0 || !IsPrivateDescriptor(fd)) {
    if (fd >= 0) ::close(fd);
    return PrivateFolder(-1, path);
  }
  std::size_t start = 0;
  while (start < relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string name = relative.substr(start, end - start);
    start = end + 1;
    path += (path == "/" ? "" : "/") + name;
    if (name.empty() || name == "." || name == "..") {
      ::close(fd);
      return PrivateFolder(-1, path);
    }
    int next = OpenFolderAt(fd, name.c_str());
    if (next < 0 && errno == ENOENT && create) {
      // Made 0700 and opened without following a link; the mode is set on the
      // descriptor, so neither the umask nor a folder swapped in between counts.
      const bool made = ::mkdirat(fd, name.c_str(), 0700) == 0;
      if (made || errno == EEXIST) next = OpenFolderAt(fd, name.c_str());
      if (made && next >= 0) ::fchmod(next, 0700);
    }
    ::close(fd);
    fd = next;
    if (fd < 0 || !IsPrivateDescriptor(fd)) {
      if (fd >= 0) ::close(fd);
      return PrivateFolder(-1, path);
    }
  }
  return PrivateFolder(fd, "");
}

}  // namespace ombrix::file::posix

#include "file/posix/beneath_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "file/file_exceptions.h"
#include "file/path_text.h"
#include "file/posix/errno_error.h"

namespace ombrix::file::posix {

namespace {

[[noreturn]] void Fail(int error) {
  // A resolution that would leave the destination is a path the caller may not use.
  if (error == EXDEV) throw BadPathException();
  ThrowForErrno(error);
  throw UnknownException();
}

// Closes a descriptor at the end of a scope.
class Closer {
 public:
  explicit Closer(int fd) : fd_(fd) {}
  ~Closer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  int get() const { return fd_; }
  void release() { fd_ = -1; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::vector<std::string> Elements(const std::string& relative) {
  CheckPathText(relative);
  if (relative.empty() || relative.front() == '/') throw BadPathException();
  std::vector<std::string> elements;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = relative.find('/', start);
    std::string element = relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (element.empty() || element == "." || element == "..") throw BadPathException();
    elements.push_back(std::move(element));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return elements;
}

int Retrying(int (*call)(int, const char*, int, mode_t), int at, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = call(at, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int PlainOpenat(int at, const char* name, int flags, mode_t mode) { return ::openat(at, name, flags, mode); }

// openat2 confined below `at`; -1 with errno ENOSYS where the kernel lacks it.
int ConfinedOpenat(int at, const std::string& relative, int flags, std::uint64_t resolve) {
  static std::atomic<bool> missing{false};
  if (missing.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? 0666 : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | resolve;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, at, relative.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  // Seccomp filters of some sandboxes answer EPERM for a system call they do not know.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    if (errno == ENOSYS) missing.store(true, std::memory_order_relaxed);
    errno = ENOSYS;
  }
  return static_cast<int>(fd);
}

// The folder holding the last element of `elements` below `at`, walked one folder
// at a time: a link in place of a folder is refused (O_NOFOLLOW with O_DIRECTORY),
// so the walk never leaves `at`. With createFolders the missing folders are made.
int OpenParent(int at, const std::vector<std::string>& elements, bool createFolders) {
  Closer folder(::fcntl(at, F_DUPFD_CLOEXEC, 0));
  if (folder.get() < 0) Fail(errno);
  for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
    const char* name = elements[i].c_str();
    if (createFolders && ::mkdirat(folder.get(), name, 0777) != 0 && errno != EEXIST) Fail(errno);
    const int next = Retrying(PlainOpenat, folder.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (next < 0) Fail(errno == ELOOP ? ENOTDIR : errno);
    folder.reset(next);
  }
  const int fd = folder.get();
  folder.release();
  return fd;
}

bool Writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

// A file that may be written in place: a regular file of this user with no other
// name, so a write reaches nothing outside the destination.
bool IsOwnSingleFile(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

// Opens the last element in `parent`. For a write, a file that must not be
// written in place (IsOwnSingleFile) or a socket is removed and, when `flags` may
// create it, made anew with O_EXCL, so another name of the file, its owner or its
// node never sees a byte; without O_CREAT it is a refused path.
int OpenLeaf(int parent, const std::string& name, int flags) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = Retrying(PlainOpenat, parent, name.c_str(), attempt == 0 ? flags : flags | O_EXCL, 0666);
    if (fd >= 0 && (!Writes(flags) || IsOwnSingleFile(fd))) return fd;
    const int error = errno;
    if (fd >= 0) {
      ::close(fd);
    } else if (error == EEXIST) {
      // O_EXCL reports a planted link as an existing name; it is a refused path.
      struct stat info {};
      if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        throw BadPathException();
      }
      if (attempt == 0) Fail(error);  // the caller asked for a new file
    } else if (!(error == ENXIO && Writes(flags))) {
      Fail(error);
    }
    if ((flags & O_CREAT) == 0) throw BadPathException();
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) Fail(errno);
  }
  throw InUseException();  // something keeps putting another file in its place
}

int OpenFolder(const std::string& destination) {
  CheckPathText(destination);
  const int fd = Retrying(PlainOpenat, AT_FDCWD, destination.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) Fail(errno);
  return fd;
}

}  // namespace

int OpenBeneath(const std::string& destination, const std::string& relative, int flags, bool createFolders) {
  Closer folder(OpenFolder(destination));
  return OpenBeneathAt(folder.get(), relative, flags, createFolders, BeneathLinks::Inside);
}

int OpenBeneathAt(int folder, const std::string& relative, int flags, bool createFolders, BeneathLinks links) {
  const std::vector<std::string> elements = Elements(relative);
  flags |= O_NOFOLLOW | O_CLOEXEC;
  if (!createFolders) {
    const int fd = ConfinedOpenat(folder, relative, flags, links == BeneathLinks::None ? RESOLVE_NO_SYMLINKS : 0);
    if (fd >= 0 && (!Writes(flags) || IsOwnSingleFile(fd))) return fd;
    if (fd >= 0) ::close(fd);
    if (fd < 0 && errno != ENOSYS && !(errno == ENXIO && Writes(flags))) Fail(errno);
  }
  Closer parent(OpenParent(folder, elements, createFolders));
  return OpenLeaf(parent.get(), elements.back(), flags);
}

void SyncFoldersBeneath(const std::string& destination, const std::string& relative) {
  const std::vector<std::string> elements = Elements(relative);
  CheckPathText(destination);
  std::vector<int> folders;
  struct Closing {
    std::vector<int>& fds;
    ~Closing() {
      for (const int fd : fds) ::close(fd);
    }
  } closing{folders};
  const std::string parent = destination.find('/') == std::string::npos
                                 ? "."
                                 : destination.substr(0, std::max<std::size_t>(1, destination.find_last_of('/')));
  for (const std::string& path : {parent, destination}) {
    const int fd = Retrying(PlainOpenat, AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) Fail(errno);
    folders.push_back(fd);
  }
  for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
    const int fd =
        Retrying(PlainOpenat, folders.back(), elements[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) Fail(errno == ELOOP ? ENOTDIR : errno);
    folders.push_back(fd);
  }
  // Deepest first: a file's entry, then the entries of the folders that hold it.
  for (auto fd = folders.rbegin(); fd != folders.rend(); ++fd) {
    while (::fsync(*fd) != 0) {
      if (errno != EINTR) Fail(errno);
    }
  }
}

void RenameBeneath(const std::string& destination, const std::string& from, const std::string& to) {
  const std::vector<std::string> fromElements = Elements(from);
  const std::vector<std::string> toElements = Elements(to);
  Closer folder(OpenFolder(destination));
  Closer fromParent(OpenParent(folder.get(), fromElements, false));
  Closer toParent(OpenParent(folder.get(), toElements, true));
  if (::renameat(fromParent.get(), fromElements.back().c_str(), toParent.get(), toElements.back().c_str()) != 0) {
    Fail(errno);
  }
}

bool RemoveBeneath(const std::string& destination, const std::string& relative) {
  const std::vector<std::string> elements = Elements(relative);
  Closer folder(OpenFolder(destination));
  bool removed;
  try {
    Closer parent(OpenParent(folder.get(), elements, false));
    removed = ::unlinkat(parent.get(), elements.back().c_str(), 0) == 0;
    if (!removed && errno != ENOENT) Fail(errno);
  } catch (const NotFoundException&) {
    return false;  // a folder on the way is missing, so is the file
  }
  // The folders the file leaves empty, deepest first, each removed from its own
  // parent opened below the destination; the destination itself stays.
  std::vector<std::string> folders(elements.begin(), elements.end() - 1);
  while (!folders.empty()) {
    try {
      Closer parent(OpenParent(folder.get(), folders, false));
      if (::unlinkat(parent.get(), folders.back().c_str(), AT_REMOVEDIR) != 0) break;
    } catch (const std::exception&) {
      break;
    }
    folders.pop_back();
  }
  return removed;
}

}  // namespace ombrix::file::posix

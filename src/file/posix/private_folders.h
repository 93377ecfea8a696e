// The per-user tree (staging folder, transfer records, logs, serials): folders
// that belong to this user and that nobody else can change.
#pragma once

#include <sys/stat.h>

#include <string>

namespace ombrix::file::posix {

// True when `info` (from lstat or fstat) is a directory, not a symbolic link,
// owned by the effective user and writable by neither group nor others. Only
// such a folder keeps another local user from planting or swapping what lies
// below it.
bool IsPrivateFolder(const struct stat& info);

// The result of OpenPrivateFolders: an open folder, or the folder that failed.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(int fd, std::string refused) : fd_(fd), refused_(std::move(refused)) {}
  ~PrivateFolder();
  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  // A descriptor of the folder (O_DIRECTORY), valid while this object lives.
  int fd() const { return fd_; }
  // When the open failed: the path of the first folder that is not private or
  // could not be opened or made.
  const std::string& refused() const { return refused_; }

 private:
  int fd_ = -1;
  std::string refused_;
};

// Opens `root`/`relative` one folder at a time, never following a link, and
// checks every element from `root` down with IsPrivateFolder on the open
// descriptor (so what was checked is what is used). With `create`, a missing
// folder is made with mode 0700, set explicitly whatever the umask. `relative`
// may be empty (the root alone); its elements are "/"-separated and none may be
// empty, "." or "..". Thread-safe.
PrivateFolder OpenPrivateFolders(const std::string& root, const std::string& relative, bool create);

}  // namespace ombrix::file::posix

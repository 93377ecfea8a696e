// The per-user tree (staging folder, transfer records, logs, serials): folders
// that belong to this user and that nobody else can change.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace ombrix::file::posix {

// True when `info` (from lstat or fstat) is a directory, not a symbolic link,
// owned by the effective user and writable by nobody else: not by others, and by
// its group only when that group is the user's private group
// (IsPrivateGroupOf). Only such a folder keeps another local user from planting
// or swapping what lies below it. The mode alone: a group-writable folder must
// also carry no ACL (HasAccessAcl), which OpenPrivateFolders and
// PrivateFolderProblem check as well.
bool IsPrivateFolder(const struct stat& info);

// Whether `path` (a link is not followed) carries a POSIX access ACL: its group
// bits are then the ACL's mask, through which the users and groups the ACL names
// may write.
bool HasAccessAcl(const std::string& path);

// Whether group `gid` lets nobody but user `uid` in: it is the user's own primary
// group, no other account has it as its primary group, and it lists no member but
// the user. So a folder of the user that is writable by that group (the user's
// umask 002 of systems with a group per user) is still private. A group that
// cannot be looked up is no private group. Reads the account databases;
// thread-safe.
bool IsPrivateGroupOf(gid_t gid, uid_t uid);

// Why a folder is not private, in words a refusal can print.
struct FolderProblem {
  // What is wrong, after the folder's path: "may be written by other users: by
  // everyone (mode 0777)", "belongs to another user, alice (uid 1001)", ...
  std::string why;
  // The one command that makes the folder private ("chmod go-w '/home/u/.cache'"),
  // or "" when no command of the user's can (another user's folder, a link).
  std::string fix;
};

// The problem of the folder `path` that `info` (from lstat or fstat) describes;
// an empty `why` when IsPrivateFolder holds.
FolderProblem PrivateFolderProblem(const std::string& path, const struct stat& info);

// `text` quoted for a POSIX shell when it needs it: what a printed command holds.
std::string ShellQuoted(const std::string& text);

// The result of OpenPrivateFolders: an open folder, or the folder that failed.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(int fd, std::string refused, FolderProblem problem = {})
      : fd_(fd), refused_(std::move(refused)), problem_(std::move(problem)) {}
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
  // When the open failed: why that folder was refused, and its fix.
  const FolderProblem& problem() const { return problem_; }

 private:
  int fd_ = -1;
  std::string refused_;
  FolderProblem problem_;
};

// Opens `root`/`relative` one folder at a time, never following a link, and
// checks every element from `root` down with IsPrivateFolder on the open
// descriptor (so what was checked is what is used). With `create`, a missing
// folder is made with mode 0700, set explicitly whatever the umask. `relative`
// may be empty (the root alone); its elements are "/"-separated and none may be
// empty, "." or "..". Thread-safe.
PrivateFolder OpenPrivateFolders(const std::string& root, const std::string& relative, bool create);

}  // namespace ombrix::file::posix

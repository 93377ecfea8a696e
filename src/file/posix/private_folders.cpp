/*
 * Opens a per-user folder chain one element at a time with O_NOFOLLOW and checks each opened
 * descriptor, so the folder that passed the check is the one that is used. A folder counts as
 * private when it is owned by the effective user and not world-writable, and is group-writable
 * only if its group is the user's own private group and it has no access ACL. The group test reads
 * the passwd and group databases through a buffer-growing lookup helper. On refusal,
 * PrivateFolderProblem turns the stat result into a printable reason and, where the user can act,
 * a chmod command quoted by ShellQuoted.
 */
#include "file/posix/private_folders.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ombrix::file::posix {

namespace {

int OpenFolderAt(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The account databases' reentrant lookups want a buffer; an entry that does
// not fit in 1 MiB is treated as not found (fail closed).
template <class Lookup>
bool LookUp(Lookup lookup) {
  // Tries buffers of 16 KiB, 64 KiB, 256 KiB and 1 MiB, retrying only on ERANGE; any other error,
  // or a missing entry, ends the loop.
  for (std::size_t size = 16 * 1024; size <= (1u << 20); size *= 4) {
    std::vector<char> buffer(size);
    const int error = lookup(buffer);
    if (error != ERANGE) return error == 0;
  }
  return false;
}

std::optional<std::string> UserName(uid_t uid) {
  std::optional<std::string> name;
  LookUp([&](std::vector<char>& buffer) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error == 0 && found) name = found->pw_name;
    return error;
  });
  return name;
}

// getpwent's enumeration is one per process.
std::mutex enumerationLock;

// Whether an account other than `uid` has `gid` as its primary group; true when
// the accounts cannot be listed.
bool SharedAsPrimaryGroup(gid_t gid, uid_t uid) {
  std::lock_guard<std::mutex> held(enumerationLock);
  std::vector<char> buffer(64 * 1024);
  ::setpwent();
  bool shared = false;
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    // ENOENT, or success with no entry, marks the end of the list.
    if (error == ENOENT || (error == 0 && !found)) break;
    // Any other error means not every account was seen, so the group counts as shared (fail
    // closed).
    if (error != 0) {
      shared = true;
      break;
    }
    if (found->pw_gid == gid && found->pw_uid != uid) {
      shared = true;
      break;
    }
  }
  ::endpwent();
  return shared;
}

std::string ModeText(const struct stat& info) {
  char text[8];
  // Keeps only the permission and special bits, e.g. a folder of mode 040775 prints as "0775".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return text;
}

std::string GroupText(gid_t gid) {
  std::string name;
  LookUp([&](std::vector<char>& buffer) {
    struct group entry {};
    struct group* found = nullptr;
    const int error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (error == 0 && found) name = found->gr_name;
    return error;
  });
  // Gives "staff (gid 50)" when the group resolves, "gid 50" when it does not.
  return name.empty() ? "gid " + std::to_string(gid) : name + " (gid " + std::to_string(gid) + ")";
}

// The extended attribute of a POSIX access ACL; a folder without one has nothing
// beyond its mode bits.
constexpr const char* kAccessAcl = "system.posix_acl_access";

bool IsPrivateDescriptor(int fd) {
  struct stat info {};
  // A group-writable folder also passes only when reading its access ACL fails; with size 0,
  // fgetxattr just reports the attribute's length.
  return ::fstat(fd, &info) == 0 && IsPrivateFolder(info) &&
         ((info.st_mode & S_IWGRP) == 0 || ::fgetxattr(fd, kAccessAcl, nullptr, 0) < 0);
}

// Why the folder `path` could not be opened (`error`): what it is, when that says.
FolderProblem ProblemOfOpenError(const std::string& path, int error) {
  struct stat info {};
  // A link (refused by O_NOFOLLOW) or a non-folder (refused by O_DIRECTORY) is better explained by
  // what it is than by the open's errno.
  if (::lstat(path.c_str(), &info) == 0 && (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode))) {
    return PrivateFolderProblem(path, info);
  }
  if (error == ENOENT) return {"does not exist", ""};
  return {std::string("cannot be opened: ") + std::strerror(error), ""};
}

FolderProblem ProblemOfDescriptor(const std::string& path, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {std::string("cannot be read: ") + std::strerror(errno), ""};
  return PrivateFolderProblem(path, info);
}

}  // namespace

bool IsPrivateGroupOf(gid_t gid, uid_t uid) {
  std::optional<std::string> owner;
  bool primary = false;
  LookUp([&](std::vector<char>& buffer) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error == 0 && found) {
      owner = found->pw_name;
      primary = found->pw_gid == gid;
    }
    return error;
  });
  // An unknown owner, or a group that is not the owner's primary group, is no private group.
  if (!owner || !primary) return false;
  bool onlyTheOwnerListed = false;
  LookUp([&](std::vector<char>& buffer) {
    struct group entry {};
    struct group* found = nullptr;
    const int error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (error == 0 && found) {
      onlyTheOwnerListed = true;
      // Any listed member other than the owner clears the flag; an empty member list keeps it
      // true.
      for (char** member = found->gr_mem; member && *member; ++member) {
        if (*owner != *member) onlyTheOwnerListed = false;
      }
    }
    return error;
  });
  return onlyTheOwnerListed && !SharedAsPrimaryGroup(gid, uid);
}

bool HasAccessAcl(const std::string& path) { return ::lgetxattr(path.c_str(), kAccessAcl, nullptr, 0) >= 0; }

bool IsPrivateFolder(const struct stat& info) {
  // Writable by others, not a folder, or owned by someone else fails at once, before any database
  // lookup.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & S_IWOTH) != 0) return false;
  return (info.st_mode & S_IWGRP) == 0 || IsPrivateGroupOf(info.st_gid, info.st_uid);
}

std::string ShellQuoted(const std::string& text) {
  // Only characters with no meaning to the shell leave the text bare; the empty string is always
  // quoted, giving ''.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("/._-+,:@%=", c) != nullptr;
  });
  if (plain) return text;
  std::string quoted = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

FolderProblem PrivateFolderProblem(const std::string& path, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return {"is a symbolic link (links are not followed)", ""};
  if (!S_ISDIR(info.st_mode)) return {"is not a folder", ""};
  if (info.st_uid != ::geteuid()) {
    const auto name = UserName(info.st_uid);
    return {"belongs to another user, " +
                (name ? *name + " (uid " + std::to_string(info.st_uid) + ")" : "uid " + std::to_string(info.st_uid)),
            ""};
  }
  if ((info.st_mode & S_IWOTH) != 0) {
    return {"may be written by other users: by everyone (mode " + ModeText(info) + ")",
            "chmod go-w " + ShellQuoted(path)};
  }
  // The ACL test comes before the group test, because with an ACL present the group bits are its
  // mask and a private group does not make the folder private.
  if ((info.st_mode & S_IWGRP) != 0 && HasAccessAcl(path)) {
    return {"may be written by other users: by those its ACL names (mode " + ModeText(info) + ")",
            "chmod g-w " + ShellQuoted(path)};
  }
  if ((info.st_mode & S_IWGRP) != 0 && !IsPrivateGroupOf(info.st_gid, info.st_uid)) {
    return {"may be written by other users: by group " + GroupText(info.st_gid) + " (mode " + ModeText(info) + ")",
            "chmod g-w " + ShellQuoted(path)};
  }
  return {};
}

PrivateFolder::~PrivateFolder() {
  if (fd_ >= 0) ::close(fd_);
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), refused_(std::move(other.refused_)), problem_(std::move(other.problem_)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    refused_ = std::move(other.refused_);
    problem_ = std::move(other.problem_);
  }
  return *this;
}

PrivateFolder OpenPrivateFolders(const std::string& root, const std::string& relative, bool create) {
  // Relative roots are refused, since they would resolve against the current directory.
  if (root.empty() || root.front() != '/') return PrivateFolder(-1, root, {"is not an absolute path", ""});
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The first folder that fails, with its problem.
  const auto refuse = [&path](int fd) {
    FolderProblem problem = fd >= 0 ? ProblemOfDescriptor(path, fd) : ProblemOfOpenError(path, errno);
    if (fd >= 0) ::close(fd);
    return PrivateFolder(-1, path, std::move(problem));
  };
  int fd = OpenFolderAt(AT_FDCWD, path.c_str());
  if (fd < 0 || !IsPrivateDescriptor(fd)) return refuse(fd);
  std::size_t start = 0;
  while (start < relative.size()) {
    // find returns npos for the last element, which min turns into the string's length.
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string name = relative.substr(start, end - start);
    start = end + 1;
    // The path is kept only for messages; every open goes through the parent's descriptor.
    path += (path == "/" ? "" : "/") + name;
    // "a//b", a trailing "/", "." or ".." would leave the plain chain of names, so they are
    // refused.
    if (name.empty() || name == "." || name == "..") {
      ::close(fd);
      return PrivateFolder(-1, path, {"is not a plain folder name", ""});
    }
    int next = OpenFolderAt(fd, name.c_str());
    if (next < 0 && errno == ENOENT && create) {
      // Made 0700 and opened without following a link; the mode is set on the
      // descriptor, so neither the umask nor a folder swapped in between counts.
      const bool made = ::mkdirat(fd, name.c_str(), 0700) == 0;
      // EEXIST means another process made the folder in between; it is opened and checked like any
      // other.
      if (made || errno == EEXIST) next = OpenFolderAt(fd, name.c_str());
      // Only a folder made here is set to 0700; an existing one keeps its mode and is judged by
      // the check below.
      if (made && next >= 0) ::fchmod(next, 0700);
    }
    // close may change errno, and refuse reads it to explain a failed open, so it is saved around
    // the close.
    const int openError = errno;
    ::close(fd);
    fd = next;
    errno = openError;
    if (fd < 0 || !IsPrivateDescriptor(fd)) return refuse(fd);
  }
  // An empty refused path marks success; the descriptor belongs to the result from here on.
  return PrivateFolder(fd, "");
}

}  // namespace ombrix::file::posix

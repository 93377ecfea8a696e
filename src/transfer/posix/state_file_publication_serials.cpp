#include "transfer/state_file_publication_serials.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "common/paths.h"
#include "file/posix/small_files.h"
#include "manifest/manifest_document.h"
#include "manifest/manifest_exceptions.h"

namespace ombrix {

namespace {

namespace fs = std::filesystem;

// A serial is at most 20 digits and a newline.
constexpr std::size_t kMaxSerialFileBytes = 64;

[[noreturn]] void Refuse(const std::string& why) { throw ManifestSignatureException(why); }

std::string ErrorText(int error) { return std::generic_category().message(error); }

std::string FileName(const std::string& package) {
  std::string name;
  for (const char c : package) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      name += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      name += escaped;
    }
  }
  return name + ".serial";
}

void MakeFolder(const std::string& what, const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) Refuse(what + " cannot be made: " + ErrorText(errno));
}

// The state folder and its missing parents are made as the XDG rules ask. It may
// lie behind a symbolic link (where state lives is the user's choice), but it
// must be a folder of this user.
void MakeStateFolder(const fs::path& path) {
  fs::path current;
  for (const auto& element : path) {
    current /= element;
    MakeFolder("the state folder " + current.string(), current);
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    Refuse("the state folder " + path.string() + " is not a folder");
  }
  if (info.st_uid != ::geteuid()) Refuse("the state folder " + path.string() + " belongs to another user");
}

// `what` (described by lstat) must be a real folder or regular file of this user
// that no one else may write: no one else can then plant or swap a serial.
void CheckOwn(const std::string& what, const struct stat& info, bool folder) {
  if (S_ISLNK(info.st_mode)) Refuse(what + " is a symbolic link");
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
    Refuse(what + (folder ? " is not a folder" : " is not a regular file"));
  }
  if (info.st_uid != ::geteuid()) Refuse(what + " belongs to another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) Refuse(what + " may be written by other users");
}

// Makes and checks every folder of `relative` below `root`; returns the last.
fs::path MakeOwnFolders(const fs::path& root, const fs::path& relative) {
  fs::path current = root;
  for (const auto& element : relative) {
    if (element.empty()) continue;  // a trailing "/"
    if (element == "." || element == ".." || element.is_absolute()) {
      Refuse("the publication serial folder \"" + relative.string() + "\" is not below the state folder");
    }
    current /= element;
    const std::string what = "the publication serial folder " + current.string();
    MakeFolder(what, current);
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) Refuse(what + " cannot be read: " + ErrorText(errno));
    CheckOwn(what, info, true);
  }
  return current;
}

// The serial in `path`; none when there is no such file.
std::optional<std::uint64_t> ReadSerial(const fs::path& path) {
  const std::string what = "the publication serial file " + path.string();
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    Refuse(what + " cannot be read: " + ErrorText(errno));
  }
  CheckOwn(what, info, false);
  const auto text = static_cast<std::uint64_t>(info.st_size) <= kMaxSerialFileBytes
                        ? file::posix::ReadSmallFile(path, kMaxSerialFileBytes)
                        : std::nullopt;
  if (!text) Refuse(what + " cannot be read as a serial");
  const auto serial = ParseUnsigned(*text, std::numeric_limits<std::uint64_t>::max());
  if (!serial) Refuse(what + " does not hold a serial");
  return serial;
}

// Holds an exclusive lock on a folder for as long as it lives.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder)
      : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    int result = -1;
    while (fd >= 0 && (result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      Refuse("the publication serial folder " + folder.string() + " cannot be locked: " + ErrorText(error));
    }
  }
  ~FolderLock() {
    if (fd >= 0) ::close(fd);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd;
};

}  // namespace

StateFilePublicationSerials::StateFilePublicationSerials(const Environment& environment, std::string folder)
    : stateFolder(StateFolder(environment)), folder(std::move(folder)) {}

void StateFilePublicationSerials::Admit(const std::string& package, std::uint64_t serial) {
  if (stateFolder.empty()) {
    Refuse("no folder can keep the publication serials: neither XDG_STATE_HOME nor HOME is an absolute path");
  }
  MutexLock held(lock);
  MakeStateFolder(stateFolder);
  const fs::path where = MakeOwnFolders(stateFolder, folder);
  FolderLock folderLock(where);
  const std::string name = FileName(package);
  const auto seen = ReadSerial(where / name);
  if (seen && serial < *seen) {
    throw ManifestSignatureException("publication " + std::to_string(serial) + " of \"" + package +
                                     "\" is older than publication " + std::to_string(*seen) +
                                     " already seen (a replayed manifest?)");
  }
  if ((!seen || serial > *seen) &&
      !file::posix::WriteFileDurably(where, name, std::to_string(serial) + "\n", file::posix::Existing::Replace)) {
    Refuse("the publication serial file " + (where / name).string() + " cannot be written");
  }
}

}  // namespace ombrix

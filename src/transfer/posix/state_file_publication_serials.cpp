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
#include "file/posix/user_folders.h"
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

// The state folder (which may lie behind a symbolic link: where state lives is the
// user's choice) and from it down every folder of `relative`, made when missing
// and checked as the per-user tree is: owned by this user and writable by nobody
// else, so that nobody else can rename a folder away and let the serials start
// over.
fs::path OpenOwnFolders(const std::string& stateFolder, const fs::path& relative) {
  for (const auto& element : relative) {
    if (element == "." || element == ".." || element.is_absolute()) {
      Refuse("the publication serial folder \"" + relative.string() + "\" is not below the state folder");
    }
  }
  const file::posix::PrivateFolder opened = file::posix::OpenStateFolders(stateFolder, relative.generic_string());
  if (!opened) {
    const file::posix::FolderProblem& problem = opened.problem();
    const bool isStateFolder = opened.refused().size() <= stateFolder.size();
    const std::string what = isStateFolder ? "the state folder " : "the publication serial folder ";
    Refuse(what + opened.refused() + " " + problem.why +
           (problem.fix.empty() ? "" : "; to fix it, run: " + problem.fix));
  }
  return fs::path(stateFolder) / relative;
}

// The serial file (described by lstat) must be a regular file of this user that
// no one else may write: no one else can then plant or swap a serial.
void CheckOwnFile(const std::string& what, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) Refuse(what + " is a symbolic link");
  if (!S_ISREG(info.st_mode)) Refuse(what + " is not a regular file");
  if (info.st_uid != ::geteuid()) Refuse(what + " belongs to another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) Refuse(what + " may be written by other users");
}

// The serial in `path`; none when there is no such file.
std::optional<std::uint64_t> ReadSerial(const fs::path& path) {
  const std::string what = "the publication serial file " + path.string();
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    Refuse(what + " cannot be read: " + ErrorText(errno));
  }
  CheckOwnFile(what, info);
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
  const fs::path where = OpenOwnFolders(stateFolder, folder);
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

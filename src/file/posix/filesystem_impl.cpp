/*
 * Implements the POSIX filesystem interface on std::filesystem and the beneath-open helpers. Most
 * methods run inside Run, so their failures surface as file storage exceptions whose kind comes
 * from errno or an error code. The desktop and temporary folder getters, IsExecutable and
 * EnsurePrivateDirectories turn failures into an empty or false answer instead. With useContext,
 * opened files, removals and copies share the operation context lock, which serializes them with
 * other I/O on the same filesystem.
 */
#include "file/posix/filesystem_impl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "file/file_exceptions.h"
#include "file/path_text.h"
#include "file/posix/beneath_open.h"
#include "file/posix/errno_error.h"
#include "file/posix/mount_table.h"
#include "file/posix/private_folders.h"
#include "file/posix/shared_file_impl.h"
#include "file/posix/user_folders.h"
#include "file/posix/volume_impl.h"

namespace ombrix::file::posix {

namespace fs = std::filesystem;

namespace {

// Throws the kind of a path-library error code; a code without a kind (0) leaves
// the caller to decide.
void ThrowForCode(const std::error_code& code) {
  if (!code) return;
  // Should ThrowForErrno return, UnknownException follows, so a set code never returns from here.
  ThrowForErrno(code.value());
  throw UnknownException();
}

// Runs a path-library operation: file storage exceptions pass through, a
// path-library exception becomes the kind of its code (UnknownException without
// one), and any other exception is UnknownException.
template <typename Operation>
auto Run(Operation&& operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const Exception&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const fs::filesystem_error& error) {
    ThrowForCode(error.code());
    throw UnknownException();
  } catch (...) {
    throw UnknownException();
  }
}

fs::path Checked(const std::string& path) {
  CheckPathText(path);
  return fs::path(path);
}

class PosixDirectoryIterator : public DirectoryIterator {
 public:
  // The folder is opened here, so a missing or unreadable folder throws from OpenDirectory rather
  // than from the first Next.
  explicit PosixDirectoryIterator(const fs::path& path) {
    std::error_code code;
    iterator_ = fs::directory_iterator(path, code);
    ThrowForCode(code);
  }

  // The first call returns the entry the constructor already stands on, and later calls advance
  // first, so an error while advancing throws from the Next that needed it. Paths are the folder
  // path joined with the entry name, without "." or "..".
  bool Next(std::string& path) override {
    if (iterator_ == fs::directory_iterator()) return false;
    if (started_) {
      std::error_code code;
      iterator_.increment(code);
      ThrowForCode(code);
      if (iterator_ == fs::directory_iterator()) return false;
    }
    started_ = true;
    path = iterator_->path().string();
    return true;
  }

 private:
  fs::directory_iterator iterator_;
  bool started_ = false;
};

// The first bytes of a regular file (up to 4); "" for anything else.
std::string Head(const fs::path& path) {
  // Opening a named pipe or a device to read it could wait without end.
  std::error_code code;
  // is_regular_file follows links, so a link to a regular file is read; any error counts as not
  // regular.
  if (!fs::is_regular_file(path, code)) return "";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return "";
  // Four bytes and no read-ahead: this runs on files the download is about to
  // fill, and pages read ahead there would be zero-filled by the kernel only to be
  // overwritten, each leaving a mark that makes the next fault read further ahead.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  std::array<char, 4> head{};
  ssize_t got;
  do {
    got = ::pread(fd, head.data(), head.size(), 0);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  // A read error or an empty file gives "", and a short file gives fewer than four bytes.
  return got > 0 ? std::string(head.data(), static_cast<std::size_t>(got)) : std::string();
}

}  // namespace

FilesystemImpl::FilesystemImpl(Environment environment, std::string mountInfoPath, std::string sysfsRoot)
    : environment_(std::move(environment)),
      mountInfoPath_(std::move(mountInfoPath)),
      sysfsRoot_(std::move(sysfsRoot)) {}

std::shared_ptr<SharedFile> FilesystemImpl::OpenFile(const std::string& directory, const std::string& name,
                                                     OpenMode mode, bool useContext, std::uint64_t first,
                                                     std::uint64_t last) {
  // The shared context is handed to the file only when useContext is set; otherwise it gets none.
  return std::make_shared<SharedFileImpl>(*this, directory, name, mode, useContext ? context : nullptr, first, last);
}

std::shared_ptr<SharedFile> FilesystemImpl::OpenFileBeneath(const std::string& destination, const std::string& path,
                                                            OpenMode mode, bool useContext, std::uint64_t first,
                                                            std::uint64_t last) {
  // Unlike OpenFile, this takes no reference to the filesystem and passes the destination through
  // the Beneath tag.
  return std::make_shared<SharedFileImpl>(SharedFileImpl::Beneath{destination}, path, mode,
                                          useContext ? context : nullptr, first, last);
}

bool FilesystemImpl::RemoveFileBeneath(const std::string& destination, const std::string& path, bool useContext) {
  return Run([&] {
    // The lock spans the file's removal and the removal of the folders it leaves empty.
    ContextGuard hold(useContext ? context : nullptr);
    return RemoveBeneath(destination, path);
  });
}

void FilesystemImpl::RenameBeneath(const std::string& destination, const std::string& from, const std::string& to) {
  // Neither renaming nor folder syncing takes the context.
  Run([&] { posix::RenameBeneath(destination, from, to); });
}

void FilesystemImpl::SyncFoldersBeneath(const std::string& destination, const std::string& path) {
  Run([&] { posix::SyncFoldersBeneath(destination, path); });
}

std::vector<std::optional<FileStamp>> FilesystemImpl::StampBeneath(const std::string& destination,
                                                                   const std::vector<std::string>& paths) {
  CheckPathText(destination);
  // The destination is opened with plain open and may be reached through links; only what lies
  // below it is confined.
  const int root = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    ThrowForErrno(errno);
    throw UnknownException();
  }
  // Each folder is opened once, beneath the destination and through no link (-1
  // when it cannot be); then one fstatat per file, which never follows a link as
  // the last element.
  std::unordered_map<std::string, int> folders;
  const auto folderOf = [&](const std::string& folder) {
    if (folder.empty()) return root;
    // Each folder is tried once: a failed open stays cached as -1, so every later path in it gets
    // no stamp without another attempt.
    const auto [found, fresh] = folders.emplace(folder, -1);
    if (fresh) {
      try {
        // BeneathLinks::None refuses every symbolic link in the folder part, not only links that
        // lead out.
        found->second = OpenBeneathAt(root, folder, O_PATH | O_DIRECTORY, false, BeneathLinks::None);
      } catch (const Exception&) {
        // A missing folder, or a link on the way: no stamps below it.
      }
    }
    return found->second;
  };
  std::vector<std::optional<FileStamp>> stamps;
  stamps.reserve(paths.size());
  for (const std::string& path : paths) {
    // For "a/b/c.txt" the folder is "a/b" and the name is "c.txt". For "c.txt" the folder is the
    // destination itself, and a trailing slash leaves an empty name, which gets no stamp.
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int folder = folderOf(slash == std::string::npos ? "" : path.substr(0, slash));
    struct stat info {};
    std::optional<FileStamp> stamp;
    if (folder >= 0 && !name.empty() && name != "." && name != ".." &&
        ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      constexpr std::int64_t kSecond = 1'000'000'000;
      // Times are nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
      stamp = FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::uint64_t>(info.st_size),
                        static_cast<std::int64_t>(info.st_mtim.tv_sec) * kSecond + info.st_mtim.tv_nsec,
                        static_cast<std::int64_t>(info.st_ctim.tv_sec) * kSecond + info.st_ctim.tv_nsec};
    }
    stamps.push_back(stamp);
  }
  for (const auto& [folder, fd] : folders) {
    if (fd >= 0) ::close(fd);
  }
  ::close(root);
  return stamps;
}

std::shared_ptr<Volume> FilesystemImpl::GetVolume(const std::string& path) {
  std::string canonical;
  try {
    canonical = Canonical(path);
  } catch (...) {
    throw NotFoundException();
  }
  std::optional<MountTable> table = MountTable::Read(mountInfoPath_);
  if (!table) throw NotFoundException();
  std::optional<Mount> mount = table->Find(canonical);
  if (!mount) throw NotFoundException();
  return std::make_shared<VolumeImpl>(mount->mountPoint, mount->source, mountInfoPath_, sysfsRoot_);
}

bool FilesystemImpl::Exists(const std::string& path) {
  return Run([&] {
    std::error_code code;
    // exists follows links, so a dangling link is reported absent rather than as an error.
    const bool exists = fs::exists(Checked(path), code);
    ThrowForCode(code);
    return exists;
  });
}

EntryKind FilesystemImpl::GetEntryKind(const std::string& path) {
  CheckPathText(path);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // Because lstat does not follow the last element, a symbolic link is Other even when it points
    // to a folder. ENOTDIR means something on the way is not a folder, so nothing can exist there.
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::Absent;
    posix::ThrowForErrno(errno);
    throw UnknownException();
  }
  if (S_ISREG(info.st_mode)) return EntryKind::RegularFile;
  if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
  return EntryKind::Other;
}

std::string FilesystemImpl::Canonical(const std::string& path) {
  return Run([&] {
    std::error_code code;
    // canonical needs the path to exist, and it resolves every link, "." and "..".
    fs::path canonical = fs::canonical(Checked(path), code);
    ThrowForCode(code);
    return canonical.string();
  });
}

std::uint64_t FilesystemImpl::GetFileSize(const std::string& path) {
  return Run([&] {
    std::error_code code;
    const std::uintmax_t size = fs::file_size(Checked(path), code);
    ThrowForCode(code);
    return static_cast<std::uint64_t>(size);
  });
}

std::uint64_t FilesystemImpl::GetAvailableSpace(const std::string& path) {
  return Run([&] {
    std::error_code code;
    const fs::space_info space = fs::space(Checked(path), code);
    ThrowForCode(code);
    // available is the space an unprivileged process may use, which can be less than the free
    // space.
    return static_cast<std::uint64_t>(space.available);
  });
}

std::string FilesystemImpl::GetDesktopPath() {
  try {
    // A failure of any type yields an empty path instead of an exception.
    return DesktopFolder(environment_);
  } catch (...) {
    return "";
  }
}

std::string FilesystemImpl::GetTempPath() {
  try {
    return TemporaryFolder(environment_);
  } catch (...) {
    return "";
  }
}

std::unique_ptr<DirectoryIterator> FilesystemImpl::OpenDirectory(const std::string& path) {
  return Run(
      [&]() -> std::unique_ptr<DirectoryIterator> { return std::make_unique<PosixDirectoryIterator>(Checked(path)); });
}

bool FilesystemImpl::IsExecutable(const std::string& directory, const std::string& name) {
  try {
    const std::string joined = Join(directory, name);
    std::string target = joined;
    // When the name exists, it is judged by the resolved target's name and first bytes, not by the
    // link's own name.
    try {
      target = Canonical(joined);
    } catch (const Exception&) {
      // A name that does not exist yet is judged by its text.
    }
    // The name alone decides most files without opening them.
    return IsProgram(target, "") || IsProgram(target, Head(Checked(target)));
  } catch (...) {
    // Any failure answers false, including bad path text.
    return false;
  }
}

bool FilesystemImpl::IsHiddenOrSystem(const std::string& path) {
  // Unlike the other queries, a missing path throws here, because Canonical resolves it first. The
  // root "/" has an empty name and so is not hidden.
  const fs::path canonical = Canonical(path);
  const std::string name = canonical.filename().string();
  return !name.empty() && name.front() == '.';
}

bool FilesystemImpl::CreateDirectory(const std::string& path) {
  return Run([&] {
    std::error_code code;
    // A folder that already exists gives false without an error.
    const bool created = fs::create_directory(Checked(path), code);
    ThrowForCode(code);
    return created;
  });
}

bool FilesystemImpl::CreateDirectories(const std::string& path) {
  return Run([&] {
    std::error_code code;
    const bool created = fs::create_directories(Checked(path), code);
    ThrowForCode(code);
    return created;
  });
}

bool FilesystemImpl::EnsurePrivateDirectories(const std::string& root, const std::string& relative) {
  try {
    // Any exception becomes false.
    return static_cast<bool>(OpenPrivateFolders(root, relative, true));
  } catch (...) {
    return false;
  }
}

void FilesystemImpl::Copy(const std::string& from, const std::string& to, bool useContext) {
  Run([&] {
    const fs::path source = Checked(from);
    const fs::path target = Checked(to);
    // The path texts are checked before the lock is taken; only the copy runs under it.
    ContextGuard hold(useContext ? context : nullptr);
    std::error_code code;
    const fs::file_status status = fs::symlink_status(source, code);
    ThrowForCode(code);
    if (fs::is_symlink(status)) {
      // A link is copied as a link, never as its target.
      fs::copy_symlink(source, target, code);
    } else if (fs::is_directory(status)) {
      // Creating with a source copies its attributes. An existing target becomes a file_exists
      // error, which classifies as in use, just as copy_file fails on an existing file with
      // copy_options::none.
      if (!fs::create_directory(target, source, code) && !code) code = std::make_error_code(std::errc::file_exists);
    } else {
      fs::copy_file(source, target, fs::copy_options::none, code);
    }
    ThrowForCode(code);
  });
}

void FilesystemImpl::CreateSymlink(const std::string& target, const std::string& link) {
  Run([&] {
    std::error_code code;
    // Both the link text and the link's own path pass CheckPathText.
    fs::create_symlink(Checked(target), Checked(link), code);
    ThrowForCode(code);
  });
}

bool FilesystemImpl::Remove(const std::string& path, bool recursive, bool useContext) {
  return Run([&] {
    const fs::path target = Checked(path);
    ContextGuard hold(useContext ? context : nullptr);
    std::error_code code;
    if (recursive) {
      const std::uintmax_t removed = fs::remove_all(target, code);
      ThrowForCode(code);
      // remove_all reports -1 on failure. True means at least one entry was removed; false means
      // nothing was there.
      return removed != static_cast<std::uintmax_t>(-1) && removed > 0;
    }
    // remove answers false without an error when nothing was there.
    const bool removed = fs::remove(target, code);
    ThrowForCode(code);
    return removed;
  });
}

void FilesystemImpl::ThrowForErrno(int error) { posix::ThrowForErrno(error); }

}  // namespace ombrix::file::posix

/*
 * Implements the POSIX shared file over one file descriptor, whose kernel offset is the file
 * position. Each constructor checks its path, then OpenAt opens the descriptor (directly, or
 * confined below a folder through OpenBeneath) and seeks to the range's first byte. Read and Write
 * use pread and pwrite at the offset that GetPosition reports, check every byte against the range
 * bounds first, and move the offset only after they succeed. Size changes use fallocate, with
 * ftruncate as the fallback. Map shares one MemoryMap, created on first use under mapLock, among
 * all views.
 */
#include "file/posix/shared_file_impl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "file/file_exceptions.h"
#include "file/filesystem.h"
#include "file/path_text.h"
#include "file/posix/beneath_open.h"
#include "file/posix/errno_error.h"
#include "file/posix/memory_map.h"

namespace ombrix::file::posix {

namespace {

// UnknownException is reached only if ThrowForErrno returns for a value it does not map, which
// keeps this function noreturn.
[[noreturn]] void ThrowLastError(int error) {
  ThrowForErrno(error);
  throw UnknownException();
}

// Byte count `count` from `position` crosses no bound and does not overflow.
void CheckPiece(const BoundedData& data, std::uint64_t position, std::uint32_t count) {
  // Read and Write return early on zero, so count is at least one and position + count - 1 is the
  // last byte. A sum below position has wrapped: position 2^64 - 2 with count 3 gives 0.
  if (position + (count - 1) < position) throw OutOfBoundsException();
  data.CheckBounds(position, position + count - 1);
  BoundedData::CheckSpan(position, position + count - 1);
}

}  // namespace

SharedFileImpl::SharedFileImpl(Filesystem& filesystem, const std::string& directory, const std::string& name,
                               OpenMode mode, std::shared_ptr<OperationContext> context, std::uint64_t first,
                               std::uint64_t last)
    : SharedFile(first, last, std::move(context)) {
  CheckPathText(directory);
  CheckPathText(name);
  // Only the directory must already exist; for the two creating modes, missing folders inside
  // `name` are made below.
  if (!filesystem.Exists(directory)) throw NotFoundException();
  path = Filesystem::Join(directory, name);
  if (mode == OpenMode::OpenAlways || mode == OpenMode::CreateNew) {
    const std::string parent = Filesystem::ParentPath(path);
    if (!parent.empty()) filesystem.CreateDirectories(parent);
  }
  OpenAt(mode, first);
}

SharedFileImpl::SharedFileImpl(Beneath root, const std::string& relative, OpenMode mode,
                               std::shared_ptr<OperationContext> context, std::uint64_t first, std::uint64_t last)
    : SharedFile(first, last, std::move(context)), path(relative), beneath(std::move(root.destination)) {
  CheckPathText(beneath);
  struct stat info {};
  // stat follows links, so the destination itself may be a link to a directory. An empty
  // destination is refused because Open treats an empty `beneath` as an unconfined path.
  if (beneath.empty() || ::stat(beneath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) throw NotFoundException();
  OpenAt(mode, first);
}

SharedFileImpl::SharedFileImpl(const std::string& path, std::shared_ptr<OperationContext> context, std::uint64_t first,
                               std::uint64_t last, bool readOnly)
    : SharedFile(first, last, std::move(context)), path(path) {
  CheckPathText(path);
  // OpenExisting sets neither O_CREAT nor O_EXCL, so a file removed since the first open makes
  // this fail instead of being created again.
  OpenAt(readOnly ? OpenMode::ReadOnly : OpenMode::OpenExisting, first);
}

void SharedFileImpl::OpenAt(OpenMode mode, std::uint64_t first) {
  Open(mode);
  try {
    // SetPosition also checks `first` against the range, so a bad `first` fails only after the
    // open has succeeded.
    SetPosition(first);
  } catch (...) {
    // The destructor does not run for an object whose construction fails.
    ::close(handle);
    handle = -1;
    throw;
  }
}

void SharedFileImpl::Open(OpenMode mode) {
  // readOnly is set here because CheckWritable and Map read it later.
  readOnly = mode == OpenMode::ReadOnly;
  int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (mode == OpenMode::OpenAlways) flags |= O_CREAT;
  if (mode == OpenMode::CreateNew) flags |= O_CREAT | O_EXCL;
  if (!beneath.empty()) {
    // The last argument asks OpenBeneath to create what is missing, matching the O_CREAT added
    // above.
    handle = OpenBeneath(beneath, path, flags, mode == OpenMode::OpenAlways || mode == OpenMode::CreateNew);
    return;
  }
  do {
    // For a new file, 0666 is narrowed by the process umask; an open interrupted by a signal is
    // retried.
    handle = ::open(path.c_str(), flags, 0666);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) ThrowLastError(errno);
}

SharedFileImpl::~SharedFileImpl() {
  try {
    // If taking the guard throws, the catch still drops the mapping before the descriptor is
    // closed.
    ContextGuard hold(context);
    map.reset();
    if (handle >= 0) ::close(handle);
  } catch (...) {
    map.reset();
    if (handle >= 0) ::close(handle);
  }
}

std::uint64_t SharedFileImpl::GetPosition() {
  const off_t position = ::lseek(handle, 0, SEEK_CUR);
  if (position < 0) ThrowLastError(errno);
  return static_cast<std::uint64_t>(position);
}

void SharedFileImpl::SetPosition(std::uint64_t position) {
  // Only the single byte at `position` is checked against the range. A position above INT64_MAX
  // cannot be held in off_t and is refused before the cast.
  CheckBounds(position, position);
  if (position > static_cast<std::uint64_t>(INT64_MAX)) throw BadPathException();
  if (::lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0) ThrowLastError(errno);
}

std::uint32_t SharedFileImpl::Read(void* buffer, std::uint32_t count) {
  if (count == 0) return 0;
  // A request larger than kMaxRead is shortened, so callers loop on the returned count.
  const std::uint32_t n = std::min<std::uint32_t>(count, MemoryMappedData::kMaxRead);
  ContextGuard hold(context);
  const std::uint64_t position = GetPosition();
  CheckPiece(*this, position, n);
  ssize_t got;
  do {
    // pread at the saved position leaves the offset alone, so a failed read changes nothing. The
    // offset advances by the bytes received only afterwards; zero at end of file leaves it in
    // place.
    got = ::pread(handle, buffer, n, static_cast<off_t>(position));
  } while (got < 0 && errno == EINTR);
  if (got < 0) ThrowLastError(errno);
  if (got > 0 && ::lseek(handle, static_cast<off_t>(position + got), SEEK_SET) < 0) ThrowLastError(errno);
  return static_cast<std::uint32_t>(got);
}

void SharedFileImpl::CheckWritable() const {
  if (readOnly) throw InaccessibleException();
}

std::uint32_t SharedFileImpl::Write(const void* buffer, std::uint32_t count) {
  if (count == 0) return 0;
  CheckWritable();
  ContextGuard hold(context);
  const std::uint64_t position = GetPosition();
  CheckPiece(*this, position, count);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  while (done < count) {
    // A partial write is continued from position + done. The offset moves once, after every byte
    // is written, so a failure leaves it at the start.
    const ssize_t wrote = ::pwrite(handle, bytes + done, count - done, static_cast<off_t>(position + done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      ThrowLastError(errno);  // the position stays at `position`
    }
    // A write that moves no byte would loop forever; the device is full.
    if (wrote == 0) throw InsufficientSpaceException();
    done += static_cast<std::uint64_t>(wrote);
  }
  if (::lseek(handle, static_cast<off_t>(position + count), SEEK_SET) < 0) ThrowLastError(errno);
  return count;
}

std::uint64_t SharedFileImpl::GetSize() {
  struct stat info {};
  if (::fstat(handle, &info) != 0) ThrowLastError(errno);
  return static_cast<std::uint64_t>(info.st_size);
}

bool SharedFileImpl::Allocate(std::uint64_t size) {
  ContextGuard hold(context);
  // Acts only on an empty file and reports false otherwise, without checking writability; a zero
  // size succeeds with nothing done.
  if (GetSize() != 0) return false;
  if (size == 0) return true;
  CheckWritable();
  CheckBounds(0, size - 1);
  if (size > static_cast<std::uint64_t>(INT64_MAX)) throw BadPathException();
  int result;
  do {
    result = ::fallocate(handle, 0, 0, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) {
    // The file system cannot reserve blocks; setting the end of the file still
    // gives the file its size.
    result = ::ftruncate(handle, static_cast<off_t>(size));
  }
  if (result != 0) {
    // errno is saved before ftruncate can overwrite it.
    const int error = errno;
    // Give back whatever was reserved before the failure: the file was empty.
    if (::ftruncate(handle, 0) != 0) {
      // Nothing more can be done; the original failure is what the caller needs.
    }
    ThrowLastError(error);
  }
  SetPosition(0);
  return true;
}

void SharedFileImpl::Resize(std::uint64_t size) {
  ContextGuard hold(context);
  CheckWritable();
  if (size > static_cast<std::uint64_t>(INT64_MAX)) throw BadPathException();
  const std::uint64_t current = GetSize();
  int result = 0;
  if (size > current) {
    do {
      // Growing reserves only the new tail: going from 100 to 250 bytes, fallocate covers 150
      // bytes starting at offset 100.
      result = ::fallocate(handle, 0, static_cast<off_t>(current), static_cast<off_t>(size - current));
    } while (result != 0 && errno == EINTR);
  }
  // Shrinking, or a file system without fallocate, sets the end with ftruncate. An equal size
  // leaves result at 0 and touches nothing.
  if (size < current || (result != 0 && (errno == EOPNOTSUPP || errno == ENOSYS))) {
    result = ::ftruncate(handle, static_cast<off_t>(size));
  }
  if (result != 0) ThrowLastError(errno);
  SetPosition(0);
}

void SharedFileImpl::ResizeSparse(std::uint64_t size) {
  ContextGuard hold(context);
  CheckWritable();
  if (size > static_cast<std::uint64_t>(INT64_MAX)) throw BadPathException();
  // ftruncate works in both directions; growing leaves a hole rather than reserved blocks.
  if (::ftruncate(handle, static_cast<off_t>(size)) != 0) ThrowLastError(errno);
  SetPosition(0);
}

bool SharedFileImpl::DenyExecute() {
  struct stat info {};
  if (::fstat(handle, &info) != 0) return false;
  // Clears the three execute bits and keeps the rest, so 0755 becomes 0644. An unchanged mode
  // reports success without calling fchmod.
  const mode_t wanted = info.st_mode & 07777 & ~mode_t{0111};
  if (wanted == (info.st_mode & 07777)) return true;
  return ::fchmod(handle, wanted) == 0;
}

bool SharedFileImpl::AllowExecute() {
  struct stat info {};
  if (::fstat(handle, &info) != 0) return false;
  const mode_t current = info.st_mode & 07777;
  // Each class that may read the file may also run it.
  const mode_t wanted = current | ((current & 0444) >> 2);
  if (wanted == current) return true;
  // The new mode is made durable with it: a program reported runnable stays so
  // after a crash.
  if (::fchmod(handle, wanted) != 0) return false;
  // Only EINTR is retried. Any other fsync failure reports false even though the mode has already
  // changed.
  while (::fsync(handle) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::shared_ptr<MemoryMappedData> SharedFileImpl::Map(std::uint64_t first, std::uint64_t last) {
  CheckRange(first, last);
  // A view may not reach past the current end of the file.
  if (last >= GetSize()) throw InvalidMapException();
  std::shared_ptr<MemoryMap> mapping;
  {
    MutexLock hold(mapLock);
    // One mapping serves every view and is writable unless the file was opened read-only. The
    // pointer is copied out so CreateView runs without holding mapLock.
    if (!map) map = std::make_shared<MemoryMap>(handle, context, !readOnly);
    mapping = map;
  }
  return mapping->CreateView(first, last);
}

std::shared_ptr<SharedFile> SharedFileImpl::OpenRange(std::uint64_t first, std::uint64_t last) {
  // A range gets its own descriptor, and so its own offset, by opening the same path again with
  // the same confinement and read-only mode; nothing is created.
  if (!beneath.empty()) {
    return std::make_shared<SharedFileImpl>(
        Beneath{beneath}, path, readOnly ? OpenMode::ReadOnly : OpenMode::OpenExisting, context, first, last);
  }
  return std::make_shared<SharedFileImpl>(path, context, first, last, readOnly);
}

void SharedFileImpl::Flush() {
  // The data and the metadata needed to read it back (the conversion of blocks
  // reserved by Allocate into written ones), without the timestamps.
  int result;
  do {
    result = ::fdatasync(handle);
  } while (result != 0 && errno == EINTR);
  if (result != 0) ThrowLastError(errno);
}

}  // namespace ombrix::file::posix

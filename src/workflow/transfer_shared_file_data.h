// The record of one file, shared by every work of that file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/mutex.h"
#include "work/work_descriptor.h"

namespace ombrix {

namespace file {
class SharedFile;
}  // namespace file

// Guarantees: filePath, writePath, fileSize and sparse never change. The open file is read and
// replaced under the record's own lock: GetFile hands out a shared handle that keeps
// the file open for as long as its holder uses it, so emptying the record (the
// close work, or the teardown of a file work) never closes a file under a chunk
// work that still reads or writes it. Thread-safe. Non-copyable.
class TransferSharedFileData : public WorkDescriptor {
 public:
  // `writePath` is where the bytes go (filePath when empty); a `sparse` file gets
  // only some of its ranges written (an update's staged patch), so it is sized
  // without reserving blocks.
  TransferSharedFileData(std::string filePath, std::uint64_t fileSize, std::string writePath = {},
                         bool sparse = false);
  TransferSharedFileData(const TransferSharedFileData&) = delete;
  TransferSharedFileData& operator=(const TransferSharedFileData&) = delete;
  ~TransferSharedFileData() override;

  // Empty until opened and after it was emptied.
  std::shared_ptr<file::SharedFile> GetFile() const EXCLUDES(lock_);
  // Replaces the record's handle; an empty handle drops only the record's reference.
  void SetFile(std::shared_ptr<file::SharedFile> file) EXCLUDES(lock_);

  // "filePath" (text), "fileSize" (unsigned decimal), "writePath" when it differs.
  void Describe(boost::property_tree::ptree& tree) const override;

  // Records that this run is about to change the file's bytes (call it before the
  // first byte lands). A file marked ProtectUntilWritten loses its execute rights
  // here, once, before any caller returns: a program this run changes cannot be
  // started half written, and one it never changes keeps them.
  void MarkWritten();
  bool WasWritten() const { return written_.load(std::memory_order_acquire); }
  // The open file runs programs: its execute rights go at its first write.
  void ProtectUntilWritten() { protect_.store(true, std::memory_order_release); }
  // Records that the file was sized from empty by this run, so every chunk no
  // download wrote into yet reads as zeros: checking it needs no read of the file.
  void MarkZeroFilled() { zeroFilled_.store(true, std::memory_order_relaxed); }
  bool IsZeroFilled() const { return zeroFilled_.load(std::memory_order_relaxed); }
  // The chunks (by first byte) a download wrote into, for as long as the record
  // lives: retried chunk works of the same file still see them.
  void MarkChunkWritten(std::uint64_t lowerBound) EXCLUDES(lock_);
  bool WasChunkWritten(std::uint64_t lowerBound) const EXCLUDES(lock_);

  const std::string filePath;    // the package's local path, relative to the destination folder
  const std::string writePath;   // where its bytes are written, relative to the destination folder
  const std::uint64_t fileSize;  // from the file record
  const bool sparse;

 private:
  std::atomic<bool> written_{false};
  std::atomic<bool> protect_{false};
  std::once_flag denied_;
  std::atomic<bool> zeroFilled_{false};
  mutable Mutex lock_;
  std::shared_ptr<file::SharedFile> file_ GUARDED_BY(lock_);
  std::set<std::uint64_t> writtenChunks_ GUARDED_BY(lock_);
};

}  // namespace ombrix

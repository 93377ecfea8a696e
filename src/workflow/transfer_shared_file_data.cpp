/*
 * Keeps one file's fixed paths and size together with the open file handle and the set of written
 * chunks, both under one mutex. Atomic flags track whether the file was written, protected or
 * zero-filled.
 */
#include "workflow/transfer_shared_file_data.h"

#include <boost/property_tree/ptree.hpp>

#include "file/shared_file.h"

namespace ombrix {

// An empty writePath takes the member filePath. That member was already built from the moved
// parameter, because it is declared first.
TransferSharedFileData::TransferSharedFileData(std::string filePath, std::uint64_t fileSize, std::string writePath,
                                               bool sparse)
    : filePath(std::move(filePath)),
      writePath(writePath.empty() ? this->filePath : std::move(writePath)),
      fileSize(fileSize),
      sparse(sparse) {}

TransferSharedFileData::~TransferSharedFileData() = default;

std::shared_ptr<file::SharedFile> TransferSharedFileData::GetFile() const {
  MutexLock lock(lock_);
  return file_;
}

void TransferSharedFileData::SetFile(std::shared_ptr<file::SharedFile> file) {
  std::shared_ptr<file::SharedFile> previous;
  {
    MutexLock lock(lock_);
    previous = std::exchange(file_, std::move(file));
  }
  // `previous` may be the last reference: the file closes here, outside the lock.
}

void TransferSharedFileData::Describe(boost::property_tree::ptree& tree) const {
  tree.add("filePath", filePath);
  tree.add("fileSize", fileSize);
  if (writePath != filePath) tree.add("writePath", writePath);
}

void TransferSharedFileData::MarkWritten() {
  written_.store(true, std::memory_order_release);
  if (!protect_.load(std::memory_order_acquire)) return;
  // call_once makes concurrent first writers wait until DenyExecute has run. Swallowing its
  // exceptions lets the flag complete instead of retrying.
  std::call_once(denied_, [this] {
    try {
      if (const std::shared_ptr<file::SharedFile> file = GetFile()) file->DenyExecute();
    } catch (...) {
      // Protection is best effort; the download does not depend on it.
    }
  });
}

void TransferSharedFileData::MarkChunkWritten(std::uint64_t lowerBound) {
  MutexLock held(lock_);
  // Repeated marks of the same chunk leave one entry.
  writtenChunks_.insert(lowerBound);
}

bool TransferSharedFileData::WasChunkWritten(std::uint64_t lowerBound) const {
  MutexLock held(lock_);
  return writtenChunks_.count(lowerBound) != 0;
}

}  // namespace ombrix

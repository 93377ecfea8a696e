// The shared high-water mark of bytes written from the start of one file.
#pragma once

#include <condition_variable>
#include <cstdint>

#include "common/mutex.h"

namespace ombrix::file {

// Guarantees: size only grows. One monitor is shared by a SharedFile and every
// write cache made from it; caches wait on `condition` (with `mutex` held) until
// size reaches their first byte. Thread-safe through `mutex`.
struct FileSizeMonitor {
  FileSizeMonitor() = default;
  FileSizeMonitor(const FileSizeMonitor&) = delete;
  FileSizeMonitor& operator=(const FileSizeMonitor&) = delete;

  // size = max(size, value) with mutex held. Does not wake waiters.
  void Raise(std::uint64_t value) EXCLUDES(mutex) {
    MutexLock hold(mutex);
    if (value > size) size = value;
  }

  // The current value, read with mutex held.
  std::uint64_t Get() EXCLUDES(mutex) {
    MutexLock hold(mutex);
    return size;
  }

  Mutex mutex;
  std::condition_variable condition;
  // Bytes from the start of the file known to be written.
  std::uint64_t size GUARDED_BY(mutex) = 0;
};

}  // namespace ombrix::file

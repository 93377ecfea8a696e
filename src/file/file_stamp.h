// What a file's metadata says of its content: the identity and change times that
// any write, truncation, replacement or rename over it moves.
#pragma once

#include <cstdint>

namespace ombrix::file {

// Two stamps of one path are equal only when no write, truncation, chmod, or
// replacement of the file happened between them, provided the file's times had
// moved past the clock's granularity when the first was taken (a change within
// the same timestamp tick keeps mtime and ctime; see IsSettled). ctime cannot be
// set by a user, so restoring mtime by hand does not hide a change.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;  // since the epoch
  std::int64_t ctimeNs = 0;

  bool operator==(const FileStamp&) const = default;

  // True when both times lie before `stampedAtNs` by more than the granularity
  // the times show (whole seconds, as on FAT or old file systems, count as 2 s):
  // a change after `stampedAtNs` then moves at least one of them.
  bool IsSettled(std::int64_t stampedAtNs) const;
};

// The clock file systems stamp changes with (the coarse real-time clock), read once
// it has ticked past the moment of the call, in nanoseconds since the epoch: every
// change made before the call carries an earlier time. Waits at most one tick.
std::int64_t NextFileTimeTick();

}  // namespace ombrix::file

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

// The coarse real-time clock, in nanoseconds since the epoch, once it has passed
// `time` (waiting at most 50 ms; a time further ahead is not waited for). File
// systems stamp a change with that clock, or (multigrain timestamps) with the
// fine one once the file's times were read; either way a change made after this
// returns carries a time at least the answer, so a stamp taken after it whose
// times lie below the answer moves with any later change.
std::int64_t FileClockPast(std::int64_t time);

}  // namespace ombrix::file

#include <time.h>

#include "file/file_stamp.h"

namespace ombrix::file {

namespace {

std::int64_t CoarseNow() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

// Inode times come from the same coarse clock (current_time()), so the first
// reading above the one at the call is later than any time a change before the
// call got. One tick is a few milliseconds.
std::int64_t NextFileTimeTick() {
  const std::int64_t start = CoarseNow();
  std::int64_t now = start;
  while (now <= start) {
    struct timespec pause {
      0, 500'000
    };
    ::nanosleep(&pause, nullptr);
    now = CoarseNow();
  }
  return now;
}

}  // namespace ombrix::file

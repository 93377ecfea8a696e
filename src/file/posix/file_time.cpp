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

// Inode times come from the coarse clock (current_time()), or from the fine one
// when they were read since the last change (multigrain timestamps, Linux 6.13):
// a file's times may then lie ahead of the coarse clock by up to one tick, which
// is a few milliseconds.
std::int64_t FileClockPast(std::int64_t time) {
  constexpr struct timespec kPause { 0, 500'000 };
  std::int64_t now = CoarseNow();
  for (int waited = 0; now <= time && waited < 100; ++waited) {
    ::nanosleep(&kPause, nullptr);
    now = CoarseNow();
  }
  return now;
}

}  // namespace ombrix::file

/*
 * Counts overlapping users. The first Start records since, the last Stop adds the elapsed span to
 * used, and UsedLocked adds the open span to a reading taken in between.
 */
#include "common/time_budget.h"

#include <algorithm>

namespace ombrix {

TimeBudget::TimeBudget(std::uint32_t totalMilliseconds, const MillisecondClock& clock)
    : total(totalMilliseconds), clock(clock) {}

std::uint64_t TimeBudget::UsedLocked(std::uint32_t now) const {
  // Unsigned 32-bit subtraction gives the right span even if the clock wrapped between since and
  // now.
  return used + (users > 0 ? static_cast<std::uint32_t>(now - since) : 0);
}

std::uint32_t TimeBudget::LeftMilliseconds() const {
  MutexLock held(lock);
  return static_cast<std::uint32_t>(total - std::min<std::uint64_t>(total, UsedLocked(clock.Now())));
}

void TimeBudget::Start() {
  MutexLock held(lock);
  if (users++ == 0) since = clock.Now();
}

void TimeBudget::Stop() {
  MutexLock held(lock);
  // A Stop with no matching Start is ignored instead of wrapping users.
  if (users == 0) return;
  if (--users == 0) used += static_cast<std::uint32_t>(clock.Now() - since);
}

}  // namespace ombrix

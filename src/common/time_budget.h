// A span of time that several users draw on together, across any number of tries.
#pragma once

#include <cstdint>

#include "common/millisecond_clock.h"
#include "common/mutex.h"

namespace ombrix {

// Guarantees: the budget runs down only while at least one user is inside a
// Spend, at the clock's pace however many are (users that overlap count once),
// and never comes back: a caller that tries again, or a transfer retried, meets
// what is left of it. Left answers 0 once it is spent. Thread-safe.
class TimeBudget {
 public:
  // Time counts from construction to destruction of a Spend.
  class Spend {
   public:
    explicit Spend(TimeBudget& budget) : budget(budget) { budget.Start(); }
    ~Spend() { budget.Stop(); }
    Spend(const Spend&) = delete;
    Spend& operator=(const Spend&) = delete;

   private:
    TimeBudget& budget;
  };

  // `clock` must outlive the budget.
  explicit TimeBudget(std::uint32_t totalMilliseconds,
                      const MillisecondClock& clock = SteadyMillisecondClock::Instance());
  TimeBudget(const TimeBudget&) = delete;
  TimeBudget& operator=(const TimeBudget&) = delete;

  std::uint32_t TotalMilliseconds() const { return total; }
  std::uint32_t LeftMilliseconds() const EXCLUDES(lock);
  bool IsSpent() const { return LeftMilliseconds() == 0; }

 private:
  void Start() EXCLUDES(lock);
  void Stop() EXCLUDES(lock);
  std::uint64_t UsedLocked(std::uint32_t now) const REQUIRES(lock);

  const std::uint32_t total;
  const MillisecondClock& clock;
  mutable Mutex lock;
  std::uint32_t users GUARDED_BY(lock) = 0;
  std::uint32_t since GUARDED_BY(lock) = 0;  // when the first of the current users came
  std::uint64_t used GUARDED_BY(lock) = 0;   // milliseconds, before the current users came
};

}  // namespace ombrix

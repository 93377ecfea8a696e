// A limit on the bytes per second that pass through it, shared by threads and
// changeable while they wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace ombrix {

// Guarantees: over any stretch of time at most the limit's bytes per second pass,
// plus a burst of a tenth of a second's worth after an idle spell; callers pass in
// the order they asked (a slow one is not starved); Set takes effect at once for
// those waiting too (their waits are planned afresh). 0: no limit.
class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kBurst{100};

  explicit RateLimit(std::uint64_t bytesPerSecond = 0);
  RateLimit(const RateLimit&) = delete;
  RateLimit& operator=(const RateLimit&) = delete;

  void Set(std::uint64_t bytesPerSecond);
  std::uint64_t Get() const;
  // Waits until `bytes` may pass; false, at once, when `stop` answers true first
  // (asked about every 50 ms while waiting, never under the limit's lock).
  bool Pass(std::uint64_t bytes, const std::function<bool()>& stop = {});
  // Books `bytes` to pass at `now` or later and answers how long they wait.
  std::chrono::nanoseconds Reserve(std::uint64_t bytes, Clock::time_point now);

 private:
  std::chrono::nanoseconds ReserveLocked(std::uint64_t bytes, Clock::time_point now);

  mutable std::mutex lock;
  std::condition_variable changed;
  std::uint64_t rate;
  Clock::time_point next{};      // when the next byte may pass
  std::uint64_t generation = 0;  // counts Set calls
};

}  // namespace ombrix

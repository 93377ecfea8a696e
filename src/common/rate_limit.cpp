/*
 * Treats the limit as a booking schedule. next is when the next byte may pass, and each
 * reservation pushes it forward by bytes divided by rate, so callers pass in the order they
 * booked. Pass books a slot and sleeps on the condition variable. Set clears the schedule and
 * bumps generation, which sends every waiting Pass back to book again.
 */
#include "common/rate_limit.h"

#include <algorithm>

namespace ombrix {

RateLimit::RateLimit(std::uint64_t bytesPerSecond) : rate(bytesPerSecond) {}

void RateLimit::Set(std::uint64_t bytesPerSecond) {
  std::lock_guard<std::mutex> held(lock);
  rate = bytesPerSecond;
  // What was booked at the old rate is forgiven: the waiters book again.
  next = Clock::time_point{};
  ++generation;
  changed.notify_all();
}

std::uint64_t RateLimit::Get() const {
  std::lock_guard<std::mutex> held(lock);
  return rate;
}

std::chrono::nanoseconds RateLimit::Reserve(std::uint64_t bytes, Clock::time_point now) {
  std::lock_guard<std::mutex> held(lock);
  return ReserveLocked(bytes, now);
}

std::chrono::nanoseconds RateLimit::ReserveLocked(std::uint64_t bytes, Clock::time_point now) {
  if (rate == 0) return std::chrono::nanoseconds(0);
  // An idle spell leaves credit for a short burst, no more.
  next = std::max(next, now - kBurst);
  const Clock::time_point start = next;
  // At 1000 bytes per second, 500 bytes push next forward by 500,000,000 ns. The product is
  // computed in long double so large byte counts do not overflow.
  next += std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<long double>(bytes) * 1e9L / rate));
  return start > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(start - now)
                     : std::chrono::nanoseconds(0);
}

bool RateLimit::Pass(std::uint64_t bytes, const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> held(lock);
  for (;;) {
    const std::uint64_t booked = generation;
    const Clock::time_point until = Clock::now() + ReserveLocked(bytes, Clock::now());
    while (generation == booked && Clock::now() < until) {
      if (stop) {
        // The lock is released around stop, so the callback never runs while the limit is held.
        held.unlock();
        const bool stopped = stop();
        held.lock();
        if (stopped) return false;
      }
      // Wakes at least every 50 ms so that stop gets polled, and at once when Set notifies.
      changed.wait_until(held, std::min(until, Clock::now() + std::chrono::milliseconds(50)));
    }
    // A changed generation means Set erased this booking, so the loop books again at the new rate.
    if (generation == booked) return true;
  }
}

}  // namespace ombrix

#include "http/request_concurrency.h"

#include <algorithm>

#include "common/millisecond_clock.h"

namespace ombrix::http {

RequestConcurrency::RequestConcurrency(std::uint32_t bound, const MillisecondClock& clock, std::uint32_t initial)
    : bound(std::max<std::uint32_t>(1, bound)),
      clock(clock),
      limit(std::clamp<std::uint32_t>(initial, 1, this->bound)),
      epochStart(clock.Now()) {}

void RequestConcurrency::SetLimit(std::uint32_t value) {
  limit.store(std::clamp<std::uint32_t>(value, 1, bound), std::memory_order_relaxed);
}

bool RequestConcurrency::TryStartSecondRequest() {
  const std::uint32_t current = Limit();
  const std::uint32_t most = std::max<std::uint32_t>(1, current / 4);
  std::uint32_t running = secondRequests.load(std::memory_order_relaxed);
  do {
    if (running >= most) return false;
  } while (!secondRequests.compare_exchange_weak(running, running + 1, std::memory_order_relaxed));
  return true;
}

void RequestConcurrency::OnRequestEnd(std::uint64_t bytes, bool failed, std::uint32_t milliseconds) {
  MutexLock held(lock);
  if (!failed && milliseconds != 0) {
    // An average that forgets: a quarter of each new request.
    const std::uint32_t typical = TypicalMilliseconds();
    typicalMilliseconds.store(typical == 0 ? milliseconds : (3 * typical + milliseconds) / 4,
                              std::memory_order_relaxed);
  }
  epochBytes += bytes;
  ++epochRequests;
  if (failed) ++epochFailures;
  const std::uint32_t now = clock.Now();
  if (now - epochStart >= kEpochMilliseconds && epochRequests >= Limit()) EndEpoch(now);
}

void RequestConcurrency::EndEpoch(std::uint32_t now) {
  const double rate = static_cast<double>(epochBytes) / std::max<std::uint32_t>(1, now - epochStart);
  const std::uint32_t current = Limit();
  const std::uint32_t step = slowStart ? current : std::max<std::uint32_t>(1, current / 4);
  if (epochFailures >= 2 && epochFailures > kErrorShare * epochRequests) {
    SetLimit(current - std::max<std::uint32_t>(1, current / 4));
    previousLimit = 0;
    slowStart = false;
    confirming = false;
    holdEpochs = kHoldEpochs;
  } else if (previousLimit != 0) {
    if (rate >= lastRate * kGrowth) {
      // The step paid: the path was not full. Try the next one at once.
      previousLimit = current < bound ? current : 0;
      SetLimit(current + step);
      confirming = false;
    } else if (slowStart && !confirming) {
      // One epoch can fall short by chance (a slow node's requests ended in it):
      // the doubled limit gets a second epoch, measured against the same rate,
      // before the ramp ends.
      confirming = true;
      StartEpoch(now);
      return;
    } else {
      SetLimit(previousLimit);
      previousLimit = 0;
      slowStart = false;
      holdEpochs = kHoldEpochs;
    }
  } else if (holdEpochs > 0) {
    --holdEpochs;
  } else if (current < bound && lastRate > 0) {
    previousLimit = current;
    SetLimit(current + step);
  }
  lastRate = rate;
  StartEpoch(now);
}

void RequestConcurrency::StartEpoch(std::uint32_t now) {
  epochStart = now;
  epochBytes = 0;
  epochRequests = 0;
  epochFailures = 0;
}

}  // namespace ombrix::http

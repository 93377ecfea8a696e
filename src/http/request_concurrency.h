// How many chunk requests one transfer keeps in flight, adapted while it runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/mutex.h"

namespace ombrix {
class MillisecondClock;
}

namespace ombrix::http {

// A controller of the number of chunk requests in flight, driven by the throughput
// the requests reach. Each request waits a round trip before its first byte, so on
// a long path the throughput grows with the requests in flight until the path or
// the nodes are full; on loopback it is full at once, and more requests only add
// contention. No fixed number serves both, so the limit is probed:
// - Time is cut into epochs of at least kEpochMilliseconds and at least as many
//   ended requests as the limit. At the end of each the throughput of that epoch
//   (bytes of ended requests over its length) is compared with the epoch before.
// - Growth: starting from `initial`, the limit doubles while each step raises the
//   throughput by kGrowth or more (a path far from full); after the first step
//   that does not in two epochs running (one may fall short by chance), it goes
//   back to the limit that did as well, and from then on
//   probes one additive step (a quarter of the limit, at least 1) every
//   kHoldEpochs epochs, kept only when it pays.
// - Errors: an epoch in which more than kErrorShare of the requests failed (and at
//   least two) cuts the limit by a quarter (multiplicative decrease), so that
//   nodes that refuse or time out are not pressed harder.
// The limit stays within [1, bound]. It also keeps what a second request for a
// slow chunk needs to know: how long requests that end well take, and the second
// requests running. Thread-safe: every operation from
// any thread; Limit lock-free.
class RequestConcurrency {
 public:
  static constexpr std::uint32_t kEpochMilliseconds = 100;
  static constexpr double kGrowth = 1.10;
  static constexpr double kErrorShare = 0.10;
  static constexpr std::uint32_t kHoldEpochs = 4;

  RequestConcurrency(std::uint32_t bound, const MillisecondClock& clock, std::uint32_t initial = 4);

  std::uint32_t Limit() const { return limit.load(std::memory_order_relaxed); }
  // One request ended with `bytes` received after `milliseconds`; `failed` when
  // the node failed it (refused, timed out, an error status), not when it was
  // cancelled.
  void OnRequestEnd(std::uint64_t bytes, bool failed, std::uint32_t milliseconds = 0) EXCLUDES(lock);

  // How long a request that ends well takes, averaged over the recent ones; 0
  // before the first.
  std::uint32_t TypicalMilliseconds() const { return typicalMilliseconds.load(std::memory_order_relaxed); }
  // Claims a place for a second request of a slow chunk: granted while fewer
  // second requests run than a quarter of the limit (at least one), so that they
  // never crowd out the first requests. EndSecondRequest gives it back.
  bool TryStartSecondRequest();
  void EndSecondRequest() { secondRequests.fetch_sub(1, std::memory_order_relaxed); }

 private:
  void EndEpoch(std::uint32_t now) REQUIRES(lock);
  void StartEpoch(std::uint32_t now) REQUIRES(lock);
  void SetLimit(std::uint32_t value);

  const std::uint32_t bound;
  const MillisecondClock& clock;
  std::atomic<std::uint32_t> limit;
  std::atomic<std::uint32_t> secondRequests{0};
  std::atomic<std::uint32_t> typicalMilliseconds{0};

  Mutex lock;
  std::uint32_t epochStart GUARDED_BY(lock);
  std::uint64_t epochBytes GUARDED_BY(lock) = 0;
  std::uint32_t epochRequests GUARDED_BY(lock) = 0;
  std::uint32_t epochFailures GUARDED_BY(lock) = 0;
  double lastRate GUARDED_BY(lock) = 0;              // bytes per millisecond of the epoch before
  std::uint32_t previousLimit GUARDED_BY(lock) = 0;  // before the step up on trial, 0 when none is
  bool slowStart GUARDED_BY(lock) = true;
  bool confirming GUARDED_BY(lock) = false;       // a doubling that fell short gets a second epoch
  std::uint32_t holdEpochs GUARDED_BY(lock) = 0;  // epochs left before the next probe
};

}  // namespace ombrix::http

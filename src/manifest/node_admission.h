// How many of one transfer's requests a content node takes at once.
#pragma once

#include <cstdint>

#include "common/mutex.h"

namespace ombrix {

// Requests in flight to one node, and the room it has. The room starts at the
// transfer's most per node. A refusal (HTTP 503 or 429) steps it down to the
// others then in flight, which the node was serving (never below 1): against a
// host that takes four connections per address, eight requests end with room for
// four. A Retry-After rests the node that long (at most kMaxRestSeconds). While
// the node is full, every kGrowth × room requests that end well give it one more
// place, up to the most, so a node that was busy for a while is not held down for
// ever. Times are milliseconds of a steady clock that may wrap. Thread-safe.
class NodeAdmission {
 public:
  static constexpr std::uint32_t kMaxRestSeconds = 60;
  static constexpr std::uint32_t kGrowth = 4;

  // Takes a place when the node is not resting and has room under `most`.
  bool TryAdmit(std::uint32_t most, std::uint32_t nowMs) EXCLUDES(lock);
  // Gives the place back. `refused`: the node said it is busy; `served`: the
  // request ended well.
  void End(bool refused, bool served, std::uint32_t retryAfterSeconds, std::uint32_t nowMs) EXCLUDES(lock);
  // Whether TryAdmit would take a place now.
  bool HasRoom(std::uint32_t most, std::uint32_t nowMs) const EXCLUDES(lock);
  // The milliseconds until the node's rest ends (0 when it is not resting).
  std::uint32_t RestLeft(std::uint32_t nowMs) const EXCLUDES(lock);
  std::uint32_t Room(std::uint32_t most) const EXCLUDES(lock);

 private:
  bool Open(std::uint32_t most, std::uint32_t nowMs) const REQUIRES(lock);

  mutable Mutex lock;
  std::uint32_t inFlight GUARDED_BY(lock) = 0;
  std::uint32_t room GUARDED_BY(lock) = 0;  // 0: the most
  std::uint32_t grown GUARDED_BY(lock) = 0;
  std::uint32_t restUntilMs GUARDED_BY(lock) = 0;
  bool resting GUARDED_BY(lock) = false;
};

}  // namespace ombrix

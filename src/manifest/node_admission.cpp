/*
 * Adapts the per-node limit. TryAdmit and HasRoom share Open, which refuses during a rest and
 * otherwise compares inFlight with the limit: room, or `most` while room is 0, capped by `most`
 * and never below 1. End lowers room on a refusal and raises it slowly after successes while the
 * node was full. Every public method holds lock.
 */
#include "manifest/node_admission.h"

#include <algorithm>

namespace ombrix {

namespace {

// Whether `until` lies after `now` on a clock that wraps.
bool Before(std::uint32_t now, std::uint32_t until) { return static_cast<std::int32_t>(until - now) > 0; }

}  // namespace

bool NodeAdmission::Open(std::uint32_t most, std::uint32_t nowMs) const {
  // Before compares by signed difference, so it survives wrap: Before(0xFFFFFF00, 0x10) is true.
  if (resting && Before(nowMs, restUntilMs)) return false;
  // With most 8, room 3 allows 3; room 0 allows 8; most 0 still allows 1.
  return inFlight < std::max<std::uint32_t>(1, room == 0 ? most : std::min(room, most));
}

bool NodeAdmission::TryAdmit(std::uint32_t most, std::uint32_t nowMs) {
  MutexLock held(lock);
  if (!Open(most, nowMs)) return false;
  resting = false;
  ++inFlight;
  return true;
}

void NodeAdmission::End(bool refused, bool served, std::uint32_t retryAfterSeconds, std::uint32_t nowMs) {
  MutexLock held(lock);
  const std::uint32_t ending = inFlight;  // this request included
  if (inFlight > 0) --inFlight;
  if (refused) {
    // Only the requests still in flight besides this one count. Room 0 with five ending gives room
    // 4; one ending gives room 1.
    const std::uint32_t others = ending > 0 ? ending - 1 : 0;
    room = std::max<std::uint32_t>(1, room == 0 ? others : std::min(room, others));
    grown = 0;
    if (retryAfterSeconds > 0) {
      resting = true;
      // Retry-After 300 rests 60000 ms; a sum that wraps is still read correctly by Before.
      restUntilMs = nowMs + std::min(retryAfterSeconds, kMaxRestSeconds) * 1000;
    }
    return;
  }
  if (!served) return;
  // Grows only when the node was full, after kGrowth × room successes: room 3 needs 12. A room of
  // 0 never changes here.
  if (room != 0 && ending >= room && ++grown >= kGrowth * room) {
    ++room;
    grown = 0;
  }
}

bool NodeAdmission::HasRoom(std::uint32_t most, std::uint32_t nowMs) const {
  MutexLock held(lock);
  return Open(most, nowMs);
}

std::uint32_t NodeAdmission::RestLeft(std::uint32_t nowMs) const {
  MutexLock held(lock);
  return resting && Before(nowMs, restUntilMs) ? restUntilMs - nowMs : 0;
}

std::uint32_t NodeAdmission::Room(std::uint32_t most) const {
  MutexLock held(lock);
  // This is the same limit as Open, but without the floor of 1: most 0 gives 0.
  return room == 0 ? most : std::min(room, most);
}

}  // namespace ombrix

/*
 * Hands each chunk's frame out once per run. ClaimFrame moves chunks, under the lock, from Idle to
 * Coming (a leader is fetching them) or Taken. Deliver, called by the leader after its request,
 * moves each follower to Ready with its frame in `ready`, or back to Idle, and wakes the waiters.
 */
#include "workflow/frame_runs.h"

namespace ombrix {

FrameRuns::FrameRuns(std::vector<ChunkFrame> frames, std::vector<bool> wanted)
    : frames(std::move(frames)), wanted(std::move(wanted)), states(this->frames.size(), State::Idle) {}

FrameRuns::Claim FrameRuns::ClaimFrame(std::uint64_t index, const std::function<bool()>& stopped) {
  Claim claim;
  MutexLock held(lock);
  // An index past the last chunk gets Alone. A Coming chunk makes the caller wait, rechecking
  // every 100 ms so that `stopped` can end the wait even if no Deliver comes.
  if (index >= states.size()) return claim;
  while (states[index] == State::Coming && !stopped()) held.WaitFor(changed, std::chrono::milliseconds(100));
  switch (states[index]) {
    case State::Ready: {
      states[index] = State::Taken;
      const auto found = ready.find(index);
      claim.kind = Claim::Kind::Take;
      claim.frame = std::move(found->second);
      ready.erase(found);
      return claim;
    }
    case State::Idle:
      break;
    default:  // taken before (a retry) or stopped while it comes: alone
      return claim;
  }
  states[index] = State::Taken;
  claim.kind = Claim::Kind::Lead;
  claim.last = index;
  std::uint64_t bytes = frames[index].size;
  for (std::uint64_t next = index + 1; next < frames.size(); ++next) {
    const ChunkFrame& before = frames[next - 1];
    const ChunkFrame& frame = frames[next];
    // The run grows while the next chunk is wanted, Idle and non-empty, its frame starts where the
    // previous one ends, and the total stays within kRunBytes. For example, three adjacent 400 KiB
    // frames stop after two, since 1,228,800 > 1,048,576.
    if (!wanted[next] || states[next] != State::Idle || frame.size == 0 ||
        frame.offset != before.offset + before.size || bytes + frame.size > kRunBytes) {
      break;
    }
    states[next] = State::Coming;
    bytes += frame.size;
    claim.last = next;
  }
  return claim;
}

void FrameRuns::Deliver(std::uint64_t first, std::uint64_t last, std::vector<std::string> frames) {
  MutexLock held(lock);
  for (std::uint64_t index = first + 1; index <= last && index < states.size(); ++index) {
    // Any other count, such as the empty vector of a failed run, returns every follower to Idle,
    // so its waiting work leads a run of its own.
    if (frames.size() == last - first) {
      ready[index] = std::move(frames[index - first - 1]);
      states[index] = State::Ready;
    } else {
      states[index] = State::Idle;
    }
  }
  changed.notify_all();
}

}  // namespace ombrix

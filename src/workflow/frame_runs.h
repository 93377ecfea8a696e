// The frames of one file's chunks fetched in runs: one request brings the frames
// of several chunks that lie one after the other in the frame pack.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "manifest/file_manifest.h"

namespace ombrix {

// The first chunk work of a file that needs its frame leads a run: it asks for
// its own frame and those of the chunks after it that will need theirs (`wanted`),
// as long as their frames follow each other in the pack, up to kRunBytes; the works
// of those chunks then take their frames from here instead of asking a node. A
// run that fails leaves each of its chunks to ask on its own. Thread-safe.
class FrameRuns {
 public:
  static constexpr std::uint64_t kRunBytes = 1 << 20;

  // `frames` and `wanted` have one entry per chunk of the file.
  FrameRuns(std::vector<ChunkFrame> frames, std::vector<bool> wanted);

  struct Claim {
    enum class Kind : std::uint8_t {
      Alone,  // ask for the frame alone
      Lead,   // ask for the frames of chunks index..last, then Deliver
      Take,   // `frame` holds the frame: no request
    };
    Kind kind = Kind::Alone;
    std::uint64_t last = 0;
    std::string frame;
  };

  // What the work of chunk `index` does for its frame. Waits while a run that
  // brings it is out, as long as `stopped` says no.
  Claim ClaimFrame(std::uint64_t index, const std::function<bool()>& stopped) EXCLUDES(lock);
  // The leader of run first..last hands over the frames of chunks first + 1..last,
  // in order; an empty `frames` for a run that failed.
  void Deliver(std::uint64_t first, std::uint64_t last, std::vector<std::string> frames) EXCLUDES(lock);

  const std::vector<ChunkFrame> frames;

 private:
  enum class State : std::uint8_t { Idle, Coming, Ready, Taken };

  const std::vector<bool> wanted;
  Mutex lock;
  std::condition_variable changed;
  std::vector<State> states GUARDED_BY(lock);
  std::unordered_map<std::uint64_t, std::string> ready GUARDED_BY(lock);
};

}  // namespace ombrix

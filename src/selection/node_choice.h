// What the node selector is asked for one request and what it answers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "manifest/node_manifest.h"

namespace ombrix {

// The candidate nodes of one chunk request and what the selector chose for the
// current attempt: the node and the four request limits. The chunk's length scales
// the limits. Used by one thread at a time; not thread-safe.
struct NodeChoice {
  std::vector<std::shared_ptr<NodeManifest>> candidateNodes;
  std::uint64_t chunkBytes = 0;
  std::shared_ptr<NodeManifest> SelectedNode;
  bool freeRetry = false;
  bool timeoutsCanGrow = false;
  bool exploration = false;
  std::int32_t connectTimeoutSeconds = 0;
  std::int32_t timeoutSeconds = 0;
  std::int32_t lowSpeedLimit = 0;  // bytes per second
  std::int32_t lowSpeedTimeSeconds = 0;
};

}  // namespace ombrix

// The node selector: first measure every node, then bet on the fastest.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>

#include "selection/normal_node_statistics.h"
#include "selection/transfer_optimizer.h"

namespace ombrix {

// Guarantees, for n candidates: n = 1 always takes that node; a candidate whose host
// has fewer than 2 speed samples is chosen uniformly among such candidates as an
// exploration request, by no more requests at once than the samples it still
// needs; otherwise every measured candidate is drawn with probability equal to
// its share — its Monte-Carlo chance of being the fastest, turned into a
// proportional bet by the node weights and raised to at least about
// `optimizerWeightFloor`. Speed models are kept per host for the life of the
// selector and shared by nodes with the same host. Thread-safe (one lock); the
// random generator is used only under it.
class ProportionalGamblingTransferOptimizer : public TransferOptimizer {
 public:
  // Seeded with the current calendar time in seconds.
  explicit ProportionalGamblingTransferOptimizer(const TransferSettings& settings);
  // Seeded with `seed`, so a sequence of choices can be reproduced.
  ProportionalGamblingTransferOptimizer(const TransferSettings& settings, std::uint32_t seed);

  void GetNode(NodeChoice& params) override EXCLUDES(lock);
  void EndExploration(const std::string& host) override EXCLUDES(lock);
  // The speed model of the node's host, created from the prototype when new.
  std::shared_ptr<NodeStatistics> GetStatistics(const NodeManifest& node) override EXCLUDES(lock);

 protected:
  void UpdateStatistics(MutexLock& held, const NodeChoice& params, const http::RequestResult& result) override
      REQUIRES(lock);

 private:
  // The registry entry of `host`.
  std::shared_ptr<ExponentialNormalNodeStatistics> ModelFor(const std::string& host) REQUIRES(lock);

  std::mt19937 random GUARDED_BY(lock);
  const ExponentialNormalNodeStatistics prototype;  // never updated
  std::unordered_map<std::string, std::shared_ptr<ExponentialNormalNodeStatistics>> registry GUARDED_BY(lock);
  // Exploration requests in flight per host.
  std::unordered_map<std::string, std::uint32_t> exploring GUARDED_BY(lock);
};

}  // namespace ombrix

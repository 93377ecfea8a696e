/*
 * Holds the adaptive connect and low-speed timeouts shared by all requests and fills a NodeChoice
 * with a node and its four limits. ReportResult, under the lock, shortens both timeouts by one
 * second after a completed normal request and doubles them after a timed-out one, within the
 * configured bounds. It then passes every result to UpdateStatistics while still holding the lock.
 * Exploration picks use the fixed exploration settings and never move the shared timeouts.
 * ChosenNode asks for a node on construction and, for an exploration pick, calls EndExploration on
 * destruction.
 */
#include "selection/transfer_optimizer.h"

#include <algorithm>
#include <limits>

#include "http/request_result.h"
#include "manifest/node_manifest.h"
#include "selection/node_choice.h"

namespace ombrix {

namespace {

constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int32_t>::max();
// Doubling stops below this value, so 2 × limit never wraps.
constexpr std::int32_t kDoublingCeiling = 1073741823;

std::int32_t ClampToInt32(std::uint64_t value) {
  // Any value above the int32 maximum becomes that maximum.
  return static_cast<std::int32_t>(std::min<std::uint64_t>(value, kMaxSeconds));
}

}  // namespace

std::int32_t RequestTimeoutSeconds(std::uint32_t length, std::uint32_t threads, std::uint32_t threadRate,
                                   std::uint32_t minimum) {
  // Both factors are 32-bit, so the 64-bit product cannot wrap. Worked example: a 1,048,576-byte
  // chunk, 8 threads and rate 65,536 give 128 seconds, and a minimum of 30 leaves 128. A rate of 0
  // skips the division.
  std::uint64_t seconds = static_cast<std::uint64_t>(length) * threads;
  if (threadRate > 0) seconds /= threadRate;
  if (seconds > static_cast<std::uint64_t>(kMaxSeconds)) return static_cast<std::int32_t>(kMaxSeconds);
  return ClampToInt32(std::max<std::uint64_t>(seconds, minimum));
}

TransferOptimizer::TransferOptimizer(const TransferSettings& settings)
    : settings(settings),
      connectTimeout(ClampToInt32(settings.minConnectTimeout)),
      lowSpeedTime(ClampToInt32(settings.minLowSpeedTime)) {}

void TransferOptimizer::ReportResult(const NodeChoice& params, const http::RequestResult& result) {
  MutexLock held(lock);
  if (!params.exploration) {
    const std::int64_t minConnect = settings.minConnectTimeout;
    const std::int64_t maxConnect = settings.maxConnectTimeout;
    const std::int64_t minLow = settings.minLowSpeedTime;
    const std::int64_t maxLow = settings.maxLowSpeedTime;
    if (result.state == http::State::Complete) {
      if (connectTimeout > 0) {
        // Worked example: 10 seconds with a minimum of 5 becomes 9. A timeout of 0 or less is left
        // alone.
        connectTimeout = ClampToInt32(std::max<std::int64_t>(connectTimeout - 1, minConnect));
      }
      if (lowSpeedTime > 0) {
        lowSpeedTime = ClampToInt32(std::max<std::int64_t>(lowSpeedTime - 1, minLow));
      }
    } else if (result.state == http::State::TimedOut) {
      if (connectTimeout < kDoublingCeiling) {
        // Worked example with a maximum of 60: 8 becomes 16, and 40 becomes 60.
        connectTimeout = static_cast<std::int32_t>(
            std::min<std::int64_t>(2 * static_cast<std::int64_t>(connectTimeout), maxConnect));
      }
      if (lowSpeedTime < kDoublingCeiling) {
        lowSpeedTime =
            static_cast<std::int32_t>(std::min<std::int64_t>(2 * static_cast<std::int64_t>(lowSpeedTime), maxLow));
      }
    }
  }
  // Statistics are updated for exploration requests too, with the lock still held.
  UpdateStatistics(held, params, result);
}

std::shared_ptr<NodeStatistics> TransferOptimizer::GetStatistics(const NodeManifest& node) {
  return node.GetStatistics();
}

std::int32_t TransferOptimizer::GetConnectTimeout() {
  MutexLock held(lock);
  return connectTimeout;
}

std::int32_t TransferOptimizer::GetLowSpeedTime() {
  MutexLock held(lock);
  return lowSpeedTime;
}

void TransferOptimizer::SelectNode(NodeChoice& params, const std::shared_ptr<NodeManifest>& node) {
  const auto threads = static_cast<std::uint32_t>(settings.taskThreads);
  const auto length = static_cast<std::uint32_t>(params.chunkBytes);
  params.SelectedNode = node;
  params.freeRetry = false;
  params.exploration = false;
  // This is true only while at least one of the two timeouts is below its configured maximum.
  params.timeoutsCanGrow = static_cast<std::int64_t>(connectTimeout) < settings.maxConnectTimeout ||
                           static_cast<std::int64_t>(lowSpeedTime) < settings.maxLowSpeedTime;
  params.connectTimeoutSeconds = connectTimeout;
  params.lowSpeedTimeSeconds = lowSpeedTime;
  params.timeoutSeconds =
      RequestTimeoutSeconds(length, threads, settings.expectedThreadRate, settings.minRequestTimeout);
  // Worked example: a rate of 100,000 over 8 threads gives 12,500 bytes per second per request,
  // never less than 1. With 0 threads the whole rate is used.
  if (threads > static_cast<std::uint32_t>(kMaxSeconds)) {
    params.lowSpeedLimit = 1;
  } else if (threads == 0) {
    params.lowSpeedLimit = ClampToInt32(settings.expectedThreadRate);
  } else {
    params.lowSpeedLimit = ClampToInt32(std::max<std::uint32_t>(1, settings.expectedThreadRate / threads));
  }
}

void TransferOptimizer::SelectExplorationNode(NodeChoice& params, const std::shared_ptr<NodeManifest>& node) {
  const auto threads = static_cast<std::uint32_t>(settings.taskThreads);
  const auto length = static_cast<std::uint32_t>(params.chunkBytes);
  params.SelectedNode = node;
  params.freeRetry = true;
  params.timeoutsCanGrow = false;
  params.exploration = true;
  params.connectTimeoutSeconds = settings.explorationConnectTimeout;
  params.lowSpeedTimeSeconds = ClampToInt32(settings.explorationLowSpeedTime);
  params.timeoutSeconds =
      RequestTimeoutSeconds(length, threads, settings.explorationThreadRate, settings.explorationMinRequestTimeout);
  const bool usable =
      settings.explorationThreadRate > 0 && threads > 0 && threads <= static_cast<std::uint32_t>(kMaxSeconds);
  // Worked example: 40,000 over 8 threads gives 5,000. A zero rate, zero threads or too many
  // threads give 0.
  params.lowSpeedLimit = usable ? ClampToInt32(settings.explorationThreadRate / threads) : 0;
}

ChosenNode::ChosenNode(TransferOptimizer& optimizer, NodeChoice& params) : optimizer(optimizer) {
  optimizer.GetNode(params);
  // The host is kept only for exploration picks, so the destructor calls EndExploration once for
  // each of them. If GetNode throws, nothing is recorded.
  if (params.exploration && params.SelectedNode) exploredHost = params.SelectedNode->GetHost();
}

ChosenNode::~ChosenNode() {
  if (!exploredHost.empty()) optimizer.EndExploration(exploredHost);
}

}  // namespace ombrix

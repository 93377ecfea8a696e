#include "selection/proportional_gambling_transfer_optimizer.h"

#include <ctime>
#include <stdexcept>

#include "http/request_result.h"
#include "manifest/node_manifest.h"
#include "selection/node_choice.h"
#include "selection/proportional_betting.h"

namespace ombrix {

namespace {

// Fewer speed samples than this make a node a candidate for exploration.
constexpr std::uint32_t kMeasuredSamples = 2;

}  // namespace

ProportionalGamblingTransferOptimizer::ProportionalGamblingTransferOptimizer(const TransferSettings& settings)
    : ProportionalGamblingTransferOptimizer(settings, static_cast<std::uint32_t>(std::time(nullptr))) {}

ProportionalGamblingTransferOptimizer::ProportionalGamblingTransferOptimizer(const TransferSettings& settings,
                                                                             std::uint32_t seed)
    : TransferOptimizer(settings), random(seed), prototype(0, 0.0, 0.0, settings.statisticsAlpha) {}

std::shared_ptr<ExponentialNormalNodeStatistics> ProportionalGamblingTransferOptimizer::ModelFor(
    const std::string& host) {
  auto& entry = registry[host];
  if (!entry) entry = std::make_shared<ExponentialNormalNodeStatistics>(prototype);
  return entry;
}

std::shared_ptr<NodeStatistics> ProportionalGamblingTransferOptimizer::GetStatistics(const NodeManifest& node) {
  MutexLock held(lock);
  return ModelFor(node.GetHost());
}

void ProportionalGamblingTransferOptimizer::UpdateStatistics(MutexLock&, const NodeChoice& params,
                                                             const http::RequestResult& result) {
  if (!params.SelectedNode) return;
  ModelFor(params.SelectedNode->GetHost())->Update(result);
}

void ProportionalGamblingTransferOptimizer::GetNode(NodeChoice& params) {
  MutexLock held(lock);
  const auto& candidates = params.candidateNodes;
  const std::size_t n = candidates.size();
  if (n == 0) throw std::invalid_argument("TransferOptimizer::GetNode received empty nodelist");
  if (n == 1) {
    SelectNode(params, candidates[0]);
    return;
  }

  // A node is explored until it holds kMeasuredSamples samples, but by no more
  // requests at once than the samples it still needs: with many requests in
  // flight, every one of them would otherwise go to a node not yet measured, slow
  // as it may turn out. Until its samples land the others are bet on.
  std::vector<std::size_t> unmeasured;
  std::vector<std::size_t> measured;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& host = candidates[i]->GetHost();
    const std::uint32_t samples = ModelFor(host)->GetSampleCount();
    if (samples >= kMeasuredSamples) {
      measured.push_back(i);
    } else if (samples + exploring[host] < kMeasuredSamples) {
      unmeasured.push_back(i);
    }
  }
  if (!unmeasured.empty()) {
    const std::size_t pick = std::uniform_int_distribution<std::size_t>(0, unmeasured.size() - 1)(random);
    const auto& node = candidates[unmeasured[pick]];
    ++exploring[node->GetHost()];
    SelectExplorationNode(params, node);
    return;
  }
  if (measured.size() <= 1) {
    // Nothing to bet among: the one measured node, or any while none is measured.
    const std::size_t pick =
        measured.empty() ? std::uniform_int_distribution<std::size_t>(0, n - 1)(random) : measured.front();
    SelectNode(params, candidates[pick]);
    return;
  }

  std::vector<std::pair<double, double>> distributions;
  std::vector<std::uint32_t> weights;
  distributions.reserve(measured.size());
  weights.reserve(measured.size());
  for (const std::size_t i : measured) {
    distributions.push_back(ModelFor(candidates[i]->GetHost())->GetDistribution());
    weights.push_back(candidates[i]->GetWeight());
  }
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(measured.size(), UINT32_MAX));
  const std::uint32_t rounds = MonteCarloRounds(count, settings.optimizerSampleBudget, settings.optimizerRounds);
  std::vector<double> shares = ProportionalBets(WinProbabilities(distributions, rounds, random), weights);
  ApplyMinimumShare(shares, settings.optimizerWeightFloor);
  SelectNode(params, candidates[measured[AliasTable(shares).Draw(random)]]);
}

void ProportionalGamblingTransferOptimizer::EndExploration(const std::string& host) {
  MutexLock held(lock);
  const auto found = exploring.find(host);
  if (found != exploring.end() && found->second > 0) --found->second;
}

}  // namespace ombrix

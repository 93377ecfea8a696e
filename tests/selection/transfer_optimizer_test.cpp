/*
 * Tests ProportionalGamblingTransferOptimizer. GetNode picks a node from
 * OptimizedRequestParams::candidateNodes and fills in that request's timeouts and low-speed limit.
 * ReportResult feeds each outcome back into per-host speed models and into shared connect and
 * low-speed timeouts, and ChosenNode holds a choice for its lifetime. A node without its two
 * samples is explored first, with shorter limits and freeRetry set. Once all nodes are measured,
 * the optimizer bets on them by speed and weight, with a fixed seed so the counts repeat.
 * RequestTimeoutSeconds and RemoveSelectedNode are also checked on their own.
 */
#include "selection/proportional_gambling_transfer_optimizer.h"

#include <map>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "http/request_result.h"
#include "manifest/node_list_manifest.h"
#include "manifest/node_statistics.h"
#include "workflow/optimized_request_params.h"

namespace ombrix {
namespace {

using http::RequestResult;
using http::State;

// A fixed seed keeps the optimizer's random choices, and so the pick counts checked below, the
// same on every run.
constexpr std::uint32_t kSeed = 12345;

// Ids are "id0", "id1" and so on; each node gets a fresh NodeStatistics, and weight 1 unless
// weights gives one per host.
std::shared_ptr<StandardNodeListManifest> Nodes(const std::vector<std::string>& hosts,
                                                std::vector<std::uint32_t> weights = {}) {
  NodeListManifest::Nodes nodes;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    nodes.push_back(std::make_shared<StandardNodeManifest>("id" + std::to_string(i), hosts[i], "/packages/",
                                                           weights.empty() ? 1 : weights[i],
                                                           std::make_shared<NodeStatistics>()));
  }
  return std::make_shared<StandardNodeListManifest>(std::move(nodes));
}

// length is the byte count of the chunk the request timeouts are sized from; the default is 4 MiB
// (4194304).
OptimizedRequestParams Params(std::shared_ptr<StandardNodeListManifest> list, std::uint64_t length = 4194304) {
  return OptimizedRequestParams(std::move(list),
                                std::make_shared<TransferSharedMapData>(nullptr, 0, length - 1, 0, nullptr));
}

// Defaults to 1,000,000 bytes in one second, i.e. 1,000,000 B/s.
RequestResult Result(State state, std::uint64_t bytes = 1000000, std::uint32_t totalMs = 1000) {
  RequestResult result;
  result.state = state;
  result.bytesReceived = bytes;
  result.totalMs = totalMs;
  return result;
}

// taskThreads divides the low-speed limits and multiplies the request timeouts in the cases below.
TransferSettings Settings(std::int32_t taskThreads = 10) {
  TransferSettings settings(4);
  settings.taskThreads = taskThreads;
  return settings;
}

TEST(TransferOptimizerGetNode, EmptyCandidatesThrow) {
  ProportionalGamblingTransferOptimizer optimizer(Settings(), kSeed);
  auto params = Params(Nodes({"a"}));
  // Clearing the candidates leaves GetNode nothing to choose from.
  params.candidateNodes.clear();
  try {
    optimizer.GetNode(params);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "TransferOptimizer::GetNode received empty nodelist");
  }
}

TEST(TransferOptimizerGetNode, SingleCandidateIsANormalChoiceWithTheWorkedLimits) {
  ProportionalGamblingTransferOptimizer optimizer(Settings(10), kSeed);
  auto params = Params(Nodes({"a"}));
  // One node is a normal choice. Timeout is 4194304 bytes × 10 threads / 7168 = 5851 s, the
  // low-speed limit is 7168 / 10 = 716 B/s, and connect and low-speed times are the starting 3 and
  // 5 s.
  optimizer.GetNode(params);
  EXPECT_EQ(params.SelectedNode, params.candidateNodes[0]);
  EXPECT_FALSE(params.exploration);
  EXPECT_FALSE(params.freeRetry);
  EXPECT_TRUE(params.timeoutsCanGrow);
  EXPECT_EQ(params.timeoutSeconds, 5851);
  EXPECT_EQ(params.lowSpeedLimit, 716);
  EXPECT_EQ(params.lowSpeedTimeSeconds, 5);
  EXPECT_EQ(params.connectTimeoutSeconds, 3);
}

TEST(TransferOptimizerGetNode, UnmeasuredNodeIsExplored) {
  ProportionalGamblingTransferOptimizer optimizer(Settings(10), kSeed);
  const auto list = Nodes({"a", "b"});
  auto params = Params(list);
  // "a" has two samples, "b" none: "b" must be explored.
  params.SelectedNode = list->GetNodes()[0];
  optimizer.ReportResult(params, Result(State::Complete));
  optimizer.ReportResult(params, Result(State::Complete));
  // Exploration uses a base of 32768 instead of 7168: limit 32768 / 10 = 3276 B/s and timeout
  // 4194304 × 10 / 32768 = 1280 s, with shorter connect (2 s) and low-speed (3 s) times that
  // cannot grow.
  optimizer.GetNode(params);
  EXPECT_EQ(params.SelectedNode, list->GetNodes()[1]);
  EXPECT_TRUE(params.exploration);
  EXPECT_TRUE(params.freeRetry);
  EXPECT_FALSE(params.timeoutsCanGrow);
  EXPECT_EQ(params.connectTimeoutSeconds, 2);
  EXPECT_EQ(params.timeoutSeconds, 1280);
  EXPECT_EQ(params.lowSpeedLimit, 3276);
  EXPECT_EQ(params.lowSpeedTimeSeconds, 3);
}

TEST(TransferOptimizerGetNode, MinimumTimeoutsApplyToSmallChunks) {
  ProportionalGamblingTransferOptimizer optimizer(Settings(2), kSeed);
  auto params = Params(Nodes({"a"}), 100);
  // 100 bytes × 2 / 7168 truncates to 0 s, so the 10 s minimum applies; the limit is 7168 / 2 =
  // 3584.
  optimizer.GetNode(params);
  EXPECT_EQ(params.timeoutSeconds, 10);
  EXPECT_EQ(params.lowSpeedLimit, 3584);
}

TEST(RequestTimeout, ComputedWithoutWrapping) {
  // 1 GiB × 8 threads is 2^33: a 32-bit product would wrap to 0 and give the minimum.
  EXPECT_EQ(RequestTimeoutSeconds(1u << 30, 8, 7168, 10), 1198372);
  // Results above INT32_MAX are capped at 2147483647. A limit of 0 divides as if it were 1 (100 ×
  // 2 = 200). A minimum larger than the cap is capped too.
  EXPECT_EQ(RequestTimeoutSeconds(0xFFFFFFFF, 0x7FFFFFFF, 1, 10), 2147483647);
  EXPECT_EQ(RequestTimeoutSeconds(0xFFFFFFFF, 2, 0, 10), 2147483647);
  EXPECT_EQ(RequestTimeoutSeconds(100, 2, 0, 10), 200);
  EXPECT_EQ(RequestTimeoutSeconds(1, 1, 7168, 0xFFFFFFFF), 2147483647);
}

TEST(TransferOptimizerGetNode, ThreadCountEdges) {
  for (const auto& [threads, normalLimit, explorationLimit] :
       std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>>{
           {0, 7168, 0}, {-1, 1, 0}, {100000, 1, 0}, {1, 7168, 32768}}) {
    ProportionalGamblingTransferOptimizer optimizer(Settings(threads), kSeed);
    const auto list = Nodes({"a", "b"});
    auto params = Params(list);
    // Two unmeasured nodes make the first call an exploration; cutting the list to one makes the
    // second a normal choice.
    optimizer.GetNode(params);
    EXPECT_EQ(params.lowSpeedLimit, explorationLimit) << threads;
    params.candidateNodes.resize(1);
    optimizer.GetNode(params);
    EXPECT_EQ(params.lowSpeedLimit, normalLimit) << threads;
    EXPECT_GT(params.timeoutSeconds, 0) << threads;
  }
}

TEST(TransferOptimizerReport, TimeoutsShrinkAfterSuccessAndDoubleAfterTimeouts) {
  TransferSettings settings = Settings();
  settings.minConnectTimeout = 3;
  settings.maxConnectTimeout = 15;
  settings.minLowSpeedTime = 5;
  settings.maxLowSpeedTime = 60;
  ProportionalGamblingTransferOptimizer optimizer(settings, kSeed);
  auto params = Params(Nodes({"a"}));
  optimizer.GetNode(params);
  // Both timeouts start at their minimums. A TimedOut report doubles each up to its maximum, and
  // each Complete lowers each by one second down to its minimum.
  optimizer.ReportResult(params, Result(State::TimedOut));
  EXPECT_EQ(optimizer.GetConnectTimeout(), 6);
  EXPECT_EQ(optimizer.GetLowSpeedTime(), 10);
  for (int i = 0; i < 3; ++i) optimizer.ReportResult(params, Result(State::Complete));
  EXPECT_EQ(optimizer.GetConnectTimeout(), 3);
  // Three successes take connect 6→3 and low-speed 10→7; the next success takes low-speed to 6.
  EXPECT_EQ(optimizer.GetLowSpeedTime(), 7);
  optimizer.ReportResult(params, Result(State::Complete));
  EXPECT_EQ(optimizer.GetConnectTimeout(), 3);  // not below the minimum
  optimizer.ReportResult(params, Result(State::ServerError));
  EXPECT_EQ(optimizer.GetConnectTimeout(), 3);  // other states change nothing
  for (int i = 0; i < 3; ++i) optimizer.ReportResult(params, Result(State::TimedOut));
  EXPECT_EQ(optimizer.GetConnectTimeout(), 15);  // 3, 6, 12, then capped
  EXPECT_EQ(optimizer.GetLowSpeedTime(), 48);    // 6, 12, 24, 48
  optimizer.ReportResult(params, Result(State::TimedOut));
  EXPECT_EQ(optimizer.GetConnectTimeout(), 15);
  EXPECT_EQ(optimizer.GetLowSpeedTime(), 60);
  // With both timeouts at their maximums, GetNode reports they can no longer grow.
  optimizer.GetNode(params);
  EXPECT_FALSE(params.timeoutsCanGrow);
  EXPECT_EQ(params.connectTimeoutSeconds, 15);
  EXPECT_EQ(params.lowSpeedTimeSeconds, 60);
}

TEST(TransferOptimizerReport, TimeoutFromTenIsCapped) {
  TransferSettings settings = Settings();
  settings.minConnectTimeout = 5;
  ProportionalGamblingTransferOptimizer optimizer(settings, kSeed);
  auto params = Params(Nodes({"a"}));
  // The connect timeout starts at 5; doublings give 10, then 20, capped at the default maximum of
  // 15.
  optimizer.ReportResult(params, Result(State::TimedOut));
  EXPECT_EQ(optimizer.GetConnectTimeout(), 10);
  optimizer.ReportResult(params, Result(State::TimedOut));
  EXPECT_EQ(optimizer.GetConnectTimeout(), 15);
  optimizer.ReportResult(params, Result(State::TimedOut));
  EXPECT_EQ(optimizer.GetConnectTimeout(), 15);
}

TEST(TransferOptimizerReport, ExplorationReportsOnlyUpdateStatistics) {
  ProportionalGamblingTransferOptimizer optimizer(Settings(), kSeed);
  const auto list = Nodes({"a", "b"});
  auto params = Params(list);
  optimizer.GetNode(params);
  ASSERT_TRUE(params.exploration);
  // A timed-out exploration leaves the shared timeouts at their starting 3 and 5.
  optimizer.ReportResult(params, Result(State::TimedOut));
  EXPECT_EQ(optimizer.GetConnectTimeout(), 3);
  EXPECT_EQ(optimizer.GetLowSpeedTime(), 5);
  // The optimizer keeps its own NormalNodeStatistics per node, separate from the node's
  // statistics.
  const auto model = std::dynamic_pointer_cast<NormalNodeStatistics>(optimizer.GetStatistics(*params.SelectedNode));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->GetSampleCount(), 1u);
  EXPECT_EQ(model->GetSnapshot().numRequestTimeouts, 1u);
  // The node's own statistics are the chunk work's business, not the selector's.
  EXPECT_EQ(params.SelectedNode->GetStatistics()->GetSnapshot().numRequests, 0u);
}

TEST(TransferOptimizerStatistics, KeptPerHostAcrossNodeLists) {
  ProportionalGamblingTransferOptimizer optimizer(Settings(), kSeed);
  const auto first = Nodes({"shared:80", "other"});
  const auto second = Nodes({"shared:80"});
  // Models are keyed by host string, so the same host in two lists shares one model while
  // different hosts do not.
  EXPECT_EQ(optimizer.GetStatistics(*first->GetNodes()[0]), optimizer.GetStatistics(*second->GetNodes()[0]));
  EXPECT_NE(optimizer.GetStatistics(*first->GetNodes()[0]), optimizer.GetStatistics(*first->GetNodes()[1]));
}

TEST(TransferOptimizerGetNode, ExploresEveryNodeBeforeBetting) {
  ProportionalGamblingTransferOptimizer optimizer(Settings(), kSeed);
  const auto list = Nodes({"a", "b", "c"});
  std::map<std::string, int> explored;
  for (int i = 0; i < 6; ++i) {
    auto params = Params(list);
    // ChosenNode fills params with a choice and holds it until it is destroyed at the end of the
    // iteration, after the report.
    const ChosenNode chosen(optimizer, params);
    ASSERT_TRUE(params.exploration) << i;
    ++explored[params.SelectedNode->GetHost()];
    optimizer.ReportResult(params, Result(State::Complete));
  }
  // Each of three nodes is explored twice, so six explorations come before the seventh request is
  // a normal choice.
  EXPECT_EQ(explored, (std::map<std::string, int>{{"a", 2}, {"b", 2}, {"c", 2}}));
  auto params = Params(list);
  optimizer.GetNode(params);
  EXPECT_FALSE(params.exploration);
}

// With many requests in flight a node not yet measured gets no more of them at
// once than the samples it still needs; the others go to the measured nodes, or
// anywhere while none is. An exploration that ends without a sample (cancelled)
// gives its place back.
TEST(TransferOptimizerGetNode, ExplorationTakesOnlyTheRequestsItNeeds) {
  struct Case {
    const char* name;
    int measuredNodes;  // of a, b, c, from the front
    int explorations;   // of the 20 requests held at once
  };
  // With two measured nodes only c still needs its two samples; with none measured each of the
  // three needs two; with all measured, none does.
  for (const Case& c : {Case{"two measured", 2, 2}, Case{"none measured", 0, 6}, Case{"all measured", 3, 0}}) {
    ProportionalGamblingTransferOptimizer optimizer(Settings(), kSeed);
    const auto list = Nodes({"a", "b", "c"});
    auto measure = Params(list);
    for (int i = 0; i < c.measuredNodes; ++i) {
      measure.SelectedNode = list->GetNodes()[i];
      // Two successful reports measure a node.
      optimizer.ReportResult(measure, Result(State::Complete));
      optimizer.ReportResult(measure, Result(State::Complete));
    }
    // Twenty requests are held at once, so none reports before the next is chosen.
    std::vector<OptimizedRequestParams> params(20, Params(list));
    std::vector<std::unique_ptr<ChosenNode>> held;
    std::map<std::string, int> explored;
    for (auto& p : params) {
      held.push_back(std::make_unique<ChosenNode>(optimizer, p));
      if (p.exploration) ++explored[p.SelectedNode->GetHost()];
      // While c is being explored, normal choices go only to the measured a and b.
      if (!p.exploration && c.measuredNodes == 2) {
        EXPECT_NE(p.SelectedNode->GetHost(), "c") << c.name;
      }
    }
    int explorations = 0;
    for (const auto& [host, count] : explored) {
      EXPECT_EQ(count, 2) << c.name << " " << host;
      explorations += count;
    }
    EXPECT_EQ(explorations, c.explorations) << c.name;
    held.clear();  // cancelled: no sample came
    auto again = Params(list);
    optimizer.GetNode(again);
    // Released explorations without a report give their places back, so the nodes still unmeasured
    // are explored again.
    EXPECT_EQ(again.exploration, c.measuredNodes < 3) << c.name;
  }
}

// After exploration the node that is ten times faster gets most of the requests,
// and the slower one keeps a small share.
TEST(TransferOptimizerGetNode, FasterNodeGetsMostPicks) {
  ProportionalGamblingTransferOptimizer optimizer(Settings(), kSeed);
  const auto list = Nodes({"slow", "fast"});
  std::map<std::string, int> picks;
  // slow reports 1 MB per second and fast 1 MB in 100 ms, ten times faster.
  for (int i = 0; i < 600; ++i) {
    auto params = Params(list);
    const ChosenNode chosen(optimizer, params);
    const bool fast = params.SelectedNode->GetHost() == "fast";
    // Only non-exploration picks from the 101st request on are counted; the sum check shows
    // exploration is over by then.
    if (!params.exploration && i >= 100) ++picks[params.SelectedNode->GetHost()];
    optimizer.ReportResult(params, Result(State::Complete, 1000000, fast ? 100 : 1000));
  }
  EXPECT_EQ(picks["fast"] + picks["slow"], 500);
  EXPECT_GT(picks["fast"], 400);
  EXPECT_GT(picks["slow"], 5);
}

// Two nodes measured alike win about half the Monte-Carlo rounds each, so the
// weights alone set the shares: weights 1 and 2 bet about (0.25, 0.75), equal
// weights (0.5, 0.5), weights 2 and 1 (0.75, 0.25). Seeded, so the counts are
// fixed; the bounds are the expected share of the second node with room for the
// Monte-Carlo noise of each call and the draw.
TEST(TransferOptimizerGetNode, PicksFollowTheWeights) {
  constexpr int kPicks = 3000;
  struct Case {
    std::vector<std::uint32_t> weights;
    double low;
    double high;
  };
  // Each case gives the weights and the range allowed for the second node's share of picks.
  for (const Case& c : std::vector<Case>{{{1, 2}, 0.70, 0.80}, {{1, 1}, 0.45, 0.55}, {{2, 1}, 0.20, 0.30}}) {
    ProportionalGamblingTransferOptimizer optimizer(Settings(), kSeed);
    const auto list = Nodes({"a", "b"}, c.weights);
    auto measure = Params(list);
    for (const auto& node : list->GetNodes()) {
      measure.SelectedNode = node;
      optimizer.ReportResult(measure, Result(State::Complete));
      // Two equal reports per node measure both at the same speed, leaving only the weights to
      // differ.
      optimizer.ReportResult(measure, Result(State::Complete));
    }
    int second = 0;
    for (int i = 0; i < kPicks; ++i) {
      auto params = Params(list);
      optimizer.GetNode(params);
      ASSERT_FALSE(params.exploration);
      if (params.SelectedNode == list->GetNodes()[1]) ++second;
    }
    // For weights 1 and 2 the bounds allow 2100 to 2400 of the 3000 picks for the second node.
    const double share = static_cast<double>(second) / kPicks;
    EXPECT_GE(share, c.low) << c.weights[0] << ":" << c.weights[1];
    EXPECT_LE(share, c.high) << c.weights[0] << ":" << c.weights[1];
  }
}

TEST(TransferOptimizerGetNode, ConcurrentCallersStayConsistent) {
  ProportionalGamblingTransferOptimizer optimizer(Settings(), kSeed);
  const auto list = Nodes({"a", "b", "c", "d"});
  std::vector<std::thread> threads;
  std::atomic<int> chosen{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto params = Params(list);
        const ChosenNode node(optimizer, params);
        if (params.SelectedNode) ++chosen;
        // Every seventh request per thread times out, so the shared connect timeout goes up and
        // down while other threads read it.
        optimizer.ReportResult(params, Result(i % 7 ? State::Complete : State::TimedOut));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(chosen.load(), 800);
  std::uint32_t requests = 0;
  for (const auto& node : list->GetNodes()) {
    // All 800 reports land in the optimizer's per-host models, with none lost across threads.
    requests += optimizer.GetStatistics(*node)->GetSnapshot().numRequests;
  }
  EXPECT_EQ(requests, 800u);
  EXPECT_GE(optimizer.GetConnectTimeout(), 3);
  // Concurrent changes leave the connect timeout within the default bounds of 3 and 15 s.
  EXPECT_LE(optimizer.GetConnectTimeout(), 15);
}

TEST(OptimizedRequestParams, RemoveSelectedNodeStartsANewPass) {
  const auto list = Nodes({"a", "b"});
  auto params = Params(list);
  params.SelectedNode = list->GetNodes()[0];
  // Removing the selected node drops it from the candidates.
  params.RemoveSelectedNode();
  ASSERT_EQ(params.candidateNodes.size(), 1u);
  EXPECT_EQ(params.candidateNodes[0], list->GetNodes()[1]);
  params.SelectedNode = list->GetNodes()[1];
  // Removing the last candidate refills the list from the node list, starting a new pass.
  params.RemoveSelectedNode();
  EXPECT_EQ(params.candidateNodes, list->GetNodes());
}

}  // namespace
}  // namespace ombrix

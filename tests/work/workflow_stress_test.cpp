// A large mixed tree run on several threads while another thread pauses, resumes
// and retries at random. Random choices come from a seeded generator; the checks
// are invariants, never timings.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <thread>

#include "work/asio_work_manager.h"
#include "work/lazy_parallel_work.h"
#include "work/limited_retry_sequential_work.h"
#include "work/limited_retry_simple_work.h"
#include "work/parallel_work.h"
#include "work/sequential_work.h"
#include "work/standard_workflow.h"
#include "work/test_works.h"
#include "work/work_status_data.h"

namespace ombrix {
namespace {

// Cap on tasks running at once, passed to StandardWorkflow::Create; both tests check that
// maxExecuting never goes above it.
constexpr std::uint32_t kMaximumRunning = 3;

// Shared counters of the whole run.
struct Observed {
  // executing counts the leaves inside ExecuteTask right now, and maxExecuting keeps the highest
  // value it ever reached.
  std::atomic<int> executing{0};
  std::atomic<int> maxExecuting{0};
  // overlaps counts a leaf entering ExecuteTask while its own earlier call is still inside; both
  // tests expect zero.
  std::atomic<int> overlaps{0};
  // successes counts StressLeaf successes only, so the first test can compare it with the number
  // of leaves built.
  std::atomic<int> successes{0};
  std::atomic<int> interrupted{0};
};

// A leaf that fails transiently a planned number of times (some within its in-place
// retry budget, some beyond it, which stops the workflow until Retry), and may be
// stopped half-way.
class StressLeaf : public LimitedRetrySimpleWork {
 public:
  // transientFailures is how many attempts return RetryableError before one succeeds; spin is how
  // many yield rounds an attempt makes, each checking for a stop request.
  StressLeaf(Observed& observed, int transientFailures, int spin)
      : LimitedRetrySimpleWork(2), observed_(observed), failuresLeft_(transientFailures), spin_(spin) {}

  WorkStatus ExecuteTask() override {
    // exchange returns the old flag, so true means another call on this same leaf has not left
    // yet.
    if (inTask_.exchange(true)) ++observed_.overlaps;
    const int now = ++observed_.executing;
    int seen = observed_.maxExecuting.load();
    // Raises maxExecuting to now. On failure compare_exchange_weak reloads seen, so the loop ends
    // once the store succeeds or seen is already at least now. Example: seen 2, now 3 stores 3; if
    // another thread stored 3 first, seen becomes 3 and the loop exits.
    while (now > seen && !observed_.maxExecuting.compare_exchange_weak(seen, now)) {
    }
    WorkStatus status = Attempt();
    // Runs after Attempt whatever it returned, so interrupted and failed attempts also leave the
    // counters balanced.
    --observed_.executing;
    inTask_.store(false);
    return status;
  }
  // Left empty because Attempt notices a stop by polling IsStopRequested.
  void Interrupt() override {}

  // Per-leaf success count: the first test requires exactly 1 for every leaf, the second at most
  // 1.
  std::atomic<int> successes{0};

 private:
  // The stop check only happens inside the spin loop, so a leaf with spin 0 never reports
  // Interrupted. An interrupted attempt does not use up a planned failure.
  WorkStatus Attempt() {
    for (int i = 0; i < spin_; ++i) {
      if (IsStopRequested()) {
        ++observed_.interrupted;
        return WorkStatus(WorkResult::Interrupted);
      }
      std::this_thread::yield();
    }
    // Each planned failure is used up before RetryableError is returned, so after that many failed
    // attempts the next full attempt succeeds.
    if (failuresLeft_ > 0) {
      --failuresLeft_;
      return WorkStatus(WorkResult::RetryableError);
    }
    ++successes;
    ++observed_.successes;
    return WorkStatus(WorkResult::Success);
  }

  Observed& observed_;
  std::atomic<bool> inTask_{false};
  int failuresLeft_;  // only touched by the (single) running task
  const int spin_;
};

class StressLazyWork : public LazyParallelWork {
 public:
  StressLazyWork(std::uint32_t capacity, std::vector<std::shared_ptr<Work>> children)
      : LazyParallelWork(capacity), children_(std::move(children)) {}

  std::shared_ptr<Work> CreateNextChild() override {
    // The count of children already created is the index of the next one. With 3 children, index 3
    // returns nullptr.
    const std::uint32_t index = GetCreatedCount();
    return index < children_.size() ? children_[index] : nullptr;
  }

 private:
  std::vector<std::shared_ptr<Work>> children_;
};

// A first child that fails (Failure) a few times, restarting its limited-retry
// sequence, before it succeeds.
class RestartingLeaf : public SimpleWork {
 public:
  RestartingLeaf(Observed& observed, int failures) : observed_(observed), failuresLeft_(failures) {}

  // Returns Failure, not RetryableError, while planned failures remain, and counts a success only
  // once they are used up.
  WorkStatus ExecuteTask() override {
    if (inTask_.exchange(true)) ++observed_.overlaps;
    WorkStatus status(WorkResult::Success);
    if (failuresLeft_ > 0) {
      --failuresLeft_;
      status = WorkStatus(WorkResult::Failure);
    } else {
      ++successes;
    }
    inTask_.store(false);
    return status;
  }
  void Interrupt() override {}

  std::atomic<int> successes{0};

 private:
  Observed& observed_;
  std::atomic<bool> inTask_{false};
  int failuresLeft_;
};

class TreeBuilder {
 public:
  TreeBuilder(Observed& observed, std::uint32_t seed) : observed_(observed), random_(seed) {}

  std::shared_ptr<Work> Leaf() {
    // roll 0–79 (80%) plans no failure, 80–94 plans 1 or 2, and 95–99 plans 3 to 5. Each leaf is
    // kept in leaves for the final checks.
    const int roll = Uniform(0, 99);
    const int failures = roll < 80 ? 0 : roll < 95 ? Uniform(1, 2) : Uniform(3, 5);
    auto leaf = std::make_shared<StressLeaf>(observed_, failures, Uniform(0, 3));
    leaves.push_back(leaf);
    return leaf;
  }

  // A subtree of roughly `budget` leaves.
  std::shared_ptr<Work> Subtree(int budget, int depth) {
    // Recursion stops at a budget of 1 or less, or at depth 4. Each of the parts children gets
    // budget/parts; for example 400 split 7 ways gives 57. Integer division and the depth cap make
    // the leaf count only roughly the budget.
    if (budget <= 1 || depth >= 4) return Leaf();
    const int parts = std::min(budget, Uniform(2, 12));
    std::vector<std::shared_ptr<Work>> children;
    // Children are built before the kind of node is drawn, so the order of random draws, and with
    // it the tree, depends only on the seed.
    for (int i = 0; i < parts; ++i) children.push_back(Subtree(budget / parts, depth + 1));
    switch (Uniform(0, 3)) {
      case 0: {
        auto parallel = std::make_shared<ParallelWork>();
        for (auto& child : children) parallel->AddChild(child);
        return parallel;
      }
      case 1:
        return std::make_shared<StressLazyWork>(Uniform(1, 4), std::move(children));
      case 2: {
        auto sequence = std::make_shared<SequentialWork>();
        for (auto& child : children) sequence->AddChild(child);
        return sequence;
      }
      // Puts a RestartingLeaf in front of the children of a limited-retry sequence and records it
      // in restarting so the test can check it succeeded once.
      default: {
        auto sequence = std::make_shared<LimitedRetrySequentialWork>(3);
        auto first = std::make_shared<RestartingLeaf>(observed_, Uniform(0, 3));
        restarting.push_back(first);
        sequence->AddChild(first);
        for (auto& child : children) sequence->AddChild(child);
        return sequence;
      }
    }
  }

  // Makes a fresh distribution on each call over the one shared generator, so the same seed always
  // builds the same tree.
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  std::mt19937& random() { return random_; }

  std::vector<std::shared_ptr<StressLeaf>> leaves;
  std::vector<std::shared_ptr<RestartingLeaf>> restarting;

 private:
  Observed& observed_;
  std::mt19937 random_;
};

TEST(WorkflowStress, MixedTreeCompletesWithEveryLeafSucceedingOnce) {
  Observed observed;
  TreeBuilder builder(observed, 20261209);
  // Subtrees with a budget of 400 are added until at least 3000 StressLeaf leaves exist.
  auto root = std::make_shared<ParallelWork>();
  while (builder.leaves.size() < 3000) root->AddChild(builder.Subtree(400, 0));

  test::CompletionRecorder rootDone;
  root->AddCompleteCallback(&rootDone);
  AsioWorkManager executor(4, false);
  auto workflow = StandardWorkflow::Create(root, executor, kMaximumRunning);
  std::atomic<int> retryableErrors{0};
  // Counts retryable-error reports; the total is only printed.
  struct : WorkflowRetryableErrorCallback {
    std::atomic<int>* count;
    void OnWorkflowRetryableError(const std::shared_ptr<Workflow>&, const std::shared_ptr<Work>&,
                                  const WorkStatus&) override {
      ++*count;
    }
  } onRetryable;
  onRetryable.count = &retryableErrors;
  workflow->AddRetryableErrorCallback(&onRetryable);

  int pauses = 0;
  // The controller has its own generator seeded with 7, separate from the tree's. An ASSERT inside
  // this lambda only returns from the lambda; join then lets the checks below run.
  std::thread controller([&, random = std::mt19937(7)]() mutable {
    auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    ASSERT_TRUE(workflow->Start());
    while (rootDone.Count() == 0) {
      // Each round makes 0–3 random Pause, Resume or Retry calls, each followed by 0–20 yields.
      for (int i = uniform(0, 3); i > 0; --i) {
        switch (uniform(0, 2)) {
          case 0:
            // Counts only the Pause calls that reported success.
            pauses += workflow->Pause() ? 1 : 0;
            break;
          case 1:
            workflow->Resume();
            break;
          default:
            workflow->Retry();
            break;
        }
        for (int spin = uniform(0, 20); spin > 0; --spin) std::this_thread::yield();
      }
      // Back to Running (or waiting for a retry that came in meanwhile).
      workflow->Resume();
      workflow->Retry();
      workflow->Resume();
      // The wait ends after 1–15 more successes, when the root completes, or when the workflow
      // waits for a retry, which the next round's Retry then clears. Without any of these, the
      // assertion reports the state.
      const int target = observed.successes + uniform(1, 15);
      ASSERT_TRUE(test::WaitUntil([&] {
        return observed.successes >= target || rootDone.Count() != 0 || workflow->IsWaitingRetry();
      })) << "no progress; state "
          << static_cast<int>(workflow->GetState());
    }
  });
  controller.join();

  ASSERT_EQ(rootDone.Count(), 1u);
  EXPECT_EQ(rootDone.Entries()[0].status.result, WorkResult::Success);
  EXPECT_EQ(workflow->GetState(), WorkflowState::Finished);
  // Polled rather than read once, since the running count is checked separately from the root
  // completion.
  ASSERT_TRUE(test::WaitUntil([&] { return workflow->GetRunningCount() == 0; }));
  EXPECT_EQ(workflow->GetQueuedCount(), 0u);
  EXPECT_EQ(observed.overlaps, 0);
  EXPECT_LE(observed.maxExecuting, static_cast<int>(kMaximumRunning));
  // Pauses, retries and interrupts must never make a leaf succeed twice or be skipped.
  for (const auto& leaf : builder.leaves) ASSERT_EQ(leaf->successes, 1);
  for (const auto& leaf : builder.restarting) ASSERT_EQ(leaf->successes, 1);
  // RestartingLeaf does not touch observed.successes, so the total matches the StressLeaf count
  // alone.
  EXPECT_EQ(observed.successes, static_cast<int>(builder.leaves.size()));
  // How much of the machinery the interleaving exercised (not asserted: it depends
  // on thread timing).
  std::cout << builder.leaves.size() << " leaves, " << builder.restarting.size() << " restarting sequences, " << pauses
            << " pauses, " << observed.interrupted << " tasks interrupted, " << retryableErrors
            << " retryable errors, at most " << observed.maxExecuting << " running\n";
}

TEST(WorkflowStress, CancelMidRunStopsEverythingAndDeliversTheCallersStatus) {
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    Observed observed;
    TreeBuilder builder(observed, seed);
    auto root = std::make_shared<ParallelWork>();
    while (builder.leaves.size() < 600) root->AddChild(builder.Subtree(100, 0));
    test::CompletionRecorder rootDone;
    root->AddCompleteCallback(&rootDone);
    AsioWorkManager executor(4, false);
    auto workflow = StandardWorkflow::Create(root, executor, kMaximumRunning);
    ASSERT_TRUE(workflow->Start());
    // Drawn from the builder's generator after the tree is built, so each seed gives a fixed
    // cancel point between 0 and 300 successes.
    const int cancelAfter = std::uniform_int_distribution<int>(0, 300)(builder.random());
    ASSERT_TRUE(test::WaitUntil([&] {
      // A leaf past its in-place budget leaves the workflow waiting for a retry; Retry here keeps
      // successes growing toward cancelAfter.
      if (workflow->IsWaitingRetry()) workflow->Retry();
      return observed.successes >= cancelAfter || rootDone.Count() != 0;
    }));
    const WorkStatus cancelled(WorkResult::Error, std::make_shared<WorkErrorData>("cancelled"));
    ASSERT_TRUE(workflow->Cancel(cancelled));
    ASSERT_TRUE(test::WaitUntil([&] { return workflow->GetRunningCount() == 0; }));
    // Snapshots taken once nothing runs; the refused Resume and Retry must leave them unchanged.
    const int successesAtRest = observed.successes;
    const std::size_t queuedAtRest = workflow->GetQueuedCount();
    EXPECT_FALSE(workflow->Resume());
    EXPECT_FALSE(workflow->Retry());
    EXPECT_EQ(workflow->GetRunningCount(), 0u);
    EXPECT_EQ(workflow->GetQueuedCount(), queuedAtRest);
    EXPECT_EQ(observed.successes, successesAtRest);
    EXPECT_EQ(observed.overlaps, 0);
    EXPECT_LE(observed.maxExecuting, static_cast<int>(kMaximumRunning));
    // At most one success per leaf, since the cancel can land before some leaves finish.
    for (const auto& leaf : builder.leaves) ASSERT_LE(leaf->successes, 1) << seed;
    int cancelStatuses = 0;
    // Exactly one root completion must carry the caller's status.
    for (const auto& entry : rootDone.Entries()) cancelStatuses += entry.status.data == cancelled.data;
    EXPECT_EQ(cancelStatuses, 1) << seed;
  }
}

}  // namespace
}  // namespace ombrix

// The workflow: dispatch order and limit, run-state table, re-queuing, callbacks.
#include <gtest/gtest.h>

#include <set>

#include "work/asio_work_manager.h"
#include "work/conditional_work.h"
#include "work/limited_retry_sequential_work.h"
#include "work/no_op_work.h"
#include "work/parallel_work.h"
#include "work/sequential_work.h"
#include "work/standard_workflow.h"
#include "work/test_works.h"
#include "work/work_status_data.h"

namespace ombrix {
namespace {

using test::CompletionRecorder;
using test::GateWork;
using test::RecordingWorkManager;
using test::Signal;
using test::TaskWork;

// Records each retryable-error report. The leaf and its status go into parallel vectors under the
// mutex. The workflow state read during the call goes into an atomic, so the test thread can
// compare it without taking the lock.
struct RetryableErrorLog : WorkflowRetryableErrorCallback {
  void OnWorkflowRetryableError(const std::shared_ptr<Workflow>& workflow, const std::shared_ptr<Work>& work,
                                const WorkStatus& status) override {
    // Called without the workflow's lock: calling back in must not block.
    stateSeen = workflow->GetState();
    std::lock_guard lock(mutex);
    works.push_back(work);
    statuses.push_back(status);
  }
  // Locks because the test thread polls this while a callback on an executor thread may still be
  // appending.
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return works.size();
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<Work>> works;
  std::vector<WorkStatus> statuses;
  std::atomic<WorkflowState> stateSeen{WorkflowState::NotStarted};
};

// Members are destroyed in reverse declaration order. So rootDone and retryLog, which the workflow
// and executor report to, are destroyed last.
class StandardWorkflowTest : public ::testing::Test {
 protected:
  // Interrupted cancellation stops any leaf still blocked, such as a GateWork that was never
  // opened, before the members go. A workflow already cancelled just returns false here.
  ~StandardWorkflowTest() override {
    if (workflow) workflow->Cancel(WorkStatus(WorkResult::Interrupted));
  }

  // The root's callback is added before Create so every completion of the root is recorded. Leaves
  // are posted through `recording`, so tests can check which paths were dispatched and in what
  // order.
  std::shared_ptr<StandardWorkflow> Build(const std::shared_ptr<Work>& root, std::uint32_t maximumRunning) {
    root->AddCompleteCallback(&rootDone);
    workflow = StandardWorkflow::Create(root, recording, maximumRunning);
    workflow->AddRetryableErrorCallback(&retryLog);
    return workflow;
  }
  // Returns WaitUntil's result so callers can assert that the running count reached zero.
  bool WaitIdle() {
    return test::WaitUntil([&] { return workflow->GetRunningCount() == 0; });
  }

  CompletionRecorder rootDone;
  RetryableErrorLog retryLog;
  AsioWorkManager executor{3, false};
  RecordingWorkManager recording{executor};
  std::shared_ptr<StandardWorkflow> workflow;
};

// Before Start, Pause, Resume and Retry are all refused. Start succeeds once only. While running,
// Resume and Retry are refused because nothing is paused or waiting. Once the gate opens, the root
// completes, the state becomes Finished and Pause is refused.
TEST_F(StandardWorkflowTest, StartsOnceAndReportsItsState) {
  auto root = std::make_shared<GateWork>();
  Build(root, 2);
  EXPECT_FALSE(workflow->IsStarted());
  EXPECT_FALSE(workflow->Pause());
  EXPECT_FALSE(workflow->Resume());
  EXPECT_FALSE(workflow->Retry());
  EXPECT_TRUE(workflow->Start());
  EXPECT_FALSE(workflow->Start());
  EXPECT_TRUE(workflow->IsStarted());
  EXPECT_EQ(workflow->GetState(), WorkflowState::Running);
  EXPECT_FALSE(workflow->Resume());
  EXPECT_FALSE(workflow->Retry());
  root->Open();
  ASSERT_TRUE(rootDone.WaitCount(1));
  EXPECT_TRUE(workflow->IsFinished());
  EXPECT_EQ(workflow->GetState(), WorkflowState::Finished);
  EXPECT_FALSE(workflow->Pause());
}

// The conditional has a condition and a success branch but no failure branch. Queuing it throws
// logic_error after `first` was already queued.
TEST_F(StandardWorkflowTest, StartThatThrowsLeavesNothingQueuedAndRefusesAnotherStart) {
  auto parallel = std::make_shared<ParallelWork>();
  auto first = TaskWork::Returning(WorkResult::Success);
  auto conditional = std::make_shared<ConditionalWork>();
  conditional->SetCondition(NoOpWork::Create());
  conditional->SetOnSuccess(NoOpWork::Create());
  parallel->AddChild(first);
  parallel->AddChild(conditional);
  Build(parallel, 2);
  // The first child is queued before the incomplete conditional throws.
  EXPECT_THROW(workflow->Start(), std::logic_error);
  EXPECT_EQ(workflow->GetState(), WorkflowState::NotStarted);
  // A queue count of zero shows the partial queuing from the failed Start was undone.
  EXPECT_EQ(workflow->GetQueuedCount(), 0u);
  // The half-queued tree cannot run again, even once it is complete.
  conditional->SetOnFailure(NoOpWork::Create());
  try {
    workflow->Start();
    FAIL() << "started again";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "StandardWorkflow::Start called again after a failed Start");
  }
  // The leaf queued by the failed Start was never posted.
  EXPECT_EQ(first->attempts, 0);
  // Even after a failed Start, Cancel still completes the root, and it does so exactly once with
  // the caller's status.
  EXPECT_TRUE(workflow->Cancel(WorkStatus(WorkResult::Interrupted)));
  ASSERT_EQ(rootDone.Count(), 1u);
  EXPECT_EQ(rootDone.Entries()[0].status.result, WorkResult::Interrupted);
}

// Five blocking children, two slots. Start posts {0} and {1}, and the other three wait in the
// queue. Each freed slot takes the next queued path, so the final post order is 0 to 4.
TEST_F(StandardWorkflowTest, PostsAtMostTheMaximumInPathOrder) {
  auto parallel = std::make_shared<ParallelWork>();
  std::vector<std::shared_ptr<GateWork>> gates;
  for (int i = 0; i < 5; ++i) {
    gates.push_back(std::make_shared<GateWork>());
    parallel->AddChild(gates.back());
  }
  Build(parallel, 2);
  workflow->Start();
  ASSERT_TRUE(gates[0]->WaitEntered(1));
  ASSERT_TRUE(gates[1]->WaitEntered(1));
  EXPECT_EQ(recording.Posted(), (std::vector<WorkPath>{{0}, {1}}));
  EXPECT_EQ(workflow->GetQueuedCount(), 3u);
  // Opening gate 1 frees one slot. The next path in order, {2}, fills it, giving a running count
  // of 2 (gate 0 and gate 2).
  gates[1]->Open();
  ASSERT_TRUE(gates[2]->WaitEntered(1));
  EXPECT_EQ(workflow->GetRunningCount(), 2u);
  // Gate 1 is already open, so the remaining gates are released in path order. Each newly freed
  // slot takes the next one.
  for (int i : {0, 2, 3, 4}) {
    ASSERT_TRUE(gates[i]->WaitEntered(1));
    gates[i]->Open();
  }
  ASSERT_TRUE(rootDone.WaitCount(1));
  EXPECT_EQ(recording.Posted(), (std::vector<WorkPath>{{0}, {1}, {2}, {3}, {4}}));
}

// A gate that says it waits on the network.
class NetworkGateWork : public GateWork {
 public:
  // Returning true routes this leaf to the network lane instead of the main executor.
  bool WaitsOnNetwork() const override { return true; }
};

// Leaves that wait on the network run on the lane's executor under the lane's
// limit, read afresh at every dispatch, and never take the places of the leaves
// that use the processor.
TEST_F(StandardWorkflowTest, NetworkLeavesRunInTheirLaneUnderAChangingLimit) {
  // Six network leaves take paths {0} to {5}, and two processor leaves take {6} and {7}.
  auto parallel = std::make_shared<ParallelWork>();
  std::vector<std::shared_ptr<GateWork>> network;
  std::vector<std::shared_ptr<GateWork>> processor;
  for (int i = 0; i < 6; ++i) {
    network.push_back(std::make_shared<NetworkGateWork>());
    parallel->AddChild(network.back());
  }
  for (int i = 0; i < 2; ++i) {
    processor.push_back(std::make_shared<GateWork>());
    parallel->AddChild(processor.back());
  }
  // The lane has its own threads and its own recorder, so posts to each executor can be checked
  // apart.
  AsioWorkManager laneThreads{8, false};
  RecordingWorkManager lane{laneThreads};
  std::atomic<std::uint32_t> limit{2};
  // Build is not used here, so only rootDone is registered and retryLog sees nothing.
  parallel->AddCompleteCallback(&rootDone);
  // The processor maximum is 1. The lane limit is read through the lambda at each dispatch, so
  // changing `limit` takes effect on the next dispatch.
  workflow = StandardWorkflow::Create(parallel, recording, 1, {&lane, [&] { return limit.load(); }});
  workflow->Start();
  ASSERT_TRUE(network[0]->WaitEntered(1));
  ASSERT_TRUE(network[1]->WaitEntered(1));
  ASSERT_TRUE(processor[0]->WaitEntered(1));  // beside two network leaves, at a maximum of 1
  EXPECT_EQ(lane.Posted(), (std::vector<WorkPath>{{0}, {1}}));
  // Three leaves run at once, though the maximum is 1: the lane's two leaves do not count against
  // the processor limit.
  EXPECT_EQ(recording.Posted(), (std::vector<WorkPath>{{6}}));
  EXPECT_EQ(workflow->GetRunningCount(), 3u);

  limit = 4;  // the limit grows: the next dispatch fills the lane up to it
  // Freeing network[0] with a limit of 4 lets network[1] keep running and adds {2}, {3} and {4}.
  // That makes four, so network[5] stays queued.
  network[0]->Open();
  ASSERT_TRUE(network[4]->WaitEntered(1));
  EXPECT_EQ(network[5]->Entered(), 0);
  EXPECT_EQ(lane.Posted(), (std::vector<WorkPath>{{0}, {1}, {2}, {3}, {4}}));
  limit = 0;  // taken as 1: the lane drains to a single leaf
  // With the limit at 1, opening 1, 2 and 3 still leaves network[4] running. Only after it opens
  // can network[5] start.
  for (int i : {1, 2, 3}) network[i]->Open();
  network[4]->Open();
  ASSERT_TRUE(network[5]->WaitEntered(1));
  for (auto& gate : processor) {
    ASSERT_TRUE(gate->WaitEntered(1));
    gate->Open();
  }
  network[5]->Open();
  ASSERT_TRUE(rootDone.WaitCount(1));
  EXPECT_EQ(rootDone.Entries()[0].status.result, WorkResult::Success);
  // Only the processor leaves went through `recording`: no network leaf ever took a processor
  // place.
  EXPECT_EQ(recording.Posted(), (std::vector<WorkPath>{{6}, {7}}));
  // `lane` and `laneThreads` are locals destroyed at the end of this body. Resetting here keeps
  // the fixture destructor from cancelling a workflow built over them.
  workflow.reset();
}

TEST_F(StandardWorkflowTest, ZeroMaximumStillRunsOneLeafAtATime) {
  auto parallel = std::make_shared<ParallelWork>();
  parallel->AddChild(TaskWork::Returning(WorkResult::Success));
  parallel->AddChild(TaskWork::Returning(WorkResult::Success));
  // A maximum of 0 is raised to 1, as GetMaximumRunning shows, so the two leaves run one after the
  // other.
  Build(parallel, 0);
  EXPECT_EQ(workflow->GetMaximumRunning(), 1u);
  workflow->Start();
  ASSERT_TRUE(rootDone.WaitCount(1));
  EXPECT_EQ(rootDone.Entries()[0].status.result, WorkResult::Success);
}

TEST_F(StandardWorkflowTest, PauseInterruptsRunningLeavesAndResumeRunsThemAgain) {
  auto parallel = std::make_shared<ParallelWork>();
  auto first = std::make_shared<GateWork>();
  auto second = std::make_shared<GateWork>();
  parallel->AddChild(first);
  parallel->AddChild(second);
  Build(parallel, 2);
  workflow->Start();
  ASSERT_TRUE(first->WaitEntered(1));
  ASSERT_TRUE(second->WaitEntered(1));
  // Pause interrupts both running gates, and each gate returns Interrupted. The second Pause is
  // refused because the workflow is already paused.
  EXPECT_TRUE(workflow->Pause());
  EXPECT_FALSE(workflow->Pause());
  EXPECT_TRUE(workflow->IsPaused());
  ASSERT_TRUE(WaitIdle());
  // Both interrupted leaves are back in the queue rather than reported as finished, and Pause
  // posted nothing new.
  EXPECT_EQ(workflow->GetQueuedCount(), 2u);
  EXPECT_EQ(recording.Posted().size(), 2u);
  EXPECT_TRUE(first->IsStopRequested() == false);  // queuing again resets the leaf
  // Resume posts the queued leaves again in path order, so each gate is entered a second time.
  EXPECT_TRUE(workflow->Resume());
  ASSERT_TRUE(first->WaitEntered(2));
  ASSERT_TRUE(second->WaitEntered(2));
  first->Open();
  second->Open();
  ASSERT_TRUE(rootDone.WaitCount(1));
  EXPECT_EQ(rootDone.Entries()[0].status.result, WorkResult::Success);
  // Paths {0} and {1} appear twice: once for the first run and once after Resume.
  EXPECT_EQ(recording.Posted(), (std::vector<WorkPath>{{0}, {1}, {0}, {1}}));
}

TEST_F(StandardWorkflowTest, RetryableErrorWaitsForRetryAndCallsEachCallbackOnce) {
  // Fails retryably on attempt 1 with error data "network", then succeeds on attempt 2.
  auto flaky = TaskWork::Create([](TaskWork& self) {
    return WorkStatus(self.attempts == 1 ? WorkResult::RetryableError : WorkResult::Success,
                      std::make_shared<WorkErrorData>("network"));
  });
  auto sequence = std::make_shared<SequentialWork>();
  sequence->AddChild(flaky);
  Build(sequence, 2);
  // A second callback, added after Build, shows that each registered callback is called once.
  RetryableErrorLog second;
  workflow->AddRetryableErrorCallback(&second);
  workflow->Start();
  ASSERT_TRUE(test::WaitUntil([&] { return second.Count() == 1; }));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(workflow->GetState(), WorkflowState::WaitingRetry);
  // The callback saw WaitingRetry, so the state changes before the callbacks run.
  EXPECT_EQ(retryLog.stateSeen, WorkflowState::WaitingRetry);
  ASSERT_EQ(retryLog.Count(), 1u);
  EXPECT_EQ(retryLog.works[0], flaky);
  EXPECT_EQ(retryLog.statuses[0].data->GetMessage(), "network");
  EXPECT_FALSE(retryLog.statuses[0].retry);
  // The failed leaf waits in the queue for Retry.
  EXPECT_EQ(workflow->GetQueuedCount(), 1u);
  EXPECT_EQ(rootDone.Count(), 0u);  // composites let a retryable leaf run again

  // Retry posts the queued leaf again. Its success completes the sequence, for a total of 2
  // attempts.
  EXPECT_TRUE(workflow->Retry());
  ASSERT_TRUE(rootDone.WaitCount(1));
  EXPECT_EQ(rootDone.Entries()[0].status.result, WorkResult::Success);
  EXPECT_EQ(flaky->attempts, 2);
}

TEST_F(StandardWorkflowTest, SecondRetryableErrorWhileWaitingCallsNoCallback) {
  Signal release;
  // Fails retryably at once. That report puts the workflow into waiting and interrupts `stubborn`,
  // which is still blocked.
  auto fast = TaskWork::Returning(WorkResult::RetryableError);
  // Ignores its stop flag, so it reports its own retryable error later.
  auto stubborn = TaskWork::Create([&](TaskWork&) {
    release.Wait();
    return WorkStatus(WorkResult::RetryableError);
  });
  auto parallel = std::make_shared<ParallelWork>();
  parallel->AddChild(stubborn);
  parallel->AddChild(fast);
  Build(parallel, 2);
  workflow->Start();
  ASSERT_TRUE(test::WaitUntil([&] { return retryLog.Count() == 1; }));
  // The interrupt reached `stubborn` but did not end its run, which stays blocked on `release`.
  EXPECT_EQ(stubborn->interrupts, 1);
  release.Notify();
  // The late second retryable error arrives while the workflow is already waiting. It calls no
  // callback, and both leaves end up queued.
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(retryLog.Count(), 1u);
  EXPECT_EQ(workflow->GetQueuedCount(), 2u);
}

// One leaf is the whole tree and runs at a maximum of 1. Attempt 1 blocks on `release`, then
// returns RetryableError. Attempt 2 succeeds.
TEST_F(StandardWorkflowTest, RunStateTableAcrossPauseAndRetry) {
  Signal release;
  auto stubborn = TaskWork::Create([&](TaskWork& self) {
    if (self.attempts == 1) release.Wait();
    return WorkStatus(self.attempts == 1 ? WorkResult::RetryableError : WorkResult::Success);
  });
  Build(stubborn, 1);
  workflow->Start();
  ASSERT_TRUE(test::WaitUntil([&] { return stubborn->attempts == 1; }));
  EXPECT_TRUE(workflow->Pause());
  EXPECT_EQ(workflow->GetState(), WorkflowState::Paused);
  release.Notify();  // a retryable error arrives while paused
  ASSERT_TRUE(test::WaitUntil([&] { return retryLog.Count() == 1; }));
  // An error that arrives while paused combines both states, so IsPaused and IsWaitingRetry are
  // both true.
  EXPECT_EQ(workflow->GetState(), WorkflowState::PausedWaitingRetry);
  EXPECT_TRUE(workflow->IsPaused());
  EXPECT_TRUE(workflow->IsWaitingRetry());
  // Resume clears only the pause and keeps the wait for Retry. The second Resume has nothing left
  // to undo.
  EXPECT_TRUE(workflow->Resume());
  EXPECT_EQ(workflow->GetState(), WorkflowState::WaitingRetry);
  EXPECT_FALSE(workflow->Resume());
  EXPECT_TRUE(workflow->Pause());
  EXPECT_EQ(workflow->GetState(), WorkflowState::PausedWaitingRetry);
  // Retry clears only the wait and keeps the pause. The second Retry has nothing left to undo.
  EXPECT_TRUE(workflow->Retry());
  EXPECT_EQ(workflow->GetState(), WorkflowState::Paused);
  EXPECT_FALSE(workflow->Retry());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(stubborn->attempts, 1);  // nothing runs while paused
  // Resume posts the leaf queued by Retry, and attempt 2 succeeds.
  EXPECT_TRUE(workflow->Resume());
  // The root is the leaf itself: its callbacks saw the retryable error too.
  ASSERT_TRUE(rootDone.WaitCount(2));
  EXPECT_EQ(rootDone.Entries()[0].status.result, WorkResult::RetryableError);
  EXPECT_EQ(rootDone.Entries()[1].status.result, WorkResult::Success);
  EXPECT_EQ(workflow->GetState(), WorkflowState::Finished);
}

// Tree shape: root runs sequence and sibling in parallel, and the sequence runs the inner parallel
// of `blocked` and a throwing leaf. A maximum of 3 lets all three leaves run at once.
TEST_F(StandardWorkflowTest, ErrorDeepInTheTreeFinishesAndStopsEverything) {
  auto blocked = std::make_shared<GateWork>();
  auto sibling = std::make_shared<GateWork>();
  auto inner = std::make_shared<ParallelWork>();
  inner->AddChild(blocked);
  inner->AddChild(TaskWork::Create([&](TaskWork&) -> WorkStatus {
    // Waiting here makes sure `blocked` is running when the throw comes, so it has to be
    // interrupted rather than just left unposted.
    EXPECT_TRUE(blocked->WaitEntered(1));
    throw std::runtime_error("corrupt");
  }));
  auto sequence = std::make_shared<SequentialWork>();
  sequence->AddChild(inner);
  auto root = std::make_shared<ParallelWork>();
  root->AddChild(sequence);
  root->AddChild(sibling);
  Build(root, 3);
  workflow->Start();
  ASSERT_TRUE(rootDone.WaitCount(1));
  EXPECT_EQ(rootDone.Entries()[0].status.result, WorkResult::Error);
  // The thrown exception becomes Error status data whose message is the exception type name, not
  // its what() text.
  EXPECT_EQ(rootDone.Entries()[0].status.data->GetMessage(), "std::runtime_error");
  EXPECT_EQ(workflow->GetState(), WorkflowState::Finished);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(workflow->GetQueuedCount(), 0u);
  // Each of the two still-running gates is interrupted once, and nothing stays queued after the
  // Error.
  EXPECT_EQ(blocked->interrupts + sibling->interrupts, 2);
  EXPECT_EQ(rootDone.Count(), 1u);
}

TEST_F(StandardWorkflowTest, ThrowingCompletionCallbackStillLetsTheTreeAdvance) {
  // A route built from an empty function throws when it is called.
  WorkCompleteCallbackRoute empty{WorkCompleteCallbackRoute::Function()};  // throws when called
  auto first = TaskWork::Returning(WorkResult::Success);
  auto second = TaskWork::Returning(WorkResult::Success);
  first->AddCompleteCallback(&empty);
  auto sequence = std::make_shared<SequentialWork>();
  sequence->AddChild(first);
  sequence->AddChild(second);
  Build(sequence, 1);
  workflow->Start();
  ASSERT_TRUE(rootDone.WaitCount(1));
  EXPECT_EQ(rootDone.Entries()[0].status.result, WorkResult::Success);
  // The callback's throw did not stop the sequence: the second child still ran once and the root
  // succeeded.
  EXPECT_EQ(second->attempts, 1);
  EXPECT_EQ(workflow->GetState(), WorkflowState::Finished);
}

// The second child lacks a failure branch, so queuing it after the first child succeeds throws
// logic_error.
TEST_F(StandardWorkflowTest, NextChildThatCannotBeQueuedEndsTheRunWithError) {
  auto incomplete = std::make_shared<ConditionalWork>();
  incomplete->SetCondition(NoOpWork::Create());
  auto sequence = std::make_shared<SequentialWork>();
  sequence->AddChild(TaskWork::Returning(WorkResult::Success));
  sequence->AddChild(incomplete);
  Build(sequence, 1);
  workflow->Start();
  ASSERT_TRUE(rootDone.WaitCount(1));
  EXPECT_EQ(rootDone.Entries()[0].status.result, WorkResult::Error);
  // As with a thrown task, the message is the exception type name.
  EXPECT_EQ(rootDone.Entries()[0].status.data->GetMessage(), "std::logic_error");
  EXPECT_EQ(workflow->GetState(), WorkflowState::Finished);
}

// With a maximum of 1, only the first gate is posted, and the second waits in the queue.
TEST_F(StandardWorkflowTest, CancelDeliversTheCallersStatusOnce) {
  auto gate = std::make_shared<GateWork>();
  auto parallel = std::make_shared<ParallelWork>();
  parallel->AddChild(gate);
  parallel->AddChild(std::make_shared<GateWork>());
  Build(parallel, 1);
  workflow->Start();
  ASSERT_TRUE(gate->WaitEntered(1));
  const WorkStatus cancelled(WorkResult::Failure, std::make_shared<WorkErrorData>("user cancelled"));
  EXPECT_TRUE(workflow->Cancel(cancelled));
  // Cancel works only once, so the second call's Error status is never delivered.
  EXPECT_FALSE(workflow->Cancel(WorkStatus(WorkResult::Error)));
  ASSERT_EQ(rootDone.Count(), 1u);
  EXPECT_EQ(rootDone.Entries()[0].status.data->GetMessage(), "user cancelled");
  // The root gets the caller's status, not one made by the workflow, and the entry names the root
  // itself.
  EXPECT_EQ(rootDone.Entries()[0].work, parallel);
  EXPECT_EQ(workflow->GetState(), WorkflowState::Cancelled);
  EXPECT_TRUE(workflow->IsFinished());
  ASSERT_TRUE(WaitIdle());
  // The interrupted leaf is not queued again; the one still waiting is never posted.
  EXPECT_EQ(workflow->GetQueuedCount(), 1u);
  EXPECT_EQ(recording.Posted().size(), 1u);
  EXPECT_FALSE(workflow->Resume());
}

// Cancelling a workflow that never started still completes the root once. After that, Start
// returns false rather than throwing.
TEST_F(StandardWorkflowTest, CancelBeforeStartStillNotifiesTheRoot) {
  Build(TaskWork::Returning(WorkResult::Success), 1);
  EXPECT_TRUE(workflow->Cancel(WorkStatus(WorkResult::Interrupted)));
  EXPECT_EQ(rootDone.Count(), 1u);
  EXPECT_FALSE(workflow->Start());
}

// Runs leaves as the executor does, but can hold a leaf between its completion and
// the report to the workflow, and counts leaves posted again while still held.
class SteppedWorkManager : public WorkManager {
 public:
  // Post and RunDetached go straight to the target. Only RunForWorkflow is stepped.
  explicit SteppedWorkManager(WorkManager& target) : target_(target) {}

  void Post(std::function<void()> function) override { target_.Post(std::move(function)); }
  void RunDetached(std::shared_ptr<SimpleWork> work) override { target_.RunDetached(std::move(work)); }
  // Each run records its leaf as in flight, then runs it on the target. It notifies the leaf's
  // callbacks and parent, and only after that reports to the workflow. Any hold in `afterComplete`
  // widens the gap between those two steps.
  void RunForWorkflow(std::shared_ptr<SimpleWork> work, std::shared_ptr<Workflow> workflow) override {
    {
      std::lock_guard lock(mutex_);
      // `insert` fails when the pointer is already present, which means the leaf was posted again
      // before its earlier run was reported.
      if (!inFlight_.insert(work.get()).second) ++postedWhileInFlight;
    }
    // Captures `this`, so the manager must outlive every task it posts.
    target_.Post([this, work, workflow] {
      const WorkStatus status = work->Run();
      work->NotifyComplete(status);
      if (afterComplete) afterComplete(work);
      {
        std::lock_guard lock(mutex_);
        // The leaf is erased before the workflow hears of the run, so a repost caused by that
        // report is not counted.
        inFlight_.erase(work.get());
      }
      workflow->OnSimpleWorkFinished(work, status);
    });
  }

  // Runs on the executor thread between the leaf's completion notice and the workflow report. It
  // may block to hold the leaf there.
  std::function<void(const std::shared_ptr<SimpleWork>&)> afterComplete;
  std::atomic<int> postedWhileInFlight{0};

 private:
  WorkManager& target_;
  std::mutex mutex_;
  std::set<SimpleWork*> inFlight_;
};

// Attempt 1 fails and attempt 2 succeeds. The sequence allows up to 3 retries, so it queues the
// child again after the failure.
TEST_F(StandardWorkflowTest, LeafRestartedBeforeItsRunIsReportedIsNotPostedTwice) {
  SteppedWorkManager stepped(executor);
  auto flaky = TaskWork::Create(
      [](TaskWork& self) { return WorkStatus(self.attempts == 1 ? WorkResult::Failure : WorkResult::Success); });
  Signal held, go;
  stepped.afterComplete = [&](const std::shared_ptr<SimpleWork>& work) {
    // Holds only the first run, after its Failure reached the sequence but before the workflow
    // learned the run ended.
    if (work == flaky && flaky->attempts == 1) {
      held.Notify();
      go.Wait();
    }
  };
  auto sequence = std::make_shared<LimitedRetrySequentialWork>(3);
  sequence->AddChild(flaky);
  sequence->AddCompleteCallback(&rootDone);
  // The workflow uses `stepped` directly, so `recording` and `retryLog` play no part here.
  workflow = StandardWorkflow::Create(sequence, stepped, 2);
  workflow->Start();
  ASSERT_TRUE(held.Wait());
  // The sequence has queued its child again while the first run is not reported
  // yet; a dispatch now must leave it alone.
  EXPECT_TRUE(workflow->Pause());
  EXPECT_TRUE(workflow->Resume());
  // The held run still counts as running, so the dispatch forced by Resume has no free slot for
  // the requeued child.
  EXPECT_EQ(workflow->GetRunningCount(), 1u);
  go.Notify();
  ASSERT_TRUE(rootDone.WaitCount(1));
  EXPECT_EQ(rootDone.Entries()[0].status.result, WorkResult::Success);
  EXPECT_EQ(flaky->attempts, 2);
  // Zero means the requeued child was posted only after its first run had been reported.
  EXPECT_EQ(stepped.postedWhileInFlight, 0);
  ASSERT_TRUE(WaitIdle());
}

}  // namespace
}  // namespace ombrix

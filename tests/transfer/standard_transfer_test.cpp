// A suspended run and the run that restores it never write at once: the new run
// waits for the old run's leaves, which may ignore their stop for a while.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "common/transfer_settings.h"
#include "service/standard_transfer.h"
#include "support/wait.h"
#include "transfer/transfer_work_interface.h"
#include "work/asio_work_manager.h"
#include "work/standard_workflow.h"
#include "work/test_works.h"

namespace ombrix {
namespace {

// Every run is one leaf that stays in its task until the test lets it go, stop
// requested or not: a request stuck in a system call behaves that way.
class StubbornRunFactory : public TransferWorkflowFactory {
 public:
  explicit StubbornRunFactory(WorkManager& executor) : executor(executor) {}

  std::shared_ptr<Workflow> Create(std::shared_ptr<TransferWorkInterface>) override {
    gates.push_back(std::make_shared<test::Signal>());
    entered.push_back(std::make_shared<test::Signal>());
    auto gate = gates.back();
    auto in = entered.back();
    auto leaf = test::TaskWork::Create([this, gate, in](test::TaskWork&) {
      in->Notify();
      ++inside;
      maxInside = std::max(maxInside.load(), inside.load());
      gate->Wait();
      --inside;
      return WorkStatus(WorkResult::Interrupted);
    });
    auto workflow = StandardWorkflow::Create(leaf, executor, 1);
    runs.push_back(workflow);
    return workflow;
  }

  WorkManager& executor;
  std::vector<std::shared_ptr<test::Signal>> gates;    // one per run, in creation order
  std::vector<std::shared_ptr<test::Signal>> entered;  // raised when the run's leaf starts
  std::vector<std::weak_ptr<Workflow>> runs;
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
};

class StandardTransferTest : public ::testing::Test {
 public:
  StandardTransferTest() {
    behavior.controlExecutor = &control;
    behavior.taskExecutor = &tasks;
    params.partnerId = "P";
    params.packageId = "K";
    params.transferId = "0123456789abcdef0123456789abcdef";
    params.destPath = "/nowhere";
    params.restored = true;  // as a transfer brought back from its record
  }

  AsioWorkManager tasks{2, false};
  AsioWorkManager control{1, true};
  StubbornRunFactory factory{tasks};
  TransferBehavior behavior{TransferSettings()};
  TransferParams params;
};

// A suspended run holds nothing once its leaves are back: not its workflow, nor
// through it the package, the open files and the mapped ranges.
TEST_F(StandardTransferTest, ASuspendedRunIsReleasedOnceItsLeavesAreBack) {
  auto transfer = StandardTransfer::Create(params, behavior, factory);
  ASSERT_EQ(transfer->Restore().state, TransferState::Initializing);
  ASSERT_TRUE(factory.entered.back()->Wait());
  EXPECT_EQ(transfer->Suspend().state, TransferState::Suspended);
  factory.gates[0]->Notify();
  EXPECT_TRUE(test::WaitUntil([&] { return factory.runs[0].expired(); }));
  EXPECT_EQ(transfer->GetStatus().state, TransferState::Suspended);
}

TEST_F(StandardTransferTest, ARestoreRightAfterSuspendStartsOnceTheOldRunHasDrained) {
  auto transfer = StandardTransfer::Create(params, behavior, factory);
  ASSERT_EQ(transfer->GetStatus().state, TransferState::Suspended);

  ASSERT_EQ(transfer->Restore().state, TransferState::Initializing);
  ASSERT_TRUE(factory.entered.back()->Wait());
  EXPECT_EQ(transfer->Suspend().state, TransferState::Suspended);

  // Accepted at once, although the old leaf is still in its task.
  const TransferStatus restored = transfer->Restore();
  EXPECT_EQ(restored.state, TransferState::Initializing);
  EXPECT_EQ(restored.error, TransferError::None);
  ASSERT_EQ(factory.entered.size(), 2u);  // the suspended run and this one
  EXPECT_FALSE(factory.entered.back()->IsRaised());
  // A second Initialize changes nothing while the new run waits.
  EXPECT_EQ(transfer->Initialize().error, TransferError::None);
  EXPECT_FALSE(factory.entered.back()->IsRaised());

  factory.gates[0]->Notify();                   // the old run's last leaf comes back...
  EXPECT_TRUE(factory.entered.back()->Wait());  // ...and only then does the new one start
  EXPECT_EQ(factory.maxInside.load(), 1);
  EXPECT_EQ(transfer->GetStatus().state, TransferState::Initializing);
  EXPECT_EQ(transfer->Initialize().error, TransferError::None);

  EXPECT_EQ(transfer->Cancel(false).state, TransferState::Canceled);
  for (auto& gate : factory.gates) gate->Notify();
  EXPECT_TRUE(test::WaitUntil([&] { return factory.inside.load() == 0; }));
}

}  // namespace
}  // namespace ombrix

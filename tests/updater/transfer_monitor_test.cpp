/*
 * Tests TransferMonitorImpl, which polls a transfer service at a set interval and reports each
 * watched transfer's status to the callback it was registered with. FixedStatuses plays the
 * service from a table of preset statuses, and Recorder turns each report into a string such as
 * "error b-retryable". Both guard their state with a mutex because the test reads the recorded
 * calls while polling goes on. Each test follows the same order: Monitor for each identifier, then
 * Start, then a wait for enough reports, then Stop.
 */
#include "updater/transfer_monitor.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "fake_transfer_contract.h"
#include "support/wait.h"

namespace ombrix {
namespace {

// Answers a fixed status per identifier; "throws" throws on every read.
class FixedStatuses : public test::FakeTransferContract {
 public:
  // table.at throws std::out_of_range for an identifier that was never Set. The identifier is
  // copied in from the argument because Set leaves it empty.
  TransferStatus GetStatus(const std::string& transferId) override {
    std::lock_guard<std::mutex> held(lock);
    if (transferId == "throws") throw std::runtime_error("read failed");
    TransferStatus status = table.at(transferId);
    status.transferId = transferId;
    return status;
  }
  void Set(const std::string& transferId, TransferState state, TransferError error = TransferError::None,
           bool retryable = false) {
    std::lock_guard<std::mutex> held(lock);
    // operator[] creates the entry on the first Set, and each later Set overwrites its three
    // fields.
    TransferStatus& status = table[transferId];
    status.state = state;
    status.error = error;
    status.retryable = retryable;
  }

 private:
  std::mutex lock;
  std::map<std::string, TransferStatus> table;
};

class Recorder : public TransferMonitorCallback {
 public:
  void OnProgress(const TransferStatus& s) override { Add("progress " + s.transferId); }
  void OnInitialized(const TransferStatus& s) override { Add("initialized " + s.transferId); }
  void OnError(const TransferStatus& s) override { Add("error " + s.transferId); }
  void OnFinished(const TransferStatus& s) override { Add("finished " + s.transferId); }
  // Returns a copy, so the caller can look through it after the lock is released.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> held(lock);
    return calls;
  }
  std::size_t Count(const std::string& call) {
    const auto all = Calls();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), call));
  }

 private:
  void Add(std::string call) {
    std::lock_guard<std::mutex> held(lock);
    calls.push_back(std::move(call));
  }
  std::mutex lock;
  std::vector<std::string> calls;
};

// Every report happens once and ends the watch, except progress; a transfer whose
// read throws holds up nobody. "z-running" sorts last and counts the passes.
TEST(TransferMonitor, ReportsEachEndOnceAndKeepsPollingPastFailures) {
  FixedStatuses service;
  service.Set("a-complete", TransferState::Complete);
  service.Set("b-retryable", TransferState::Transferring, TransferError::Network, true);
  service.Set("c-initialized-with-error", TransferState::Initialized, TransferError::Network, true);
  service.Set("d-initialized", TransferState::Initialized);
  service.Set("z-running", TransferState::Transferring);
  Recorder recorder;
  Recorder other;
  // A 5 ms interval keeps the wait for three passes short.
  TransferMonitorImpl monitor(service, std::chrono::milliseconds(5));
  for (const char* id :
       {"a-complete", "b-retryable", "c-initialized-with-error", "d-initialized", "throws", "z-running"}) {
    monitor.Monitor(id, recorder);
  }
  monitor.Monitor("z-running", other);  // already watched: keeps its callback
  monitor.Start();
  // Three progress reports mean at least three passes have run, so a report that should happen
  // once has had two more chances to repeat.
  test::WaitUntil([&] { return recorder.Count("progress z-running") >= 3; });
  monitor.Stop();

  const auto calls = recorder.Calls();
  // One pass, in the order the transfers were added: complete gives finished, and a retryable
  // error still gives error. Initialized with an error gives both reports, plain initialized gives
  // one, and "throws" gives nothing.
  EXPECT_EQ(
      std::vector<std::string>(calls.begin(), calls.begin() + 6),
      (std::vector<std::string>{"finished a-complete", "error b-retryable", "initialized c-initialized-with-error",
                                "error c-initialized-with-error", "initialized d-initialized", "progress z-running"}));
  // Every call beyond these five is a z-running progress, so no end report came twice.
  EXPECT_EQ(recorder.Count("progress z-running") + 5, calls.size());
  EXPECT_TRUE(other.Calls().empty());
}

TEST(TransferMonitor, StopsPromptlyWithNothingWatched) {
  FixedStatuses service;
  TransferMonitorImpl monitor(service, std::chrono::hours(1));
  monitor.Start();
  monitor.Stop();  // would hang for the interval if the wait were not woken
}

}  // namespace
}  // namespace ombrix

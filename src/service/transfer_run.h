// One transfer run to its end: create, start into a folder, retry under a policy,
// and finish, telling an observer what happens. Every program that downloads
// through the service drives its transfers this way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "transfer/transfer_contract.h"

namespace ombrix {

// How a run meets an error that a retry can clear (the network, a full disk):
// up to `retries` retries, the first after `firstWait`, each next one after
// twice the wait before, never more than `maxWait`.
struct RetryPolicy {
  unsigned retries = 5;
  std::chrono::milliseconds firstWait{1000};
  std::chrono::milliseconds maxWait{std::chrono::minutes(1)};

  // The wait before retry `retry` (1 for the first).
  std::chrono::milliseconds WaitBefore(unsigned retry) const;
};

// What to run. Preconditions, each answered with BadRequest in the result's
// status rather than by running: `destPath` an absolute folder ("/" first).
struct TransferRequest {
  std::string partnerId;
  std::string packageId;
  std::string versionId = "?";  // "?": the current version
  std::string destPath;
  // Check what `destPath` holds against the package, writing nothing.
  bool verify = false;
  // Once the transfer is initialized, plan the download into `destPath` (the
  // result's `plan`) instead of starting it: nothing is fetched but the
  // manifests, nothing written.
  bool dryRun = false;
  RetryPolicy retry{};
  // How often the run reads the status and reports progress.
  std::chrono::milliseconds progressInterval{100};
  // The whole run, retries and their waits included; zero for no limit. A run
  // that reaches it ends as a cancelled one does, with `timedOut` set.
  std::chrono::milliseconds maxTime{0};
};

struct RunResult {
  // The transfer's last status: Complete, an error that ended it (or that was
  // left after the last retry), or Canceled.
  TransferStatus status;
  TransferPlan plan;      // of a dryRun
  unsigned retries = 0;   // retries made
  bool canceled = false;  // RunCancel::Cancel stopped it
  bool timedOut = false;  // maxTime stopped it
  std::chrono::steady_clock::duration elapsed{};

  bool Complete() const { return status.state == TransferState::Complete && status.error == TransferError::None; }
};

// Every call comes on the thread that runs the transfer (the caller of
// RunTransfer, or a TransferRun's own thread), one at a time, in order, and
// never while the service holds a lock: a callback may call the service, and
// may cancel the run.
class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  // Every progressInterval while the transfer initializes or transfers.
  virtual void OnProgress(const TransferStatus& status) { (void)status; }
  // `status` holds an error a retry can clear: retry `retry` of the policy's
  // follows after `wait`, unless the run is cancelled meanwhile.
  virtual void OnRetry(const TransferStatus& status, unsigned retry, std::chrono::milliseconds wait) {
    (void)status;
    (void)retry;
    (void)wait;
  }
  // Once, last.
  virtual void OnEnd(const RunResult& result) { (void)result; }
};

// Stops the runs given it, from any thread (not from a signal handler): when
// Cancel returns, their transfers are cancelled (their files kept) and write
// nothing more; each run then ends with `canceled` set. A run given a cancelled
// one ends at once. Copies share one state.
class RunCancel {
 public:
  RunCancel();
  void Cancel() const;
  bool IsCanceled() const;

 private:
  friend class RunBinding;
  struct State {
    std::mutex lock;
    std::condition_variable woken;
    bool canceled = false;
    std::vector<std::pair<TransferContract*, std::string>> transfers;
  };
  std::shared_ptr<State> state;
};

// Runs `request` on the calling thread and answers how it ended. The run erases
// the transfer's record when it ends, whatever the end: the files stay, and the
// next run into the folder takes up what they hold. A service that throws
// (against its contract) ends the run with Internal; the observer's exceptions
// pass through, the transfer cancelled first.
RunResult RunTransfer(TransferContract& service, const TransferRequest& request, TransferObserver& observer,
                      const RunCancel& cancel = RunCancel());

// A run on a thread of its own, started by the constructor; the observer is
// called on that thread. `cancel` (and Cancel) stop it; the destructor cancels
// the run and waits for its end.
class TransferRun {
 public:
  TransferRun(TransferContract& service, TransferRequest request, TransferObserver& observer,
              RunCancel cancel = RunCancel());
  ~TransferRun();
  TransferRun(const TransferRun&) = delete;
  TransferRun& operator=(const TransferRun&) = delete;

  void Cancel() const { cancel.Cancel(); }
  // Waits for the end and answers it. Not from the run's own observer.
  RunResult Wait();

 private:
  const RunCancel cancel;
  RunResult result;
  std::exception_ptr failure;
  std::thread thread;
};

// The share of the package in place, 0 to 100. Bytes count as they arrive,
// before their chunk is verified: a first chunk still on its way shows, and the
// verified share is verifiedBytes.
int ProgressPercent(const TransferStatus& status);

}  // namespace ombrix

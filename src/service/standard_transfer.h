// The transfer state machine: operations from the service, completions from the
// works, and the events that report both.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "transfer/transfer.h"
#include "transfer/transfer_behavior.h"
#include "transfer/transfer_params.h"
#include "transfer/transfer_status_impl.h"

namespace ombrix {

namespace file {
class Filesystem;
}

namespace http {
class RequestConcurrency;
class Session;
}  // namespace http

class GeolocationManifest;
class NodeListManifest;
class PackageManifest;
class TransferEvent;
class TransferWorkflowFactory;
class Work;
class Workflow;
class WorkStatus;

// What one run of a transfer knows. Replaced as a whole when a transfer is
// suspended, so that nothing of an abandoned run leaks into the next one.
class StandardTransferData {
 public:
  StandardTransferData(const TransferParams& params, const TransferBehavior& behavior);
  virtual ~StandardTransferData() = default;

  TransferParams params;
  TransferBehavior behavior;
  std::shared_ptr<TransferStatusImpl> status;
  std::shared_ptr<const PackageManifest> package;
  std::shared_ptr<const NodeListManifest> nodeList;
  std::shared_ptr<const GeolocationManifest> geolocation;
  std::shared_ptr<http::Session> session;
  std::shared_ptr<http::RequestConcurrency> requestConcurrency;
  bool cleanupEnabled = false;
  std::unordered_set<std::string> filesToRemove;
};

// Guarantees:
// - Every public operation and every work callback holds the transfer's lock.
// - Events are built while the lock is held (so they see the state the step left)
//   and raised only once the outermost level of the lock is released, in the
//   order they were built; raising never happens with any level held.
// - The workflow is never destroyed under the lock or inside its own callbacks:
//   its last handle is handed to the control executor.
// - Internal inconsistencies never throw out: they end the transfer with an error.
// Create transfers with Create (or a factory): the work interface reaches the
// transfer through a weak handle, so works that outlive it find it detached.
class StandardTransfer : public Transfer, public std::enable_shared_from_this<StandardTransfer> {
 public:
  static std::shared_ptr<StandardTransfer> Create(const TransferParams& params, const TransferBehavior& behavior,
                                                  TransferWorkflowFactory& workflowFactory);
  ~StandardTransfer() override;

  TransferStatus Initialize() override;
  TransferStatus Start(const std::string& destPath) override;
  bool CanTransferTo(const std::string& destPath) override;
  bool IsSuperset(const std::string& destPath, bool ignoreHidden) override;
  bool IsSubset(const std::string& destPath, bool confirmSize) override;
  TransferStatus GetStatus() override;
  TransferStatus Cancel(bool cleanUp) override;
  TransferStatus Pause() override;
  TransferStatus Resume() override;
  TransferStatus Retry() override;
  TransferStatus Suspend() override;
  TransferStatus Restore() override;
  TransferStatus Refuse(TransferError error, const std::string& cause) override;
  std::shared_ptr<StandardTransferWorkInterface> GetWorkInterface() override;
  std::string DescribeNodes() override;

  // The transfer lock, one level of it. When the last level is released the
  // events built meanwhile are raised.
  class SCOPED_CAPABILITY Held {
   public:
    explicit Held(StandardTransfer& transfer) ACQUIRE(transfer.lock);
    ~Held() RELEASE();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    StandardTransfer& transfer;
  };

  // Work callbacks, called by the work interface with the lock held.
  void OnWorkComplete(Held& held, const std::shared_ptr<Work>& work, const WorkStatus& status) REQUIRES(lock);
  void OnPackageAcquire(Held& held, const std::shared_ptr<Work>& work, const WorkStatus& status) REQUIRES(lock);
  void OnNodeListAcquire(Held& held, const std::shared_ptr<Work>& work, const WorkStatus& status) REQUIRES(lock);
  void OnGeolocation(Held& held, const std::shared_ptr<Work>& work, const WorkStatus& status) REQUIRES(lock);
  void OnInitialize(Held& held, const std::shared_ptr<Work>& work, const WorkStatus& status) REQUIRES(lock);
  void OnWorkflowRetryableError(Held& held, const std::shared_ptr<Workflow>& workflow,
                                const std::shared_ptr<Work>& work, const WorkStatus& status) REQUIRES(lock);
  void RemoveFileOnCancel(Held& held, const std::string& name) REQUIRES(lock);

 protected:
  StandardTransfer(TransferWorkflowFactory& workflowFactory);
  // Builds the first run; called once by the creator right after construction.
  void Init(const TransferParams& params, const TransferBehavior& behavior);

  // The locked steps; each answers the status read under the lock.
  virtual TransferStatus Start(Held& held, const std::string& destPath) REQUIRES(lock);
  virtual TransferStatus Cancel(Held& held, bool cleanUp) REQUIRES(lock);
  TransferStatus ReadStatus(Held& held) REQUIRES(lock);

  // Queues `event` to be raised when the lock is released. No-op for null.
  void Raise(std::unique_ptr<TransferEvent> event) REQUIRES(lock);

  std::shared_ptr<StandardTransferData> Data() const { return data; }
  bool IsFinished() const { return data->status->IsFinished(); }

  RecursiveMutex lock;

 private:
  TransferStatus Initialize(Held& held) REQUIRES(lock);
  TransferStatus Pause(Held& held) REQUIRES(lock);
  TransferStatus Resume(Held& held) REQUIRES(lock);
  // Pause and Resume: from `initializing.from` or `transferring.from` to the `to`
  // of the same pair when the workflow takes `step`, raising `event()`; in any
  // other state nothing changes.
  struct StateStep {
    TransferState from;
    TransferState to;
  };
  TransferStatus Switch(Held& held, StateStep initializing, StateStep transferring, bool (Workflow::*step)(),
                        const std::function<std::unique_ptr<TransferEvent>()>& event) REQUIRES(lock);
  TransferStatus Retry(Held& held) REQUIRES(lock);
  TransferStatus Suspend(Held& held) REQUIRES(lock);
  TransferStatus Restore(Held& held, std::shared_ptr<Workflow> fresh) REQUIRES(lock);
  bool CanRestore();
  // Starts the new run once no leaf of the previous (suspended) run is posted any
  // more, so that two runs never write one file; at once when there is none.
  void StartAfterPreviousRun(Held& held) REQUIRES(lock);
  void OnPreviousRunIdle(const std::weak_ptr<Workflow>& previous, const std::weak_ptr<Workflow>& run);
  // Starts the current workflow; one that refuses or throws ends the transfer
  // with Internal and `failure` (and what it threw) in the error data.
  void StartWorkflow(Held& held, const std::string& failure) REQUIRES(lock);

  void ResetData(const TransferParams& params, const TransferBehavior& behavior);
  // Installs `fresh` as the workflow unless one exists.
  void CreateWorkflow(std::shared_ptr<Workflow> fresh);
  void ReleaseWorkflow();
  // Hands the last handle of a workflow to the control thread, which destroys it.
  void Dispose(std::shared_ptr<Workflow> last);
  void SetStateAndStop(TransferState state);
  void Fail(Held& held, const std::string& message, TransferError error) REQUIRES(lock);
  bool IsValidDestination(const std::string& destPath) const;
  // The package and the filesystem of a transfer whose folder may be inspected
  // (Initialized, Complete or Canceled), read under the lock; no package otherwise.
  std::pair<std::shared_ptr<const PackageManifest>, file::Filesystem*> InspectablePackage();
  bool IsProgressComplete();
  void RemoveRememberedFiles();
  // The record a successful fetch carries in `status`, or nullptr: at once when
  // the transfer is finished or the fetch did not succeed, after failing the
  // transfer with `notInitializing` or `badData` otherwise.
  template <class Data, class Record>
  std::shared_ptr<const Record> AcquiredRecord(Held& held, const WorkStatus& status,
                                               std::shared_ptr<const Record> const Data::*record,
                                               const char* notInitializing, const char* badData) REQUIRES(lock);

  TransferWorkflowFactory& workflowFactory;
  std::shared_ptr<StandardTransferData> data;
  std::shared_ptr<StandardTransferWorkInterface> workInterface;
  std::shared_ptr<Workflow> workflow;
  // The stopped workflow of a suspended run: its leaves hold it while they drain,
  // nothing else keeps it (or its documents, files and mappings) alive.
  std::weak_ptr<Workflow> previousRun;
  bool waitingForPreviousRun = false;  // a restored run waits for the old one to drain
  int lockDepth GUARDED_BY(lock) = 0;
  std::vector<std::unique_ptr<TransferEvent>> pending GUARDED_BY(lock);
};

class StandardTransferFactory : public TransferFactory {
 public:
  explicit StandardTransferFactory(TransferWorkflowFactory& workflowFactory) : workflowFactory(workflowFactory) {}
  std::shared_ptr<Transfer> Create(const TransferParams& params, const TransferBehavior& behavior) override;

 private:
  TransferWorkflowFactory& workflowFactory;
};

}  // namespace ombrix

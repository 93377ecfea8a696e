/*
 * Runs one transfer as a state machine over its workflow. Each public operation takes the
 * transfer's lock through Held, checks the current TransferState and error, changes the state,
 * drives the workflow (start, pause, resume, retry or cancel) and queues an event. Queued events
 * are raised only after the outermost Held releases the lock, so listeners never run under it.
 * Per-run state lives in StandardTransferData, which Suspend swaps for a fresh one with a new work
 * interface, and replaced workflows are released on the control executor. Work callbacks store
 * what the workflow acquired and move the transfer to Initialized, Complete or a failed state, and
 * a restored run starts only once the previous run's workflow is idle.
 */
#include "service/standard_transfer.h"

#include <boost/property_tree/ptree.hpp>
#include <exception>
#include <filesystem>
#include <unordered_set>

#include "common/json_writer.h"
#include "common/millisecond_clock.h"
#include "events/transfer_events.h"
#include "file/filesystem.h"
#include "http/request_concurrency.h"
#include "http/session_factory.h"
#include "manifest/file_manifest.h"
#include "manifest/node_list_manifest.h"
#include "manifest/node_manifest.h"
#include "manifest/node_statistics.h"
#include "manifest/package_manifest.h"
#include "selection/transfer_optimizer.h"
#include "service/standard_transfer_work_interface.h"
#include "transfer/transfer_status_data.h"
#include "transfer/transfer_work_interface.h"
#include "work/standard_workflow.h"
#include "work/work_manager.h"
#include "work/workflow.h"
#include "workflow/initialization_status_data.h"

namespace ombrix {

namespace {

// Covers both initializing states, paused or not.
bool IsInitializing(TransferState state) {
  return state == TransferState::Initializing || state == TransferState::InitializingPaused;
}

template <class Data>
std::shared_ptr<const Data> DataAs(const WorkStatus& status) {
  return std::dynamic_pointer_cast<const Data>(status.data);
}

}  // namespace

StandardTransferData::StandardTransferData(const TransferParams& params, const TransferBehavior& behavior)
    : params(params), behavior(behavior) {
  // Built from the member copies `this->params` and `this->behavior`, not from the arguments, so
  // the status refers to data that lives as long as this object.
  status = std::make_shared<TransferStatusImpl>(this->params, TransferState::Initializing,
                                                this->behavior.settings.rateWindow,
                                                this->behavior.settings.remainingRefreshInterval);
  // A session is made only when a session factory is configured.
  if (this->behavior.sessionFactory != nullptr) session = this->behavior.sessionFactory->CreateSession();
  requestConcurrency = std::make_shared<http::RequestConcurrency>(this->behavior.settings.requestConcurrency,
                                                                  SteadyMillisecondClock::Instance());
  filesToRemove.reserve(11);
  filesToRemove.max_load_factor(1.0f);
}

// --- the lock -------------------------------------------------------------------

StandardTransfer::Held::Held(StandardTransfer& transfer) : transfer(transfer) {
  // `lockDepth` counts the Held objects alive at once, and only the one that brings it back to
  // zero takes the pending events.
  transfer.lock.Lock();
  ++transfer.lockDepth;
}

StandardTransfer::Held::~Held() {
  std::vector<std::unique_ptr<TransferEvent>> events;
  // The events are swapped out before Unlock and raised after it. Any exception a listener throws
  // is dropped.
  if (--transfer.lockDepth == 0) events.swap(transfer.pending);
  transfer.lock.Unlock();
  for (auto& event : events) {
    try {
      event->Raise();
    } catch (...) {
      // Reporting must never break the operation that reported.
    }
  }
}

void StandardTransfer::Raise(std::unique_ptr<TransferEvent> event) {
  // A null event is ignored, which lets Suspend pass an empty one for a complete transfer.
  if (event) pending.push_back(std::move(event));
}

// --- construction and run data -----------------------------------------------------

StandardTransfer::StandardTransfer(TransferWorkflowFactory& workflowFactory) : workflowFactory(workflowFactory) {}

// The service destroys its transfers after its executors: nothing is posted here.
StandardTransfer::~StandardTransfer() {
  if (workInterface) workInterface->Detach();
}

std::shared_ptr<StandardTransfer> StandardTransfer::Create(const TransferParams& params,
                                                           const TransferBehavior& behavior,
                                                           TransferWorkflowFactory& workflowFactory) {
  // Init runs after the shared_ptr exists because ResetData calls weak_from_this, which is empty
  // inside the constructor.
  std::shared_ptr<StandardTransfer> transfer(new StandardTransfer(workflowFactory));
  transfer->Init(params, behavior);
  return transfer;
}

// Runs before anyone else can reach the transfer, so it takes no lock: building a
// work tree takes its composites' locks, which must never nest inside ours.
void StandardTransfer::Init(const TransferParams& params, const TransferBehavior& behavior) {
  ResetData(params, behavior);
  CreateWorkflow(workflowFactory.Create(workInterface));
  // A transfer brought back from its record starts Suspended and runs again only through Restore.
  if (params.restored) data->status->SetState(TransferState::Suspended);
}

void StandardTransfer::ResetData(const TransferParams& params, const TransferBehavior& behavior) {
  if (workInterface) workInterface->Detach();
  // The new interface shares the same StandardTransferData that `data` points to, so both are
  // replaced together.
  auto fresh = std::make_shared<StandardTransferData>(params, behavior);
  workInterface = std::make_shared<StandardTransferWorkInterface>(weak_from_this(), fresh);
  data = std::move(fresh);
}

void StandardTransfer::CreateWorkflow(std::shared_ptr<Workflow> fresh) {
  // An existing workflow is kept, and `fresh` is then released here with its pointer.
  if (workflow) return;
  workflow = std::move(fresh);
  // Retryable errors of the workflow come back through the work interface's callback.
  if (workflow) workflow->AddRetryableErrorCallback(workInterface->GetRetryableErrorCallback());
}

void StandardTransfer::ReleaseWorkflow() { Dispose(std::move(workflow)); }

void StandardTransfer::Dispose(std::shared_ptr<Workflow> last) {
  if (!last) return;
  // The last reference is released on the control executor rather than on the calling thread,
  // which may hold the lock or run inside the workflow. Without a control executor it is released
  // here on return.
  if (WorkManager* control = data ? data->behavior.controlExecutor : nullptr) {
    control->Post([last = std::move(last)]() mutable { last.reset(); });
  }
}

void StandardTransfer::SetStateAndStop(TransferState state) {
  // The status is set before the workflow is paused, so callbacks that arrive during the pause
  // find the transfer finished.
  data->status->SetState(state);
  if (workflow) {
    workflow->Pause();
    ReleaseWorkflow();
  }
}

void StandardTransfer::Fail(Held&, const std::string& message, TransferError error) {
  // A failure from Fail is never retryable, and the workflow is canceled with the error as its
  // status.
  data->status->SetError(error, message);
  data->status->SetRetryable(false);
  auto errorData = std::make_shared<TransferErrorData>(error, message);
  Raise(std::make_unique<TransferFatalErrorEvent>(*workInterface, *data->status, errorData.get()));
  if (workflow) {
    workflow->Cancel(WorkStatus(WorkResult::Error, errorData));
    ReleaseWorkflow();
  }
}

TransferStatus StandardTransfer::ReadStatus(Held&) { return data->status->ReadStatus(); }

// --- public operations ---------------------------------------------------------------

TransferStatus StandardTransfer::Initialize() {
  Held held(*this);
  return Initialize(held);
}
TransferStatus StandardTransfer::Start(const std::string& destPath) {
  Held held(*this);
  return Start(held, destPath);
}
TransferStatus StandardTransfer::Cancel(bool cleanUp) {
  Held held(*this);
  return Cancel(held, cleanUp);
}
TransferStatus StandardTransfer::Pause() {
  Held held(*this);
  return Pause(held);
}
TransferStatus StandardTransfer::Resume() {
  Held held(*this);
  return Resume(held);
}
TransferStatus StandardTransfer::Retry() {
  Held held(*this);
  return Retry(held);
}
TransferStatus StandardTransfer::Suspend() {
  Held held(*this);
  return Suspend(held);
}
TransferStatus StandardTransfer::Restore() {
  std::shared_ptr<StandardTransferWorkInterface> forRun;
  {
    Held held(*this);
    // Returns at once when a workflow exists or the state forbids a restore.
    if (workflow || !CanRestore()) return Restore(held, nullptr);
    forRun = workInterface;
  }
  // The tree is built without the transfer's lock (its composites lock while
  // being built); a run that changed meanwhile keeps its own workflow.
  std::shared_ptr<Workflow> fresh = workflowFactory.Create(forRun);
  Held held(*this);
  // A Suspend between the two locks replaces the work interface. The tree built for the old one is
  // dropped, and Restore builds another under the lock.
  if (workInterface != forRun) fresh.reset();
  return Restore(held, std::move(fresh));
}

TransferStatus StandardTransfer::Refuse(TransferError error, const std::string& cause) {
  Held held(*this);
  if (data->status->GetState() == TransferState::Initialized && data->status->GetError() == TransferError::None &&
      error != TransferError::None) {
    Fail(held, cause, error);
  }
  return ReadStatus(held);
}

std::shared_ptr<StandardTransferWorkInterface> StandardTransfer::GetWorkInterface() {
  Held held(*this);
  return workInterface;
}

void StandardTransfer::StartWorkflow(Held& held, const std::string& failure) {
  std::string reason;
  try {
    // A start that returns false or throws fails the transfer as Internal, with the exception's
    // text appended. An exception "boom" yields "...the workflow: boom".
    if (workflow->Start()) return;
  } catch (const std::exception& e) {
    reason = std::string(": ") + e.what();
  } catch (...) {
    reason = ": unknown exception";
  }
  // A workflow that cannot start would leave the transfer initializing forever.
  Fail(held, failure + reason, TransferError::Internal);
}

TransferStatus StandardTransfer::Initialize(Held& held) {
  TransferStatusImpl& status = *data->status;
  // Only the first run starts here: a second Initialize, or one after Restore,
  // finds its workflow started (or waiting for the old run) and changes nothing.
  if (status.GetState() == TransferState::Initializing && status.GetError() == TransferError::None && workflow &&
      !workflow->IsStarted() && !waitingForPreviousRun) {
    StartWorkflow(held, "Transfer::Initialize could not start the workflow");
    // No initialize event is raised when the start itself failed the transfer.
    if (!IsFinished()) Raise(std::make_unique<TransferInitializeEvent>(*workInterface));
  }
  return ReadStatus(held);
}

// `kUnsetText` stands for no folder given. With none set yet, any absolute folder is valid. Once
// "/a" is set, only "/a" or `kUnsetText` is valid, so "/b" is refused.
bool StandardTransfer::IsValidDestination(const std::string& destPath) const {
  // A relative folder would depend on the service's working folder, and its record
  // could not be read back after a restart.
  if (destPath != kUnsetText && (destPath.empty() || destPath.front() != '/')) return false;
  const std::string& current = data->params.destPath;
  if (current == kUnsetText) return destPath != kUnsetText;
  return destPath == kUnsetText || destPath == current;
}

TransferStatus StandardTransfer::Start(Held& held, const std::string& destPath) {
  TransferStatusImpl& status = *data->status;
  // A folder that is not absolute gets BadRequest only in the returned copy, and the stored status
  // is untouched.
  if (destPath != kUnsetText && (destPath.empty() || destPath.front() != '/')) {
    // Answered, not kept: the transfer stays as it was and takes a good folder next.
    TransferStatus answer = ReadStatus(held);
    answer.error = TransferError::BadRequest;
    answer.errorCause = "the destination \"" + destPath + "\" is not an absolute folder";
    return answer;
  }
  if (IsValidDestination(destPath) && status.GetState() == TransferState::Initialized &&
      status.GetError() == TransferError::None && workflow) {
    // The first Start that names a folder fixes it. The workflow paused by OnInitialize is resumed
    // here.
    if (data->params.destPath == kUnsetText) data->params.destPath = destPath;
    status.SetState(TransferState::Transferring);
    workflow->Resume();
    Raise(std::make_unique<TransferStartEvent>(*workInterface));
  }
  return ReadStatus(held);
}

TransferStatus StandardTransfer::GetStatus() {
  Held held(*this);
  // Active time is in milliseconds, so the interval in seconds is scaled by 1000: 30 gives 30000.
  const std::uint64_t interval = static_cast<std::uint64_t>(data->behavior.settings.periodicEventInterval) * 1000;
  if (data->status->GetActiveTime() > interval) {
    Raise(std::make_unique<TransferPeriodicEvent>(*workInterface, *data->status));
  }
  return ReadStatus(held);
}

void StandardTransfer::RemoveRememberedFiles() {
  std::unordered_set<std::string> names;
  // Swapping empties the remembered set. The removal captures copies of the filesystem pointer and
  // folder so it does not touch `data` later, and a file that cannot be removed does not stop the
  // rest.
  names.swap(data->filesToRemove);
  if (names.empty()) return;
  file::Filesystem* filesystem = data->behavior.filesystem;
  WorkManager* control = data->behavior.controlExecutor;
  const std::string destPath = data->params.destPath;
  auto remove = [filesystem, destPath, names = std::move(names)]() {
    for (const std::string& name : names) {
      try {
        filesystem->RemoveFileBeneath(destPath, name, true);
      } catch (...) {
      }
    }
  };
  if (control != nullptr) {
    control->Post(std::move(remove));
  } else {
    remove();
  }
}

TransferStatus StandardTransfer::Cancel(Held& held, bool cleanUp) {
  TransferStatusImpl& status = *data->status;
  const bool suspendedClean = status.GetState() == TransferState::Suspended && status.GetError() == TransferError::None;
  // A complete package is what the caller was told is installed: it stays, and so
  // does the answer Complete. A suspended transfer keeps its files for a later run.
  if (cleanUp && !suspendedClean && status.GetState() != TransferState::Complete) {
    // `cleanupEnabled` also makes files registered after this point be removed at once
    // (RemoveFileOnCancel).
    data->cleanupEnabled = true;
    RemoveRememberedFiles();
  }
  // A suspended transfer (one brought back from its record) can only be ended here.
  if (!status.IsFinished() || suspendedClean) {
    SetStateAndStop(TransferState::Canceled);
    Raise(std::make_unique<TransferCancelEvent>(*workInterface, *data->status));
  }
  return ReadStatus(held);
}

TransferStatus StandardTransfer::Pause(Held& held) {
  // Pause and Resume differ only in their state pairs and workflow step. A Transferring transfer
  // whose workflow pauses becomes TransferringPaused, while a step that returns false changes
  // nothing and raises nothing.
  return Switch(held, {TransferState::Initializing, TransferState::InitializingPaused},
                {TransferState::Transferring, TransferState::TransferringPaused}, &Workflow::Pause,
                [this] { return std::make_unique<TransferPauseEvent>(*workInterface); });
}

TransferStatus StandardTransfer::Resume(Held& held) {
  return Switch(held, {TransferState::InitializingPaused, TransferState::Initializing},
                {TransferState::TransferringPaused, TransferState::Transferring}, &Workflow::Resume,
                [this] { return std::make_unique<TransferResumeEvent>(*workInterface); });
}

TransferStatus StandardTransfer::Switch(Held& held, StateStep initializing, StateStep transferring,
                                        bool (Workflow::*step)(),
                                        const std::function<std::unique_ptr<TransferEvent>()>& event) {
  TransferStatusImpl& status = *data->status;
  const TransferState state = status.GetState();
  // The state changes only when the workflow step itself succeeds.
  if ((state == initializing.from || state == transferring.from) && workflow && ((*workflow).*step)()) {
    status.SetState(state == initializing.from ? initializing.to : transferring.to);
    Raise(event());
  }
  return ReadStatus(held);
}

TransferStatus StandardTransfer::Retry(Held& held) {
  TransferStatusImpl& status = *data->status;
  if (status.GetError() != TransferError::None && status.IsRetryable()) {
    // Only a network error gets a fresh session. The error is cleared only when the workflow
    // accepts the retry.
    if (status.GetError() == TransferError::Network && data->behavior.sessionFactory != nullptr) {
      workInterface->SetSession(data->behavior.sessionFactory->CreateSession());
    }
    if (workflow && workflow->Retry()) {
      status.SetError(TransferError::None);
      status.SetRetryable(false);
      Raise(std::make_unique<TransferRetryEvent>(*workInterface));
    }
  }
  return ReadStatus(held);
}

TransferStatus StandardTransfer::Suspend(Held& held) {
  TransferStatusImpl& status = *data->status;
  const TransferState state = status.GetState();
  // A transfer that is not restored and is still initializing or initialized has nothing worth
  // keeping: it is canceled without removing files.
  if ((state == TransferState::Initializing || state == TransferState::InitializingPaused ||
       state == TransferState::Initialized) &&
      !data->params.restored) {
    return Cancel(held, false);
  }
  const bool completeClean = state == TransferState::Complete && status.GetError() == TransferError::None;
  // A finished transfer stays as it is unless it completed cleanly. A complete one is suspended
  // without an event.
  if (status.IsFinished() && !completeClean) return ReadStatus(held);
  // Built before the reset, so that it reports the bytes and time of this run.
  std::unique_ptr<TransferEvent> event;
  if (state != TransferState::Complete) event = std::make_unique<TransferSuspendEvent>(*workInterface, *data->status);
  // `old` keeps the previous data alive, because ResetData reads `old->params` and `old->behavior`
  // by reference while it replaces `data`.
  const std::shared_ptr<StandardTransferData> old = data;
  // A run that never started (it waited for an older one) leaves the older one as
  // the run to wait for.
  if (workflow && workflow->IsStarted()) previousRun = workflow;
  ResetData(old->params, old->behavior);
  data->params.restored = true;
  // The new status becomes Suspended, and the old workflow is paused and handed to Dispose.
  SetStateAndStop(TransferState::Suspended);
  Raise(std::move(event));
  return ReadStatus(held);
}

bool StandardTransfer::CanRestore() {
  return data->status->GetState() == TransferState::Suspended && data->status->GetError() == TransferError::None;
}

TransferStatus StandardTransfer::Restore(Held& held, std::shared_ptr<Workflow> fresh) {
  // Any tree built beforehand is disposed when Restore does nothing.
  if (!CanRestore()) {
    Dispose(std::move(fresh));
    return ReadStatus(held);
  }
  if (workflow) {
    Dispose(std::move(fresh));
  } else {
    // A tree built without the lock is used when given. Otherwise one is built here.
    CreateWorkflow(fresh ? std::move(fresh) : workflowFactory.Create(workInterface));
  }
  // The factory may return no workflow, and the transfer then fails as Internal.
  if (!workflow) {
    Fail(held, "Transfer::Restore could not start the workflow", TransferError::Internal);
    return ReadStatus(held);
  }
  data->status->SetState(TransferState::Initializing);
  Raise(std::make_unique<TransferRestoreEvent>(*workInterface));
  StartAfterPreviousRun(held);
  return ReadStatus(held);
}

void StandardTransfer::StartAfterPreviousRun(Held& held) {
  // `previousRun` is weak: once that workflow is gone, nothing remains to wait for and the run
  // starts now.
  const auto previous = std::dynamic_pointer_cast<StandardWorkflow>(previousRun.lock());
  if (!previous) {
    StartWorkflow(held, "Transfer::Restore could not start the workflow");
    return;
  }
  waitingForPreviousRun = true;
  // The old run's leaves were interrupted when it was suspended; the last one to
  // come back starts this run (at once, on this thread, when none is out).
  previous->WhenIdle([self = weak_from_this(), old = previousRun, run = std::weak_ptr<Workflow>(workflow)] {
    if (const auto transfer = self.lock()) transfer->OnPreviousRunIdle(old, run);
  });
}

void StandardTransfer::OnPreviousRunIdle(const std::weak_ptr<Workflow>& previous, const std::weak_ptr<Workflow>& run) {
  Held held(*this);
  // Comparing owners both ways matches the same workflow even after it has expired. Only the wait
  // for the current previous run is ended.
  const bool samePrevious = !previous.owner_before(previousRun) && !previousRun.owner_before(previous);
  if (samePrevious) {
    previousRun.reset();
    waitingForPreviousRun = false;
  }
  // A run canceled or suspended meanwhile has been replaced (or dropped).
  if (waitingForPreviousRun || !workflow || workflow != run.lock() || workflow->IsStarted()) return;
  if (data->status->GetState() != TransferState::Initializing || data->status->GetError() != TransferError::None)
    return;
  StartWorkflow(held, "Transfer::Restore could not start the workflow");
}

std::string StandardTransfer::DescribeNodes() {
  std::shared_ptr<const NodeListManifest> nodeList;
  TransferOptimizer* optimizer = nullptr;
  {
    // The pointers are copied under the lock, and the statistics are gathered after it is
    // released.
    Held held(*this);
    nodeList = data->nodeList;
    optimizer = data->behavior.transferOptimizer;
  }
  boost::property_tree::ptree list;
  if (nodeList && optimizer != nullptr) {
    for (const auto& node : nodeList->GetNodes()) {
      boost::property_tree::ptree entry;
      if (const auto statistics = optimizer->GetStatistics(*node)) statistics->Write(entry);
      // A node without statistics still gets an entry, so the list keeps one entry per node in
      // node-list order.
      if (entry.empty()) entry.put_value(kJsonEmptyObject);
      list.push_back({"", entry});
    }
  }
  std::string text = ToJson(list);
  // The trailing newline of the JSON text is dropped.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// --- work callbacks ----------------------------------------------------------------

bool StandardTransfer::IsProgressComplete() {
  // Progress is complete only while transferring (paused or not) with no error. The transferred,
  // verified and total bytes must all equal the package's distinct size, and a package without
  // such a size never completes.
  const TransferStatus status = data->status->ReadStatus();
  if (status.state != TransferState::Transferring && status.state != TransferState::TransferringPaused) return false;
  if (status.error != TransferError::None || !data->package) return false;
  const std::optional<std::uint64_t> packageSize = DistinctSize(*data->package);
  return status.transferredBytes == status.verifiedBytes && status.verifiedBytes == status.totalBytes && packageSize &&
         status.totalBytes == *packageSize;
}

void StandardTransfer::OnWorkComplete(Held& held, const std::shared_ptr<Work>&, const WorkStatus& status) {
  if (IsFinished()) return;
  switch (status.result) {
    case WorkResult::Success:
      if (IsProgressComplete()) {
        SetStateAndStop(TransferState::Complete);
        Raise(std::make_unique<TransferCompleteEvent>(*workInterface, *data->status));
      } else {
        Fail(held, "Transfer::OnWorkComplete called with Success result but progress is not complete",
             TransferError::Internal);
      }
      return;
    case WorkResult::Interrupted:
    // Interruptions are ignored here, and retryable errors arrive through
    // OnWorkflowRetryableError.
    case WorkResult::RetryableError:
      return;
    default:
      break;
  }
  const auto transferData = DataAs<TransferStatusData>(status);
  if (!transferData) {
    Fail(held, "Transfer::OnWorkComplete called with error result but data is not TransferStatusData",
         TransferError::Internal);
    return;
  }
  const TransferError error = transferData->ToTransferError();
  if (error == TransferError::None) {
    Fail(held, "Transfer::OnWorkComplete called with error result but data->ToTransferError() is None",
         TransferError::Internal);
    return;
  }
  // The error keeps the failed files. Unlike Fail, the workflow is only paused and released, not
  // canceled.
  data->status->SetError(error, transferData->Explain(), transferData->FailedFiles());
  data->status->SetRetryable(false);
  Raise(std::make_unique<TransferFatalErrorEvent>(*workInterface, *data->status, status.data.get()));
  if (workflow) {
    workflow->Pause();
    ReleaseWorkflow();
  }
}

template <class Data, class Record>
std::shared_ptr<const Record> StandardTransfer::AcquiredRecord(Held& held, const WorkStatus& status,
                                                               std::shared_ptr<const Record> const Data::*record,
                                                               const char* notInitializing, const char* badData) {
  // Returns null without failing when the transfer is finished or the work did not succeed. It
  // fails as Internal when the state is wrong or the data lacks the record, and `record` picks the
  // field to read.
  if (IsFinished() || status.result != WorkResult::Success) return nullptr;
  if (!IsInitializing(data->status->GetState())) {
    Fail(held, notInitializing, TransferError::Internal);
    return nullptr;
  }
  const auto recordData = DataAs<Data>(status);
  if (!recordData || !((*recordData).*record)) {
    Fail(held, badData, TransferError::Internal);
    return nullptr;
  }
  return (*recordData).*record;
}

void StandardTransfer::OnPackageAcquire(Held& held, const std::shared_ptr<Work>&, const WorkStatus& status) {
  const auto package = AcquiredRecord(
      held, status, &PackageStatusData::package, "Transfer::OnPackageAcquire called but transfer is not initializing",
      "Transfer::OnPackageAcquire called but data is not PackageStatusData or package is null");
  if (!package) return;
  // A package with other ids is treated as unavailable content, and a matching one supplies the
  // run's version id.
  if (package->GetPartnerId() != data->params.partnerId || package->GetId() != data->params.packageId) {
    Fail(held, "Transfer::OnPackageAcquire called but package does not match ids", TransferError::ContentUnavailable);
    return;
  }
  data->package = package;
  data->params.versionId = package->GetVersionId();
}

void StandardTransfer::OnNodeListAcquire(Held& held, const std::shared_ptr<Work>&, const WorkStatus& status) {
  if (auto nodeList =
          AcquiredRecord(held, status, &NodeListStatusData::nodeList,
                         "Transfer::OnNodeListAcquire called but transfer is not initializing",
                         "Transfer::OnNodeListAcquire called but data is not NodeListStatusData or nodelist is null")) {
    data->nodeList = std::move(nodeList);
  }
}

void StandardTransfer::OnGeolocation(Held& held, const std::shared_ptr<Work>&, const WorkStatus& status) {
  if (auto geolocation = AcquiredRecord(
          held, status, &GeolocationStatusData::geolocation,
          "Transfer::OnGeolocation called but transfer is not initializing",
          "Transfer::OnGeolocation called but data is not GeolocationStatusData or geolocation is null")) {
    data->geolocation = std::move(geolocation);
  }
}

void StandardTransfer::OnInitialize(Held& held, const std::shared_ptr<Work>&, const WorkStatus& status) {
  if (IsFinished() || status.result != WorkResult::Success) return;
  if (!IsInitializing(data->status->GetState())) {
    Fail(held, "Transfer::OnInitialize called but transfer is not initializing", TransferError::Internal);
    return;
  }
  // The package, the node list and the geolocation must all have arrived by now.
  if (!data->package)
    return Fail(held, "Transfer::OnInitialize called but package is missing", TransferError::Internal);
  if (!data->nodeList) {
    return Fail(held, "Transfer::OnInitialize called but nodelist is missing", TransferError::Internal);
  }
  if (!data->geolocation) {
    return Fail(held, "Transfer::OnInitialize called but geolocation is missing", TransferError::Internal);
  }
  if (!data->status->LearnPackage(*data->package)) {
    // The sizes add up past 2^64: no destination can hold it and the counters would wrap.
    return Fail(held, "Transfer::OnInitialize called but the package size overflows",
                TransferError::ContentUnavailable);
  }
  data->status->SetState(TransferState::Initialized);
  // The workflow waits, paused, until Start resumes it.
  if (workflow) workflow->Pause();
  Raise(std::make_unique<TransferInitializeCompleteEvent>(*workInterface));
}

void StandardTransfer::OnWorkflowRetryableError(Held& held, const std::shared_ptr<Workflow>& from,
                                                const std::shared_ptr<Work>&, const WorkStatus& status) {
  // Once an error is set, later ones are ignored until Retry clears it, so the first error is the
  // one reported.
  if (IsFinished() || data->status->GetError() != TransferError::None) return;
  if (from != workflow) {
    return Fail(held, "Transfer::OnWorkflowRetryableError called on wrong workflow", TransferError::Internal);
  }
  // A status that asks for an automatic retry is not a retryable error for the caller.
  if (status.result != WorkResult::RetryableError || status.retry) {
    return Fail(held, "Transfer::OnWorkflowRetryableError called with incorrect status", TransferError::Internal);
  }
  const auto transferData = DataAs<TransferStatusData>(status);
  if (!transferData) {
    return Fail(held, "Transfer::OnWorkflowRetryableError called with invalid data", TransferError::Internal);
  }
  const TransferError error = transferData->ToTransferError();
  if (error == TransferError::None) {
    return Fail(held, "Transfer::OnWorkflowRetryableError called with TransferError::None", TransferError::Internal);
  }
  data->status->SetError(error, transferData->Explain());
  data->status->SetRetryable(true);
  Raise(std::make_unique<TransferRetryableErrorEvent>(*workInterface, *data->status, status.data.get()));
}

void StandardTransfer::RemoveFileOnCancel(Held&, const std::string& name) {
  // After a cancel with clean-up, files of the run that was in progress are
  // removed as soon as they are registered.
  if (data->cleanupEnabled) {
    try {
      data->behavior.filesystem->RemoveFileBeneath(data->params.destPath, name, true);
    } catch (...) {
    }
    return;
  }
  // Remembered also after the transfer ended: leaves still draining after a fatal
  // error may open files that a later Cancel with clean-up must remove.
  data->filesToRemove.insert(name);
}

std::shared_ptr<Transfer> StandardTransferFactory::Create(const TransferParams& params,
                                                          const TransferBehavior& behavior) {
  return StandardTransfer::Create(params, behavior, workflowFactory);
}

}  // namespace ombrix

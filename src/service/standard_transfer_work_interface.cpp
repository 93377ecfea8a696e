/*
 * Carries completions and queries from works back to a StandardTransfer that it reaches only
 * through a weak handle. Each callback goes through WithTransfer, which promotes the handle, takes
 * one level of the transfer lock and calls the matching transfer method only while `attached` is
 * set. Accessors read the run's StandardTransferData directly. Params writes take the transfer
 * lock while the transfer lives, and the session has a lock of its own.
 */
#include "service/standard_transfer_work_interface.h"

#include "service/standard_transfer.h"

namespace ombrix {

// Does nothing once the transfer is gone. When `attached` is false it still takes and releases the
// lock but skips the call. Holding `owner` keeps the transfer alive for the whole callback.
template <class Call>
void StandardTransferWorkInterface::WithTransfer(Call call) {
  const std::shared_ptr<StandardTransfer> owner = transfer.lock();
  if (!owner) return;
  // `held` lives until return, so when this is the outermost level, events the callback queued are
  // raised only after it returns, with no level held.
  StandardTransfer::Held held(*owner);
  if (attached) call(*owner, held);
}

// Each route captures `this` and forwards one kind of work completion to its transfer callback
// through WithTransfer.
StandardTransferWorkInterface::StandardTransferWorkInterface(std::weak_ptr<StandardTransfer> transfer,
                                                             std::shared_ptr<StandardTransferData> data)
    : transfer(std::move(transfer)),
      data(std::move(data)),
      workCompleteRoute([this](const std::shared_ptr<Work>& work, const WorkStatus& status) {
        WithTransfer([&](StandardTransfer& t, StandardTransfer::Held& held)
                         NO_THREAD_SAFETY_ANALYSIS { t.OnWorkComplete(held, work, status); });
      }),
      packageRoute([this](const std::shared_ptr<Work>& work, const WorkStatus& status) {
        WithTransfer([&](StandardTransfer& t, StandardTransfer::Held& held)
                         NO_THREAD_SAFETY_ANALYSIS { t.OnPackageAcquire(held, work, status); });
      }),
      nodeListRoute([this](const std::shared_ptr<Work>& work, const WorkStatus& status) {
        WithTransfer([&](StandardTransfer& t, StandardTransfer::Held& held)
                         NO_THREAD_SAFETY_ANALYSIS { t.OnNodeListAcquire(held, work, status); });
      }),
      geolocationRoute([this](const std::shared_ptr<Work>& work, const WorkStatus& status) {
        WithTransfer([&](StandardTransfer& t, StandardTransfer::Held& held)
                         NO_THREAD_SAFETY_ANALYSIS { t.OnGeolocation(held, work, status); });
      }),
      initializeRoute([this](const std::shared_ptr<Work>& work, const WorkStatus& status) {
        WithTransfer([&](StandardTransfer& t, StandardTransfer::Held& held)
                         NO_THREAD_SAFETY_ANALYSIS { t.OnInitialize(held, work, status); });
      }) {}

// While the transfer lives, the copy is taken under its lock, so it never sees a locked step
// half-way through writing the params.
TransferParams StandardTransferWorkInterface::GetParams() {
  TransferParams copy;
  if (const std::shared_ptr<StandardTransfer> owner = transfer.lock()) {
    StandardTransfer::Held held(*owner);
    copy = data->params;
  } else {
    copy = data->params;  // nobody else writes the params once the transfer is gone
  }
  return copy;
}

// Params and MutableParams take no lock, unlike GetParams and SetPreallocate.
const TransferParams& StandardTransferWorkInterface::Params() { return data->params; }
TransferParams& StandardTransferWorkInterface::MutableParams() { return data->params; }
void StandardTransferWorkInterface::SetPreallocate(bool preallocate) {
  if (const std::shared_ptr<StandardTransfer> owner = transfer.lock()) {
    StandardTransfer::Held held(*owner);
    data->params.preallocate = preallocate;
  } else {
    data->params.preallocate = preallocate;
  }
}

// These getters read the shared run data without taking the transfer lock.
const TransferBehavior& StandardTransferWorkInterface::GetBehavior() { return data->behavior; }
std::shared_ptr<const PackageManifest> StandardTransferWorkInterface::GetPackage() { return data->package; }
std::shared_ptr<const NodeListManifest> StandardTransferWorkInterface::GetNodeList() { return data->nodeList; }
std::shared_ptr<const GeolocationManifest> StandardTransferWorkInterface::GetGeolocation() { return data->geolocation; }
std::shared_ptr<TransferProgressUpdater> StandardTransferWorkInterface::GetProgressUpdater() { return data->status; }

std::shared_ptr<http::RequestConcurrency> StandardTransferWorkInterface::GetRequestConcurrency() {
  return data->requestConcurrency;
}

std::shared_ptr<http::Session> StandardTransferWorkInterface::GetSession() {
  // sessionLock is separate from the transfer lock, so the session can be read or replaced without
  // the transfer lock, and concurrent Get and Set never overlap on the pointer.
  MutexLock guard(sessionLock);
  return data->session;
}

void StandardTransferWorkInterface::SetSession(std::shared_ptr<http::Session> session) {
  MutexLock guard(sessionLock);
  data->session = std::move(session);
}

// Ignored once the transfer is gone or detached, like every routed callback.
void StandardTransferWorkInterface::RemoveFileOnCancel(const std::string& name) {
  WithTransfer([&](StandardTransfer& t, StandardTransfer::Held& held)
                   NO_THREAD_SAFETY_ANALYSIS { t.RemoveFileOnCancel(held, name); });
}

void StandardTransferWorkInterface::OnWorkflowRetryableError(const std::shared_ptr<Workflow>& workflow,
                                                             const std::shared_ptr<Work>& work,
                                                             const WorkStatus& status) {
  WithTransfer([&](StandardTransfer& t, StandardTransfer::Held& held)
                   NO_THREAD_SAFETY_ANALYSIS { t.OnWorkflowRetryableError(held, workflow, work, status); });
}

}  // namespace ombrix

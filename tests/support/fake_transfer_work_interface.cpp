/*
 * Implements the test doubles of the transfer work interface. CountingProgressUpdater keeps atomic
 * byte counters, the recording routes store every completion or retryable error under their own
 * mutex, and the fake transfer guards its manifests, session and cancel list with a separate
 * mutex. The constructor installs completion hooks on the package, node-list and geolocation
 * routes. A work that completes successfully through one of them therefore also stores its
 * manifest in the fake, where later works read it back through the getters.
 */
#include "support/fake_transfer_work_interface.h"

#include "manifest/package_manifest.h"
#include "support/wait.h"
#include "workflow/initialization_status_data.h"

namespace ombrix::test {

void CountingProgressUpdater::RemoveTransferredBytes(std::uint64_t count) {
  std::uint64_t current = transferred.load();
  // Subtracts with a compare-and-swap loop so the counter stops at 0 instead of wrapping; for
  // example, 100 minus 150 leaves 0. compare_exchange_weak reloads current on each failure,
  // including spurious ones, and the loop retries with the new value.
  while (!transferred.compare_exchange_weak(current, current > count ? current - count : 0)) {
  }
}

void RecordingCompleteRoute::OnWorkComplete(const std::shared_ptr<Work>& work, const WorkStatus& status) {
  // The hook runs before the route's lock is taken, so it may call Count or Last on this route
  // without deadlocking.
  if (onComplete_) onComplete_(status);
  std::lock_guard lock(mutex_);
  works_.push_back(work);
  statuses_.push_back(status);
}

std::size_t RecordingCompleteRoute::Count() const {
  std::lock_guard lock(mutex_);
  return statuses_.size();
}

std::vector<WorkStatus> RecordingCompleteRoute::Statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

WorkStatus RecordingCompleteRoute::Last() const {
  std::lock_guard lock(mutex_);
  // With no record yet, this returns a default Error status instead of calling back() on an empty
  // vector.
  return statuses_.empty() ? WorkStatus(WorkResult::Error) : statuses_.back();
}

bool RecordingCompleteRoute::WaitForCount(std::size_t count) const {
  // Polls Count, which takes the lock on each check, and returns WaitUntil's result for whether
  // the count was reached.
  return WaitUntil([&] { return Count() >= count; });
}

void RecordingRetryableErrorCallback::OnWorkflowRetryableError(const std::shared_ptr<Workflow>&,
                                                               const std::shared_ptr<Work>&, const WorkStatus& status) {
  std::lock_guard lock(mutex_);
  statuses_.push_back(status);
}

std::size_t RecordingRetryableErrorCallback::Count() const {
  std::lock_guard lock(mutex_);
  return statuses_.size();
}

std::vector<WorkStatus> RecordingRetryableErrorCallback::Statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

// The behavior gets default TransferSettings, and the identifier and route hooks are in place
// before any work can run.
FakeTransferWorkInterface::FakeTransferWorkInterface() : behavior(TransferSettings()) {
  params.transferId = kTransferId;
  packageRoute.SetOnComplete([this](const WorkStatus& status) {
    const auto data = std::dynamic_pointer_cast<const PackageStatusData>(status.data);
    // Failed completions and statuses without a package are still recorded by the route but leave
    // the fake unchanged.
    if (status.result != WorkResult::Success || !data || !data->package) return;
    // Package and versionId change under one lock, so a reader holding the lock sees both or
    // neither.
    std::lock_guard lock(mutex_);
    package_ = data->package;
    params.versionId = data->package->GetVersionId();
  });
  nodeListRoute.SetOnComplete([this](const WorkStatus& status) {
    const auto data = std::dynamic_pointer_cast<const NodeListStatusData>(status.data);
    // SetNodeList takes the fake's mutex itself, so the hook must not hold it when calling.
    if (status.result == WorkResult::Success && data && data->nodeList) SetNodeList(data->nodeList);
  });
  geolocationRoute.SetOnComplete([this](const WorkStatus& status) {
    const auto data = std::dynamic_pointer_cast<const GeolocationStatusData>(status.data);
    if (status.result == WorkResult::Success && data && data->geolocation) SetGeolocation(data->geolocation);
  });
}

// Returns a copy made under the lock; Params and MutableParams return the field itself without
// locking.
TransferParams FakeTransferWorkInterface::GetParams() {
  std::lock_guard lock(mutex_);
  return params;
}

std::shared_ptr<const PackageManifest> FakeTransferWorkInterface::GetPackage() {
  std::lock_guard lock(mutex_);
  return package_;
}

std::shared_ptr<const NodeListManifest> FakeTransferWorkInterface::GetNodeList() {
  std::lock_guard lock(mutex_);
  return nodeList_;
}

std::shared_ptr<const GeolocationManifest> FakeTransferWorkInterface::GetGeolocation() {
  std::lock_guard lock(mutex_);
  return geolocation_;
}

std::shared_ptr<http::Session> FakeTransferWorkInterface::GetSession() {
  std::lock_guard lock(mutex_);
  return session_;
}

// Only records the name; no file is touched.
void FakeTransferWorkInterface::RemoveFileOnCancel(const std::string& name) {
  std::lock_guard lock(mutex_);
  removedOnCancel_.push_back(name);
}

void FakeTransferWorkInterface::SetPackage(std::shared_ptr<const PackageManifest> package) {
  std::lock_guard lock(mutex_);
  package_ = std::move(package);
}

void FakeTransferWorkInterface::SetNodeList(std::shared_ptr<const NodeListManifest> nodeList) {
  std::lock_guard lock(mutex_);
  nodeList_ = std::move(nodeList);
}

void FakeTransferWorkInterface::SetGeolocation(std::shared_ptr<const GeolocationManifest> geolocation) {
  std::lock_guard lock(mutex_);
  geolocation_ = std::move(geolocation);
}

void FakeTransferWorkInterface::SetSession(std::shared_ptr<http::Session> session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

// Returns a copy, so callers can inspect the list while works keep adding to it.
std::vector<std::string> FakeTransferWorkInterface::FilesRemovedOnCancel() const {
  std::lock_guard lock(mutex_);
  return removedOnCancel_;
}

}  // namespace ombrix::test

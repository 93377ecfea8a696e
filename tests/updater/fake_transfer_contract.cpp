/*
 * Plays a scripted transfer service for tests and logs the calls made to it. SetScript stores a
 * Script per package, and CreateTransfer copies that script into a Transfer keyed "id-<package>".
 * An unscripted package gets Completes("run") instead. GetStatus answers through Current and
 * counts reads. StartTransfer and RetryTransfer reset that count so `progress` replays from its
 * first entry. All maps and the call log are guarded by one mutex, taken by every member that
 * reads or changes them.
 */
#include "fake_transfer_contract.h"

#include <stdexcept>

namespace ombrix::test {

namespace {

// All fields but `state` keep the defaults of a default-constructed TransferStatus.
TransferStatus WithState(TransferState state) {
  TransferStatus status;
  status.state = state;
  return status;
}

}  // namespace

FakeTransferContract::Script FakeTransferContract::Completes(const std::string& run) {
  Script script;
  script.created = WithState(TransferState::Initializing);
  script.initialized = WithState(TransferState::Initialized);
  script.end = WithState(TransferState::Complete);
  script.end.run = run;
  return script;
}

// Built on Completes("") so that creation and initialization still succeed and only the final
// answer fails; FailsWith(Network) ends in Transferring with Network, not retryable.
FakeTransferContract::Script FakeTransferContract::FailsWith(TransferError error, TransferState state, bool retryable) {
  Script script = Completes("");
  script.end = WithState(state);
  script.end.error = error;
  script.end.retryable = retryable;
  return script;
}

void FakeTransferContract::SetScript(const std::string& packageId, Script script) {
  std::lock_guard<std::mutex> held(lock);
  scripts[packageId] = std::move(script);
}

TransferStatus FakeTransferContract::CreateTransfer(const std::string& partnerId, const std::string& packageId) {
  return CreateTransfer(partnerId, packageId, "?");
}

// The partner is ignored and the version only logged. Because the id comes from the package alone,
// creating the same package twice replaces the earlier transfer and its read count.
TransferStatus FakeTransferContract::CreateTransfer(const std::string&, const std::string& packageId,
                                                    const std::string& versionId) {
  std::lock_guard<std::mutex> held(lock);
  calls.push_back("Create " + packageId + " " + versionId);
  const auto found = scripts.find(packageId);
  Transfer transfer{found == scripts.end() ? Completes("run") : found->second, packageId};
  TransferStatus created = transfer.script.created;
  // A scripted creation error returns before anything is stored, so later calls on that transfer
  // answer Unknown.
  if (created.error != TransferError::None) return created;  // creation failed: no transfer
  created.transferId = "id-" + packageId;
  transfers[created.transferId] = std::move(transfer);
  return created;
}

bool FakeTransferContract::CanTransferTo(const std::string&, const std::string&) { return true; }

TransferStatus FakeTransferContract::StartTransfer(const std::string& transferId) {
  return StartTransfer(transferId, "?");
}

// Unknown ids are not logged; for a known one, `started` switches Current from the
// created/initialized answers to the progress answers.
TransferStatus FakeTransferContract::StartTransfer(const std::string& transferId, const std::string& destPath) {
  std::lock_guard<std::mutex> held(lock);
  const auto found = transfers.find(transferId);
  if (found == transfers.end()) return TransferStatus::Fresh(transferId, TransferState::Unknown);
  // A cancelled transfer starts no more: no call recorded.
  if (found->second.canceled) return TransferStatus::Fresh(transferId, TransferState::Canceled);
  calls.push_back("Start " + transferId + " " + destPath);
  found->second.started = true;
  found->second.reads = 0;
  return Current(found->second, transferId);
}

// With the default progress {0, 500}, reads after a start answer Transferring with 0/1000, then
// 500/1000, then `end` on every later read; before a start, the first read gives `created` and any
// later one `initialized`.
TransferStatus FakeTransferContract::Current(Transfer& transfer, const std::string& transferId) {
  TransferStatus status;
  if (!transfer.started) {
    status = transfer.reads == 0 ? transfer.script.created : transfer.script.initialized;
  } else if (transfer.reads < transfer.script.progress.size()) {
    status = WithState(TransferState::Transferring);
    status.totalBytes = 1000;
    status.transferredBytes = transfer.script.progress[transfer.reads];
    status.secondsRemaining = 61;
  } else {
    status = transfer.script.end;
  }
  status.transferId = transferId;
  status.packageId = transfer.packageId;
  return status;
}

// The answer is computed before the increment, so read n sees the state for n earlier reads.
// throwOnRead wins over cancellation, and reads of unknown or cancelled transfers are not counted.
TransferStatus FakeTransferContract::GetStatus(const std::string& transferId) {
  std::lock_guard<std::mutex> held(lock);
  const auto found = transfers.find(transferId);
  if (found == transfers.end()) return TransferStatus::Fresh(transferId, TransferState::Unknown);
  if (found->second.script.throwOnRead) throw std::runtime_error("status read failed");
  if (found->second.canceled) return TransferStatus::Fresh(transferId, TransferState::Canceled);
  TransferStatus status = Current(found->second, transferId);
  ++found->second.reads;
  return status;
}

// Logged and answered Canceled even for an unknown id; only a stored transfer is marked.
TransferStatus FakeTransferContract::CancelTransfer(const std::string& transferId, bool cleanUp) {
  std::lock_guard<std::mutex> held(lock);
  calls.push_back("Cancel " + transferId + (cleanUp ? " clean" : " keep"));
  const auto found = transfers.find(transferId);
  if (found != transfers.end()) found->second.canceled = true;
  return TransferStatus::Fresh(transferId, TransferState::Canceled);
}

// afterRetry overwrites `end` in the stored script, so it stays in force for later retries too.
// `started` is left unchanged, so retrying an unstarted transfer replays the created answer.
TransferStatus FakeTransferContract::RetryTransfer(const std::string& transferId) {
  std::lock_guard<std::mutex> held(lock);
  calls.push_back("Retry " + transferId);
  const auto found = transfers.find(transferId);
  if (found == transfers.end()) return TransferStatus::Fresh(transferId, TransferState::Unknown);
  Transfer& transfer = found->second;
  if (transfer.script.afterRetry) transfer.script.end = *transfer.script.afterRetry;
  transfer.reads = 0;
  return Current(transfer, transferId);
}

// A package without SetInstalled gets a default-constructed InstalledVersion.
InstalledVersion FakeTransferContract::GetInstalledVersion(const std::string&, const std::string& packageId,
                                                           const std::string& destPath) {
  std::lock_guard<std::mutex> held(lock);
  calls.push_back("Installed " + packageId + " " + destPath);
  const auto found = installed.find(packageId);
  return found == installed.end() ? InstalledVersion{} : found->second;
}

void FakeTransferContract::SetInstalled(const std::string& packageId, InstalledVersion version) {
  std::lock_guard<std::mutex> held(lock);
  installed[packageId] = std::move(version);
}

// Logs the operation under its own name and answers Unknown without touching any transfer.
#define OMBRIX_UNUSED_OPERATION(name)                                        \
  TransferStatus FakeTransferContract::name(const std::string& transferId) { \
    std::lock_guard<std::mutex> held(lock);                                  \
    calls.push_back(#name " " + transferId);                                 \
    return TransferStatus::Fresh(transferId, TransferState::Unknown);        \
  }
OMBRIX_UNUSED_OPERATION(PauseTransfer)
OMBRIX_UNUSED_OPERATION(ResumeTransfer)
OMBRIX_UNUSED_OPERATION(SuspendTransfer)
OMBRIX_UNUSED_OPERATION(RestoreTransfer)
#undef OMBRIX_UNUSED_OPERATION

std::vector<std::string> FakeTransferContract::Calls() const {
  // Returns a copy taken under the lock, so callers can iterate while other threads keep calling.
  std::lock_guard<std::mutex> held(lock);
  return calls;
}

// Plain substring match on a snapshot: "main" also matches "id-main" and any longer identifier
// containing it.
std::vector<std::string> FakeTransferContract::CallsWith(const std::string& word) const {
  std::vector<std::string> found;
  for (const std::string& call : Calls()) {
    if (call.find(word) != std::string::npos) found.push_back(call);
  }
  return found;
}

}  // namespace ombrix::test

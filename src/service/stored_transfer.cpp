/*
 * Adds a stored record to the standard transfer: its parameters are saved to the manifest store
 * when it first goes from Initialized to Transferring, and erased by a cancel that does not leave
 * a clean suspension. Both overrides run the base first under the transfer's lock and decide from
 * the status it returns.
 */
#include "service/stored_transfer.h"

namespace ombrix {

StoredTransfer::StoredTransfer(TransferWorkflowFactory& workflowFactory, ManifestStore<TransferManifest>& store)
    : StandardTransfer(workflowFactory), store(store) {}

std::shared_ptr<StoredTransfer> StoredTransfer::Create(const TransferParams& params, const TransferBehavior& behavior,
                                                       TransferWorkflowFactory& workflowFactory,
                                                       ManifestStore<TransferManifest>& store) {
  std::shared_ptr<StoredTransfer> transfer(new StoredTransfer(workflowFactory, store));
  transfer->Init(params, behavior);
  return transfer;
}

TransferStatus StoredTransfer::Start(Held& held, const std::string& destPath) {
  const TransferState before = Data()->status->GetState();
  TransferStatus status = StandardTransfer::Start(held, destPath);
  // Saves only on that step, so a failed Start, or one on a transfer already past Initialized,
  // writes nothing.
  if (before == TransferState::Initialized && status.state == TransferState::Transferring) {
    // Under the lock, so that a Cancel racing this Start cannot erase first.
    store.Save(status.transferId, TransferManifest(Data()->params));
  }
  return status;
}

TransferStatus StoredTransfer::Cancel(Held& held, bool cleanUp) {
  TransferStatus status = StandardTransfer::Cancel(held, cleanUp);
  // A cancel ending Suspended with no error keeps the record for a later resume; any other end, an
  // error included, erases it.
  if (status.state != TransferState::Suspended || status.error != TransferError::None) {
    store.Erase(status.transferId);
  }
  return status;
}

std::shared_ptr<Transfer> StoredTransferFactory::Create(const TransferParams& params,
                                                        const TransferBehavior& behavior) {
  return StoredTransfer::Create(params, behavior, workflowFactory, store);
}

}  // namespace ombrix

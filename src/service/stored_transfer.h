// A transfer that keeps its record while it may be resumed.
#pragma once

#include <memory>
#include <string>

#include "service/standard_transfer.h"
#include "transfer/manifest_store.h"
#include "transfer/transfer_manifest.h"

namespace ombrix {

// A transfer whose record is kept in a store while it may be resumed: saved when
// it starts, erased when it is canceled.
class StoredTransfer : public StandardTransfer {
 public:
  static std::shared_ptr<StoredTransfer> Create(const TransferParams& params, const TransferBehavior& behavior,
                                                TransferWorkflowFactory& workflowFactory,
                                                ManifestStore<TransferManifest>& store);

 protected:
  StoredTransfer(TransferWorkflowFactory& workflowFactory, ManifestStore<TransferManifest>& store);

  TransferStatus Start(Held& held, const std::string& destPath) override REQUIRES(lock);
  TransferStatus Cancel(Held& held, bool cleanUp) override REQUIRES(lock);

 private:
  ManifestStore<TransferManifest>& store;
};

class StoredTransferFactory : public TransferFactory {
 public:
  StoredTransferFactory(ManifestStore<TransferManifest>& store, TransferWorkflowFactory& workflowFactory)
      : store(store), workflowFactory(workflowFactory) {}
  std::shared_ptr<Transfer> Create(const TransferParams& params, const TransferBehavior& behavior) override;

 private:
  ManifestStore<TransferManifest>& store;
  TransferWorkflowFactory& workflowFactory;
};

}  // namespace ombrix

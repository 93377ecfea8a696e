// The live transfers of the service, by identifier.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "transfer/manifest_store.h"
#include "transfer/transfer.h"
#include "transfer/transfer_manifest.h"

namespace ombrix {

class TransferBehavior;

class TransferManager {
 public:
  TransferManager() = default;
  TransferManager(const TransferManager&) = delete;
  TransferManager& operator=(const TransferManager&) = delete;
  virtual ~TransferManager() = default;

  // A new transfer with a fresh identifier; empty once shut down or when the
  // factory makes none.
  virtual std::shared_ptr<Transfer> Create(const TransferParams& params, const TransferBehavior& behavior) = 0;
  virtual std::shared_ptr<Transfer> Find(const std::string& transferId, const TransferBehavior& behavior) = 0;
  // Refuses every later Create and Find, then suspends every known transfer.
  virtual void Shutdown() = 0;
};

// Transfers in memory only. Thread-safe; the lock is held across the factory
// call but not while Shutdown suspends.
class OfflineTransferManager : public TransferManager {
 public:
  OfflineTransferManager();

  std::shared_ptr<Transfer> Create(const TransferParams& params, const TransferBehavior& behavior) override;
  std::shared_ptr<Transfer> Find(const std::string& transferId, const TransferBehavior& behavior) override;
  void Shutdown() override;
  // The transfers held in memory now: the live ones and the newest ended ones.
  std::vector<std::shared_ptr<Transfer>> Known();

 protected:
  // Holds `transfer` under `id`, then forgets the ended transfers beyond the newest
  // kKeptEndedTransfers.
  void Keep(const std::string& id, std::shared_ptr<Transfer> transfer) REQUIRES(lock);

  RecursiveMutex lock;
  bool closed GUARDED_BY(lock) = false;
  std::unordered_map<std::string, std::shared_ptr<Transfer>> transfers GUARDED_BY(lock);
  std::deque<std::string> order GUARDED_BY(lock);  // the identifiers of `transfers`, oldest first
};

// Also brings back a transfer stored by an earlier run: one found only as a record
// is created again in state Suspended.
class TempFileTransferManager : public OfflineTransferManager {
 public:
  explicit TempFileTransferManager(ManifestStore<TransferManifest>& store) : store(store) {}

  std::shared_ptr<Transfer> Find(const std::string& transferId, const TransferBehavior& behavior) override;
  // Erases the records of transfers into `folder` or a folder below it that this
  // manager does not hold, and answers how many. The caller holds the folder's
  // lock (a destination lock), so no live run of another process holds them
  // either: they are what killed or failed runs left behind.
  std::size_t EraseUnheldRecords(const std::string& folder);

 private:
  ManifestStore<TransferManifest>& store;
};

}  // namespace ombrix

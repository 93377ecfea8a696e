/*
 * Keeps the service's transfers in memory by identifier under one recursive lock, and lets the
 * file-backed manager rebuild a transfer from its stored record when memory does not hold it.
 * Create and the record path of Find both pass the new transfer to Keep, which records its
 * identifier in insertion order and then trims old ended transfers. Once Shutdown sets the closed
 * flag, Create, Find and EraseUnheldRecords refuse work, while Known still answers.
 */
#include "transfer/transfer_manager.h"

#include <vector>

#include "transfer/transfer_behavior.h"
#include "transfer/transfer_contract.h"

namespace ombrix {

OfflineTransferManager::OfflineTransferManager() {
  // Buckets are made ahead and the load factor is held at 1, so the map seldom rehashes as
  // transfers are added.
  transfers.reserve(11);
  transfers.max_load_factor(1.0f);
}

std::shared_ptr<Transfer> OfflineTransferManager::Create(const TransferParams& params,
                                                         const TransferBehavior& behavior) {
  RecursiveMutexLock held(lock);
  if (closed || behavior.transferFactory == nullptr) return nullptr;
  TransferParams copy = params;
  // Redraws the identifier until it matches no held transfer, so a collision never replaces a live
  // one; the factory runs with the lock held.
  for (;;) {
    copy.transferId = NewTransferId();
    if (transfers.count(copy.transferId) != 0) continue;
    std::shared_ptr<Transfer> transfer = behavior.transferFactory->Create(copy, behavior);
    if (!transfer) return nullptr;
    Keep(copy.transferId, transfer);
    return transfer;
  }
}

void OfflineTransferManager::Keep(const std::string& id, std::shared_ptr<Transfer> transfer) {
  transfers.emplace(id, std::move(transfer));
  order.push_back(id);
  std::size_t ended = 0;
  // Walks from newest to oldest, so the ended transfers counted first are the ones kept; erase
  // returns the following element, and the next decrement steps back from it.
  for (auto it = order.end(); it != order.begin();) {
    --it;
    const TransferStatus status = transfers.at(*it)->GetStatus();
    // Suspended and Unknown count as finished but not as ended here, so Keep never drops them.
    const bool isEnded = IsTransferFinished(status) && status.state != TransferState::Suspended &&
                         status.state != TransferState::Unknown;
    if (isEnded && ++ended > TransferContract::kKeptEndedTransfers) {
      transfers.erase(*it);
      it = order.erase(it);
    }
  }
}

std::shared_ptr<Transfer> OfflineTransferManager::Find(const std::string& transferId, const TransferBehavior&) {
  RecursiveMutexLock held(lock);
  if (closed) return nullptr;
  const auto found = transfers.find(transferId);
  return found == transfers.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<Transfer>> OfflineTransferManager::Known() {
  RecursiveMutexLock held(lock);
  std::vector<std::shared_ptr<Transfer>> known;
  for (const auto& entry : transfers) known.push_back(entry.second);
  return known;
}

void OfflineTransferManager::Shutdown() {
  std::vector<std::shared_ptr<Transfer>> known;
  {
    RecursiveMutexLock held(lock);
    closed = true;
    for (const auto& entry : transfers) known.push_back(entry.second);
  }
  // Suspends outside the lock, and a throwing Suspend is ignored so that the remaining transfers
  // are still suspended.
  for (const auto& transfer : known) {
    try {
      transfer->Suspend();
    } catch (...) {
    }
  }
}

std::size_t TempFileTransferManager::EraseUnheldRecords(const std::string& folder) {
  RecursiveMutexLock held(lock);
  if (closed) return 0;
  // With folder "/data" the prefix is "/data/", which matches "/data" and "/data/x" but not
  // "/database"; an empty folder matches every destination.
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::size_t erased = 0;
  for (const std::string& id : store.List()) {
    TransferManifest record;
    if (transfers.count(id) != 0 || !store.Load(id, record)) continue;
    const std::string& destination = record.params.destPath;
    if ((destination == folder || destination.rfind(prefix, 0) == 0) && store.Erase(id)) ++erased;
  }
  return erased;
}

std::shared_ptr<Transfer> TempFileTransferManager::Find(const std::string& transferId,
                                                        const TransferBehavior& behavior) {
  RecursiveMutexLock held(lock);
  if (closed) return nullptr;
  // The recursive lock lets the base Find take the same lock again.
  if (auto transfer = OfflineTransferManager::Find(transferId, behavior)) return transfer;
  TransferManifest record;
  if (behavior.transferFactory == nullptr || !store.Load(transferId, record) ||
      record.params.transferId != transferId) {
    return nullptr;
  }
  record.params.restored = true;
  std::shared_ptr<Transfer> transfer = behavior.transferFactory->Create(record.params, behavior);
  if (transfer) Keep(transferId, transfer);
  return transfer;
}

}  // namespace ombrix

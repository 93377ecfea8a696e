// The transfer service: the contract over one service context. With the headers
// it includes, this is what a program that uses the service as a library sees.
#pragma once

#include <memory>

#include <string>

#include "common/transfer_settings.h"
#include "service/service_environment.h"
#include "transfer/transfer_contract.h"

namespace ombrix {

class ServiceContext;
class TransferBehavior;

// The manager locks its map and each transfer locks itself; the service's own
// lock only orders starts, so that of two starts into one folder one is refused.
// The contract's operations create download transfers; CreateVerifyTransfer
// makes the one kind of verification transfer, which the same operations then
// drive.
//
// One live transfer per folder: StartTransfer refuses (StorageAccess, fatal) a
// transfer whose destination is the folder of another started transfer of this
// service that is not finished (paused or waiting for a retry counts), whatever
// path names the folder: its device and inode decide (a trailing "/", a symbolic
// link, a bind mount), or for a folder not made yet its path with the links of
// its existing parents resolved.
class TransferService : public TransferContract {
 public:
  explicit TransferService(const TransferSettings& settings,
                           const ServiceEnvironment& environment = ServiceEnvironment());
  ~TransferService() override;

  TransferStatus CreateTransfer(const std::string& partnerId, const std::string& packageId) override;
  TransferStatus CreateTransfer(const std::string& partnerId, const std::string& packageId,
                                const std::string& versionId) override;
  TransferStatus CreateVerifyTransfer(const std::string& partnerId, const std::string& packageId,
                                      const std::string& versionId) override;
  bool CanTransferTo(const std::string& transferId, const std::string& destPath) override;
  TransferStatus StartTransfer(const std::string& transferId) override;
  TransferStatus StartTransfer(const std::string& transferId, const std::string& destPath) override;
  TransferStatus GetStatus(const std::string& transferId) override;
  TransferStatus PauseTransfer(const std::string& transferId) override;
  TransferStatus ResumeTransfer(const std::string& transferId) override;
  TransferStatus RetryTransfer(const std::string& transferId) override;
  TransferStatus SuspendTransfer(const std::string& transferId) override;
  TransferStatus RestoreTransfer(const std::string& transferId) override;
  TransferStatus CancelTransfer(const std::string& transferId, bool cleanUp) override;
  TransferPlan PlanTransfer(const std::string& transferId, const std::string& destPath) override;
  std::size_t EraseStoredTransfers(const std::string& folder) override;
  InstalledVersion GetInstalledVersion(const std::string& partnerId, const std::string& packageId,
                                       const std::string& destPath) override;


  // The most bytes per second the service receives from now on, all its
  // transfers together (0: no limit); requests waiting for their turn are
  // paced anew at once. Starts as the settings' maxBytesPerSecond.
  void SetRateLimit(std::uint64_t bytesPerSecond);

  // A copy of the download family's behavior (the application uses its filesystem).
  TransferBehavior GetBehavior() const;

 private:
  TransferStatus Create(const std::string& partnerId, const std::string& packageId, const std::string& versionId,
                        const TransferBehavior& behavior);
  template <class Operation>
  TransferStatus OnTransfer(const std::string& transferId, Operation operation);

  std::unique_ptr<ServiceContext> context;
};

}  // namespace ombrix

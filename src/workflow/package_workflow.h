// The two work trees of a transfer (download and verification), their
// initialization, and the factories that make a workflow of each.
#pragma once

#include <memory>
#include <optional>

#include "manifest/package_manifest.h"
#include "transfer/transfer_work_interface.h"
#include "work/sequential_work.h"
#include "work/simple_work.h"
#include "workflow/transfer_work.h"

namespace ombrix {

class DeferredWork;
class GeolocationLookup;
class InstallPlanSlot;

// Builds the download file work from the package record into the deferred slot.
// A package that names one local file twice downloads it once when both entries
// agree, and ends with ContentUnavailable when they differ.
class ConstructTransferFromPackageWork : public TransferWork, public SimpleWork {
 public:
  ConstructTransferFromPackageWork(std::shared_ptr<TransferWorkInterface> transfer,
                                   std::shared_ptr<DeferredWork> deferred, std::shared_ptr<InstallPlanSlot> slot);
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  const std::shared_ptr<DeferredWork> deferred;
  const std::shared_ptr<InstallPlanSlot> slot;
};

// The same for the verification file work.
class ConstructVerifyFromPackageWork : public TransferWork, public SimpleWork {
 public:
  ConstructVerifyFromPackageWork(std::shared_ptr<TransferWorkInterface> transfer,
                                 std::shared_ptr<DeferredWork> deferred);
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  const std::shared_ptr<DeferredWork> deferred;
};

// Manifests (with the geolocation asked for alongside), the geolocation's answer
// (waited for only by a package with a geofence), geofence, then the construction
// of the file work. A request for the geolocation still in flight when the tree
// goes is cancelled.
class InitializeTransferWork : public TransferWork, public SequentialWork {
 public:
  InitializeTransferWork(std::shared_ptr<TransferWorkInterface> transfer, std::shared_ptr<DeferredWork> deferred,
                         std::shared_ptr<InstallPlanSlot> slot);
  ~InitializeTransferWork() override;
  void Describe(boost::property_tree::ptree& tree) const override;

 private:
  const std::shared_ptr<GeolocationLookup> lookup;
};

class InitializeVerifyWork : public TransferWork, public SequentialWork {
 public:
  InitializeVerifyWork(std::shared_ptr<TransferWorkInterface> transfer, std::shared_ptr<DeferredWork> deferred);
  ~InitializeVerifyWork() override;
  void Describe(boost::property_tree::ptree& tree) const override;

 private:
  const std::shared_ptr<GeolocationLookup> lookup;
};

// The execute right a signature gives `file`: the signed one, and always for a
// run file (it is what gets launched); nothing without a signed right.
std::optional<bool> SignedRight(const FileManifest& file, const PackageManifest::Files& runFiles);

// Gives back execution to the package's programs once every byte is in place:
// the files a signature says were executable in the publisher's tree (and the run
// files), taking it from the others; without a signed right, the files the
// filesystem judges programs by name and first bytes, except those the run's plan
// shows unchanged, which kept theirs. An update (InstallPlan::Stages) leaves it to
// its commit.
class AllowExecuteWork : public TransferWork, public SimpleWork {
 public:
  AllowExecuteWork(std::shared_ptr<TransferWorkInterface> transfer, std::shared_ptr<InstallPlanSlot> slot);
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  const std::shared_ptr<InstallPlanSlot> slot;
};

// Root of a download: initialization, the file work, AllowExecuteWork when the
// setting allowExecute is on, then RecordInstalledWork when the service keeps
// installed records.
class TransferPackageWork : public TransferWork, public SequentialWork {
 public:
  explicit TransferPackageWork(std::shared_ptr<TransferWorkInterface> transfer);
  void Describe(boost::property_tree::ptree& tree) const override;
};

// Root of a verification: initialization, then the read-only file work.
class VerifyTransferWork : public TransferWork, public SequentialWork {
 public:
  explicit VerifyTransferWork(std::shared_ptr<TransferWorkInterface> transfer);
  void Describe(boost::property_tree::ptree& tree) const override;
};

// A StandardWorkflow over a new download root, on the transfer's task executor,
// with at most workflowConcurrency leaves running.
class TransferPackageWorkflowFactory : public TransferWorkflowFactory {
 public:
  std::shared_ptr<Workflow> Create(std::shared_ptr<TransferWorkInterface> transfer) override;
};

// The same over a verification root.
class VerifyTransferWorkflowFactory : public TransferWorkflowFactory {
 public:
  std::shared_ptr<Workflow> Create(std::shared_ptr<TransferWorkInterface> transfer) override;
};

}  // namespace ombrix

// The works that read and keep a destination's installed record: the plan of a
// download (which files need work at all), the record written when a download
// completes, and the installed files a package no longer has.
#pragma once

#include <memory>
#include <optional>

#include "common/mutex.h"
#include "http/request.h"
#include "manifest/delta_index.h"
#include "work/sequential_work.h"
#include "work/simple_work.h"
#include "workflow/install_plan.h"
#include "workflow/transfer_file_works.h"
#include "workflow/transfer_work.h"

namespace ombrix {

class DeferredWork;

// Runs once the destination is known. Loads its installed record, takes the stamp
// of every file the record lists (no content is read), and makes the run's plan
// (InstallPlan) in `slot`. Each file of `runFiles` and `otherFiles` that the plan
// shows unchanged counts as transferred and verified at once; the others get a
// TransferMultipleFilesWork in `deferred` (a NoOpWork when none is left).
// Without a record store, or without a record for the destination, every file
// gets its work, as on a first install. When the record is of another version,
// the deltas from it (DeltaIndexPath) are asked of the nodes: an index that
// verifies and names both versions' manifests gives the plan its deltas
// (InstallPlan::UseDeltas); anything else leaves the plan without them.
class PlanFilesWork : public TransferWork, public SimpleWork {
 public:
  PlanFilesWork(std::shared_ptr<TransferWorkInterface> transfer, FileList runFiles, FileList otherFiles,
                std::shared_ptr<DeferredWork> deferred, std::shared_ptr<InstallPlanSlot> slot);
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  // Cancels the request for the delta index, if one is out.
  void Interrupt() override EXCLUDES(requestLock);

 private:
  // The deltas from the installed version `installed` to `package`, if published.
  std::optional<DeltaIndex> FetchDeltas(const InstalledRecord& installed, const PackageManifest& package)
      EXCLUDES(requestLock);

  Mutex requestLock;
  std::shared_ptr<http::Request> request GUARDED_BY(requestLock);
  const FileList runFiles;
  const FileList otherFiles;
  const std::shared_ptr<DeferredWork> deferred;
  const std::shared_ptr<InstallPlanSlot> slot;
};

// The file level of a download: the preallocation check, the plan, then the
// planned file works.
class PlannedFilesWork : public TransferWork, public SequentialWork {
 public:
  PlannedFilesWork(std::shared_ptr<TransferWorkInterface> transfer, const FileList& runFiles,
                   const FileList& otherFiles, std::shared_ptr<InstallPlanSlot> slot);
  void Describe(boost::property_tree::ptree& tree) const override;
};

// The last work of a download, when the service keeps installed records. An
// update (the destination had a record) is committed here: the record is replaced
// by one that describes the new version and lists the steps that move its staged
// files into place and remove the files the package no longer has (only those:
// what the user added is never touched), and the steps run (FinishCommit). A
// record that cannot be written, or a file a patch keeps bytes of that changed
// since the plan, fails the run with the installed version as it was. A first
// install writes the record of its files. Either way every file is stamped after
// the clock moved past its last change. A run that found every file unchanged
// leaves the record as it is. A first install whose record cannot be written is
// still complete: the next run then checks the files by their bytes.
class RecordInstalledWork : public TransferWork, public SimpleWork {
 public:
  RecordInstalledWork(std::shared_ptr<TransferWorkInterface> transfer, std::shared_ptr<InstallPlanSlot> slot);
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  const std::shared_ptr<InstallPlanSlot> slot;
};

// The last child of a verification: fails (as a verified file does) with the
// files the destination's installed record lists that the package does not have,
// each "not in the package"; succeeds when there are none or no record is kept.
class FindDroppedFilesWork : public TransferWork, public SimpleWork {
 public:
  explicit FindDroppedFilesWork(std::shared_ptr<TransferWorkInterface> transfer);
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}
};

}  // namespace ombrix

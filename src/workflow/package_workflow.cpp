/*
 * Assembles the two work trees a transfer can run, download and verification, and the factories
 * that wrap each in a StandardWorkflow. Each root is a sequential work whose initialization
 * fetches manifests, waits on geolocation, applies the geofence, and then builds the file work
 * from the package into a DeferredWork. That DeferredWork is the root's next child, so it must be
 * filled before the sequence reaches it. A download also shares one InstallPlanSlot between the
 * planned file work, AllowExecuteWork and RecordInstalledWork. Any failure while building the file
 * work becomes an Error status rather than an exception.
 */
#include "workflow/package_workflow.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <limits>
#include <map>
#include <stdexcept>

#include "file/file_exceptions.h"
#include "file/filesystem.h"
#include "file/shared_file.h"
#include "http/request_concurrency.h"
#include "manifest/file_manifest.h"
#include "manifest/package_manifest.h"
#include "transfer/installed_update.h"
#include "transfer/transfer_behavior.h"
#include "transfer/transfer_status_data.h"
#include "work/deferred_work.h"
#include "work/standard_workflow.h"
#include "workflow/initialization_works.h"
#include "workflow/installed_state_works.h"
#include "workflow/transfer_file_works.h"

namespace ombrix {

namespace {

// Thrown when a package names one local file twice with different contents, or
// a file where updates are staged.
class ConflictingEntries : public std::runtime_error {
 public:
  explicit ConflictingEntries(const std::string& message) : std::runtime_error(message) {}
};

// Paths are not compared, since callers match entries by local path first. Two entries that differ
// only in their executable flag count as different contents.
bool SameContent(const FileManifest& a, const FileManifest& b) {
  return a.GetSize() == b.GetSize() && a.GetChunkSize() == b.GetChunkSize() && a.GetChecksums() == b.GetChecksums() &&
         a.GetChunkSha256() == b.GetChunkSha256() && a.GetExecutable() == b.GetExecutable();
}

// `lists` without repeated local files, in order; a repeat that agrees is dropped,
// one that differs throws ConflictingEntries.
std::vector<FileList> UniqueFiles(const std::vector<const PackageManifest::Files*>& lists) {
  // Keyed by local path across all lists, so the first list that names a file keeps it. For
  // example, an agreeing "a.exe" in both run and other files stays only in the run list.
  std::map<std::string, const FileManifest*> seen;
  std::vector<FileList> unique;
  for (const auto* list : lists) {
    FileList kept;
    for (const auto& file : *list) {
      // On a repeat, emplace returns the stored entry, so found->first is the local path either
      // way and found->second is the first manifest seen.
      const auto [found, fresh] = seen.emplace(ToLocalPath(file->GetPath()), file.get());
      // Checked before freshness, so even a file's first and only mention under the staging folder
      // throws.
      if (IsStagingPath(found->first)) {
        throw ConflictingEntries("the package lists " + found->first + " in the folder " +
                                 std::string(kStagingFolder) + ", where updates are staged");
      }
      if (fresh) {
        kept.push_back(file);
      } else if (!SameContent(*found->second, *file)) {
        throw ConflictingEntries("the package lists " + found->first + " twice with different contents");
      }
    }
    // One output list per input list, in the same order, even when a list ends up empty; callers
    // index the result by position.
    unique.push_back(std::move(kept));
  }
  return unique;
}

// ConflictingEntries becomes ContentUnavailable with its message. Anything else, such as the
// logic_error for a missing package or an empty file set, becomes Internal and keeps the
// exception.
WorkStatus ConstructFailure(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const ConflictingEntries& e) {
    return WorkStatus(WorkResult::Error,
                      std::make_shared<TransferErrorData>(TransferError::ContentUnavailable, e.what()));
  } catch (...) {
    return WorkStatus(WorkResult::Error, std::make_shared<TransferExceptionData>(TransferError::Internal, exception));
  }
}

// Puts the file work `build` makes from the transfer's package into `deferred`.
template <class Build>
WorkStatus ConstructInto(TransferWorkInterface& transfer, DeferredWork& deferred, const char* alreadyAssigned,
                         Build build) {
  // Exceptions from GetPackage, UniqueFiles and `build` all end in ConstructFailure, so
  // ExecuteTask returns a status instead of throwing.
  try {
    const auto package = transfer.GetPackage();
    if (!package) throw std::logic_error("the transfer has no package");
    // SetChild returning false means the slot was already filled; the fresh child is dropped and
    // the work fails as Internal with `alreadyAssigned`.
    if (!deferred.SetChild(build(*package))) {
      return WorkStatus(WorkResult::Error,
                        std::make_shared<TransferErrorData>(TransferError::Internal, alreadyAssigned));
    }
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    return ConstructFailure(std::current_exception());
  }
}

template <class Root>
std::shared_ptr<Workflow> CreateWorkflow(std::shared_ptr<TransferWorkInterface> transfer) {
  const TransferBehavior& behavior = transfer->GetBehavior();
  // The root exists before the workflow because Create needs it, and the workflow is handed back
  // to it afterwards.
  auto root = std::make_shared<Root>(transfer);
  // Chunk requests run on threads of their own, as many as the run's controller
  // lets be in flight, so that round trips never hold the threads that check bytes.
  StandardWorkflow::NetworkLane lane;
  // The lane is set only when the transfer has a concurrency controller and the behavior has a
  // network executor. The lambda owns the controller and reads its Limit anew on each call.
  if (auto requests = transfer->GetRequestConcurrency(); requests && behavior.networkExecutor != nullptr) {
    lane.executor = behavior.networkExecutor;
    lane.limit = [requests = std::move(requests)] { return requests->Limit(); };
  }
  // A workflowConcurrency setting of 0 still yields one running leaf.
  auto workflow = StandardWorkflow::Create(
      root, *behavior.taskExecutor, std::max<std::uint32_t>(1, behavior.settings.workflowConcurrency), std::move(lane));
  root->SetWorkflow(workflow);
  return workflow;
}

}  // namespace

// A file with no signed flag gets nothing, even a run file. Run membership is checked by address,
// so only the very manifest object held in runFiles counts, not an equal copy.
std::optional<bool> SignedRight(const FileManifest& file, const PackageManifest::Files& runFiles) {
  const std::optional<bool> right = file.GetExecutable();
  if (!right) return std::nullopt;
  return *right || std::any_of(runFiles.begin(), runFiles.end(),
                               [&file](const auto& run) { return run.get() == &file; });
}

ConstructTransferFromPackageWork::ConstructTransferFromPackageWork(std::shared_ptr<TransferWorkInterface> transfer,
                                                                   std::shared_ptr<DeferredWork> deferred,
                                                                   std::shared_ptr<InstallPlanSlot> slot)
    : TransferWork(transfer),
      SimpleWork(WorkLogCompleteCallback(*transfer, false)),
      deferred(std::move(deferred)),
      slot(std::move(slot)) {}

void ConstructTransferFromPackageWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "ConstructTransferFromPackageWork");
  DescribeTransfer(tree, false);
}

WorkStatus ConstructTransferFromPackageWork::ExecuteTask() {
  return ConstructInto(*transfer, *deferred,
                       "ConstructTransferFromPackageWork::ExecuteTask failed; DeferredWork already assigned",
                       [&](const PackageManifest& package) {
                         // files[0] holds the run files and files[1] the others, after duplicates
                         // are removed across both lists.
                         const auto files = UniqueFiles({&package.GetRunFiles(), &package.GetOtherFiles()});
                         // Both lists empty throws, which ConstructFailure turns into an Internal
                         // error.
                         if (files[0].empty() && files[1].empty()) {
                           throw std::logic_error("TransferMultipleFilesWork constructed with empty file set");
                         }
                         return std::make_shared<PlannedFilesWork>(transfer, files[0], files[1], slot);
                       });
}

ConstructVerifyFromPackageWork::ConstructVerifyFromPackageWork(std::shared_ptr<TransferWorkInterface> transfer,
                                                               std::shared_ptr<DeferredWork> deferred)
    : TransferWork(transfer), SimpleWork(WorkLogCompleteCallback(*transfer, false)), deferred(std::move(deferred)) {}

void ConstructVerifyFromPackageWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "ConstructVerifyFromPackageWork");
  DescribeTransfer(tree, false);
}

WorkStatus ConstructVerifyFromPackageWork::ExecuteTask() {
  return ConstructInto(
      *transfer, *deferred, "ConstructVerifyFromPackageWork::ExecuteTask failed; DeferredWork already assigned",
      [&](const PackageManifest& package) {
        // A single input list, so the de-duplicated files are element 0; a conflict still ends in
        // ContentUnavailable.
        return std::make_shared<LazyParallelVerifyMultipleFilesWork>(transfer, UniqueFiles({&package.GetFiles()})[0]);
      });
}

InitializeTransferWork::InitializeTransferWork(std::shared_ptr<TransferWorkInterface> transfer,
                                               std::shared_ptr<DeferredWork> deferred,
                                               std::shared_ptr<InstallPlanSlot> slot)
    : TransferWork(transfer),
      SequentialWork(transfer->GetInitializeRoute()),
      lookup(std::make_shared<GeolocationLookup>(transfer)) {
  AddCompleteCallback(WorkLogCompleteCallback(*transfer, false));
  // GetManifestsWork starts the lookup that AwaitGeolocationWork later waits on. The construction
  // comes last because it needs the package the manifests bring.
  AddChild(std::make_shared<GetManifestsWork>(transfer, lookup));
  AddChild(std::make_shared<AwaitGeolocationWork>(transfer, lookup));
  AddChild(std::make_shared<GeofenceWork>(transfer));
  AddChild(std::make_shared<ConstructTransferFromPackageWork>(transfer, std::move(deferred), std::move(slot)));
}

// Cancels a geolocation request still in flight, so it does not outlive the tree that asked for
// it.
InitializeTransferWork::~InitializeTransferWork() { lookup->Cancel(); }

void InitializeTransferWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "InitializeTransferWork");
  DescribeTransfer(tree, false);
}

InitializeVerifyWork::InitializeVerifyWork(std::shared_ptr<TransferWorkInterface> transfer,
                                           std::shared_ptr<DeferredWork> deferred)
    : TransferWork(transfer),
      SequentialWork(transfer->GetInitializeRoute()),
      lookup(std::make_shared<GeolocationLookup>(transfer)) {
  AddCompleteCallback(WorkLogCompleteCallback(*transfer, false));
  AddChild(std::make_shared<GetManifestsWork>(transfer, lookup));
  AddChild(std::make_shared<AwaitGeolocationWork>(transfer, lookup));
  AddChild(std::make_shared<GeofenceWork>(transfer));
  AddChild(std::make_shared<ConstructVerifyFromPackageWork>(transfer, std::move(deferred)));
}

InitializeVerifyWork::~InitializeVerifyWork() { lookup->Cancel(); }

void InitializeVerifyWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "InitializeVerifyWork");
  DescribeTransfer(tree, false);
}

AllowExecuteWork::AllowExecuteWork(std::shared_ptr<TransferWorkInterface> transfer,
                                   std::shared_ptr<InstallPlanSlot> slot)
    : TransferWork(transfer), SimpleWork(WorkLogCompleteCallback(*transfer, true)), slot(std::move(slot)) {}

void AllowExecuteWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "AllowExecuteWork");
  DescribeTransfer(tree, true);
}

WorkStatus AllowExecuteWork::ExecuteTask() {
  const auto package = transfer->GetPackage();
  // Without a package there is nothing to apply, and the work fails as Internal rather than
  // succeeding silently.
  if (!package) {
    return WorkStatus(WorkResult::Error, std::make_shared<TransferErrorData>(
                                             TransferError::Internal, "AllowExecuteWork::ExecuteTask has no package"));
  }
  // Filesystem exceptions, including the InUseException thrown below, become statuses through
  // FileExceptionStatus.
  try {
    file::Filesystem& filesystem = *transfer->GetBehavior().filesystem;
    const std::string& destPath = transfer->Params().destPath;
    // The plan may be absent, for example when nothing was planned. Every file is then judged by
    // its signed right or by the filesystem.
    const auto plan = slot->Get();
    // An update gives its files their rights as it moves them into place.
    if (plan && plan->Stages()) return WorkStatus(WorkResult::Success);
    const auto& runFiles = package->GetRunFiles();
    for (const auto& file : package->GetFiles()) {
      const std::string path = ToLocalPath(file->GetPath());
      // A file the plan shows unchanged (its signed right included) kept the right
      // it was given. Otherwise a signed execute right is applied exactly, both
      // ways; a run file is always made runnable: it is what gets launched. Without
      // one the name and first bytes decide, and nothing is taken away.
      if (plan && plan->IsUnchanged(path, *file)) continue;
      const std::optional<bool> signedRight = SignedRight(*file, runFiles);
      // With a signed right, that decides; otherwise the filesystem's judgement of the installed
      // file does.
      const bool executable = signedRight ? *signedRight : filesystem.IsExecutable(destPath, path);
      // Only an unsigned non-program is skipped. An unsigned file judged executable is still
      // opened and granted the right.
      if (!executable && !signedRight) continue;
      const auto opened = filesystem.OpenFileBeneath(destPath, path, file::OpenMode::ReadOnly, true, 0,
                                                     std::numeric_limits<std::uint64_t>::max());
      // A refused change of rights is reported as the file being in use.
      if (!(executable ? opened->AllowExecute() : opened->DenyExecute())) throw file::InUseException();
    }
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    return FileExceptionStatus(std::current_exception());
  }
}

TransferPackageWork::TransferPackageWork(std::shared_ptr<TransferWorkInterface> transfer)
    : TransferWork(transfer), SequentialWork(transfer->GetWorkCompleteRoute()) {
  AddCompleteCallback(WorkLogCompleteCallback(*transfer, true));
  // Created empty. ConstructTransferFromPackageWork fills it while InitializeTransferWork runs,
  // which comes before this child in the sequence.
  auto deferred = DeferredWork::Create(WorkLogCompleteCallback(*transfer, false));
  // Shared with the planned file work, which fills it. AllowExecuteWork and RecordInstalledWork
  // read it afterwards.
  auto slot = std::make_shared<InstallPlanSlot>();
  AddChild(std::make_shared<InitializeTransferWork>(transfer, deferred, slot));
  AddChild(deferred);
  // Placed after the deferred file work, so rights change only once every file is written.
  if (transfer->GetBehavior().settings.allowExecute) AddChild(std::make_shared<AllowExecuteWork>(transfer, slot));
  // Runs last, after rights are set, and takes the final reference to the slot.
  if (transfer->GetBehavior().installedRecords != nullptr) {
    AddChild(std::make_shared<RecordInstalledWork>(transfer, std::move(slot)));
  }
}

void TransferPackageWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "TransferPackageWork");
  DescribeTransfer(tree, false);
}

VerifyTransferWork::VerifyTransferWork(std::shared_ptr<TransferWorkInterface> transfer)
    : TransferWork(transfer), SequentialWork(transfer->GetWorkCompleteRoute()) {
  AddCompleteCallback(WorkLogCompleteCallback(*transfer, true));
  // Same deferred pattern as a download, but with no plan slot and no rights or records step after
  // it.
  auto deferred = DeferredWork::Create(WorkLogCompleteCallback(*transfer, false));
  AddChild(std::make_shared<InitializeVerifyWork>(transfer, deferred));
  AddChild(deferred);
}

void VerifyTransferWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "VerifyTransferWork");
  DescribeTransfer(tree, false);
}

std::shared_ptr<Workflow> TransferPackageWorkflowFactory::Create(std::shared_ptr<TransferWorkInterface> transfer) {
  // Each call builds a fresh root and workflow for the given transfer.
  return CreateWorkflow<TransferPackageWork>(std::move(transfer));
}

std::shared_ptr<Workflow> VerifyTransferWorkflowFactory::Create(std::shared_ptr<TransferWorkInterface> transfer) {
  return CreateWorkflow<VerifyTransferWork>(std::move(transfer));
}

}  // namespace ombrix

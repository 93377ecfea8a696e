/*
 * Works around a destination's installed record. PlannedFilesWork runs CheckPreallocateWork, then
 * PlanFilesWork, then a DeferredWork whose child PlanFilesWork sets to the transfer of only those
 * files that need work. PlanFilesWork loads the record, stamps its files, builds the InstallPlan
 * (with deltas when the installed version differs), counts unchanged files as transferred and
 * verified, and stores the plan in the InstallPlanSlot. After the files are written,
 * RecordInstalledWork reads the same slot; for an update it saves a record listing the commit
 * steps, then FinishCommit completes them. FindDroppedFilesWork reports files of the record that
 * the package lacks and that still exist.
 */
#include "workflow/installed_state_works.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <sstream>
#include <unordered_set>

#include "common/sha256.h"
#include "file/file_exceptions.h"
#include "file/filesystem.h"
#include "http/limited_writer.h"
#include "http/request_factory.h"
#include "http/stringstream_writer.h"
#include "manifest/file_manifest.h"
#include "manifest/manifest_exceptions.h"
#include "manifest/manifest_trust.h"
#include "manifest/node_list_manifest.h"
#include "manifest/package_manifest.h"
#include "manifest/package_manifest_factory.h"
#include "transfer/installed_record.h"
#include "transfer/installed_update.h"
#include "transfer/transfer_behavior.h"
#include "transfer/transfer_progress_updater.h"
#include "transfer/transfer_status_data.h"
#include "work/deferred_work.h"
#include "workflow/optimized_request_params.h"
#include "workflow/package_workflow.h"
#include "workflow/verification_status_data.h"

namespace ombrix {

namespace {

// Keeps record order, which is the order StampsBelow returns stamps in and the order InstallPlan's
// constructor pairs them by.
std::vector<std::string> PathsOf(const InstalledRecord& record) {
  std::vector<std::string> paths;
  paths.reserve(record.files.size());
  for (const InstalledFile& file : record.files) paths.push_back(file.path);
  return paths;
}

// The destination's record when it is one of this package, an update it left
// committed but unfinished finished first. Throws when that fails: nothing may
// build on a destination that holds parts of two versions.
std::shared_ptr<const InstalledRecord> LoadRecord(TransferWorkInterface& transfer) {
  InstalledRecordStore* store = transfer.GetBehavior().installedRecords;
  // With no record store configured there is never a record, and every run is treated as a fresh
  // install.
  if (store == nullptr) return nullptr;
  const TransferParams& params = transfer.Params();
  auto record = LoadInstalled(*transfer.GetBehavior().filesystem, *store, params.destPath);
  // A record of another partner or package counts as no record, so none of its files gain trust.
  if (!record || record->partnerId != params.partnerId || record->packageId != params.packageId) return nullptr;
  return std::make_shared<const InstalledRecord>(std::move(*record));
}

// The stamps of `paths` below the destination; none at all when the destination
// cannot be opened (not made yet, say).
std::vector<std::optional<file::FileStamp>> StampsBelow(TransferWorkInterface& transfer,
                                                        const std::vector<std::string>& paths) {
  try {
    return transfer.GetBehavior().filesystem->StampBeneath(transfer.Params().destPath, paths);
  } catch (const file::Exception&) {
    // Gives one empty stamp per path, so callers can still index by position and every file counts
    // as absent. Exceptions of other types are not caught here.
    return std::vector<std::optional<file::FileStamp>>(paths.size());
  }
}

// The record's files the package does not have.
std::vector<std::string> DroppedFiles(const InstalledRecord& record, const PackageManifest& package) {
  std::unordered_set<std::string> kept;
  // Compares local paths, the form in which the record stores them.
  for (const auto& file : package.GetFiles()) kept.insert(ToLocalPath(file->GetPath()));
  std::vector<std::string> dropped;
  for (const InstalledFile& file : record.files) {
    if (kept.count(file.path) == 0) dropped.push_back(file.path);
  }
  return dropped;
}

}  // namespace

// --- the plan ----------------------------------------------------------------------

PlanFilesWork::PlanFilesWork(std::shared_ptr<TransferWorkInterface> transfer, FileList runFiles, FileList otherFiles,
                             std::shared_ptr<DeferredWork> deferred, std::shared_ptr<InstallPlanSlot> slot)
    : TransferWork(transfer),
      SimpleWork(WorkLogCompleteCallback(*transfer, true)),
      runFiles(std::move(runFiles)),
      otherFiles(std::move(otherFiles)),
      deferred(std::move(deferred)),
      slot(std::move(slot)) {}

void PlanFilesWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "PlanFilesWork");
  DescribeTransfer(tree, true);
}

WorkStatus PlanFilesWork::ExecuteTask() {
  // A retried run keeps the plan it made, and the bytes it counted.
  if (slot->Get()) return WorkStatus(WorkResult::Success);
  try {
    // LoadRecord may throw; the catch below turns that into a status through FileExceptionStatus.
    const auto installed = LoadRecord(*transfer);
    std::vector<std::optional<file::FileStamp>> stamps;
    // Without a record, stamps stay empty and the plan has no intact file.
    if (installed) stamps = StampsBelow(*transfer, PathsOf(*installed));
    auto plan = std::make_shared<InstallPlan>(installed, stamps, transfer->GetBehavior().settings.trustInstalledStamps);
    const auto package = transfer->GetPackage();
    // Deltas are looked for only when a different version of this package is installed.
    if (installed && package && installed->versionId != package->GetVersionId()) {
      if (const auto deltas = FetchDeltas(*installed, *package)) plan->UseDeltas(*deltas, *package);
    }
    const auto progress = transfer->GetProgressUpdater();
    // Unchanged files are never handed to TransferMultipleFilesWork, so their bytes are counted
    // here to keep the progress totals whole.
    const auto needingWork = [&](const FileList& files) {
      FileList left;
      for (const auto& file : files) {
        if (plan->IsUnchanged(ToLocalPath(file->GetPath()), *file)) {
          progress->AddTransferredBytes(file->GetSize());
          progress->AddVerifiedBytes(file->GetSize());
        } else {
          left.push_back(file);
        }
      }
      return left;
    };
    const FileList runLeft = needingWork(runFiles);
    const FileList otherLeft = needingWork(otherFiles);
    // The slot is set only after counting, so a retry that finds a plan skips both steps. A throw
    // before this point leaves the slot empty, and the next try plans again.
    slot->Set(plan);
    std::shared_ptr<Work> files;
    if (!runLeft.empty() || !otherLeft.empty()) {
      files = std::make_shared<TransferMultipleFilesWork>(transfer, runLeft, otherLeft, plan);
    }
    deferred->SetChild(std::move(files));  // a NoOpWork when every file is unchanged
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    return FileExceptionStatus(std::current_exception());
  }
}

void PlanFilesWork::Interrupt() {
  // Cancels a delta-index request in flight. The gap before a request is stored is covered by the
  // stop checks in FetchDeltas.
  MutexLock held(requestLock);
  if (request) request->Cancel();
}

std::optional<DeltaIndex> PlanFilesWork::FetchDeltas(const InstalledRecord& installed, const PackageManifest& package) {
  const TransferBehavior& behavior = transfer->GetBehavior();
  const ManifestTrust* trust = behavior.packageManifestFactory ? behavior.packageManifestFactory->GetTrust() : nullptr;
  const auto nodes = transfer->GetNodeList();
  // No index is fetched when a trust is configured but has no key, when there is no node list, or
  // when there is no request factory. With no trust at all, the index is read with a null key.
  if ((trust != nullptr && trust->Key() == nullptr) || !nodes || behavior.requestFactory == nullptr)
    return std::nullopt;
  // The first node that answers decides: the index is the same on every node, and
  // a run without deltas only costs bytes.
  for (const auto& node : nodes->GetNodes()) {
    if (IsStopRequested()) return std::nullopt;
    std::stringstream body;
    http::StringstreamWriter sink(body);
    // Caps the bytes that reach `body` at kMaxDeltaIndexBytes.
    http::LimitedWriter limited(sink, kMaxDeltaIndexBytes);
    http::RequestOptions options(
        ChunkUrl(node->GetHost(), node->GetPath(), transfer->Params(), DeltaIndexPath(installed.versionId)), limited);
    // Fixed limits: 5 s to connect, 20 s in all, and redirects are not followed.
    options.connectTimeoutSeconds = 5;
    options.timeoutSeconds = 20;
    options.followRedirect = false;
    auto asked = behavior.requestFactory->CreateRequest(options, transfer->GetSession());
    {
      MutexLock held(requestLock);
      // The request is stored before the stop check below. An Interrupt after the store cancels it
      // through the lock, and one before the store is seen by IsStopRequested, so neither is lost.
      request = asked;
    }
    if (IsStopRequested()) asked->Cancel();
    const http::RequestResult result = asked->Perform();
    {
      MutexLock held(requestLock);
      // Cleared so that a later Interrupt does not cancel a finished request.
      request.reset();
    }
    // A client error ends the search without trying other nodes; any other incomplete result moves
    // on to the next node.
    if (result.state == http::State::ClientError) return std::nullopt;  // none published
    if (result.state != http::State::Complete) continue;
    try {
      DeltaIndex index = ReadDeltaIndex(body.view(), trust != nullptr ? trust->Key() : nullptr);
      // Made for exactly these two publications, or not used at all.
      if (index.package != package.GetId() || index.version != package.GetVersionId() ||
          index.from != installed.versionId || index.manifestSha256 != Sha256Of(package.GetDocument()) ||
          index.fromManifestSha256 != Sha256Of(installed.manifest)) {
        // Any mismatch means the run goes without deltas, not that it fails.
        return std::nullopt;
      }
      return index;
    } catch (const ManifestException&) {
      // An unreadable or unverifiable index is likewise a run without deltas.
      return std::nullopt;
    }
  }
  // Reached when no node returned a complete answer.
  return std::nullopt;
}

PlannedFilesWork::PlannedFilesWork(std::shared_ptr<TransferWorkInterface> transfer, const FileList& runFiles,
                                   const FileList& otherFiles, std::shared_ptr<InstallPlanSlot> slot)
    : TransferWork(transfer), SequentialWork(WorkLogCompleteCallback(*transfer, false)) {
  // PlanFilesWork sets this work's child, so it is added after PlanFilesWork and runs only once
  // the child is in place.
  auto deferred = DeferredWork::Create(WorkLogCompleteCallback(*transfer, false));
  AddChild(std::make_shared<CheckPreallocateWork>(transfer));
  AddChild(std::make_shared<PlanFilesWork>(transfer, runFiles, otherFiles, deferred, std::move(slot)));
  AddChild(deferred);
}

void PlannedFilesWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "PlannedFilesWork");
  DescribeTransfer(tree, true);
}

// --- the record -----------------------------------------------------------------------

RecordInstalledWork::RecordInstalledWork(std::shared_ptr<TransferWorkInterface> transfer,
                                         std::shared_ptr<InstallPlanSlot> slot)
    : TransferWork(transfer), SimpleWork(WorkLogCompleteCallback(*transfer, true)), slot(std::move(slot)) {}

void RecordInstalledWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "RecordInstalledWork");
  DescribeTransfer(tree, true);
}

namespace {

// The steps that commit an update: the dropped files removed, then every file that
// needed work moved from its staged path, each with the right it is to have.
std::vector<CommitStep> CommitSteps(const InstallPlan& plan, const PackageManifest& package,
                                    const PackageManifest::Files& files, const std::vector<std::string>& paths,
                                    const std::vector<std::string>& dropped) {
  std::vector<CommitStep> steps;
  // Removals come first and carry no size, ranges or right.
  for (const std::string& path : dropped) steps.push_back({CommitStep::Kind::Remove, path, 0, {}, std::nullopt});
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileManifest& file = *files[i];
    // Unchanged files need no step; their installed bytes already match.
    if (plan.IsUnchanged(paths[i], file)) continue;
    CommitStep step{CommitStep::Kind::Replace, paths[i], 0, {}, SignedRight(file, package.GetRunFiles())};
    // A file with some chunk already in place is patched: the step carries the new size and the
    // changed ranges to copy from the staged file.
    if (plan.PatchesInPlace(paths[i], file)) {
      step.kind = CommitStep::Kind::Patch;
      step.size = file.GetSize();
      step.ranges = plan.ChangedRanges(paths[i], file);
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// The files a patch keeps bytes of must still be the ones the plan trusted; the
// first that changed since, if any.
std::optional<std::string> ChangedSincePlan(file::Filesystem& filesystem, const InstalledRecord& installed,
                                            const std::vector<CommitStep>& steps) {
  std::vector<std::string> kept;
  for (const CommitStep& step : steps) {
    if (step.kind == CommitStep::Kind::Patch) kept.push_back(step.path);
  }
  // Without Patch steps no installed bytes are kept, and nothing is stamped.
  if (kept.empty()) return std::nullopt;
  const auto stamps = filesystem.StampBeneath(installed.destPath, kept);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto old = std::find_if(installed.files.begin(), installed.files.end(),
                                  [&](const InstalledFile& file) { return file.path == kept[i]; });
    // Returns the first kept path, in step order, that is missing from the record, gone from disk,
    // or stamped differently than recorded.
    if (old == installed.files.end() || !stamps[i] || *stamps[i] != old->stamp) return kept[i];
  }
  return std::nullopt;
}

}  // namespace

WorkStatus RecordInstalledWork::ExecuteTask() {
  const auto package = transfer->GetPackage();
  InstalledRecordStore* store = transfer->GetBehavior().installedRecords;
  // Without a package or a record store there is nothing to record, and the work succeeds.
  if (!package || store == nullptr) return WorkStatus(WorkResult::Success);
  try {
    file::Filesystem& filesystem = *transfer->GetBehavior().filesystem;
    const TransferParams& params = transfer->Params();
    const auto plan = slot->Get();
    // If no plan was stored there is no previous record, and the run is treated as a fresh
    // install.
    const std::shared_ptr<const InstalledRecord> previous = plan ? plan->installed : nullptr;
    const PackageManifest::Files files = DistinctFiles(package->GetFiles());
    std::vector<std::string> paths;
    paths.reserve(files.size());
    // Paths are built in the order of `files`, so index i refers to the same file in both.
    for (const auto& file : files) paths.push_back(ToLocalPath(file->GetPath()));
    const std::vector<std::string> dropped = previous ? DroppedFiles(*previous, *package) : std::vector<std::string>();
    // A shortcut applies only with no dropped files, the same manifest and signature documents,
    // and the same file count; `plan` is non-null here because `previous` came from it.
    if (previous && dropped.empty() && previous->manifest == package->GetDocument() &&
        previous->signature == package->GetSignatureDocument() && previous->files.size() == files.size()) {
      // This run found every file as the record has it and wrote none: the record
      // stands as it is, and no file needs a stamp again.
      bool unchanged = true;
      // Stops at the first file that is not unchanged.
      for (std::size_t i = 0; i < files.size() && unchanged; ++i) unchanged = plan->IsUnchanged(paths[i], *files[i]);
      if (unchanged) return WorkStatus(WorkResult::Success);
    }
    InstalledRecord record;
    record.destPath = params.destPath;
    record.partnerId = params.partnerId;
    record.packageId = params.packageId;
    record.versionId = package->GetVersionId();
    record.manifest = package->GetDocument();
    record.signature = package->GetSignatureDocument();
    for (std::size_t i = 0; i < files.size(); ++i) record.files.push_back(DescribeInstalled(paths[i], *files[i]));
    if (previous) {
      // An update: every byte is staged, verified and durable, and the installed
      // files are as they were. Replacing the record with one that lists the steps
      // is the commit; before it the installed version stands, after it the next
      // reader of the record finishes the steps.
      record.pending = CommitSteps(*plan, *package, files, paths, dropped);
      // Checked after the steps are known and before Save. If a patched file changed, the record
      // is not replaced and the installed version stands.
      if (const auto changed = ChangedSincePlan(filesystem, *previous, record.pending)) {
        return WorkStatus(WorkResult::Error,
                          std::make_shared<TransferErrorData>(
                              TransferError::StorageWrite,
                              *changed + " changed while the update was downloaded; the installed version was left as "
                                         "it is: run the update again"));
      }
      // If the save fails, nothing is committed: Error, with the installed version kept.
      if (!store->Save(record)) {
        return WorkStatus(WorkResult::Error,
                          std::make_shared<TransferErrorData>(
                              TransferError::StorageWrite,
                              "the update could not be committed: its installed record could not be written; the "
                              "installed version was left as it is"));
      }
    }
    // For a fresh install the record has no pending steps. A failure here still ends in Success,
    // with a None error whose message says the record could not be written.
    if (!FinishCommit(filesystem, *store, record)) {
      return WorkStatus(WorkResult::Success,
                        std::make_shared<TransferErrorData>(
                            TransferError::None, "RecordInstalledWork could not write the installed record"));
    }
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    return FileExceptionStatus(std::current_exception());
  }
}

// --- verification ---------------------------------------------------------------------

FindDroppedFilesWork::FindDroppedFilesWork(std::shared_ptr<TransferWorkInterface> transfer)
    : TransferWork(transfer), SimpleWork(WorkLogCompleteCallback(*transfer, true)) {}

void FindDroppedFilesWork::Describe(boost::property_tree::ptree& tree) const {
  tree.add("name", "FindDroppedFilesWork");
  DescribeTransfer(tree, true);
}

WorkStatus FindDroppedFilesWork::ExecuteTask() {
  const auto package = transfer->GetPackage();
  const auto installed = LoadRecord(*transfer);
  // With no package or no record, no file can be dropped.
  if (!package || !installed) return WorkStatus(WorkResult::Success);
  // Only what is still there: a dropped file already removed is no finding.
  const std::vector<std::string> dropped = DroppedFiles(*installed, *package);
  // When the destination cannot be opened, every stamp is empty and nothing is reported.
  const auto stamps = StampsBelow(*transfer, dropped);
  std::vector<FailedFile> found;
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    if (stamps[i]) found.push_back({dropped[i], FailedFile::Problem::NotInPackage, "not in the package"});
  }
  if (found.empty()) return WorkStatus(WorkResult::Success);
  // Files left over are a verification Failure with per-file findings, not an Error.
  return WorkStatus(WorkResult::Failure, std::make_shared<VerificationFailedData>(std::move(found)));
}

}  // namespace ombrix

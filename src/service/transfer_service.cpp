/*
 * Serves the transfer contract from one shared service context. Each call on an existing transfer
 * looks it up in the transfer manager and runs through one wrapper that turns a missing transfer
 * or a thrown exception into an Unknown status, so these calls answer rather than throw. Creating
 * builds the parameters and initializes at once. Starts are serialized and refused while another
 * started transfer writes the same folder. Planning and the installed-version check compare the
 * destination's record and file stamps with the package manifest, changing nothing.
 */
#include "service/transfer_service.h"

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <map>
#include <optional>

#include "manifest/file_manifest.h"
#include "manifest/package_manifest.h"
#include "file/file_exceptions.h"
#include "service/service_context.h"
#include "service/standard_transfer_work_interface.h"
#include "transfer/installed_update.h"
#include "workflow/install_plan.h"

namespace ombrix {

TransferService::TransferService(const TransferSettings& settings, const ServiceEnvironment& environment)
    : context(std::make_unique<ServiceContext>(WithConnectTimeout(settings), environment)) {}

TransferService::~TransferService() = default;

TransferBehavior TransferService::GetBehavior() const { return context->downloadBehavior; }

void TransferService::SetRateLimit(std::uint64_t bytesPerSecond) { context->rateLimit.Set(bytesPerSecond); }

template <class Operation>
TransferStatus TransferService::OnTransfer(const std::string& transferId, Operation operation) {
  try {
    if (const std::shared_ptr<Transfer> transfer =
            context->transferManager.Find(transferId, context->downloadBehavior)) {
      return operation(*transfer);
    }
  } catch (const std::exception&) {
    // The contract never throws; an operation that cannot run finds no transfer.
  }
  return TransferStatus::Fresh(transferId, TransferState::Unknown);
}

TransferStatus TransferService::CreateTransfer(const std::string& partnerId, const std::string& packageId) {
  return CreateTransfer(partnerId, packageId, kUnsetText);
}

TransferStatus TransferService::CreateTransfer(const std::string& partnerId, const std::string& packageId,
                                               const std::string& versionId) {
  return Create(partnerId, packageId, versionId, context->downloadBehavior);
}

TransferStatus TransferService::CreateVerifyTransfer(const std::string& partnerId, const std::string& packageId,
                                                     const std::string& versionId) {
  return Create(partnerId, packageId, versionId, context->verifyBehavior);
}

// Create covers download and verify transfers alike; only the behavior passed in differs. Any
// exception, or a manager that creates nothing, yields CreationFailed.
TransferStatus TransferService::Create(const std::string& partnerId, const std::string& packageId,
                                       const std::string& versionId, const TransferBehavior& behavior) {
  try {
    TransferParams params;
    params.partnerId = partnerId;
    params.packageId = packageId;
    params.versionId = versionId;
    if (const std::shared_ptr<Transfer> transfer = context->transferManager.Create(params, behavior)) {
      return transfer->Initialize();
    }
  } catch (const std::exception&) {
  }
  return TransferStatus::CreationFailed();
}

bool TransferService::CanTransferTo(const std::string& transferId, const std::string& destPath) {
  try {
    if (const std::shared_ptr<Transfer> transfer =
            context->transferManager.Find(transferId, context->downloadBehavior)) {
      return transfer->CanTransferTo(destPath);
    }
  } catch (const std::exception&) {
  }
  return false;
}

TransferStatus TransferService::StartTransfer(const std::string& transferId) {
  return StartTransfer(transferId, kUnsetText);
}

namespace {

// What tells one folder from another: its device and inode, or, for a folder not
// made yet, its path with the links of its existing parents resolved.
std::string FolderIdentity(const std::string& path) {
  // For an existing folder, device and inode make two paths to it, such as a link and its target,
  // compare equal.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  std::error_code error;
  // The error_code overload keeps a path that cannot be resolved from throwing.
  return std::filesystem::weakly_canonical(path, error).lexically_normal().string();
}

}  // namespace

TransferStatus TransferService::StartTransfer(const std::string& transferId, const std::string& destPath) {
  // Held across both the folder check and the start, so two starts into one folder cannot both
  // pass the check before either counts as started.
  MutexLock held(context->startLock);
  return OnTransfer(transferId, [&](Transfer& transfer) {
    // An unset destination means the folder the transfer already holds is the one checked.
    const std::string folder = destPath == kUnsetText ? transfer.GetStatus().destPath : destPath;
    // With no folder known either way there is nothing to compare, so the transfer's own Start
    // decides.
    if (folder == kUnsetText) return transfer.Start(destPath);
    const std::string identity = FolderIdentity(folder);
    for (const std::shared_ptr<Transfer>& other : context->transferManager.Known()) {
      if (other.get() == &transfer) continue;
      // Started and not finished: a paused one, or one that waits for a retry,
      // goes on writing when resumed.
      const TransferStatus status = other->GetStatus();
      // Example: a transfer that is TransferringPaused into the same inode blocks this start,
      // whereas an Initialized one does not.
      const bool started =
          status.state == TransferState::Transferring || status.state == TransferState::TransferringPaused;
      if (started && !IsTransferFinished(status) && FolderIdentity(status.destPath) == identity) {
        return transfer.Refuse(TransferError::StorageAccess, folder + " is being written by another transfer (" +
                                                                 status.transferId +
                                                                 "); one folder takes one transfer at a time");
      }
    }
    return transfer.Start(destPath);
  });
}

TransferStatus TransferService::GetStatus(const std::string& transferId) {
  return OnTransfer(transferId, [](Transfer& transfer) { return transfer.GetStatus(); });
}

TransferStatus TransferService::PauseTransfer(const std::string& transferId) {
  return OnTransfer(transferId, [](Transfer& transfer) { return transfer.Pause(); });
}

TransferStatus TransferService::ResumeTransfer(const std::string& transferId) {
  return OnTransfer(transferId, [](Transfer& transfer) { return transfer.Resume(); });
}

TransferStatus TransferService::RetryTransfer(const std::string& transferId) {
  return OnTransfer(transferId, [](Transfer& transfer) { return transfer.Retry(); });
}

TransferStatus TransferService::SuspendTransfer(const std::string& transferId) {
  return OnTransfer(transferId, [](Transfer& transfer) { return transfer.Suspend(); });
}

TransferStatus TransferService::RestoreTransfer(const std::string& transferId) {
  return OnTransfer(transferId, [](Transfer& transfer) { return transfer.Restore(); });
}

TransferStatus TransferService::CancelTransfer(const std::string& transferId, bool cleanUp) {
  return OnTransfer(transferId, [&](Transfer& transfer) { return transfer.Cancel(cleanUp); });
}

namespace {

using RecordedFiles = std::map<std::string, const InstalledFile*>;

// Why `package` and the files its record keeps disagree on a file, if they do.
std::optional<std::string> Disagreement(const PackageManifest& package, const RecordedFiles& recorded) {
  // Each distinct manifest file must appear in the record under its local path and match what the
  // manifest says it should be installed as.
  for (const auto& file : DistinctFiles(package.GetFiles())) {
    const std::string path = ToLocalPath(file->GetPath());
    const auto found = recorded.find(path);
    InstalledFile expected = DescribeInstalled(path, *file);
    if (found == recorded.end()) return path + " is not in the installed record";
    // The stamp comes from the disk, not the manifest, so it is copied over so that the comparison
    // ignores it.
    expected.stamp = found->second->stamp;
    if (expected != *found->second) return "the installed record describes " + path + " otherwise than its manifest";
  }
  return std::nullopt;
}

}  // namespace

TransferPlan TransferService::PlanTransfer(const std::string& transferId, const std::string& destPath) {
  TransferPlan plan;
  try {
    const std::shared_ptr<Transfer> transfer = context->transferManager.Find(transferId, context->downloadBehavior);
    const auto work = transfer ? transfer->GetWorkInterface() : nullptr;
    const std::shared_ptr<const PackageManifest> package = work ? work->GetPackage() : nullptr;
    // No transfer, no package yet, or a relative destination gives the default plan, which is not
    // known.
    if (!package || destPath.empty() || destPath.front() != '/') return plan;
    // What the destination holds of this package, as a run would find it (without
    // finishing a commit left pending: a plan changes nothing).
    // A record that cannot be read vouches for nothing: every byte counts.
    std::shared_ptr<const InstalledRecord> installed;
    std::optional<InstalledRecord> record;
    try {
      record = context->installedRecords.Load(destPath);
    } catch (const std::exception&) {
    }
    // Only a record of this partner and package with no pending commit is used; otherwise every
    // file is planned as if nothing were installed.
    if (record && record->partnerId == package->GetPartnerId() && record->packageId == package->GetId() &&
        record->pending.empty()) {
      installed = std::make_shared<const InstalledRecord>(std::move(*record));
    }
    std::vector<std::string> paths;
    if (installed) {
      for (const InstalledFile& file : installed->files) paths.push_back(file.path);
    }
    // Pre-sized to one empty stamp per recorded path, so the install plan gets a full vector even
    // when stamping fails.
    std::vector<std::optional<file::FileStamp>> stamps(paths.size());
    try {
      if (!paths.empty()) stamps = context->filesystem.StampBeneath(destPath, paths);
    } catch (const file::Exception&) {
      // No folder yet: nothing is there.
    }
    const InstallPlan install(installed, stamps, context->settings.trustInstalledStamps);
    for (const auto& file : DistinctFiles(package->GetFiles())) {
      PlannedFile planned{ToLocalPath(file->GetPath()), file->GetSize(), 0};
      // An unchanged file adds nothing to fetch; a changed one counts each chunk neither known in
      // place nor found elsewhere by checksum.
      if (!install.IsUnchanged(planned.path, *file)) {
        for (std::uint64_t chunk = 0; chunk < file->GetChunkCount(); ++chunk) {
          // Chunk bounds are inclusive: first 0 and last 1048575 give 1048576 bytes.
          const std::uint64_t length = file->GetChunkLast(chunk) - file->GetChunkFirst(chunk) + 1;
          const bool held = install.IsKnownChunk(planned.path, *file, chunk) ||
                            !install.SourcesOf(file->GetChecksums().at(chunk), length).empty();
          if (!held) planned.fetchBytes += length;
        }
      }
      // The total counts every file's full size, so fetchBytes of at most totalBytes shows what a
      // real run would download.
      plan.totalBytes += planned.size;
      plan.fetchBytes += planned.fetchBytes;
      plan.files.push_back(std::move(planned));
    }
    plan.versionId = package->GetVersionId();
    plan.known = true;
  } catch (const std::exception&) {
    // Any failure while planning drops the partial plan for the default one, known false.
    return TransferPlan();
  }
  return plan;
}

InstalledVersion TransferService::GetInstalledVersion(const std::string& partnerId, const std::string& packageId,
                                                      const std::string& destPath) {
  InstalledVersion answer;
  try {
    file::Filesystem& filesystem = context->filesystem;
    const auto record = LoadInstalled(filesystem, context->installedRecords, destPath);
    // No record, or a record of another package, leaves only a detail explaining it.
    if (!record || record->partnerId != partnerId || record->packageId != packageId) {
      answer.detail = "no version of " + packageId + " is recorded as installed in " + destPath;
      return answer;
    }
    std::shared_ptr<PackageManifest> package;
    try {
      const auto source = context->packageManifestFactory.CreateSource(packageId);
      package = context->packageManifestFactory.ReadInstalled(*source, record->manifest, record->signature);
    } catch (const std::exception& e) {
      // A manifest that cannot be read back against its signature is refused rather than left
      // unknown.
      answer.state = InstalledVersion::State::Refused;
      answer.detail = std::string("the installed version does not verify against its signature: ") + e.what();
      return answer;
    }
    RecordedFiles recorded;
    for (const InstalledFile& file : record->files) recorded.emplace(file.path, &file);
    // From here on every distinct file is known to be in `recorded`, which keeps the at() call
    // below from throwing.
    if (const auto disagreement = Disagreement(*package, recorded)) {
      answer.state = InstalledVersion::State::Refused;
      answer.detail = *disagreement;
      return answer;
    }
    // Files of the package only: a dropped file the record still lists for removal
    // is no part of the version.
    std::vector<const InstalledFile*> files;
    std::vector<std::string> paths;
    for (const auto& entry : DistinctFiles(package->GetFiles())) {
      const std::string path = ToLocalPath(entry->GetPath());
      files.push_back(recorded.at(path));
      paths.push_back(path);
    }
    // Stamps come back in the order of `paths`, so index i pairs each record entry with its file.
    const auto stamps = filesystem.StampBeneath(destPath, paths);
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!HoldsRecordedBytes(filesystem, destPath, *files[i], record->stampedAtNs, stamps[i])) {
        // An empty stamp means the file was not found; a present one that fails the check means
        // its bytes changed.
        answer.detail = paths[i] + (stamps[i] ? " no longer holds its installed bytes" : " is missing");
        return answer;
      }
    }
    answer.state = InstalledVersion::State::Complete;
    answer.versionId = record->versionId;
    answer.run = package->GetRun();
  } catch (const std::exception& e) {
    // Reset so that a partly filled answer never reaches the caller alongside the failure.
    answer = InstalledVersion();
    answer.detail = std::string("the installed version cannot be checked: ") + e.what();
  }
  return answer;
}

std::size_t TransferService::EraseStoredTransfers(const std::string& folder) {
  try {
    // Any exception is answered as zero records erased.
    return context->transferManager.EraseUnheldRecords(folder);
  } catch (...) {
    return 0;
  }
}

}  // namespace ombrix

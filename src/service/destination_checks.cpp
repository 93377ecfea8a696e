// What a destination folder holds against the package: room for it, nothing but
// its files, all of its files.
#include <filesystem>
#include <memory>
#include <unordered_set>

#include "events/transfer_events.h"
#include "file/filesystem.h"
#include "manifest/file_manifest.h"
#include "manifest/package_manifest.h"
#include "service/standard_transfer.h"
#include "service/standard_transfer_work_interface.h"

namespace ombrix {

namespace {

// The local name of a package file below `destPath`.
std::string JoinDestination(const std::string& destPath, const std::string& path) {
  // The package path goes through ToLocalPath, and a slash is added only when `destPath` lacks one
  // at its end. For "a/b", both "/data" and "/data/" give "/data/a/b", and an empty `destPath`
  // gives the relative path alone.
  const std::string relative = ToLocalPath(path);
  if (destPath.empty() || destPath.back() == '/') return destPath + relative;
  return destPath + "/" + relative;
}

}  // namespace

// Answers false before the transfer is Initialized or while it has no package. Otherwise it weighs
// the free space against the package's total bytes, crediting what already sits at the package's
// names. It queues a CanTransferToEvent with every number, and that event is raised once `held`
// releases the lock.
bool StandardTransfer::CanTransferTo(const std::string& destPath) {
  Held held(*this);
  const std::shared_ptr<const PackageManifest> package = data->package;
  if (data->status->GetState() != TransferState::Initialized || !package) return false;
  file::Filesystem& filesystem = *data->behavior.filesystem;
  std::uint64_t available = 0;
  try {
    // A folder that does not exist yet will be made in its nearest existing parent.
    std::filesystem::path probe(destPath);
    // Climbs to the nearest folder that exists. It stops at an empty path or at a root, whose
    // parent is itself. With only "/a" present, "/a/b/c" probes "/a".
    while (!probe.empty() && !filesystem.ExistsQuietly(probe.string()) && probe.has_parent_path() &&
           probe.parent_path() != probe) {
      probe = probe.parent_path();
    }
    available = filesystem.GetAvailableSpace(probe.string());
  } catch (const std::exception&) {
    // Space that cannot be read counts as none, so the answer then rests on the bytes already
    // allocated covering the whole size.
    available = 0;
  }
  std::uint64_t allocated = 0;
  // Bytes already at a package file's destination name are counted as room the transfer can reuse.
  for (const auto& file : DistinctFiles(package->GetFiles())) {
    allocated += filesystem.GetFileSizeQuietly(JoinDestination(destPath, file->GetPath()));
  }
  const std::uint64_t size = data->status->GetTotalBytes();
  // The first test keeps the subtraction from wrapping. Example: available 3 GB and size 5 GB
  // leave 2 GB to find, and allocated 2 GB covers it, so the answer is true.
  const bool answer = available >= size || size - available <= allocated;
  Raise(std::make_unique<CanTransferToEvent>(*workInterface, destPath, allocated, available, size, answer));
  return answer;
}

namespace {

// The states in which a destination may be inspected: Initialized, Complete and Canceled.
bool InspectableState(TransferState state) {
  return state == TransferState::Initialized || state == TransferState::Complete || state == TransferState::Canceled;
}

// Walks `folder`; false at the first entry that is not a package file, an empty
// folder, or anything but a file or a folder. `failure` names it.
bool OnlyPackageEntries(file::Filesystem& filesystem, const std::string& folder,
                        const std::unordered_set<std::string>& files, bool ignoreHidden, std::string& failure) {
  // Recurses into each folder it meets. Hidden or system entries, folders included, are skipped
  // whole when `ignoreHidden` is set.
  std::unique_ptr<file::DirectoryIterator> entries = filesystem.OpenDirectory(folder);
  std::string path;
  while (entries->Next(path)) {
    if (ignoreHidden && filesystem.IsHiddenOrSystem(path)) continue;
    switch (filesystem.GetEntryKind(path)) {
      case file::EntryKind::RegularFile:
        // `files` holds the joined destination names, so an entry passes only when its path is
        // spelled the same way.
        if (files.count(path) == 0) {
          failure = path;
          return false;
        }
        break;
      case file::EntryKind::Directory:
        // An empty folder counts as foreign, since no package file lies in it.
        if (filesystem.IsDirectoryEmpty(path, false)) {
          failure = path;
          return false;
        }
        if (!OnlyPackageEntries(filesystem, path, files, ignoreHidden, failure)) return false;
        break;
      default:
        failure = path;
        return false;
    }
  }
  return true;
}

}  // namespace

// Copies the package and filesystem under the lock, so that the checks can run without it. The
// pair is null when there is no package or the state is not inspectable.
std::pair<std::shared_ptr<const PackageManifest>, file::Filesystem*> StandardTransfer::InspectablePackage() {
  Held held(*this);
  if (!data->package || !InspectableState(data->status->GetState())) return {nullptr, nullptr};
  return {data->package, data->behavior.filesystem};
}

bool StandardTransfer::IsSuperset(const std::string& destPath, bool ignoreHidden) {
  const auto [package, filesystem] = InspectablePackage();
  if (!package) return false;
  // The walk may be long: it runs without the lock.
  std::unordered_set<std::string> files;
  for (const auto& file : package->GetFiles()) files.insert(JoinDestination(destPath, file->GetPath()));
  std::string failure;
  bool answer = false;
  try {
    // An exception during the walk makes the answer false. `failure` keeps the entry already
    // named, or else becomes the folder itself.
    answer = OnlyPackageEntries(*filesystem, destPath, files, ignoreHidden, failure);
  } catch (const std::exception&) {
    answer = false;
    if (failure.empty()) failure = destPath;
  }
  // The lock is taken again only to queue the event, which is raised when `held` goes out of
  // scope.
  Held held(*this);
  Raise(answer ? std::make_unique<IsSupersetEvent>(*workInterface, destPath, ignoreHidden)
               : std::make_unique<IsSupersetEvent>(*workInterface, destPath, ignoreHidden, failure));
  return answer;
}

// Every package file must exist, and with `confirmSize` must also have its manifest size. The
// first file that fails ends the check, and its path (and its actual size, for a size mismatch)
// goes into the event. The lock is held only around each Raise.
bool StandardTransfer::IsSubset(const std::string& destPath, bool confirmSize) {
  const auto [package, filesystem] = InspectablePackage();
  if (!package) return false;
  for (const auto& file : package->GetFiles()) {
    const std::string path = JoinDestination(destPath, file->GetPath());
    if (!filesystem->ExistsQuietly(path)) {
      Held held(*this);
      Raise(std::make_unique<IsSubsetEvent>(*workInterface, destPath, confirmSize, path));
      return false;
    }
    if (confirmSize) {
      const std::uint64_t actual = filesystem->GetFileSizeQuietly(path);
      if (actual != file->GetSize()) {
        Held held(*this);
        Raise(std::make_unique<IsSubsetEvent>(*workInterface, destPath, confirmSize, path, actual));
        return false;
      }
    }
  }
  Held held(*this);
  Raise(std::make_unique<IsSubsetEvent>(*workInterface, destPath, confirmSize));
  return true;
}

}  // namespace ombrix

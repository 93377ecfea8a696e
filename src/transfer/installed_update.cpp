#include "transfer/installed_update.h"

#include <algorithm>
#include <limits>
#include <set>

#include "common/crc32.h"
#include "common/mutex.h"
#include "file/file_exceptions.h"
#include "file/filesystem.h"
#include "file/memory_mapped_data.h"
#include "file/shared_file.h"

namespace ombrix {

namespace {

constexpr std::uint64_t kWhole = std::numeric_limits<std::uint64_t>::max();

// One commit at a time in a process: a run's own commit and a reader that finds
// it pending (an updater asking what is installed while a package commits) would
// otherwise race over the same renames.
Mutex commitLock;

std::shared_ptr<file::SharedFile> OpenBelow(file::Filesystem& filesystem, const std::string& destPath,
                                            const std::string& path, file::OpenMode mode) {
  return filesystem.OpenFileBeneath(destPath, path, mode, false, 0, kWhole);
}

// Gives the file at `path` the right `executable` says; without one, a program by
// its name and first bytes becomes runnable, and any other file keeps the mode it
// has (a patched file lost its execute bits before its bytes changed).
void ApplyRight(file::SharedFile& file, const std::string& path, const std::optional<bool>& executable) {
  bool allow = executable.value_or(false);
  if (!executable && file.GetSize() != 0) {
    char head[4] = {};
    file.SetPosition(0);
    const std::uint32_t read = file.Read(head, static_cast<std::uint32_t>(std::min<std::uint64_t>(file.GetSize(), 4)));
    allow = file::Filesystem::IsProgram(path, std::string_view(head, read));
  }
  if (executable && !*executable) {
    if (!file.DenyExecute()) throw file::InUseException();
  } else if (allow && !file.AllowExecute()) {
    throw file::InUseException();
  }
}

// The staged file's bytes over `ranges` copied into `target`.
void CopyRanges(file::SharedFile& staged, file::SharedFile& target,
                const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  for (const auto& [first, last] : ranges) {
    const auto from = staged.Map(first, last);
    const auto to = target.Map(first, last);
    to->SetPosition(first);
    from->Process([&to](std::uint8_t* data, std::uint32_t size) {
      for (std::uint32_t done = 0; done < size;) done += to->Write(data + done, size - done);
    });
  }
}

// One Replace or Patch step; nothing when its staged file is gone (done before).
void MoveIntoPlace(file::Filesystem& filesystem, const std::string& destPath, const CommitStep& step) {
  const std::string staged = StagedPath(step.path);
  std::shared_ptr<file::SharedFile> from;
  try {
    from = OpenBelow(filesystem, destPath, staged, file::OpenMode::ReadOnly);
  } catch (const file::NotFoundException&) {
    return;
  }
  if (step.kind == CommitStep::Kind::Replace) {
    // The right first, so the file is never in place without it; the staged file
    // was synced before the commit.
    ApplyRight(*from, step.path, step.executable);
    from.reset();
    filesystem.RenameBeneath(destPath, staged, step.path);
    return;
  }
  const auto target = OpenBelow(filesystem, destPath, step.path, file::OpenMode::OpenAlways);
  // A program is not started while it holds bytes of two versions.
  if (!target->DenyExecute()) throw file::InUseException();
  if (target->GetSize() != step.size) target->Resize(step.size);
  CopyRanges(*from, *target, step.ranges);
  target->Flush();
  ApplyRight(*target, step.path, step.executable);
  from.reset();
  filesystem.RemoveFileBeneath(destPath, staged, false);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

std::string StagedPath(const std::string& path) { return std::string(kStagingFolder) + "/" + path; }

bool IsStagingPath(std::string_view path) {
  return path.substr(0, kStagingFolder.size()) == kStagingFolder &&
         (path.size() == kStagingFolder.size() || path[kStagingFolder.size()] == '/');
}

void StampInstalledFiles(file::Filesystem& filesystem, InstalledRecord& record) {
  std::vector<std::string> paths;
  paths.reserve(record.files.size());
  for (const InstalledFile& file : record.files) paths.push_back(file.path);
  std::int64_t latest = 0;
  for (const auto& stamp : filesystem.StampBeneath(record.destPath, paths)) {
    if (stamp) latest = std::max({latest, stamp->mtimeNs, stamp->ctimeNs});
  }
  record.stampedAtNs = file::FileClockPast(latest);
  const auto stamps = filesystem.StampBeneath(record.destPath, paths);
  for (std::size_t i = 0; i < record.files.size(); ++i) record.files[i].stamp = stamps[i].value_or(file::FileStamp());
}

bool HoldsRecordedBytes(file::Filesystem& filesystem, const std::string& destPath, const InstalledFile& file,
                        std::int64_t stampedAtNs, const std::optional<file::FileStamp>& stamp) {
  if (stamp && *stamp == file.stamp && file.stamp.IsSettled(stampedAtNs)) return true;
  if (!stamp || stamp->size != file.stamp.size) return false;
  if (file.stamp.size == 0) return true;
  if (!file.HasEveryChunk()) return false;
  try {
    const auto opened = OpenBelow(filesystem, destPath, file.path, file::OpenMode::ReadOnly);
    if (opened->GetSize() != file.stamp.size) return false;
    for (std::size_t index = 0; index < file.checksums.size(); ++index) {
      const auto [first, last] = file.ChunkRange(index);
      std::uint32_t crc = 0;
      Sha256 sha256;
      opened->Map(first, last)->Process([&](const std::uint8_t* data, std::uint32_t size) {
        crc = Crc32(data, size, crc);
        sha256.Update(data, size);
      });
      if (crc != file.checksums[index]) return false;
      if (index < file.chunkSha256.size() && sha256.Finish() != file.chunkSha256[index]) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

std::vector<std::string> RunCommitSteps(file::Filesystem& filesystem, const std::string& destPath,
                                        const std::vector<CommitStep>& steps) {
  std::vector<std::string> leftBehind;
  std::set<std::string> folders;
  for (const CommitStep& step : steps) {
    folders.insert(FolderOf(step.path));
    if (step.kind != CommitStep::Kind::Remove) {
      MoveIntoPlace(filesystem, destPath, step);
      continue;
    }
    try {
      filesystem.RemoveFileBeneath(destPath, step.path, false);
    } catch (const file::Exception&) {
      leftBehind.push_back(step.path);
    }
  }
  // A file is added or replaced in a folder that exists (or was just made), so
  // one file per folder stands for it.
  for (const std::string& folder : folders) {
    for (const CommitStep& step : steps) {
      if (step.kind != CommitStep::Kind::Remove && FolderOf(step.path) == folder) {
        filesystem.SyncFoldersBeneath(destPath, step.path);
        break;
      }
    }
  }
  return leftBehind;
}

namespace {

bool FinishCommitHeld(file::Filesystem& filesystem, InstalledRecordStore& store, InstalledRecord& record)
    REQUIRES(commitLock) {
  for (const std::string& path : RunCommitSteps(filesystem, record.destPath, record.pending)) {
    // Still the service's: listed again, so that the next run removes it.
    InstalledFile left;
    left.path = path;
    record.files.push_back(std::move(left));
  }
  const std::string& destPath = record.destPath;
  record.pending.clear();
  StampInstalledFiles(filesystem, record);
  const bool saved = store.Save(record);
  try {
    filesystem.Remove(file::Filesystem::Join(destPath, std::string(kStagingFolder)), true, false);
  } catch (const file::Exception&) {
    // Left-overs cost space only: the next update reuses or replaces them.
  }
  return saved;
}

}  // namespace

bool FinishCommit(file::Filesystem& filesystem, InstalledRecordStore& store, InstalledRecord& record) {
  MutexLock held(commitLock);
  return FinishCommitHeld(filesystem, store, record);
}

std::optional<InstalledRecord> LoadInstalled(file::Filesystem& filesystem, InstalledRecordStore& store,
                                             const std::string& destPath) {
  std::optional<InstalledRecord> record = store.Load(destPath);
  if (!record || record->pending.empty()) return record;
  MutexLock held(commitLock);
  // Another thread may have finished it while this one waited.
  record = store.Load(destPath);
  if (record && !record->pending.empty()) FinishCommitHeld(filesystem, store, *record);
  return record;
}

}  // namespace ombrix

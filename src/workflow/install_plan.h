// What one download knows of the installation already in its destination: which
// files are unchanged and need no work, and where bytes of the new version may
// already lie on disk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/mutex.h"
#include "common/sha256.h"
#include "transfer/installed_record.h"

namespace ombrix {

class FileManifest;
class PackageManifest;

// A digest of everything a package says of one file's content: size, chunk size,
// every CRC-32 and every chunk SHA-256 it has. Equal keys mean equal content
// claims, so a file verified against one is verified against the other.
Sha256Digest ContentKey(const FileManifest& file);

// A range of an installed file that held a chunk's bytes when the record was
// written (and the file is unchanged since, by its stamp).
struct ChunkSource {
  std::string path;  // local path below the destination
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Immutable once built; shared by the works of one run.
class InstallPlan {
 public:
  // `installed` is the destination's record (may be empty); `stamps` the current
  // stamps of the record's files, in its order; `previous` the record's manifest,
  // parsed (may be null: no chunk is then looked for on disk). With `trustStamps`
  // false no file counts as unchanged.
  InstallPlan(std::shared_ptr<const InstalledRecord> installed, const std::vector<std::optional<file::FileStamp>>& stamps,
              const PackageManifest* previous, bool trustStamps);

  // True when `file` (by local path and ContentKey) is the record's file and its
  // stamp has not moved since the record was written: its bytes were verified
  // and nothing changed them.
  bool IsUnchanged(const std::string& path, const Sha256Digest& content) const;
  // Where a chunk of this checksum and length may be
  // copied from; empty when nowhere. A source is a hint: what is copied from it is
  // checked as a fetched chunk is.
  std::vector<ChunkSource> SourcesOf(std::uint32_t checksum, std::uint64_t length) const;

  const std::shared_ptr<const InstalledRecord> installed;

 private:
  std::unordered_set<std::string> unchanged;  // "path\0content-hex"
  std::unordered_multimap<std::uint64_t, ChunkSource> sources;  // (length << 32 | checksum)
};

// Holds a run's plan from the work that builds it to the works that read it.
class InstallPlanSlot {
 public:
  void Set(std::shared_ptr<const InstallPlan> fresh) EXCLUDES(lock) {
    MutexLock held(lock);
    plan = std::move(fresh);
  }
  std::shared_ptr<const InstallPlan> Get() const EXCLUDES(lock) {
    MutexLock held(lock);
    return plan;
  }

 private:
  mutable Mutex lock;
  std::shared_ptr<const InstallPlan> plan GUARDED_BY(lock);
};

}  // namespace ombrix

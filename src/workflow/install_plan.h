// What one download knows of the installation already in its destination: which
// files and chunks are unchanged and need no work, and where bytes of the new
// version may already lie on disk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "common/sha256.h"
#include "manifest/file_manifest.h"
#include "transfer/installed_record.h"

namespace ombrix {

class FileManifest;
class FrameRuns;
class PackageManifest;
struct DeltaIndex;

// A range of an installed file that held a chunk's bytes when the record was
// written (and the file is unchanged since, by its stamp).
struct ChunkSource {
  std::string path;  // local path below the destination
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// The installed chunks (file of the record, chunk) a run read and found holding
// the bytes its record gives them: deltas that share a prefix check it once.
// Thread-safe.
class CheckedInstalledChunks {
 public:
  bool Has(std::size_t file, std::uint64_t chunk) const EXCLUDES(lock) {
    MutexLock held(lock);
    return checked.count({file, chunk}) != 0;
  }
  void Add(std::size_t file, std::uint64_t chunk) EXCLUDES(lock) {
    MutexLock held(lock);
    checked.emplace(file, chunk);
  }

 private:
  mutable Mutex lock;
  std::set<std::pair<std::size_t, std::uint64_t>> checked GUARDED_BY(lock);
};

// Installed chunks first..last of file `file` of `record`: the bytes a delta was
// made against, used only while they still hold what the record says.
struct DeltaPrefix {
  std::shared_ptr<const InstalledRecord> record;
  std::size_t file = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::shared_ptr<CheckedInstalledChunks> checked;  // shared by every delta of the run
};

// A chunk's compressed copy on the nodes: `frame` of the file `pack` in the
// version's folder, made against `prefix` when it is a delta. With `runs`, the
// frame of chunk `chunk` of its file is fetched in a run with others.
struct CompressedChunk {
  std::string pack;
  ChunkFrame frame;
  std::optional<DeltaPrefix> prefix;
  std::shared_ptr<FrameRuns> runs;
  std::uint64_t chunk = 0;
};

// Immutable once built (UseDeltas comes before it is shared); shared by the works of one run. A file of the record is
// intact when its stamp now is the recorded one and was settled when recorded
// (FileStamp::IsSettled): its bytes are those it was verified to hold.
class InstallPlan {
 public:
  // `installed` is the destination's record (may be empty); `stamps` the current
  // stamps of its files, in its order. With `trustStamps` false nothing counts as
  // unchanged (every byte is read), but chunks are still looked for on disk.
  InstallPlan(std::shared_ptr<const InstalledRecord> installed,
              const std::vector<std::optional<file::FileStamp>>& stamps, bool trustStamps);

  // True when `file` at local `path` is an intact file of the record that the
  // package describes exactly as the record does (chunks and signed execute
  // right): nothing to read, write or change.
  bool IsUnchanged(const std::string& path, const FileManifest& file) const;
  // True when chunk `index` of `file` at `path` lies where an intact file of the
  // record had a chunk of the same range, CRC-32 and (when `file` has one)
  // SHA-256: its bytes are right without reading them.
  bool IsKnownChunk(const std::string& path, const FileManifest& file, std::uint64_t index) const;
  // Where a chunk of this checksum and length may be copied from; empty when
  // nowhere. A source is a hint: what is copied from it is checked as a fetched
  // chunk is.
  std::vector<ChunkSource> SourcesOf(std::uint32_t checksum, std::uint64_t length) const;

  // Takes the deltas of `index` (checked: it is made from the installed version
  // for `package`) whose prefix lies in an intact installed file, whole chunks
  // of it, and whose chunk `package` has.
  void UseDeltas(const DeltaIndex& index, const PackageManifest& package);
  // The delta of chunk `index` of local `path`, if UseDeltas took one.
  std::optional<CompressedChunk> DeltaOf(const std::string& path, std::uint64_t index) const;

  // An update: the destination holds an installed version, so every file that
  // needs work is written to its staged path (StagedPath) and moved into place
  // only when the whole version is verified.
  bool Stages() const { return installed != nullptr; }
  // Where the bytes of local `path` are written.
  std::string WritePathOf(const std::string& path) const;
  // True when the record vouches for the bytes now at `path` (intact, stamps
  // trusted): a range of it that is not a known chunk holds other bytes.
  bool Vouches(const std::string& path) const;
  // The byte ranges of `file` at `path` that are not known chunks, adjacent ones
  // joined: what an update stages and then copies into place. All of the file
  // when no chunk is known.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ChangedRanges(const std::string& path,
                                                                     const FileManifest& file) const;
  // An update patches `file` in place (some chunk is known there) instead of
  // replacing it with a whole staged file.
  bool PatchesInPlace(const std::string& path, const FileManifest& file) const;

  const std::shared_ptr<const InstalledRecord> installed;

 private:
  const InstalledFile* Intact(const std::string& path) const;

  const bool trustStamps;
  std::unordered_map<std::string, const InstalledFile*> intact;
  std::unordered_multimap<std::uint64_t, ChunkSource> sources;  // by (length << 32 | checksum)
  std::unordered_map<std::string, CompressedChunk> deltas;      // by local path, "\n" and chunk index
  const std::shared_ptr<CheckedInstalledChunks> checked = std::make_shared<CheckedInstalledChunks>();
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

// The record's description of `file`'s chunks (its stamp left empty).
InstalledFile DescribeInstalled(const std::string& path, const FileManifest& file);

}  // namespace ombrix

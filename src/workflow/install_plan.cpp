/*
 * Builds an InstallPlan from the destination's installed record and the current stamps of its
 * files. The constructor picks the intact files and indexes up to four on-disk places per chunk
 * content, keyed by length and CRC-32. IsUnchanged, IsKnownChunk, Vouches, ChangedRanges and
 * PatchesInPlace compare a new file manifest with the intact record entry at the same path.
 * UseDeltas, called before the plan is shared, maps chunks of the new version to delta frames
 * whose prefix lies in an intact installed file. DescribeInstalled turns a file manifest into the
 * record entry that a later run compares against.
 */
#include "workflow/install_plan.h"

#include "manifest/delta_index.h"
#include "manifest/file_manifest.h"
#include "manifest/package_manifest.h"
#include "transfer/installed_update.h"

namespace ombrix {

namespace {

// A few places per content are enough; a file of zeros would list every chunk.
constexpr std::size_t kMaxSourcesPerChunk = 4;

// Length goes in the bits above the 32-bit checksum: length 4096 with checksum 0x1234 gives 4096
// << 32 | 0x1234, the same key the constructor stores and SourcesOf looks up.
std::uint64_t SourceKey(std::uint32_t checksum, std::uint64_t length) { return length << 32 | checksum; }

// Path "bin/x" and chunk 3 give "bin/x\n3", the key both UseDeltas and DeltaOf build.
std::string DeltaKey(const std::string& path, std::uint64_t index) { return path + "\n" + std::to_string(index); }

}  // namespace

// Only the stamp's size is filled from the manifest; the chunk layout, both checksum lists and the
// execute right are copied so that IsUnchanged and IsKnownChunk can compare against them later.
InstalledFile DescribeInstalled(const std::string& path, const FileManifest& file) {
  InstalledFile installed;
  installed.path = path;
  installed.stamp.size = file.GetSize();
  installed.chunkSize = file.GetChunkSize();
  installed.checksums = file.GetChecksums();
  installed.chunkSha256 = file.GetChunkSha256();
  installed.executable = file.GetExecutable();
  installed.chunkEnds = file.GetChunkEnds();
  return installed;
}

InstallPlan::InstallPlan(std::shared_ptr<const InstalledRecord> installed,
                         const std::vector<std::optional<file::FileStamp>>& stamps, bool trustStamps)
    : installed(std::move(installed)), trustStamps(trustStamps) {
  // With no record nothing is intact and there are no sources, so every query answers false or
  // empty and Stages() is false.
  if (!this->installed) return;
  // Stops at the shorter list, so a record file with no matching stamp entry is never taken as
  // intact.
  for (std::size_t i = 0; i < this->installed->files.size() && i < stamps.size(); ++i) {
    const InstalledFile& file = this->installed->files[i];
    // The file must exist now with exactly the recorded stamp, and that stamp must have been
    // settled at the record's stampedAtNs.
    if (!stamps[i] || *stamps[i] != file.stamp || !file.stamp.IsSettled(this->installed->stampedAtNs)) continue;
    // An entry the record does not fully describe is neither intact nor a source.
    if (!file.HasEveryChunk()) continue;
    intact.emplace(file.path, &file);
    for (std::uint64_t index = 0; index < file.checksums.size(); ++index) {
      // ChunkRange bounds are inclusive: a chunk at 0..4095 has length 4096.
      const auto [first, last] = file.ChunkRange(index);
      const std::uint64_t key = SourceKey(file.checksums[index], last - first + 1);
      // Sources are collected even when trustStamps is false. Once a key has kMaxSourcesPerChunk
      // entries, later files holding the same content are not listed.
      if (sources.count(key) < kMaxSourcesPerChunk) sources.emplace(key, ChunkSource{file.path, first, last});
    }
  }
}

const InstalledFile* InstallPlan::Intact(const std::string& path) const {
  const auto found = intact.find(path);
  return found == intact.end() ? nullptr : found->second;
}

bool InstallPlan::IsUnchanged(const std::string& path, const FileManifest& file) const {
  // With stamps untrusted no file has an old entry here, so every file is treated as changed.
  const InstalledFile* old = trustStamps ? Intact(path) : nullptr;
  // A signed entry is not the unsigned one with the same checksums: bytes checked
  // only by CRC-32 are not vouched for by a signature. The execute right is part of
  // it: the record was stamped after the right was applied, and a change of mode
  // moves the stamp.
  return old != nullptr && old->stamp.size == file.GetSize() && old->chunkSize == file.GetChunkSize() &&
         old->chunkEnds == file.GetChunkEnds() && old->checksums == file.GetChecksums() &&
         old->chunkSha256 == file.GetChunkSha256() && old->executable == file.GetExecutable();
}

bool InstallPlan::IsKnownChunk(const std::string& path, const FileManifest& file, std::uint64_t index) const {
  const InstalledFile* old = trustStamps ? Intact(path) : nullptr;
  if (old == nullptr || index >= old->checksums.size()) return false;
  // The chunk must sit at the same byte range in the old and new file; equal content at another
  // offset is found through SourcesOf instead.
  if (old->ChunkRange(index) != std::make_pair(file.GetChunkFirst(index), file.GetChunkLast(index))) return false;
  if (old->checksums[index] != file.GetChecksums().at(index)) return false;
  const auto sha256 = file.ChunkSha256(index);
  // With no SHA-256 in the new manifest, the CRC match is enough. With one, the record must hold
  // the same digest, so an old entry without SHA-256 never vouches for a signed chunk.
  return !sha256 || (index < old->chunkSha256.size() && old->chunkSha256[index] == *sha256);
}

void InstallPlan::UseDeltas(const DeltaIndex& index, const PackageManifest& package) {
  if (!installed) return;
  std::unordered_map<std::string, const FileManifest*> files;
  // Keyed by local path so that the delta paths, converted the same way, can be matched.
  for (const auto& file : package.GetFiles()) files.emplace(ToLocalPath(file->GetPath()), file.get());
  for (const DeltaChunk& delta : index.chunks) {
    const auto to = files.find(ToLocalPath(delta.path));
    const InstalledFile* from = Intact(ToLocalPath(delta.fromPath));
    // Skips a delta whose target file is not in the package, whose source file is not intact,
    // whose chunk is past the file's end, or whose prefix runs past the source's chunks. Intact
    // here does not depend on trustStamps.
    if (to == files.end() || from == nullptr || delta.chunk >= to->second->GetChunkCount() ||
        delta.fromLast >= from->checksums.size()) {
      continue;
    }
    // The record index is taken by pointer difference. This holds because intact points into
    // installed->files, which the shared record keeps alive and unchanged.
    const std::size_t fromFile = static_cast<std::size_t>(from - installed->files.data());
    // A later delta for the same chunk overwrites an earlier one. Every prefix shares `checked`,
    // so a prefix is verified once per run.
    deltas[DeltaKey(to->first, delta.chunk)] = {
        DeltaPackPath(index.from), delta.frame,
        DeltaPrefix{installed, fromFile, delta.fromFirst, delta.fromLast, checked}};
  }
}

std::optional<CompressedChunk> InstallPlan::DeltaOf(const std::string& path, std::uint64_t index) const {
  const auto found = deltas.find(DeltaKey(path, index));
  if (found == deltas.end()) return std::nullopt;
  return found->second;
}

// During an update every write goes to the staged path and never to the installed file.
std::string InstallPlan::WritePathOf(const std::string& path) const { return Stages() ? StagedPath(path) : path; }

bool InstallPlan::Vouches(const std::string& path) const { return trustStamps && Intact(path) != nullptr; }

std::vector<std::pair<std::uint64_t, std::uint64_t>> InstallPlan::ChangedRanges(const std::string& path,
                                                                                const FileManifest& file) const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (std::uint64_t index = 0; index < file.GetChunkCount(); ++index) {
    if (IsKnownChunk(path, file, index)) continue;
    const std::uint64_t first = file.GetChunkFirst(index);
    const std::uint64_t last = file.GetChunkLast(index);
    // Adjacent unknown chunks merge: 0..4095 and 4096..8191 become 0..8191, while a known chunk
    // between them splits the range. A file with no chunks gives no ranges.
    if (!ranges.empty() && ranges.back().second + 1 == first) {
      ranges.back().second = last;
    } else {
      ranges.emplace_back(first, last);
    }
  }
  return ranges;
}

bool InstallPlan::PatchesInPlace(const std::string& path, const FileManifest& file) const {
  // Needs both a vouched file and at least one known chunk; otherwise the update replaces the
  // whole file from its staged copy.
  if (!Vouches(path)) return false;
  for (std::uint64_t index = 0; index < file.GetChunkCount(); ++index) {
    if (IsKnownChunk(path, file, index)) return true;
  }
  return false;
}

std::vector<ChunkSource> InstallPlan::SourcesOf(std::uint32_t checksum, std::uint64_t length) const {
  std::vector<ChunkSource> found;
  // Every stored place for the key is returned, at most kMaxSourcesPerChunk, in no set order.
  const auto [begin, end] = sources.equal_range(SourceKey(checksum, length));
  for (auto it = begin; it != end; ++it) found.push_back(it->second);
  return found;
}

}  // namespace ombrix

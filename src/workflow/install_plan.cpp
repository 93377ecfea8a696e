#include "workflow/install_plan.h"

#include "manifest/file_manifest.h"
#include "manifest/package_manifest.h"

namespace ombrix {

namespace {

std::string UnchangedKey(const std::string& path, const Sha256Digest& content) {
  return path + '\0' + HexText(content);
}

constexpr std::size_t kMaxSourcesPerChunk = 4;

std::uint64_t SourceKey(std::uint32_t checksum, std::uint64_t length) { return length << 32 | checksum; }

void Append(Sha256& hasher, std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  hasher.Update(bytes, sizeof bytes);
}

}  // namespace

Sha256Digest ContentKey(const FileManifest& file) {
  Sha256 hasher;
  Append(hasher, file.GetSize());
  Append(hasher, file.GetChunkSize());
  Append(hasher, file.GetChecksums().size());
  for (const std::uint32_t checksum : file.GetChecksums()) Append(hasher, checksum);
  // A signed entry differs from the unsigned one with the same checksums: bytes
  // checked only by CRC-32 are not vouched for by a signature.
  Append(hasher, file.GetChunkSha256().size());
  for (const Sha256Digest& digest : file.GetChunkSha256()) hasher.Update(digest.data(), digest.size());
  return hasher.Finish();
}

InstallPlan::InstallPlan(std::shared_ptr<const InstalledRecord> installed,
                         const std::vector<std::optional<file::FileStamp>>& stamps, const PackageManifest* previous,
                         bool trustStamps)
    : installed(std::move(installed)) {
  if (!this->installed) return;
  std::unordered_set<std::string> intact;  // the record's files that still hold what it says
  for (std::size_t i = 0; i < this->installed->files.size() && i < stamps.size(); ++i) {
    const InstalledFile& file = this->installed->files[i];
    if (!stamps[i] || *stamps[i] != file.stamp || !file.stamp.IsSettled(this->installed->stampedAtNs)) continue;
    intact.insert(file.path);
    if (trustStamps) unchanged.insert(UnchangedKey(file.path, file.content));
  }
  if (previous == nullptr) return;
  for (const auto& file : DistinctFiles(previous->GetFiles())) {
    const std::string path = ToLocalPath(file->GetPath());
    if (intact.count(path) == 0) continue;
    const std::uint64_t chunks = file->GetChunkCount();
    for (std::uint64_t index = 0; index < chunks; ++index) {
      const std::uint64_t first = file->GetChunkFirst(index);
      const std::uint64_t last = file->GetChunkLast(index);
      const std::uint64_t key = SourceKey(file->GetChecksums().at(index), last - first + 1);
      // A few places per content are enough; a file of zeros would list every chunk.
      if (sources.count(key) < kMaxSourcesPerChunk) sources.emplace(key, ChunkSource{path, first, last});
    }
  }
}

bool InstallPlan::IsUnchanged(const std::string& path, const Sha256Digest& content) const {
  return unchanged.count(UnchangedKey(path, content)) != 0;
}

std::vector<ChunkSource> InstallPlan::SourcesOf(std::uint32_t checksum, std::uint64_t length) const {
  std::vector<ChunkSource> found;
  const auto [begin, end] = sources.equal_range(SourceKey(checksum, length));
  for (auto it = begin; it != end; ++it) found.push_back(it->second);
  return found;
}

}  // namespace ombrix

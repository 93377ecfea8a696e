// What a destination holds after a download completed there: the exact documents
// the package was verified against and a stamp of every file it wrote, so that a
// later run can tell unchanged files without reading them and check the
// installation again without the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/chunk_layout.h"
#include "common/sha256.h"
#include "file/file_stamp.h"
#include "manifest/document_cache.h"

namespace ombrix {

// A file as it was verified: its chunks as the package described them (the size
// is the stamp's), and its stamp.
struct InstalledFile {
  std::string path;  // local path below the destination, "/"-separated
  file::FileStamp stamp;
  std::uint32_t chunkSize = 0;
  std::vector<std::uint32_t> checksums;
  std::vector<Sha256Digest> chunkSha256;  // empty when no signature vouched for the file
  std::optional<bool> executable;         // the execute right a signature gave it, if any
  std::vector<std::uint64_t> chunkEnds;   // where its chunks end; empty for chunks of one size

  // True when there is one checksum per chunk of the file's size.
  bool HasEveryChunk() const {
    return chunkSize != 0 && checksums.size() == ChunkCountOf(stamp.size, chunkSize, chunkEnds);
  }
  // [first, last] of chunk `index` < checksums.size() of a file that HasEveryChunk.
  std::pair<std::uint64_t, std::uint64_t> ChunkRange(std::uint64_t index) const {
    return ChunkRangeOf(stamp.size, chunkSize, chunkEnds, index);
  }

  bool operator==(const InstalledFile&) const = default;
};

// One move of an update's staged bytes into place (transfer/installed_update.h).
// Every step can be done again after it was done, so a commit cut short is
// finished by running all of its steps.
struct CommitStep {
  enum class Kind : std::uint8_t {
    Remove,   // a file the new version dropped
    Replace,  // the staged file is the whole new file: renamed over `path`
    Patch,    // the staged file holds only `ranges`; the rest already lies in `path`
  };
  Kind kind = Kind::Remove;
  std::string path;                                             // local path below the destination
  std::uint64_t size = 0;                                       // Patch: the file's new size
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // Patch: [first, last] copied from the staged file
  std::optional<bool> executable;  // Replace, Patch: the right to give; nothing: by name and first bytes

  bool operator==(const CommitStep&) const = default;
};

struct InstalledRecord {
  std::string destPath;  // absolute, as the transfer was given it
  std::string partnerId;
  std::string packageId;
  std::string versionId;
  std::string manifest;   // the package manifest's bytes as fetched
  std::string signature;  // its signature document; empty for an unsigned package
  // The file clock reading the stamps were taken after (file::FileClockPast).
  std::int64_t stampedAtNs = 0;
  std::vector<InstalledFile> files;
  // Not empty while an update is committed: `files` then describe the new version
  // (without stamps) and these steps finish putting it in place.
  std::vector<CommitStep> pending;

  bool operator==(const InstalledRecord&) const = default;
};

// The record as text: a header line, the fields, both documents by length, one
// line per file, and a SHA-256 of all of it, so that a torn or edited record
// reads as no record.
std::string WriteInstalledRecord(const InstalledRecord& record);
// Nothing for text that is not a whole, intact record.
std::optional<InstalledRecord> ReadInstalledRecord(std::string_view text);

// A kept copy of a document as text, sealed as a record is; nothing for text
// that is not a whole, intact copy.
std::string WriteCachedDocument(const CachedDocument& document);
std::optional<CachedDocument> ReadCachedDocument(std::string_view text);

// Where the records of the destinations live.
class InstalledRecordStore {
 public:
  virtual ~InstalledRecordStore() = default;
  // The record of `destPath`; nothing when none is kept or it is torn, unreadable
  // or about another destination. Never throws.
  virtual std::optional<InstalledRecord> Load(const std::string& destPath) = 0;
  // Replaces the record of record.destPath atomically and durably; false when it
  // could not be written (the previous record then stands). Never throws.
  virtual bool Save(const InstalledRecord& record) = 0;
};

}  // namespace ombrix

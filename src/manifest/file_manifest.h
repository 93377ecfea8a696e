// One file of a package: its path, size, chunk size and one CRC-32 per chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.h"
#include "manifest/input_manifest.h"

namespace ombrix {

// Largest chunk count a file may have.
inline constexpr std::uint64_t kMaxChunkCount = 0x1FFFFFFF;

// Where a chunk's compressed copy lies in its version's frame pack (kFramePackPath):
// `size` bytes at `offset`, one zstd frame that decompresses to exactly the chunk.
// A size of 0 means the chunk has no frame and travels raw.
struct ChunkFrame {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  bool operator==(const ChunkFrame&) const = default;
};

// What a publication and a client keep beside a package's files starts with this
// at the top of the version's folder (frame and delta packs) or the destination
// (an update's staging folder); no package file's path may (IsContainedRelativePath).
inline constexpr const char* kReservedPrefix = ".ombrix-";
// The frame pack of a version, below the version's folder on every node.
inline constexpr const char* kFramePackPath = ".ombrix-frames";

// Guarantees: chunk i covers bytes [GetChunkFirst(i), GetChunkLast(i)], inclusive;
// every chunk but the last is GetChunkSize() bytes long, unless GetChunkEnds() is
// not empty: the chunks then end where it says, none longer than GetChunkSize().
// An index at or past the chunk count yields the empty range (size + 1, size) just
// past the end of the file.
// Immutable after Read; safe to share between threads.
class FileManifest : public InputManifest {
 public:
  virtual const std::string& GetPath() const = 0;
  virtual std::uint32_t GetChunkSize() const = 0;
  virtual std::uint64_t GetSize() const = 0;
  virtual const std::vector<std::uint32_t>& GetChecksums() const = 0;
  // The SHA-256 of every chunk, in order, when a signature vouches for the file;
  // empty otherwise.
  virtual const std::vector<Sha256Digest>& GetChunkSha256() const;
  // GetChunkSha256()[index] when the file has chunk hashes.
  std::optional<Sha256Digest> ChunkSha256(std::uint64_t index) const;
  // Whether the file was executable in the publisher's tree, when a signature
  // says so; nullopt otherwise (the name and first bytes then decide).
  virtual std::optional<bool> GetExecutable() const;
  // One past the last byte of every chunk, for a file cut where its content
  // suggested ("lengths"); empty for chunks of one size.
  virtual const std::vector<std::uint64_t>& GetChunkEnds() const;
  // The compressed copy of every chunk ("frames"); empty when none was published.
  virtual const std::vector<ChunkFrame>& GetFrames() const;
  // GetFrames()[index] when that chunk has a frame.
  std::optional<ChunkFrame> FrameOf(std::uint64_t index) const;

  // ceil(size / chunkSize); 0 when chunkSize is 0. Throws ManifestOverflowException
  // when the count would exceed kMaxChunkCount or size + chunkSize - 1 overflows.
  std::uint64_t GetChunkCount() const;
  std::uint64_t GetChunkFirst(std::uint64_t index) const;
  std::uint64_t GetChunkLast(std::uint64_t index) const;
};

// The file record of a package document ("file" element: "path", "chunksize",
// "size", "checksums", and optionally "lengths": the length of every chunk,
// decimal, separated by blanks, none above chunksize; "frames": per chunk
// "OFFSET+SIZE" of its frame, or "-", separated by blanks). Read throws
// ManifestParseException when a value is missing or does not convert, the path is
// empty or could leave the destination folder, chunksize is 0, the chunk count
// overflows, the checksum text is not exactly 8 hexadecimal characters per chunk,
// the lengths do not add up to the size, or a frame is not smaller than its chunk.
class StandardFileManifest : public FileManifest {
 public:
  StandardFileManifest() = default;
  StandardFileManifest(std::string path, std::uint32_t chunkSize, std::uint64_t size,
                       std::vector<std::uint32_t> checksums, std::vector<Sha256Digest> chunkSha256 = {},
                       std::optional<bool> executable = std::nullopt, std::vector<std::uint64_t> chunkEnds = {},
                       std::vector<ChunkFrame> frames = {});

  void Read(const boost::property_tree::ptree& tree) override;
  const std::string& GetPath() const override { return path; }
  std::uint32_t GetChunkSize() const override { return chunkSize; }
  std::uint64_t GetSize() const override { return size; }
  const std::vector<std::uint32_t>& GetChecksums() const override { return checksums; }
  const std::vector<Sha256Digest>& GetChunkSha256() const override { return chunkSha256; }
  std::optional<bool> GetExecutable() const override { return executable; }
  const std::vector<std::uint64_t>& GetChunkEnds() const override { return chunkEnds; }
  const std::vector<ChunkFrame>& GetFrames() const override { return frames; }

 private:
  std::string path;
  std::uint32_t chunkSize = 0;
  std::uint64_t size = 0;
  std::vector<std::uint32_t> checksums;
  std::vector<Sha256Digest> chunkSha256;
  std::optional<bool> executable;
  std::vector<std::uint64_t> chunkEnds;
  std::vector<ChunkFrame> frames;
};

// The "frames" text of `frames` (one entry per chunk), as StandardFileManifest reads it.
std::string FramesText(const std::vector<ChunkFrame>& frames);

// What a signature vouches for about one file beyond its record.
struct SignedFileFacts {
  std::vector<Sha256Digest> chunkSha256;
  std::optional<bool> executable;
};

// True when `text` holds a C0 control character (0x00 to 0x1F, NUL included) or DEL.
bool HasControlCharacter(std::string_view text);

// True when `path` names a place below a destination folder: not empty, not
// absolute ("/" or "\" first), no drive root name ("C:"), no ".." segment
// between "/" or "\" separators, no control character (HasControlCharacter),
// and no first segment that starts with kReservedPrefix.
// A manifest may only name such paths.
bool IsContainedRelativePath(const std::string& path);

// The local name of a manifest path below the destination: "\" separators become
// "/", and empty and "." segments are dropped, so that two spellings of one file
// ("a\\b", "a//b", "./a/b") give one name. "" when nothing remains.
std::string ToLocalPath(const std::string& path);

}  // namespace ombrix

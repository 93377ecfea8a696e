/*
 * Parses one file's entry of a manifest and answers questions about its chunks.
 * StandardFileManifest::Read builds a candidate from the tree's path, chunk size, size, optional
 * chunk lengths, checksums and optional frames, and assigns it to this object only after every
 * field has passed, so a failed read leaves the object as it was. The chunk count comes from the
 * explicit chunk ends when there are any, and otherwise from the size divided by the chunk size,
 * rounded up. The checksums and frames must match that count. The path helpers refuse names that
 * could leave the destination and normalize separators.
 */
#include "manifest/file_manifest.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <boost/property_tree/ptree.hpp>

#include "common/chunk_layout.h"
#include "common/hex.h"
#include "manifest/manifest_document.h"
#include "manifest/manifest_exceptions.h"

namespace ombrix {

namespace {

// Each chunk's checksum takes eight hex characters, so the checksums text is exactly count * 8
// long.
constexpr std::size_t kChecksumDigits = 8;

// The leading hexadecimal digits of a group; a group without any yields 0. Such a
// value is caught later by chunk verification.
std::uint32_t ParseChecksumGroup(std::string_view group) {
  std::uint32_t value = 0;
  for (const char c : group) {
    const int digit = HexDigitValue(c);
    if (digit < 0) break;
    // Eight digits of four bits fill exactly 32 bits. For example, "0000abcd" yields 0xabcd, and
    // "12x45678" stops at the x and yields 0x12.
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// "OFFSET+SIZE" or "-" per chunk, separated by single blanks; nullopt unless there
// is one entry per chunk and every frame is smaller than its chunk and ends
// within 2^64.
std::optional<std::vector<ChunkFrame>> ParseFrames(std::string_view text, const FileManifest& file) {
  std::vector<ChunkFrame> frames;
  const std::uint64_t count = file.GetChunkCount();
  frames.reserve(count);
  const char* at = text.data();
  const char* const stop = text.data() + text.size();
  // Stops after count entries, so the final check refuses any text that is left over.
  while (at != stop && frames.size() < count) {
    if (!frames.empty()) {
      // Every entry after the first must be preceded by a blank.
      if (*at != ' ') return std::nullopt;
      ++at;
    }
    ChunkFrame frame;
    // A "-" marks a chunk stored without a frame. It is kept as a zero-size frame, which FrameOf
    // reports as no frame.
    if (at != stop && *at == '-') {
      ++at;
    } else {
      auto parsed = std::from_chars(at, stop, frame.offset);
      // from_chars refuses a sign and values beyond 64 bits. For example, "10+5" gives offset 10
      // and size 5.
      if (parsed.ec != std::errc() || parsed.ptr == stop || *parsed.ptr != '+') return std::nullopt;
      parsed = std::from_chars(parsed.ptr + 1, stop, frame.size);
      if (parsed.ec != std::errc() || frame.size == 0) return std::nullopt;
      const std::uint64_t index = frames.size();
      // A chunk's length counts its first and last bytes, so bytes 4096..8191 give 4096.
      const std::uint64_t length = file.GetChunkLast(index) - file.GetChunkFirst(index) + 1;
      // A frame must be strictly smaller than its chunk, so a 4096-byte chunk allows sizes
      // 1..4095, and offset plus size must not pass 2^64.
      if (frame.size >= length || frame.offset > UINT64_MAX - frame.size) return std::nullopt;
      at = parsed.ptr;
    }
    frames.push_back(frame);
  }
  // Leftover text or fewer entries than chunks fail; for example, "0+5 -" for a three-chunk file
  // stops one short.
  if (at != stop || frames.size() != count) return std::nullopt;
  return frames;
}

}  // namespace

// Writes the form ParseFrames reads: a zero-size frame becomes "-" and any other frame
// OFFSET+SIZE, so {10,5},{0,0} gives "10+5 -".
std::string FramesText(const std::vector<ChunkFrame>& frames) {
  std::string text;
  for (const ChunkFrame& frame : frames) {
    if (!text.empty()) text.push_back(' ');
    text += frame.size == 0 ? std::string("-") : std::to_string(frame.offset) + "+" + std::to_string(frame.size);
  }
  return text;
}

std::uint64_t FileManifest::GetChunkCount() const {
  // Explicit chunk ends, when present, fix the count; otherwise it is the size over the chunk
  // size, rounded up.
  if (!GetChunkEnds().empty()) return GetChunkEnds().size();
  const std::uint64_t chunk = GetChunkSize();
  // A chunk size of 0 means no chunks, which also keeps the division below from dividing by zero.
  if (chunk == 0) return 0;
  const std::uint64_t size = GetSize();
  // Rounding up adds chunk - 1, which would wrap for a size within that distance of 2^64, so it
  // throws instead. For example, size 10000 with chunk 4096 gives 3.
  if (size > std::numeric_limits<std::uint64_t>::max() - (chunk - 1)) {
    throw ManifestOverflowException();
  }
  const std::uint64_t count = (size + chunk - 1) / chunk;
  if (count > kMaxChunkCount) throw ManifestOverflowException();
  return count;
}

// The base manifest has no digests, chunk ends or frames; these function-local statics give
// references that stay valid after the call returns.
const std::vector<Sha256Digest>& FileManifest::GetChunkSha256() const {
  static const std::vector<Sha256Digest> none;
  return none;
}

// The base manifest knows no executable flag.
std::optional<bool> FileManifest::GetExecutable() const { return std::nullopt; }

const std::vector<std::uint64_t>& FileManifest::GetChunkEnds() const {
  static const std::vector<std::uint64_t> none;
  return none;
}

const std::vector<ChunkFrame>& FileManifest::GetFrames() const {
  static const std::vector<ChunkFrame> none;
  return none;
}

std::optional<ChunkFrame> FileManifest::FrameOf(std::uint64_t index) const {
  const auto& frames = GetFrames();
  // A zero-size entry comes from the "-" of the frames text and means that chunk has no frame.
  if (index >= frames.size() || frames[index].size == 0) return std::nullopt;
  return frames[index];
}

std::optional<Sha256Digest> FileManifest::ChunkSha256(std::uint64_t index) const {
  const auto& digests = GetChunkSha256();
  if (index >= digests.size()) return std::nullopt;
  return digests[index];
}

std::uint64_t FileManifest::GetChunkFirst(std::uint64_t index) const {
  // An index past the last chunk yields first = size + 1 and, in GetChunkLast, last = size: a
  // range that holds no byte.
  if (index >= GetChunkCount()) return GetSize() + 1;
  return ChunkRangeOf(GetSize(), GetChunkSize(), GetChunkEnds(), index).first;
}

std::uint64_t FileManifest::GetChunkLast(std::uint64_t index) const {
  if (index >= GetChunkCount()) return GetSize();
  // index + 1 <= count, so (index + 1) * chunkSize <= size + chunkSize - 1: no overflow.
  return ChunkRangeOf(GetSize(), GetChunkSize(), GetChunkEnds(), index).second;
}

StandardFileManifest::StandardFileManifest(std::string path, std::uint32_t chunkSize, std::uint64_t size,
                                           std::vector<std::uint32_t> checksums, std::vector<Sha256Digest> chunkSha256,
                                           std::optional<bool> executable, std::vector<std::uint64_t> chunkEnds,
                                           std::vector<ChunkFrame> frames)
    : path(std::move(path)),
      chunkSize(chunkSize),
      size(size),
      checksums(std::move(checksums)),
      chunkSha256(std::move(chunkSha256)),
      executable(executable),
      chunkEnds(std::move(chunkEnds)),
      frames(std::move(frames)) {}

void StandardFileManifest::Read(const boost::property_tree::ptree& tree) {
  std::string newPath = RequiredText(tree, "path");
  // The chunk size must fit in 32 bits, the type the constructor takes.
  const auto newChunkSize = ParseUnsigned(RequiredText(tree, "chunksize"), std::numeric_limits<std::uint32_t>::max());
  const auto newSize = ParseUnsigned(RequiredText(tree, "size"), std::numeric_limits<std::uint64_t>::max());
  // A chunk size of 0 is refused, but a size of 0 is allowed; it gives zero chunks and needs an
  // empty checksums text.
  if (!newChunkSize || !newSize || *newChunkSize == 0) throw ManifestParseException();
  if (!IsContainedRelativePath(newPath)) throw ManifestParseException();

  StandardFileManifest candidate(std::move(newPath), static_cast<std::uint32_t>(*newChunkSize), *newSize, {});
  if (const auto lengths = OptionalText(tree, "lengths")) {
    auto ends = ParseChunkLengths(*lengths, *newSize, candidate.chunkSize);
    // Explicit chunk lengths are held to kMaxChunkCount, as computed counts are.
    if (!ends || ends->size() > kMaxChunkCount) throw ManifestParseException();
    candidate.chunkEnds = std::move(*ends);
  }
  // The count depends on chunkEnds, so the lengths must already be stored in the candidate before
  // it is read.
  std::uint64_t count = 0;
  try {
    count = candidate.GetChunkCount();
  } catch (const ManifestOverflowException&) {
    throw ManifestParseException();
  }
  const std::string& text = RequiredText(tree, "checksums");
  // For example, a 10000-byte file in 4096-byte chunks has 3 chunks and needs exactly 24 checksum
  // characters.
  if (text.size() != count * kChecksumDigits) throw ManifestParseException();
  candidate.checksums.reserve(count);
  const std::string_view view(text);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Each group is parsed on its own, so a stray character affects only that chunk's value.
    candidate.checksums.push_back(ParseChecksumGroup(view.substr(i * kChecksumDigits, kChecksumDigits)));
  }
  if (const auto framesText = OptionalText(tree, "frames")) {
    // Frames are checked against the candidate, whose count and chunk lengths are now final.
    auto frames = ParseFrames(*framesText, candidate);
    if (!frames) throw ManifestParseException();
    candidate.frames = std::move(*frames);
  }
  *this = std::move(candidate);
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20 and DEL count as control characters; bytes from 0x80 up, as in UTF-8 names,
    // do not.
    return byte < 0x20 || byte == 0x7F;
  });
}

bool IsContainedRelativePath(const std::string& path) {
  // An empty path, or one that starts with either slash, is refused.
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  // A NUL (a decoded "&#0;") ends the name at the system call, so "..\0/x" would
  // reach the parent folder and "a\01" and "a\02" the same file; the other control
  // characters are refused with it, as no file name of a package needs one.
  if (HasControlCharacter(path)) return false;
  // A drive root name ("C:" and "C:name" are both outside the destination on Windows).
  const bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  if (letter && path.size() >= 2 && path[1] == ':') return false;
  std::size_t start = 0;
  // Splits on both kinds of slash, since either one separates folders on Windows; the loop ends
  // once start passes the end.
  while (start <= path.size()) {
    auto end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    // Only a whole segment equal to ".." is refused; "a..b" and "..." pass.
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  // The reserved prefix is checked on the normalized form, so a leading "./" or a doubled slash
  // cannot hide it.
  return ToLocalPath(path).rfind(kReservedPrefix, 0) != 0;
}

// Drops empty and "." segments and joins the rest with '/', so "a\./b//c" becomes "a/b/c"; ".."
// segments are kept as they are.
std::string ToLocalPath(const std::string& path) {
  std::string local;
  local.reserve(path.size());
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    const std::string_view segment(path.data() + start, end - start);
    if (!segment.empty() && segment != ".") {
      if (!local.empty()) local.push_back('/');
      local.append(segment);
    }
    start = end + 1;
  }
  return local;
}

}  // namespace ombrix

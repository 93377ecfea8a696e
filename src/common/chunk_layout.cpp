/*
 * Maps a chunk index to its byte range under either layout: one fixed chunk size, or a list of
 * chunk ends. It also turns a list of ends into the blank-separated lengths text and back. Text
 * that ChunkLengthsText writes is read by ParseChunkLengths back into the same ends, and a parse
 * succeeds only if the lengths cover the file exactly.
 */
#include "common/chunk_layout.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace ombrix {

std::uint64_t ChunkCountOf(std::uint64_t size, std::uint32_t chunkSize, const std::vector<std::uint64_t>& ends) {
  // A given list of ends takes precedence, and chunkSize is then ignored.
  if (!ends.empty()) return ends.size();
  // A zero chunk size means no chunks, and this test also keeps the division below from dividing
  // by zero.
  if (chunkSize == 0) return 0;
  // Size 10 with chunkSize 4 gives 2 + 1 = 3 chunks, and size 8 gives exactly 2.
  return size / chunkSize + (size % chunkSize != 0 ? 1 : 0);
}

std::pair<std::uint64_t, std::uint64_t> ChunkRangeOf(std::uint64_t size, std::uint32_t chunkSize,
                                                     const std::vector<std::uint64_t>& ends, std::uint64_t index) {
  // Chunk 0 starts at byte 0 and each later chunk starts at the previous end. With ends {3, 7},
  // index 1 gives [3, 6].
  if (!ends.empty()) return {index == 0 ? 0 : ends[index - 1], ends[index] - 1};
  const std::uint64_t first = index * chunkSize;
  // Only the last chunk is cut short by min: size 10, chunkSize 4, index 2 gives [8, 9] rather
  // than [8, 11].
  return {first, std::min<std::uint64_t>(first + chunkSize, size) - 1};
}

std::optional<std::vector<std::uint64_t>> ParseChunkLengths(std::string_view text, std::uint64_t size,
                                                            std::uint32_t longest) {
  std::vector<std::uint64_t> ends;
  std::uint64_t end = 0;
  const char* at = text.data();
  const char* const stop = text.data() + text.size();
  while (at != stop) {
    if (!ends.empty()) {
      // A blank is demanded only between lengths, so a leading, trailing or doubled blank fails
      // either here or at from_chars.
      if (*at != ' ') return std::nullopt;
      ++at;
    }
    std::uint32_t length = 0;
    const auto [next, error] = std::from_chars(at, stop, length);
    // Testing against size - end before adding keeps end from passing size, so the sum cannot
    // overflow. from_chars into uint32 rejects signs and out-of-range digits.
    if (error != std::errc() || length == 0 || length > longest || length > size - end) return std::nullopt;
    end += length;
    ends.push_back(end);
    at = next;
  }
  // Empty text gives an empty list only when size is 0.
  if (end != size) return std::nullopt;
  return ends;
}

std::string ChunkLengthsText(const std::vector<std::uint64_t>& ends) {
  std::string text;
  std::uint64_t first = 0;
  for (const std::uint64_t end : ends) {
    if (!text.empty()) text.push_back(' ');
    // Ends {3, 7} give "3 4".
    text += std::to_string(end - first);
    first = end;
  }
  return text;
}

}  // namespace ombrix

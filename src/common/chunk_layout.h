// Where the chunks of a file lie. A file is cut either into chunks of one size
// (every chunk `chunkSize` bytes but the last) or into chunks of the lengths its
// publisher chose where the content suggested a cut; the second kind is kept as
// the end of every chunk (one past its last byte), so any chunk is found in O(1).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix {

// The chunk count: ends.size() when `ends` is given, else ceil(size / chunkSize)
// (0 when chunkSize is 0). The caller has checked that the count fits.
std::uint64_t ChunkCountOf(std::uint64_t size, std::uint32_t chunkSize, const std::vector<std::uint64_t>& ends);

// [first, last] of chunk `index` < ChunkCountOf(...).
std::pair<std::uint64_t, std::uint64_t> ChunkRangeOf(std::uint64_t size, std::uint32_t chunkSize,
                                                     const std::vector<std::uint64_t>& ends, std::uint64_t index);

// The ends of chunks of `lengths` (decimal, separated by single blanks), or nullopt
// unless every length is 1 to `longest` and they add up to exactly `size` (at least
// one chunk unless `size` is 0).
std::optional<std::vector<std::uint64_t>> ParseChunkLengths(std::string_view text, std::uint64_t size,
                                                            std::uint32_t longest);
// The lengths of the chunks that end at `ends`, as ParseChunkLengths reads them.
std::string ChunkLengthsText(const std::vector<std::uint64_t>& ends);

}  // namespace ombrix

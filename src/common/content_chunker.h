// Content-defined chunk boundaries: where a file is cut depends on the bytes
// around the cut, not on their offset, so an insertion or a deletion moves only
// the cuts next to it and every other chunk keeps its bytes and its checksum.
//
// The cut is a gear hash in the manner of FastCDC with normalized chunking, fixed
// for every publisher (a client only reads the lengths, but two publishers must
// cut alike for two versions to share chunks):
//   fp = (fp << 1) + kGear[byte], over the bytes of the chunk after its first
//   kContentChunkMin; the chunk ends after the first byte where, before its
//   kContentChunkAverage-th byte, the top 18 bits of fp are all 0, or, from there
//   on, the top 14 bits; and at kContentChunkMax bytes at the latest. The top bits
//   of fp depend on the last 64 bytes only. kGear[i] is the (i + 1)-th output of
//   SplitMix64 started from state 0.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ombrix {

inline constexpr std::uint32_t kContentChunkMin = 16 << 10;
inline constexpr std::uint32_t kContentChunkAverage = 64 << 10;
inline constexpr std::uint32_t kContentChunkMax = 256 << 10;

// The gear table (see above).
const std::array<std::uint64_t, 256>& ContentChunkGear();

// The length of the first chunk of `data` (all of it when shorter than
// kContentChunkMin; 0 only for no data).
std::uint64_t ContentChunkLength(const std::uint8_t* data, std::uint64_t size);

// One past the last byte of every chunk of `data`, in order; empty for no data.
std::vector<std::uint64_t> ContentChunkEnds(const std::uint8_t* data, std::uint64_t size);

}  // namespace ombrix

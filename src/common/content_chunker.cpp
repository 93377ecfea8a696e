/*
 * Applies the cut rule from the header: ContentChunkEnds asks ContentChunkLength for one chunk at
 * a time, each starting at the previous end. Every cut therefore depends only on the bytes since
 * the previous cut. The gear table is computed once at compile time and shared by the hash and
 * ContentChunkGear.
 */
#include "common/content_chunker.h"

#include <algorithm>

namespace ombrix {

namespace {

// The table is filled at compile time, and each entry comes from the running state after one more
// advance.
constexpr std::array<std::uint64_t, 256> MakeGear() {
  std::array<std::uint64_t, 256> gear{};
  std::uint64_t state = 0;
  for (auto& value : gear) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    value = z ^ (z >> 31);
  }
  return gear;
}

constexpr std::array<std::uint64_t, 256> kGear = MakeGear();
constexpr std::uint64_t kHarderMask = ~0ull << (64 - 18);  // before the average: cuts are rarer
constexpr std::uint64_t kEasierMask = ~0ull << (64 - 14);  // after it: cuts come sooner

}  // namespace

// Returns the same compile-time table the hash reads, not a copy.
const std::array<std::uint64_t, 256>& ContentChunkGear() { return kGear; }

std::uint64_t ContentChunkLength(const std::uint8_t* data, std::uint64_t size) {
  // A remainder no longer than the minimum is never hashed and becomes one chunk.
  if (size <= kContentChunkMin) return size;
  const std::uint64_t last = std::min<std::uint64_t>(size, kContentChunkMax);
  // For 100 KiB of data, last is 100 KiB and normal is 64 KiB. Bytes from 16 KiB to 64 KiB are
  // tested with the harder mask and the rest with the easier one; if neither matches, the cut
  // falls at 100 KiB.
  const std::uint64_t normal = std::min<std::uint64_t>(last, kContentChunkAverage);
  std::uint64_t fp = 0;
  std::uint64_t i = kContentChunkMin;
  for (; i < normal; ++i) {
    // The first kContentChunkMin bytes never enter fp, which starts at 0 at that offset.
    fp = (fp << 1) + kGear[data[i]];
    if ((fp & kHarderMask) == 0) return i + 1;
  }
  for (; i < last; ++i) {
    fp = (fp << 1) + kGear[data[i]];
    if ((fp & kEasierMask) == 0) return i + 1;
  }
  // With no match the chunk is kContentChunkMax bytes long, or the whole remainder when that is
  // shorter.
  return last;
}

std::vector<std::uint64_t> ContentChunkEnds(const std::uint8_t* data, std::uint64_t size) {
  std::vector<std::uint64_t> ends;
  ends.reserve(size / kContentChunkAverage + 1);
  std::uint64_t at = 0;
  while (at < size) {
    // Each call returns at least 1 while data remains, so the loop always advances, and the last
    // end pushed equals size.
    at += ContentChunkLength(data + at, size - at);
    ends.push_back(at);
  }
  return ends;
}

}  // namespace ombrix

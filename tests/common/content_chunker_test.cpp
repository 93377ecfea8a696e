/*
 * Tests the content chunker and the bounded frame decoder on seeded random data, so each run sees
 * the same bytes. The chunker is checked for cut lengths, its average, fixed cuts on uniform data
 * and stability around edits. The decoder is checked for refusing anything but one frame that
 * expands to exactly the given length, and for needing the prefix of a delta frame.
 */
#include "common/content_chunker.h"

#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/zstd_frame.h"

namespace ombrix {
namespace {

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  // Each byte keeps the low 8 bits of one 64-bit draw.
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::vector<std::uint64_t> Ends(const std::string& bytes) {
  return ContentChunkEnds(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The chunks of `bytes` by content.
std::set<std::string> Chunks(const std::string& bytes) {
  // A set, so equal chunks count once and the comparison ignores where a chunk sits.
  std::set<std::string> chunks;
  std::uint64_t first = 0;
  for (const std::uint64_t end : Ends(bytes)) {
    chunks.insert(bytes.substr(first, end - first));
    first = end;
  }
  return chunks;
}

TEST(ContentChunker, CutsWithinBoundsAndNearTheAverage) {
  const std::string bytes = RandomBytes(8 << 20, 1);
  const auto ends = Ends(bytes);
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends.back(), bytes.size());
  std::uint64_t first = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const std::uint64_t length = ends[i] - first;
    EXPECT_LE(length, kContentChunkMax);
    if (i + 1 < ends.size()) {
      // Only the last chunk may be shorter than the minimum.
      EXPECT_GE(length, kContentChunkMin);
    }
    first = ends[i];
  }
  const double average = static_cast<double>(bytes.size()) / static_cast<double>(ends.size());
  EXPECT_GT(average, kContentChunkAverage * 0.7);
  EXPECT_LT(average, kContentChunkAverage * 1.5);
  // No cut in data without variety: the longest chunks.
  EXPECT_EQ(Ends(std::string(600 << 10, 'a')), (std::vector<std::uint64_t>{256 << 10, 512 << 10, 600 << 10}));
  EXPECT_TRUE(Ends("").empty());
  // Input shorter than the minimum is one chunk ending at its size.
  EXPECT_EQ(Ends("short"), (std::vector<std::uint64_t>{5}));
}

TEST(ContentChunker, AnEditMovesOnlyTheCutsNextToIt) {
  const std::string before = RandomBytes(4 << 20, 2);
  std::string after = before;
  // Inserts 27 bytes at 1 MiB and removes 1000 bytes at 3 MiB, making two edits.
  after.insert(1 << 20, "an insertion of a few bytes");
  after.erase(3 << 20, 1000);
  const auto old = Chunks(before);
  std::size_t kept = 0;
  for (const auto& chunk : Chunks(after)) kept += old.count(chunk);
  EXPECT_GE(kept + 6, Chunks(after).size()) << "at most three chunks change around each edit";
  // Every publisher cuts alike: the table is fixed.
  EXPECT_EQ(ContentChunkGear()[0], 0xE220A8397B1DCDAFull);
}

TEST(BoundedFrameDecoder, ExpandsOnlyOneFrameOfExactlyTheLength) {
  // The repeated half makes the chunk compress, which the next assertion needs.
  const std::string chunk = RandomBytes(100 << 10, 3) + std::string(100 << 10, 'z');
  const std::string frame = CompressFrame(chunk, 3);
  ASSERT_LT(frame.size(), chunk.size());
  const auto expand = [](const std::string& bytes, std::uint64_t length, std::string_view prefix = {},
                         std::size_t piece = 1000) {
    BoundedFrameDecoder decoder(length, prefix);
    std::string out;
    // Feeds 1000-byte pieces by default. A false from Feed becomes "refused", and input that ends
    // before Finished becomes "unfinished".
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      if (!decoder.Feed(bytes.data() + at, std::min(piece, bytes.size() - at), [&](const char* data, std::size_t size) {
            out.append(data, size);
            return true;
          })) {
        return std::string("refused");
      }
    }
    return decoder.Finished() ? out : std::string("unfinished");
  };
  EXPECT_EQ(expand(frame, chunk.size()), chunk);
  EXPECT_EQ(expand(frame, chunk.size(), {}, frame.size()), chunk);
  // One byte fewer than the frame expands to is refused; one byte more is left unfinished.
  EXPECT_EQ(expand(frame, chunk.size() - 1), "refused") << "past the chunk";
  EXPECT_EQ(expand(frame, chunk.size() + 1), "unfinished") << "short of the chunk";
  EXPECT_EQ(expand(frame.substr(0, frame.size() - 1), chunk.size()), "unfinished") << "a frame cut short";
  EXPECT_EQ(expand(frame + frame, chunk.size()), "refused") << "a second frame";
  EXPECT_EQ(expand(frame + "x", chunk.size()), "refused") << "bytes after the frame";
  EXPECT_EQ(expand(std::string(1000, 'x'), chunk.size()), "refused") << "not a frame";
  // A frame made against a prefix needs that prefix.
  const std::string old = chunk.substr(0, 150 << 10) + RandomBytes(10, 4);
  const std::string delta = CompressFrame(chunk, 3, old);
  EXPECT_LT(delta.size(), frame.size() / 2);
  EXPECT_EQ(expand(delta, chunk.size(), old), chunk);
  EXPECT_NE(expand(delta, chunk.size()), chunk);
}

}  // namespace
}  // namespace ombrix

// What a plan trusts of an installed record: a file only while its stamp holds and
// was settled, a chunk only where range and every hash agree, a source only from
// an intact file; a repair trusts nothing but still finds sources.
#include <gtest/gtest.h>

#include "manifest/file_manifest.h"
#include "workflow/install_plan.h"

namespace ombrix {
namespace {

constexpr std::int64_t kStampedAt = 1'000'000;

std::shared_ptr<const FileManifest> File(std::uint64_t size, std::vector<std::uint32_t> checksums,
                                         std::vector<Sha256Digest> sha256 = {}, std::uint32_t chunkSize = 4) {
  return std::make_shared<StandardFileManifest>("f.bin", chunkSize, size, std::move(checksums), std::move(sha256));
}

// A record of f.bin (10 bytes, chunks 1, 2, 3, signed) stamped at `mtime`.
std::shared_ptr<InstalledRecord> Record(std::int64_t mtime) {
  auto record = std::make_shared<InstalledRecord>();
  record->stampedAtNs = kStampedAt;
  InstalledFile file = DescribeInstalled("f.bin", *File(10, {1, 2, 3}, {Sha256Of("1"), Sha256Of("2"), Sha256Of("3")}));
  file.stamp = {1, 2, 10, mtime, mtime};
  record->files.push_back(file);
  return record;
}

TEST(InstallPlan, TrustsAFileOnlyWhileItsSettledStampHolds) {
  const auto same = File(10, {1, 2, 3}, {Sha256Of("1"), Sha256Of("2"), Sha256Of("3")});
  struct Case {
    const char* what;
    std::int64_t recordedMtime;
    std::optional<file::FileStamp> now;  // nullopt: the file is gone
    bool trustStamps;
    bool unchanged;
  } cases[] = {
      {"intact", 5, file::FileStamp{1, 2, 10, 5, 5}, true, true},
      {"stamp moved", 5, file::FileStamp{1, 2, 10, 6, 6}, true, false},
      {"another inode", 5, file::FileStamp{1, 3, 10, 5, 5}, true, false},
      {"gone", 5, std::nullopt, true, false},
      {"changed within the stamping's tick", kStampedAt, file::FileStamp{1, 2, 10, kStampedAt, kStampedAt}, true,
       false},
      {"a repair", 5, file::FileStamp{1, 2, 10, 5, 5}, false, false},
  };
  for (const Case& c : cases) {
    const InstallPlan plan(Record(c.recordedMtime), {c.now}, c.trustStamps);
    EXPECT_EQ(plan.IsUnchanged("f.bin", *same), c.unchanged) << c.what;
    EXPECT_EQ(plan.IsKnownChunk("f.bin", *same, 0), c.unchanged) << c.what;
    // Sources are looked for in a repair too: a copy is checked before it is kept.
    const bool intact =
        c.now && *c.now == file::FileStamp{1, 2, 10, c.recordedMtime, c.recordedMtime} && c.recordedMtime < kStampedAt;
    EXPECT_EQ(plan.SourcesOf(3, 2).size(), intact ? 1u : 0u) << c.what;
  }
}

TEST(InstallPlan, KnowsAChunkOnlyWhereRangeAndEveryHashAgree) {
  const InstallPlan plan(Record(5), {file::FileStamp{1, 2, 10, 5, 5}}, true);
  const auto grown = File(14, {1, 2, 9, 4}, {Sha256Of("1"), Sha256Of("x"), Sha256Of("9"), Sha256Of("4")});
  EXPECT_FALSE(plan.IsUnchanged("f.bin", *grown));
  EXPECT_TRUE(plan.IsKnownChunk("f.bin", *grown, 0));
  EXPECT_FALSE(plan.IsKnownChunk("f.bin", *grown, 1)) << "same CRC-32, another SHA-256";
  EXPECT_FALSE(plan.IsKnownChunk("f.bin", *grown, 2)) << "the old last chunk was shorter";
  EXPECT_FALSE(plan.IsKnownChunk("f.bin", *grown, 3)) << "past the old end";
  EXPECT_FALSE(plan.IsKnownChunk("other.bin", *grown, 0)) << "another path";
  EXPECT_FALSE(plan.IsKnownChunk("f.bin", *File(10, {1, 2, 3}, {}, 5), 0)) << "another chunk size";
  // Unsigned now: the CRC-32 alone decides, and the entry is not the signed one.
  const auto unsigned10 = File(10, {1, 2, 3});
  EXPECT_TRUE(plan.IsKnownChunk("f.bin", *unsigned10, 2));
  EXPECT_FALSE(plan.IsUnchanged("f.bin", *unsigned10));
  // Sources are found by CRC-32 and length: the last chunk is 2 bytes long.
  ASSERT_EQ(plan.SourcesOf(3, 2).size(), 1u);
  EXPECT_EQ(plan.SourcesOf(3, 2)[0].first, 8u);
  EXPECT_EQ(plan.SourcesOf(3, 2)[0].last, 9u);
  EXPECT_TRUE(plan.SourcesOf(3, 4).empty());
}

}  // namespace
}  // namespace ombrix

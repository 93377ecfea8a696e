// A verification goes through every file of a package and names each bad one,
// under a real workflow on real threads against real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "common/crc32.h"
#include "file/posix/filesystem_impl.h"
#include "manifest/file_manifest.h"
#include "support/fake_transfer_work_interface.h"
#include "support/temp_dir.h"
#include "work/asio_work_manager.h"
#include "work/standard_workflow.h"
#include "workflow/transfer_file_works.h"
#include "workflow/verification_status_data.h"

namespace ombrix {
namespace {

using Problem = FailedFile::Problem;

// Chunk length of every test manifest: the ten-byte content splits into chunks of 4, 4 and 2
// bytes, so chunk index 2 covers bytes 8-9.
constexpr std::uint32_t kChunk = 4;

// Builds a manifest of `content` with one CRC-32 per kChunk bytes, the last chunk possibly
// shorter. Each index in `wrongChunks` gets its checksum's lowest bit flipped, so correct bytes on
// disk fail that chunk. Indices must be below the chunk count, which is three for ten bytes.
std::shared_ptr<const FileManifest> Manifest(const std::string& path, const std::string& content,
                                             std::vector<int> wrongChunks = {}) {
  std::vector<std::uint32_t> checksums;
  for (std::size_t at = 0; at < content.size(); at += kChunk) {
    const std::string chunk = content.substr(at, kChunk);
    checksums.push_back(Crc32(chunk.data(), chunk.size()));
  }
  for (const int index : wrongChunks) checksums[index] ^= 1;
  return std::make_shared<StandardFileManifest>(path, kChunk, content.size(), checksums);
}

class PackageVerificationTest : public ::testing::Test {
 protected:
  // Verifies `files` in the test's folder; the final status of the file work.
  WorkStatus Verify(const FileList& files, std::uint32_t chunkConcurrency) {
    // A fresh fake per call, so the progress and completion counts of one concurrency run do not
    // carry into the next.
    transfer = std::make_shared<test::FakeTransferWorkInterface>();
    transfer->behavior.filesystem = &filesystem;
    transfer->behavior.settings.chunkConcurrency = chunkConcurrency;
    transfer->params.destPath = dir.str();
    AsioWorkManager executor(2, false);
    auto root = std::make_shared<LazyParallelVerifyMultipleFilesWork>(transfer, files);
    // The complete callback is attached before the workflow starts, so the final status cannot be
    // missed.
    root->AddCompleteCallback(&transfer->workCompleteRoute);
    auto workflow = StandardWorkflow::Create(root, executor, 4);
    root->SetWorkflow(workflow);
    EXPECT_TRUE(workflow->Start());
    // Blocks until the root has reported once; Last returns that report.
    EXPECT_TRUE(transfer->workCompleteRoute.WaitForCount(1));
    return transfer->workCompleteRoute.Last();
  }

  test::TempDir dir;
  file::posix::FilesystemImpl filesystem;
  std::shared_ptr<test::FakeTransferWorkInterface> transfer;
};

TEST_F(PackageVerificationTest, NamesEveryBadFileOnceAfterCheckingThemAll) {
  const std::string content = "0123456789";  // chunks 0-3, 4-7, 8-9
  struct Case {
    const char* path;
    const char* onDisk;  // nullptr: missing
    std::vector<int> wrongChunks;
    std::optional<FailedFile> verdict;
  } cases[] = {
      {"good.bin", "0123456789", {}, std::nullopt},
      {"missing.bin", nullptr, {}, FailedFile{"missing.bin", Problem::Missing, "missing"}},
      {"short.bin", "012345", {}, FailedFile{"short.bin", Problem::Size, "6 bytes, 10 expected"}},
      {"long.bin", "0123456789+", {}, FailedFile{"long.bin", Problem::Size, "11 bytes, 10 expected"}},
      // Changed bytes and a wrong record look alike: the first bad chunk is named.
      {"a/changed.bin",
       "0123X567Y9",
       {},
       FailedFile{"a/changed.bin", Problem::Mismatch, "bytes 4-7 do not match their checksum"}},
      {"a/last.bin",
       "0123456789",
       {2},
       FailedFile{"a/last.bin", Problem::Mismatch, "bytes 8-9 do not match their checksum"}},
      {"b/good.bin", "0123456789", {}, std::nullopt},
  };
  FileList files;
  std::vector<FailedFile> expected;
  // A case with a null onDisk writes no file, and only cases with a verdict are expected to fail.
  for (const Case& c : cases) {
    files.push_back(Manifest(c.path, content, c.wrongChunks));
    if (c.onDisk) dir.Write(c.path, c.onDisk);
    if (c.verdict) expected.push_back(*c.verdict);
  }
  // Failures are expected in path order, whatever order the files were listed or checked in:
  // a/changed, a/last, long, missing, short.
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.path < b.path; });

  // The same verdicts must come whether chunks are checked one at a time or three at once.
  for (const std::uint32_t concurrency : {1u, 3u}) {
    SCOPED_TRACE(concurrency);
    const WorkStatus status = Verify(files, concurrency);
    ASSERT_EQ(status.result, WorkResult::Error);
    const auto* data = dynamic_cast<const VerificationFailedData*>(status.data.get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->ToTransferError(), TransferError::ChecksumMismatch);
    EXPECT_EQ(data->FailedFiles(), expected);
    // The explanation names the first bad file in path order and counts the other four of the
    // five.
    EXPECT_EQ(data->Explain(), "a/changed.bin: bytes 4-7 do not match their checksum (and 4 more files)");
    // Both good files were checked to their last byte.
    EXPECT_GE(transfer->progress->verified, 2 * content.size());
  }
}

TEST_F(PackageVerificationTest, SucceedsWhenEveryFileMatches) {
  // The empty file has no chunks and must still count as matching; the verified bytes are 10 + 7 +
  // 0 = 17.
  FileList files = {Manifest("one.bin", "0123456789"), Manifest("sub/two.bin", "abcdefg"),
                    std::make_shared<StandardFileManifest>("empty.bin", kChunk, 0, std::vector<std::uint32_t>())};
  dir.Write("one.bin", "0123456789");
  dir.Write("sub/two.bin", "abcdefg");
  dir.Write("empty.bin", "");
  const WorkStatus status = Verify(files, 2);
  EXPECT_EQ(status.result, WorkResult::Success);
  EXPECT_EQ(transfer->progress->verified, 17u);
}

TEST_F(PackageVerificationTest, AFolderInPlaceOfAFileIsUnreadable) {
  // A folder sits at the file's path; the test only requires that it is reported, and not as a
  // checksum mismatch.
  std::filesystem::create_directories(dir.path() / "folder.bin");
  const WorkStatus status = Verify({Manifest("folder.bin", "0123")}, 1);
  ASSERT_EQ(status.result, WorkResult::Error);
  const auto* data = dynamic_cast<const VerificationFailedData*>(status.data.get());
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->FailedFiles().size(), 1u);
  EXPECT_EQ(data->FailedFiles()[0].path, "folder.bin");
  EXPECT_NE(data->FailedFiles()[0].problem, Problem::Mismatch);
}

}  // namespace
}  // namespace ombrix

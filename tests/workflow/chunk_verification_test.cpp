// Chunk verification: map choice, wait budget, and whole files checked under a
// real workflow on real threads against real files.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/crc32.h"
#include "file/posix/filesystem_impl.h"
#include "file/sequential_write_cache.h"
#include "file/shared_file.h"
#include "manifest/file_manifest.h"
#include "support/fake_transfer_work_interface.h"
#include "support/temp_dir.h"
#include "transfer/transfer_status_data.h"
#include "work/asio_work_manager.h"
#include "work/standard_workflow.h"
#include "workflow/checksum_status_data.h"
#include "workflow/chunk_map_works.h"
#include "workflow/transfer_shared_file_data.h"
#include "workflow/transfer_shared_map_data.h"
#include "workflow/verify_chunks_works.h"

namespace ombrix {
namespace {

// Each row goes through WriteCacheWaitSeconds and must match exactly. In the first row, 9 other
// threads times a span of 1,048,575 gives 9,437,175. 349,525 divides this into exactly 27, so the
// ceiling adds nothing there.
TEST(WriteCacheWaitSeconds, WaitsForTheOtherThreadsWithinBounds) {
  struct Case {
    // Signed, so that zero and negative counts can reach the function.
    std::int32_t threads;
    std::uint32_t divisor;
    std::uint64_t span;
    std::uint32_t seconds;
  } cases[] = {
      {10, 349525, 1048575, 27},  // ceil(9 * 1,048,575 / 349,525)
      {1, 349525, 1048575, 0},    // no other thread to wait for
      {0, 349525, 1048575, 0},    // below 1 counts as 1
      {-7, 349525, 1048575, 0},
      {10, 349525, 0, 0},                       // a one-byte chunk
      {0x7fffffff, 1, 0xffffffff, 0xffffffff},  // limited to 32 bits
      {10, 0, 1048575, 0xffffffff},             // no divisor: the longest wait
      {1, 0, 1048575, 0},
  };
  for (const Case& c : cases) {
    // The message prints only the thread count and divisor. The first and fifth rows share both,
    // so a failure in either must be told apart by reading the span from the table.
    EXPECT_EQ(WriteCacheWaitSeconds(c.threads, c.divisor, c.span), c.seconds) << c.threads << " " << c.divisor;
  }
}

// CRC-32 of a string's bytes, used to build the manifest's expected checksums from the chunk
// texts.
std::uint32_t Crc(const std::string& bytes) { return Crc32(bytes.data(), bytes.size()); }

// Fixture that pairs a real POSIX filesystem over a temporary directory with a fake transfer whose
// behavior points at that filesystem.
class ChunkVerificationTest : public ::testing::Test {
 protected:
  // The constructor body runs after every member is built, so the filesystem address is valid, and
  // it stays valid for the fixture's lifetime.
  ChunkVerificationTest() {
    transfer->behavior.filesystem = &filesystem;
    transfer->behavior.settings.chunkConcurrency = 2;
  }

  // Writes content to f.bin, wraps it in file data whose recorded size is recordSize, and opens
  // the file beneath the temporary directory in the given mode. It passes 0 and recordSize - 1,
  // which is 0 and 9 for the 10-byte record used here.
  std::shared_ptr<TransferSharedFileData> Open(const std::string& content, file::OpenMode mode,
                                               std::uint64_t recordSize) {
    dir.Write("f.bin", content);
    auto fileData = std::make_shared<TransferSharedFileData>("f.bin", recordSize);
    fileData->SetFile(filesystem.OpenFileBeneath(dir.str(), "f.bin", mode, true, 0, recordSize - 1));
    return fileData;
  }

  test::TempDir dir;
  file::posix::FilesystemImpl filesystem;
  // Replaced in each case of the workflow test, which must then set the filesystem and concurrency
  // again.
  std::shared_ptr<test::FakeTransferWorkInterface> transfer = std::make_shared<test::FakeTransferWorkInterface>();
};

// Every case opens f.bin with OpenAlways and a recorded size of 10. A chunk whose bytes all lie
// inside the current file gets a plain map. A chunk that reaches past the current end gets a
// SequentialWriteCache, as do bytes 8 to 9 of a 9-byte file and any chunk of an empty file.
TEST_F(ChunkVerificationTest, CreateChunkMapMapsOnlyBytesTheFileHas) {
  struct Case {
    std::string content;
    std::uint64_t lower, upper;
    bool cache;
  } cases[] = {
      {"0123456789", 8, 9, false},  // last byte is size - 1: a view
      {"012345678", 8, 9, true},    // the chunk ends at the current end: a cache
      {"012345678", 4, 7, false},
      {"", 0, 9, true},  // an empty, growing file
  };
  for (const Case& c : cases) {
    auto chunk = std::make_shared<TransferSharedMapData>(Open(c.content, file::OpenMode::OpenAlways, 10), c.lower,
                                                         c.upper, 0, transfer->progress);
    auto work = std::make_shared<CreateChunkMapWork>(transfer, chunk);
    ASSERT_EQ(work->Run().result, WorkResult::Success);
    ASSERT_NE(chunk->GetMap(), nullptr);
    EXPECT_EQ(dynamic_cast<file::SequentialWriteCache*>(chunk->GetMap().get()) != nullptr, c.cache)
        << c.content.size() << " " << c.upper;
  }

  // Without an open file, or a map, the works name what is missing.
  auto bare = std::make_shared<TransferSharedMapData>(std::make_shared<TransferSharedFileData>("f.bin", 10), 0, 9, 0,
                                                      transfer->progress);
  // The bare chunk's file data never had SetFile called, and CreateChunkMapWork never ran on it,
  // so the first work lacks a file and the second lacks a map.
  const std::pair<std::shared_ptr<SimpleWork>, std::string> missing[] = {
      {std::make_shared<CreateChunkMapWork>(transfer, bare), "CreateChunkMapWork::ExecuteTask has no shared file"},
      {std::make_shared<VerifyChunkWork>(transfer, bare), "VerifyChunkWork::ExecuteTask has no shared map"},
  };
  for (const auto& [work, text] : missing) {
    const WorkStatus status = work->Run();
    EXPECT_EQ(status.result, WorkResult::Error);
    const auto* data = dynamic_cast<const TransferErrorData*>(status.data.get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->ToTransferError(), TransferError::Internal);
    // Both failures are Internal errors whose message is the fixed prefix followed by the work's
    // own text.
    EXPECT_EQ(data->GetMessage(), "error|9|" + text);
  }
}

// With 4-byte chunks the 10-byte content splits into 0123, 4567 and 89, and their CRCs form the
// manifest.
TEST_F(ChunkVerificationTest, VerifiesAWholeFileUnderAWorkflow) {
  const std::string content = "0123456789";
  struct Case {
    const char* name;
    bool readOnly;
    std::vector<int> wrongChunks;
  } cases[] = {
      {"matching", false, {}},
      {"read-only file", true, {}},
      {"second chunk wrong", false, {1}},
      {"last two chunks wrong: the first of them is named", false, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transfer = std::make_shared<test::FakeTransferWorkInterface>();
    transfer->behavior.filesystem = &filesystem;
    transfer->behavior.settings.chunkConcurrency = 2;
    std::vector<std::uint32_t> checksums = {Crc("0123"), Crc("4567"), Crc("89")};
    // Flipping the lowest bit makes the listed checksum differ from the chunk's real CRC.
    for (const int index : c.wrongChunks) checksums[index] ^= 1;
    auto manifest = std::make_shared<StandardFileManifest>("f.bin", 4, content.size(), checksums);

    std::filesystem::path path = dir.Write("f.bin", content);
    // A read-only file is then opened with OpenMode::ReadOnly, and verification is still expected
    // to succeed.
    if (c.readOnly) std::filesystem::permissions(path, std::filesystem::perms(0444));
    auto fileData = std::make_shared<TransferSharedFileData>("f.bin", content.size());
    fileData->SetFile(filesystem.OpenFileBeneath(
        dir.str(), "f.bin", c.readOnly ? file::OpenMode::ReadOnly : file::OpenMode::OpenExisting, true, 0, 9));

    AsioWorkManager executor(2, false);
    auto root = std::make_shared<LazyParallelVerifyMultipleChunksWork>(transfer, manifest, fileData);
    root->AddCompleteCallback(&transfer->workCompleteRoute);
    auto workflow = StandardWorkflow::Create(root, executor, 4);
    ASSERT_TRUE(workflow->Start());
    // Blocks until the root work reports completion, then takes that status.
    ASSERT_TRUE(transfer->workCompleteRoute.WaitForCount(1));
    const WorkStatus status = transfer->workCompleteRoute.Last();

    if (c.wrongChunks.empty()) {
      EXPECT_EQ(status.result, WorkResult::Success);
      // Success counts all 10 bytes as both verified and transferred in the shared progress.
      EXPECT_EQ(transfer->progress->verified, content.size());
      EXPECT_EQ(transfer->progress->transferred, content.size());
    } else {
      // The file is bad, not the verification: Failure, and the next file is checked.
      EXPECT_EQ(status.result, WorkResult::Failure);
      const auto* data = dynamic_cast<const ChecksumStatusData*>(status.data.get());
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->ToTransferError(), TransferError::ChecksumMismatch);
      // In the case that marks chunks 2 and 1, the expected text carries checksums[1], the listed
      // and the actual CRC of the 4567 chunk.
      EXPECT_EQ(data->GetMessage(), std::string("error|6|") + test::FakeTransferWorkInterface::kTransferId + "|10|4|" +
                                        ChecksumText(checksums[1]) + "|" + ChecksumText(Crc("4567")));
    }
    // Restores write permission so the next case can write f.bin again.
    std::filesystem::permissions(path, std::filesystem::perms(0644));
  }
}

}  // namespace
}  // namespace ombrix

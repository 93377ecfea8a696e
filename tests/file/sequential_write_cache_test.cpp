/*
 * Tests SequentialWriteCache, which keeps an inclusive range of a file in memory and writes the
 * whole range to the file only on Flush. It moves a cursor and reads and writes the same way a
 * mapped view does. The cache starts from the range's existing bytes and zeros past the file's
 * end, and releasing it without Flush leaves the file unchanged. Caches made by one SharedFile
 * share its FileSizeMonitor, whose Get value counts the bytes written so far from the start of the
 * file. A cache whose range starts beyond that count waits on Flush, for up to its timeout in
 * seconds, so caches flushed in any order build the file front to back; a timeout of 0 never
 * waits.
 */
#include "file/sequential_write_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "file/file_exceptions.h"
#include "file/file_test_support.h"
#include "file/posix/filesystem_impl.h"
#include "file/shared_file.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace ombrix::file {
namespace {

using test::Pattern;
using test::ReadAll;

class SequentialWriteCacheTest : public ::testing::Test {
 protected:
  // Writes `initial`, empty unless given, to "f" before opening it over its whole range.
  std::shared_ptr<SharedFile> Open(const std::string& initial = "") {
    dir.Write("f", initial);
    return filesystem.OpenFile(dir.str(), "f", OpenMode::OpenExisting, true, 0, ~0ull);
  }
  // Reads the file directly, so it shows only what a Flush wrote.
  std::string Content() const { return ReadAll(dir.path() / "f"); }

  ombrix::test::TempDir dir;
  posix::FilesystemImpl filesystem;
};

TEST_F(SequentialWriteCacheTest, RangeBeyondTheEndReadsZeros) {
  auto file = Open("abc");
  // The range 10..19 lies wholly past the 3-byte file, so all its bytes start as zero.
  auto cache = file->CreateWriteCache(10, 19, 0);
  char buffer[10];
  EXPECT_THROW(cache->Read(buffer, 100), OutOfBoundsException);  // the piece would cross
  // Ten bytes are the whole range and may be read in one call.
  EXPECT_EQ(cache->Read(buffer, 10), 10u);
  EXPECT_EQ(std::string(buffer, 10), std::string(10, '\0'));
  // Reading never writes to the file.
  EXPECT_EQ(Content(), "abc");
}

TEST_F(SequentialWriteCacheTest, RangeStraddlingTheEndLoadsTheExistingPrefix) {
  const std::string bytes = Pattern(6000);
  auto file = Open(bytes);
  // Over a 6000-byte file, the range 5000..8999 loads 1000 existing bytes followed by 3000 zeros.
  auto cache = file->CreateWriteCache(5000, 8999, 0);
  std::string seen;
  cache->Process([&](std::uint8_t* data, std::uint32_t size) { seen.assign(reinterpret_cast<char*>(data), size); });
  EXPECT_EQ(seen, bytes.substr(5000) + std::string(3000, '\0'));
  EXPECT_EQ(cache->GetPosition(), 5000u);  // the load keeps the cursor
}

TEST_F(SequentialWriteCacheTest, FetchAfterWritesKeepsTheWrittenBytes) {
  auto file = Open(Pattern(300));
  auto cache = file->CreateWriteCache(200, 399, 0);
  cache->Write("new", 3);
  // Fetch after a Write must not reload over it. The file ends as 200 original bytes, "new", the
  // original bytes 203..299, then 100 zeros for 300..399.
  cache->Fetch();
  cache->Flush();
  EXPECT_EQ(Content(), Pattern(300).substr(0, 200) + "new" + Pattern(300).substr(203) + std::string(100, '\0'));
}

TEST_F(SequentialWriteCacheTest, BytesNeverWrittenReadAsZero) {
  auto file = Open();
  // An empty file with writes made out of order: every byte never written stays zero and is
  // flushed as zero.
  auto cache = file->CreateWriteCache(0, 9999, 0);
  cache->SetPosition(5000);
  cache->Write("tail", 4);
  cache->SetPosition(10);
  cache->Write("head", 4);
  std::string expected(10000, '\0');
  expected.replace(10, 4, "head");
  expected.replace(5000, 4, "tail");
  char piece[8];
  // Eight bytes from 4998 cross "tail": two zeros, "tail", two zeros.
  cache->SetPosition(4998);
  cache->Read(piece, 8);
  EXPECT_EQ(std::string(piece, 8), expected.substr(4998, 8));
  cache->Flush();
  EXPECT_EQ(Content(), expected);
}

TEST_F(SequentialWriteCacheTest, CursorRulesMatchTheView) {
  auto file = Open();
  auto cache = file->CreateWriteCache(100, 199, 0);
  EXPECT_EQ(cache->Take(0), nullptr);
  EXPECT_EQ(cache->Write("x", 0), 0u);
  EXPECT_EQ(cache->GetPosition(), 100u);
  cache->SetPosition(195);
  // From 195 in [100, 199], six bytes would need 200; the write is refused and the cursor stays.
  EXPECT_THROW(cache->Write("abcdef", 6), OutOfBoundsException);
  EXPECT_EQ(cache->GetPosition(), 195u);
  // Take(5) from 195 ends at 199 and returns GetData + (195 - 100).
  EXPECT_EQ(cache->Take(5), cache->GetData() + 95);
  EXPECT_THROW(cache->SetPosition(200), OutOfBoundsException);
}

TEST_F(SequentialWriteCacheTest, ConstructionChecksItsArguments) {
  auto file = Open();
  try {
    // Built directly with a null monitor, the constructor throws std::invalid_argument with this
    // exact message.
    SequentialWriteCache cache(file, nullptr, nullptr, 0, 9, 0);
    ADD_FAILURE();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "SequentialWriteCache constructor received null monitor");
  }
  // first above last is refused as out of bounds.
  EXPECT_THROW(file->CreateWriteCache(10, 9, 0), OutOfBoundsException);
  // A range of 2^32 bytes is refused with std::bad_alloc.
  EXPECT_THROW(file->CreateWriteCache(0, 0xFFFFFFFFull, 0), std::bad_alloc);
}

TEST_F(SequentialWriteCacheTest, ReleasedWithoutFlushLeavesTheFileUnchanged) {
  const std::string bytes = Pattern(500);
  auto file = Open(bytes);
  {
    auto cache = file->CreateWriteCache(400, 999, 0);
    const std::string update = Pattern(600, 5);
    // Six hundred bytes fill 400..999 in memory only; at the end of this scope the cache is
    // released without Flush.
    cache->Write(update.data(), 600);
  }
  EXPECT_EQ(Content(), bytes);
}

TEST_F(SequentialWriteCacheTest, FlushWithoutWritesKeepsTheExistingBytes) {
  const std::string bytes = Pattern(500);
  auto file = Open(bytes);
  auto cache = file->CreateWriteCache(400, 599, 0);
  // Flush with no writes still writes the whole range: 400..499 as they were, then 100 zeros grow
  // the file to 600.
  cache->Flush();
  EXPECT_EQ(Content(), bytes + std::string(100, '\0'));
}

TEST_F(SequentialWriteCacheTest, LaterCacheWaitsForTheOneBeforeIt) {
  auto file = Open();
  // Both caches wait up to 60 seconds; the monitor starts at 0 on the empty file.
  auto a = file->CreateWriteCache(0, 99, 60);
  auto b = file->CreateWriteCache(100, 199, 60);
  const std::string bytes = Pattern(200);
  a->Write(bytes.data(), 100);
  b->Write(bytes.data() + 100, 100);
  ombrix::test::Signal bDone;
  std::thread flusher([&] {
    b->Flush();
    bDone.Notify();
  });
  // B is waiting for A: nothing may reach the file yet.
  EXPECT_FALSE(bDone.Wait(std::chrono::milliseconds(200)));
  EXPECT_EQ(Content(), "");
  a->Flush();
  EXPECT_TRUE(bDone.Wait());
  flusher.join();
  EXPECT_EQ(Content(), bytes);
  // After both flushes the monitor counts all 200 bytes.
  EXPECT_EQ(file->monitor->Get(), 200u);
}

TEST_F(SequentialWriteCacheTest, WithoutTimeoutTheLaterCacheWritesAtOnce) {
  auto file = Open();
  auto a = file->CreateWriteCache(0, 99, 0);
  auto b = file->CreateWriteCache(100, 199, 0);
  const std::string bytes = Pattern(200);
  a->Write(bytes.data(), 100);
  b->Write(bytes.data() + 100, 100);
  // With timeout 0, B writes at once and leaves 0..99 as zeros until A flushes.
  b->Flush();
  EXPECT_EQ(Content(), std::string(100, '\0') + bytes.substr(100));
  a->Flush();
  EXPECT_EQ(Content(), bytes);
}

TEST_F(SequentialWriteCacheTest, TimeBudgetRunsOutAndTheCacheWritesAnyway) {
  auto file = Open();
  auto b = file->CreateWriteCache(100, 199, 1);
  b->Write(Pattern(100).data(), 100);
  // After its one-second budget, B writes anyway; the file is 200 bytes with 0..99 never written.
  b->Flush();  // nobody writes [0, 99]: waits at most one second
  EXPECT_EQ(Content().size(), 200u);
}

TEST_F(SequentialWriteCacheTest, ExistingBytesCountAsWritten) {
  auto file = Open(Pattern(100));
  auto b = file->CreateWriteCache(100, 199, 60);
  // The file's 100 existing bytes already count, so a range starting at 100 has nothing to wait
  // for.
  EXPECT_EQ(file->monitor->Get(), 100u);
  b->Write(Pattern(100, 2).data(), 100);
  b->Flush();  // does not wait: everything before it exists
  EXPECT_EQ(Content(), Pattern(100) + Pattern(100, 2));
}

TEST_F(SequentialWriteCacheTest, ManyCachesFlushedInRandomOrderBuildTheFileExactly) {
  constexpr int kChunks = 32;
  constexpr std::uint32_t kChunk = 3000;
  auto file = Open();
  const std::string bytes = Pattern(kChunks * kChunk, 11);
  std::vector<std::shared_ptr<SequentialWriteCache>> caches;
  for (int i = 0; i < kChunks; ++i) {
    const std::uint64_t first = std::uint64_t(i) * kChunk;
    caches.push_back(file->CreateWriteCache(first, first + kChunk - 1, 60));
  }
  std::vector<int> order(kChunks);
  for (int i = 0; i < kChunks; ++i) order[i] = i;
  // A fixed seed makes the shuffled start order repeat on every run.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<std::thread> threads;
  for (int i : order) {
    threads.emplace_back([&, i] {
      // Each thread fills its 3000-byte chunk and flushes; a cache started before its predecessor
      // has flushed waits for it.
      caches[i]->Write(bytes.data() + std::size_t(i) * kChunk, kChunk);
      caches[i]->Flush();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Content(), bytes);
}

TEST_F(SequentialWriteCacheTest, FullDiskAtWriteThroughIsInsufficientSpace) {
  auto file = Open();
  auto cache = file->CreateWriteCache(0, 128 * 1024 - 1, 0);
  cache->Write(Pattern(128 * 1024).data(), 128 * 1024);
  {
    // While the 64 KiB limit holds, flushing the 128 KiB range fails.
    test::FileSizeLimit limit(64 * 1024);
    EXPECT_THROW(cache->Flush(), InsufficientSpaceException);
  }
  // A failed flush adds nothing to the monitor, so later caches still wait for this range.
  EXPECT_EQ(file->monitor->Get(), 0u);
  // The cache keeps its bytes after the failure, so a second Flush with the limit lifted writes
  // them all.
  cache->Flush();
  EXPECT_EQ(Content(), Pattern(128 * 1024));
}

// Counts the Flush calls of the range handles a file hands out.
class CountingFile : public SharedFile {
 public:
  // Forwards every call to `real`, taking its bounds and context.
  CountingFile(std::shared_ptr<SharedFile> real, std::shared_ptr<int> flushes)
      : SharedFile(real->lowerBound, real->upperBound, real->context), real_(std::move(real)), flushes_(flushes) {}
  std::uint64_t GetPosition() override { return real_->GetPosition(); }
  void SetPosition(std::uint64_t position) override { real_->SetPosition(position); }
  std::uint32_t Read(void* buffer, std::uint32_t count) override { return real_->Read(buffer, count); }
  std::uint32_t Write(const void* buffer, std::uint32_t count) override { return real_->Write(buffer, count); }
  std::uint64_t GetSize() override { return real_->GetSize(); }
  bool Allocate(std::uint64_t size) override { return real_->Allocate(size); }
  void Resize(std::uint64_t size) override { real_->Resize(size); }
  void ResizeSparse(std::uint64_t size) override { real_->ResizeSparse(size); }
  bool AllowExecute() override { return real_->AllowExecute(); }
  bool DenyExecute() override { return real_->DenyExecute(); }
  using SharedFile::Map;
  std::shared_ptr<MemoryMappedData> Map(std::uint64_t first, std::uint64_t last) override {
    return real_->Map(first, last);
  }
  using SharedFile::OpenRange;
  std::shared_ptr<SharedFile> OpenRange(std::uint64_t first, std::uint64_t last) override {
    // Ranges opened from this file are wrapped too and share the counter, so a Flush through any
    // range handle is counted.
    return std::make_shared<CountingFile>(real_->OpenRange(first, last), flushes_);
  }
  void Flush() override {
    // Counted before forwarding, so a Flush that throws is counted as well.
    ++*flushes_;
    real_->Flush();
  }

 private:
  std::shared_ptr<SharedFile> real_;
  std::shared_ptr<int> flushes_;
};

TEST_F(SequentialWriteCacheTest, FlushMakesTheWrittenBytesDurable) {
  auto flushes = std::make_shared<int>(0);
  auto file = std::make_shared<CountingFile>(Open(), flushes);
  // The cache is made by the wrapper, so every range handle it opens is a CountingFile.
  auto cache = file->CreateWriteCache(0, 9, 0);
  cache->Write("0123456789", 10);
  cache->Flush();
  // One cache Flush flushes the file exactly once.
  EXPECT_EQ(*flushes, 1);
  EXPECT_EQ(Content(), "0123456789");
}

TEST_F(SequentialWriteCacheTest, EmptyFileHandleIsRefused) {
  try {
    // A null file is refused even with a valid monitor, with its own message.
    SequentialWriteCache cache(nullptr, nullptr, std::make_shared<FileSizeMonitor>(), 0, 9, 0);
    ADD_FAILURE();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "SequentialWriteCache constructor received null file");
  }
}
}  // namespace
}  // namespace ombrix::file

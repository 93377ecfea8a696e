/*
 * Tests a view that maps an inclusive byte range [lowerBound, upperBound] of a file into memory. A
 * SharedFile opened through posix::FilesystemImpl hands out these views with Map(first, last), and
 * each view has a cursor moved by SetPosition, Take, Read and Write. The tests check that an
 * unaligned range lands inside a page-aligned mapping, that any access crossing the upper bound
 * moves no bytes and leaves the cursor where it was, and that the view's memory is the file's own
 * bytes. Once the file is cut below a mapped page, touching that page faults. The tests expect
 * each such fault to surface as InvalidMapException: on every thread, at the innermost guard, and
 * after the caller's own callable has returned. The file must also never be grown back.
 */
#include "file/posix/memory_map_view.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "file/file_exceptions.h"
#include "file/file_test_support.h"
#include "file/posix/filesystem_impl.h"
#include "file/posix/mapped_memory_guard.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace ombrix::file {
namespace {

using test::Pattern;
using test::ReadAll;

// Each test gets a fresh temporary folder; OpenWith writes the given bytes to "f" and opens it, so
// the views' bounds come only from Map.
class MemoryMapViewTest : public ::testing::Test {
 protected:
  std::shared_ptr<SharedFile> OpenWith(const std::string& bytes) {
    dir.Write("f", bytes);
    // The handle covers [0, ~0ull], so its own bounds never limit a Map call made in these tests.
    return filesystem.OpenFile(dir.str(), "f", OpenMode::OpenExisting, true, 0, ~0ull);
  }

  ombrix::test::TempDir dir;
  posix::FilesystemImpl filesystem;
  // Granularity is the alignment a mapping starts at; offsets are built from it so the tests hold
  // for any page size.
  const std::uint32_t page = posix::MemoryMapView::Granularity();
};

TEST_F(MemoryMapViewTest, UnalignedViewPointsIntoItsAlignedMapping) {
  const std::string bytes = Pattern(3 * page);
  auto file = OpenWith(bytes);
  // Map(page + 5, page + 9) covers five bytes; the mapping starts at the page boundary `page`, so
  // GetData is 5 bytes past a boundary and the remainder below is 5.
  auto view = file->Map(page + 5, page + 9);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(view->GetData()) % page, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(view->GetData()), 5), bytes.substr(page + 5, 5));
  EXPECT_EQ(view->GetPosition(), page + 5u);
  // The same check at the first page, where the aligned mapping starts at offset 0.
  auto front = file->Map(5, 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(front->GetData()), 5), bytes.substr(5, 5));
}

// The range is [10, 29], 20 bytes; the cursor may reach 30, one past the upper bound, only by
// consuming bytes.
TEST_F(MemoryMapViewTest, CursorRules) {
  auto file = OpenWith(Pattern(100));
  auto view = file->Map(10, 29);
  // Take(0) returns null and leaves the cursor.
  EXPECT_EQ(view->Take(0), nullptr);
  EXPECT_EQ(view->GetPosition(), 10u);
  EXPECT_EQ(view->Write("x", 0), 0u);
  // Take returns the address at the cursor and then advances; at position 10 that is GetData
  // itself.
  std::uint8_t* taken = view->Take(4);
  EXPECT_EQ(taken, view->GetData());
  EXPECT_EQ(view->GetPosition(), 14u);
  // From 14, 16 bytes remain; Take(17) would need byte 30, so it throws.
  EXPECT_THROW(view->Take(17), OutOfBoundsException);
  // SetPosition accepts only [10, 29]: 30 is refused even though Take can move the cursor there.
  EXPECT_THROW(view->SetPosition(30), OutOfBoundsException);
  EXPECT_THROW(view->SetPosition(9), OutOfBoundsException);
  view->SetPosition(29);
  // From 29, Take(1) returns GetData + (29 - 10), the last byte, and leaves the cursor at 30.
  EXPECT_EQ(view->Take(1), view->GetData() + 19);
  EXPECT_EQ(view->GetPosition(), 30u);
  // At the end Take(0) still returns null without throwing, while Take(1) throws.
  EXPECT_EQ(view->Take(0), nullptr);
  EXPECT_THROW(view->Take(1), OutOfBoundsException);
}

TEST_F(MemoryMapViewTest, WritePastTheUpperBoundCopiesNothing) {
  const std::string bytes = Pattern(100);
  auto file = OpenWith(bytes);
  auto view = file->Map(10, 19);
  view->SetPosition(15);
  // From 15 in [10, 19], six bytes would need 15..20; the write is refused before any byte is
  // copied.
  EXPECT_THROW(view->Write("abcdef", 6), OutOfBoundsException);
  EXPECT_EQ(view->GetPosition(), 15u);
  EXPECT_EQ(ReadAll(dir.path() / "f"), bytes);
  // Five bytes end exactly at the upper bound 19 and are accepted.
  EXPECT_EQ(view->Write("abcde", 5), 5u);
  EXPECT_EQ(ReadAll(dir.path() / "f").substr(15, 5), "abcde");  // the file's own bytes
}

// Read hands back at most 4096 bytes per call even when the buffer and the range both allow 10000.
TEST_F(MemoryMapViewTest, ReadsComeInPiecesOfFourKilobytes) {
  const std::string bytes = Pattern(10000);
  auto file = OpenWith(bytes);
  auto view = file->Map(0, 9999);
  std::string buffer(10000, '\0');
  EXPECT_EQ(view->Read(buffer.data(), 10000), 4096u);
  EXPECT_EQ(buffer.substr(0, 4096), bytes.substr(0, 4096));
  view->SetPosition(9000);
  EXPECT_THROW(view->Read(buffer.data(), 10000), OutOfBoundsException);  // the piece would cross
  // 1000 bytes from 9000 end exactly at 9999, so this read is allowed.
  EXPECT_EQ(view->Read(buffer.data(), 1000), 1000u);
  EXPECT_EQ(buffer.substr(0, 1000), bytes.substr(9000));
}

// The range runs from offset 100 to the file's last byte, over six pages, and Process gets all of
// it in one call with the range's Size.
TEST_F(MemoryMapViewTest, ProcessFetchAndFlushSeeTheWholeRange) {
  const std::string bytes = Pattern(5 * page + 123);
  auto file = OpenWith(bytes);
  auto view = file->Map(100, bytes.size() - 1);
  std::string seen;
  view->Process([&](std::uint8_t* data, std::uint32_t size) { seen.assign(reinterpret_cast<char*>(data), size); });
  EXPECT_EQ(seen, bytes.substr(100));
  EXPECT_NO_THROW(view->Fetch());
  // Size is the range length, bytes.size() - 100, so one Write from lowerBound fills the range
  // exactly.
  const std::string update = Pattern(view->Size(), 9);
  view->Write(update.data(), view->Size());
  EXPECT_NO_THROW(view->Flush());
  // ReadAll reads the file on its own, so a match shows Flush reached the file.
  EXPECT_EQ(ReadAll(dir.path() / "f").substr(100), update);
}

TEST_F(MemoryMapViewTest, WritesAndMappedBytesAreTheSameBytes) {
  auto file = OpenWith(Pattern(3 * page));
  // The range page - 2 .. 2 * page + 1 spans three pages and starts two bytes before a boundary.
  auto view = file->Map(page - 2, 2 * page + 1);
  const std::string update = Pattern(view->Size(), 4);
  view->Write(update.data(), view->Size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(view->GetData()), view->Size()), update);
  // Bytes stored through GetData, not through Write, also reach the file after Flush.
  std::memcpy(view->GetData(), "in place", 8);
  view->Flush();
  EXPECT_EQ(ReadAll(dir.path() / "f").substr(page - 2, 8), "in place");
}

TEST_F(MemoryMapViewTest, ViewOutlivesItsFile) {
  auto file = OpenWith(Pattern(100));
  auto view = file->Map(0, 99);
  // Dropping the last SharedFile handle does not end the view; its writes and Flush still reach
  // the file.
  file.reset();
  EXPECT_EQ(view->Write("kept", 4), 4u);
  view->Flush();
  EXPECT_EQ(ReadAll(dir.path() / "f").substr(0, 4), "kept");
}

TEST_F(MemoryMapViewTest, FaultOnTruncatedFileIsInvalidMap) {
  auto file = OpenWith(Pattern(4 * page));
  auto view = file->Map(0, 4 * page - 1);
  // Cutting the file to 0 leaves every mapped page past the end, so any access faults.
  ASSERT_EQ(::truncate((dir.path() / "f").c_str(), 0), 0);
  std::string buffer(4096, '\0');
  view->SetPosition(2 * page);
  // The fault is reported as InvalidMapException and the cursor stays at 2 * page.
  EXPECT_THROW(view->Read(buffer.data(), 4096), InvalidMapException);
  EXPECT_EQ(view->GetPosition(), 2u * page);
  EXPECT_THROW(view->Write(buffer.data(), 100), InvalidMapException);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "f"), 0u);  // not grown back
  EXPECT_THROW(view->Fetch(), InvalidMapException);
  // A callable that touches the mapped bytes inside Process faults too.
  EXPECT_THROW(view->Process([](std::uint8_t* data, std::uint32_t size) {
    volatile std::uint8_t sink = data[size - 1];
    (void)sink;
  }),
               InvalidMapException);
}

// The callable of Process is the caller's own code: a fault inside it must not skip
// its destructors (a lock left taken, memory leaked), and the view stays refused.
TEST_F(MemoryMapViewTest, FaultInsideProcessRunsTheCallablesDestructors) {
  auto file = OpenWith(Pattern(4 * page));
  auto view = file->Map(0, 4 * page - 1);
  // Cutting to one page keeps the first page readable; the loop faults first at data[page].
  ASSERT_EQ(::truncate((dir.path() / "f").c_str(), page), 0);
  std::mutex lock;
  auto owned = std::make_shared<int>(0);
  bool finished = false;
  // The callable captures `owned` by value, holds the lock and copies `owned` again, so skipped
  // destructors would show in both.
  EXPECT_THROW(view->Process([&, owned](std::uint8_t* data, std::uint32_t size) {
    std::lock_guard<std::mutex> hold(lock);
    auto copy = owned;
    volatile std::uint8_t sink = 0;
    for (std::uint32_t at = 0; at < size; at += page) sink = sink + data[at];
    finished = true;
  }),
               InvalidMapException);
  // `finished` is set, so the callable ran to its own end despite the fault; Process threw only
  // after it returned.
  EXPECT_TRUE(finished);
  // The lock_guard was destroyed, so the mutex is free.
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
  // Only the test's own pointer remains, so both copies held by the callable were destroyed.
  EXPECT_EQ(owned.use_count(), 1);
  std::string buffer(16, '\0');
  view->SetPosition(page);
  EXPECT_THROW(view->Read(buffer.data(), 16), InvalidMapException);  // never zeros in place of the file
  // Once faulted, the view refuses even a callable that touches nothing.
  EXPECT_THROW(view->Process([](std::uint8_t*, std::uint32_t) {}), InvalidMapException);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "f"), std::uint64_t{page});

  // A callable that gives up on what it read still reports the fault.
  auto other = file->Map(0, page - 1);
  // `other` covers the first page, which this cut removes as well.
  ASSERT_EQ(::truncate((dir.path() / "f").c_str(), 0), 0);
  // The callable throws its own error after reading; Process still reports the fault as
  // InvalidMapException.
  EXPECT_THROW(other->Process([](std::uint8_t* data, std::uint32_t) {
    if (static_cast<volatile std::uint8_t*>(data)[0] == 0) throw std::runtime_error("checksum mismatch");
  }),
               InvalidMapException);
  // A faulted view refuses GetData as well.
  EXPECT_THROW(other->GetData(), InvalidMapException);
}

TEST_F(MemoryMapViewTest, FaultsOnManyThreadsAtOnceAreEachCaught) {
  auto file = OpenWith(Pattern(16 * page));
  std::vector<std::shared_ptr<MemoryMappedData>> views;
  // Eight views of two pages each, one view per thread.
  for (int i = 0; i < 8; ++i)
    views.push_back(file->Map(std::uint64_t(i) * 2 * page, std::uint64_t(i) * 2 * page + 2 * page - 1));
  ASSERT_EQ(::truncate((dir.path() / "f").c_str(), 0), 0);
  std::atomic<int> caught{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      std::string buffer(4096, '\0');
      for (int round = 0; round < 50; ++round) {
        try {
          // Each round restarts at the view's first byte, which lies past the cut end.
          views[i]->SetPosition(views[i]->lowerBound);
          views[i]->Read(buffer.data(), 4096);
        } catch (const InvalidMapException&) {
          ++caught;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every one of 8 threads × 50 rounds = 400 reads must be caught on its own thread.
  EXPECT_EQ(caught.load(), 8 * 50);
}

TEST_F(MemoryMapViewTest, NestedGuardsUnwindToTheInnermost) {
  auto file = OpenWith(Pattern(page));
  auto view = file->Map(0, page - 1);
  ASSERT_EQ(::truncate((dir.path() / "f").c_str(), 0), 0);
  bool innerCaught = false;
  // GuardedCopy sets up a guard inside Guarded's guard; its fault must be thrown at the inner one,
  // so the lambda catches it and Guarded returns normally.
  posix::Guarded([&] {
    try {
      char c;
      posix::GuardedCopy(&c, view->GetData(), 1);
    } catch (const InvalidMapException&) {
      innerCaught = true;
    }
  });
  EXPECT_TRUE(innerCaught);
}

// The previous handler of a fault outside any guard still runs.
void ExitQuietly(int) { _exit(42); }

TEST(MappedMemoryGuardDeathTest, FaultsOutsideGuardsGoToThePreviousHandler) {
  // The threadsafe style re-runs the test binary in the child, so the child does not start from a
  // fork of a threaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child installs a handler that exits with 42. GuardedCopy then puts the guard's handler on
  // top. A SIGBUS raised outside any guard must still reach the earlier handler, giving exit code
  // 42.
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, ExitQuietly);
        char c = 0;
        posix::GuardedCopy(&c, "x", 1);  // installs the guard's handler on top
        std::raise(SIGBUS);
      },
      ::testing::ExitedWithCode(42), "");
}

// A cut of the file racing a Write must not be undone by the write: each round cuts
// the file below the bytes a writer keeps writing, at a moment of its loop.
TEST_F(MemoryMapViewTest, WriteNeverGrowsAFileCutDuringIt) {
  const std::string bytes = Pattern(4 * page);
  auto file = OpenWith(bytes);
  const auto path = dir.path() / "f";
  // Two hundred rounds let the cut land at different points of the writer's loop.
  for (int round = 0; round < 200; ++round) {
    // Each round first restores the file to four pages so the mapped range exists again.
    ASSERT_EQ(::truncate(path.c_str(), 4 * page), 0);
    auto view = file->Map(2 * page, 4 * page - 1);
    std::atomic<bool> started{false};
    std::thread writer([&] {
      for (;;) {
        view->SetPosition(2 * page);
        try {
          // Each write covers the first mapped page at 2 * page, which the cut below removes.
          view->Write(bytes.data(), 4096);
        } catch (const InvalidMapException&) {
          return;
        }
        // `started` is set only after a whole write succeeded, so the cut always follows at least
        // one write.
        started = true;
      }
    });
    ASSERT_TRUE(ombrix::test::WaitUntil([&] { return started.load(); }));
    // After this cut every write faults and the writer returns; the file must stay at 2 * page.
    ASSERT_EQ(::truncate(path.c_str(), 2 * page), 0);
    writer.join();
    ASSERT_EQ(std::filesystem::file_size(path), 2u * page) << "round " << round;
  }
}

TEST_F(MemoryMapViewTest, FullDiskOnWriteIsInsufficientSpace) {
  auto file = OpenWith(Pattern(256 * 1024));
  auto view = file->Map(128 * 1024, 192 * 1024 - 1);
  // FileSizeLimit keeps the file from passing 64 KiB while in scope; a one-byte write into the
  // range at 128 KiB is then reported as InsufficientSpaceException, with the cursor unmoved.
  test::FileSizeLimit limit(64 * 1024);
  EXPECT_THROW(view->Write("x", 1), InsufficientSpaceException);
  EXPECT_EQ(view->GetPosition(), 128u * 1024);
}
}  // namespace
}  // namespace ombrix::file

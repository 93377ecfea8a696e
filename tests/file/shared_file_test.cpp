/*
 * Tests SharedFile handles opened through posix::FilesystemImpl. Each handle covers an inclusive
 * byte range [first, last] of a file, has a cursor that starts at first, and reads, writes, maps,
 * opens subranges and makes write caches over that range. The tests cover how open modes create or
 * require files and folders, that reads are cut to 4096 bytes while writes are not, that a
 * transfer crossing the upper bound moves nothing, and that full disks and bad paths are reported
 * as their own exceptions. They also check that ReadOnly refuses writes through every layer.
 * OpenFileBeneath and RemoveFileBeneath must stay inside a destination folder despite links, hard
 * links, FIFOs and dot segments, and offsets above 4 GiB must work in every layer.
 */
#include "file/shared_file.h"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <thread>

#include "file/file_exceptions.h"
#include "file/file_test_support.h"
#include "file/posix/filesystem_impl.h"
#include "file/sequential_write_cache.h"
#include "support/temp_dir.h"

namespace ombrix::file {
namespace {

using test::Pattern;
using test::ReadAll;
// As `last`, the largest 64-bit value puts no upper bound on a handle.
constexpr std::uint64_t kWhole = ~0ull;

class SharedFileTest : public ::testing::Test {
 protected:
  std::shared_ptr<SharedFile> Open(const std::string& name, OpenMode mode = OpenMode::OpenAlways,
                                   std::uint64_t first = 0, std::uint64_t last = kWhole) {
    return filesystem.OpenFile(dir.str(), name, mode, true, first, last);
  }
  std::filesystem::path At(const std::string& name) const { return dir.path() / name; }
  // The permission bits of a file, including set-id and sticky bits; 0 when stat fails, since
  // `info` starts zeroed.
  mode_t Mode(const std::string& name) const {
    struct stat info {};
    ::stat(At(name).c_str(), &info);
    return info.st_mode & 07777;
  }

  ombrix::test::TempDir dir;
  posix::FilesystemImpl filesystem;
};

TEST_F(SharedFileTest, FirstAboveLastIsRejectedBeforeTheFileIsTouched) {
  // Bounds are checked before the file system is touched, so no file is created.
  EXPECT_THROW(Open("f", OpenMode::OpenAlways, 10, 9), OutOfBoundsException);
  EXPECT_FALSE(std::filesystem::exists(At("f")));
}

TEST_F(SharedFileTest, OpenModesCreateOrRequireTheFile) {
  // OpenExisting on a missing path fails and creates none of its folders.
  EXPECT_THROW(Open("a/b/f", OpenMode::OpenExisting), NotFoundException);
  EXPECT_FALSE(std::filesystem::exists(At("a")));
  // OpenAlways creates the missing folders a and a/b along with the file.
  auto file = Open("a/b/f", OpenMode::OpenAlways);
  EXPECT_TRUE(std::filesystem::is_regular_file(At("a/b/f")));
  // CreateNew on an existing file is InUseException; on a new path it creates missing folders too.
  EXPECT_THROW(Open("a/b/f", OpenMode::CreateNew), InUseException);
  EXPECT_NO_THROW(Open("a/b/f", OpenMode::OpenExisting));
  EXPECT_NO_THROW(Open("c/g", OpenMode::CreateNew));
  // A base folder that does not exist is NotFoundException, even for OpenAlways.
  EXPECT_THROW(filesystem.OpenFile((dir.path() / "missing").string(), "f", OpenMode::OpenAlways, false, 0, kWhole),
               NotFoundException);
}

TEST_F(SharedFileTest, OpeningSetsThePositionToTheLowerBound) {
  auto file = Open("f", OpenMode::OpenAlways, 100, 199);
  EXPECT_EQ(file->GetPosition(), 100u);
  // A refused SetPosition leaves the cursor at 100.
  EXPECT_THROW(file->SetPosition(99), OutOfBoundsException);
  EXPECT_THROW(file->SetPosition(200), OutOfBoundsException);
  EXPECT_EQ(file->GetPosition(), 100u);
}

// A lower bound the platform cannot seek to fails the open; the descriptor opened
// for it is given back, not leaked.
TEST_F(SharedFileTest, OpeningAtAnUnreachableLowerBoundLeavesNoDescriptorOpen) {
  auto file = Open("f");
  // Counts the entries of /proc/self/fd; the iterator's own descriptor is counted in both counts
  // alike.
  const auto descriptors = [] { return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); };
  const auto before = descriptors();
  // 1 << 63 is one past the largest signed 64-bit offset, so no seek can reach it.
  const std::uint64_t unreachable = 1ull << 63;
  // Three rounds of both calls make a leaked descriptor show as a higher count.
  for (int i = 0; i < 3; ++i) {
    EXPECT_THROW(Open("f", OpenMode::OpenExisting, unreachable, kWhole), BadPathException);
    EXPECT_THROW(file->OpenRange(unreachable, kWhole), BadPathException);
  }
  EXPECT_EQ(descriptors(), before);
}

TEST_F(SharedFileTest, ReadsAreCutAtFourKilobytesAndEndAtTheEndOfFile) {
  const std::string bytes = Pattern(10000);
  dir.Write("f", bytes);
  auto file = Open("f");
  std::string buffer(10000, '\0');
  // Each Read returns at most 4096 bytes, however large the request.
  EXPECT_EQ(file->Read(buffer.data(), 10000), 4096u);
  EXPECT_EQ(buffer.substr(0, 4096), bytes.substr(0, 4096));
  EXPECT_EQ(file->GetPosition(), 4096u);
  file->SetPosition(9000);
  // From 9000 in a 10000-byte file, only 1000 bytes remain, so the read is short.
  EXPECT_EQ(file->Read(buffer.data(), 4096), 1000u);
  EXPECT_EQ(buffer.substr(0, 1000), bytes.substr(9000));
  // At the end of the file Read returns 0 rather than throwing.
  EXPECT_EQ(file->Read(buffer.data(), 4096), 0u);
  EXPECT_EQ(file->Read(buffer.data(), 0), 0u);
}

TEST_F(SharedFileTest, CrossingTheUpperBoundTransfersNothing) {
  dir.Write("f", Pattern(100));
  auto file = Open("f", OpenMode::OpenExisting, 10, 19);
  char buffer[16] = {};
  file->SetPosition(15);
  // From 15 in [10, 19], six bytes would need 20; both directions are refused and nothing moves.
  EXPECT_THROW(file->Read(buffer, 6), OutOfBoundsException);
  EXPECT_THROW(file->Write("abcdef", 6), OutOfBoundsException);
  EXPECT_EQ(file->GetPosition(), 15u);
  EXPECT_EQ(ReadAll(At("f")), Pattern(100));
  EXPECT_EQ(file->Write("abcde", 5), 5u);
  // A write ending at the upper bound leaves the cursor one past it, at 20.
  EXPECT_EQ(file->GetPosition(), 20u);
  EXPECT_EQ(ReadAll(At("f")).substr(15, 5), "abcde");
}

TEST_F(SharedFileTest, WritesHaveNoFourKilobyteLimit) {
  auto file = Open("f");
  const std::string bytes = Pattern(100000);
  // One call writes all 100000 bytes.
  EXPECT_EQ(file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
  EXPECT_EQ(file->GetSize(), bytes.size());
  EXPECT_EQ(ReadAll(At("f")), bytes);
}

TEST_F(SharedFileTest, AllocateOnlyGrowsAnEmptyFile) {
  auto file = Open("f");
  // Allocate(0) succeeds and changes nothing.
  EXPECT_TRUE(file->Allocate(0));
  EXPECT_EQ(file->GetSize(), 0u);
  // On an empty file, Allocate grows it to the given size filled with zeros and keeps the cursor
  // at 0.
  EXPECT_TRUE(file->Allocate(1 << 20));
  EXPECT_EQ(file->GetSize(), 1u << 20);
  EXPECT_EQ(file->GetPosition(), 0u);
  EXPECT_EQ(ReadAll(At("f")), std::string(1 << 20, '\0'));

  dir.Write("one", "x");
  auto small = Open("one");
  // On a file that already has bytes, Allocate returns false and leaves the size.
  EXPECT_FALSE(small->Allocate(1000));
  EXPECT_EQ(small->GetSize(), 1u);

  auto upper = Open("upper", OpenMode::OpenAlways, 10, kWhole);
  // A handle whose range starts at 10 refuses Allocate with OutOfBoundsException.
  EXPECT_THROW(upper->Allocate(100), OutOfBoundsException);
  EXPECT_EQ(upper->GetSize(), 0u);
}

TEST_F(SharedFileTest, FullDiskIsInsufficientSpaceAndTheFileStaysUsable) {
  auto file = Open("f");
  {
    test::FileSizeLimit limit(64 * 1024);
    EXPECT_THROW(file->Allocate(1 << 20), InsufficientSpaceException);
    // The failed Allocate leaves no partial reservation; the size is still 0.
    EXPECT_EQ(file->GetSize(), 0u);  // nothing half-reserved is left behind
    const std::string bytes = Pattern(128 * 1024);
    EXPECT_THROW(file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), InsufficientSpaceException);
    // The failed 128 KiB write leaves the cursor at 0.
    EXPECT_EQ(file->GetPosition(), 0u);
  }
  // Once the limit's scope ends, the same handle writes and reads again.
  file->SetPosition(0);
  EXPECT_EQ(file->Write("after", 5), 5u);
  file->SetPosition(0);
  char buffer[5];
  EXPECT_EQ(file->Read(buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer, 5), "after");
}

TEST_F(SharedFileTest, BadPathsAreRejected) {
  // Names with an embedded NUL, with the byte sequences shown, or 300 characters long are refused.
  EXPECT_THROW(Open(std::string("a\0b", 3)), BadPathException);
  EXPECT_THROW(Open("bad\xff\xfename"), BadPathException);
  EXPECT_THROW(Open("over\xc0\xaflong"), BadPathException);
  EXPECT_THROW(Open(std::string(300, 'n')), BadPathException);
  EXPECT_NO_THROW(Open("caf\xc3\xa9 \xe2\x82\xac"));
  // Only the accepted name left an entry in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(SharedFileTest, ReadOnlyFolderIsInaccessible) {
  std::filesystem::create_directory(At("ro"));
  ::chmod(At("ro").c_str(), 0555);
  ::chmod(dir.path().c_str(), 0755);
  bool inaccessible = false;
  bool unprivileged = true;
  // Root passes every permission check; judge the folder as an ordinary user would,
  // by switching the file-system identity of one thread only.
  std::thread worker([&] {
    // setfsuid changes the file-system identity of this thread only. Calling it with -1 changes
    // nothing and returns the current value, so reading back 65534 confirms the switch.
    if (::geteuid() == 0) {
      ::setfsuid(65534);
      unprivileged = ::setfsuid(static_cast<uid_t>(-1)) == 65534;
    }
    try {
      // Any other exception leaves `inaccessible` false, failing the test below.
      Open("ro/f");
    } catch (const InaccessibleException&) {
      inaccessible = true;
    } catch (...) {
    }
    // Restores root's file-system identity on this thread.
    if (::geteuid() == 0) ::setfsuid(0);
  });
  worker.join();
  if (!unprivileged) GTEST_SKIP() << "cannot drop the file-system identity of root";
  EXPECT_TRUE(inaccessible);
}

TEST_F(SharedFileTest, MapOnlyCoversExistingBytes) {
  dir.Write("f", Pattern(1000));
  auto file = Open("f");
  EXPECT_NO_THROW(file->Map(0, 999));
  // A map may cover only existing bytes: 0..1000 reaches one byte past the 1000-byte file.
  EXPECT_THROW(file->Map(0, 1000), InvalidMapException);
  EXPECT_THROW(file->Map(10, 9), OutOfBoundsException);
  auto bounded = Open("f", OpenMode::OpenExisting, 100, 199);
  // Map with no arguments covers the handle's own bounds, here [100, 199].
  auto whole = bounded->Map();
  EXPECT_EQ(whole->lowerBound, 100u);
  EXPECT_EQ(whole->upperBound, 199u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(whole->GetData()), 100), Pattern(1000).substr(100, 100));
}

TEST_F(SharedFileTest, OpenRangeHasItsOwnPositionAndBounds) {
  dir.Write("f", Pattern(1000));
  auto file = Open("f");
  auto range = file->OpenRange(500, 599);
  // The range has its own cursor, starting at 500, and leaves the parent's at 0.
  EXPECT_EQ(range->GetPosition(), 500u);
  EXPECT_EQ(file->GetPosition(), 0u);
  EXPECT_EQ(range->context, file->context);
  // The range shares the parent's context but gets its own monitor.
  EXPECT_NE(range->monitor, file->monitor);
  EXPECT_EQ(range->Write("xyz", 3), 3u);
  EXPECT_EQ(ReadAll(At("f")).substr(500, 3), "xyz");
  EXPECT_THROW(range->SetPosition(600), OutOfBoundsException);
}

TEST_F(SharedFileTest, DenyAndAllowExecuteSwitchTheExecuteBits) {
  dir.Write("f", "#!/bin/sh\n");
  ::chmod(At("f").c_str(), 0755);
  auto file = Open("f");
  // DenyExecute clears every execute bit, 0755 to 0644, and returns true again when there is
  // nothing left to clear.
  EXPECT_TRUE(file->DenyExecute());
  EXPECT_EQ(Mode("f"), 0644u);
  EXPECT_TRUE(file->DenyExecute());
  EXPECT_TRUE(file->AllowExecute());
  EXPECT_EQ(Mode("f"), 0755u);
  EXPECT_TRUE(file->AllowExecute());
  EXPECT_EQ(Mode("f"), 0755u);
  ::chmod(At("f").c_str(), 0600);
  // From 0600, only the owner may read, so AllowExecute adds only the owner's execute bit.
  EXPECT_TRUE(file->AllowExecute());
  EXPECT_EQ(Mode("f"), 0700u);  // only the classes that may read it
}

TEST_F(SharedFileTest, ConcurrentWritersThroughOwnRangesLoseNothing) {
  constexpr int kWriters = 8;
  constexpr std::uint32_t kPiece = 64 * 1024;
  auto file = Open("f");
  // The whole file is allocated first, so each writer writes only inside existing bytes.
  ASSERT_TRUE(file->Allocate(std::uint64_t{kWriters} * kPiece));
  const std::string bytes = Pattern(kWriters * kPiece, 3);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      const auto first = static_cast<std::uint64_t>(i) * kPiece;
      // Each writer's own range has its own cursor, so the writers never share a position.
      auto range = file->OpenRange(first, first + kPiece - 1);
      for (std::uint32_t at = 0; at < kPiece; at += 4096) range->Write(bytes.data() + i * kPiece + at, 4096);
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(ReadAll(At("f")), bytes);
}

TEST_F(SharedFileTest, ReadOnlyModeReadsAndMapsButRefusesEveryWrite) {
  dir.Write("f", Pattern(3 * 4096));
  ::chmod(At("f").c_str(), 0444);
  // ReadOnly never creates a missing file.
  EXPECT_THROW(Open("missing", OpenMode::ReadOnly), NotFoundException);
  auto file = Open("f", OpenMode::ReadOnly);
  char buffer[10];
  EXPECT_EQ(file->Read(buffer, 10), 10u);
  EXPECT_THROW(file->Write("x", 1), InaccessibleException);
  EXPECT_THROW(file->OpenRange(0, 99)->Write("x", 1), InaccessibleException);
  // The map covers 100..8191, 8092 bytes, which Process reads in full.
  auto view = file->Map(100, 8191);
  std::string seen;
  view->Process([&](std::uint8_t* data, std::uint32_t size) { seen.assign(reinterpret_cast<char*>(data), size); });
  EXPECT_EQ(seen, Pattern(3 * 4096).substr(100, 8092));
  EXPECT_THROW(view->Write("x", 1), InaccessibleException);
  // Take is refused too, since it hands out a writable pointer into the map.
  EXPECT_THROW(view->Take(1), InaccessibleException);
  // A write cache made from a ReadOnly handle fails at Flush, when it would write the file.
  EXPECT_THROW(file->CreateWriteCache(0, 99, 0)->Flush(), InaccessibleException);
  EXPECT_EQ(ReadAll(At("f")), Pattern(3 * 4096));
}

TEST_F(SharedFileTest, BeneathRefusesEveryWayOutOfTheDestination) {
  std::filesystem::create_directories(At("dest/inside"));
  std::filesystem::create_directories(At("outside"));
  dir.Write("outside/target", "keep");
  std::filesystem::create_symlink(At("outside/target"), At("dest/link"));
  std::filesystem::create_directory_symlink(At("outside"), At("dest/away"));
  const std::string dest = At("dest").string();
  // Each path reaches outside, or is malformed: a file link, a folder link, dot-dot segments, a
  // dot segment, a double slash, the empty path and an absolute path. Every one must fail in each
  // of the four modes.
  for (const std::string& path :
       std::vector<std::string>{"link", "away/target", "away/new", "away/a/b", "../outside/target", "inside/../link",
                                "./inside/f", "inside//f", "", At("outside/target").string()}) {
    for (OpenMode mode : {OpenMode::OpenAlways, OpenMode::CreateNew, OpenMode::OpenExisting, OpenMode::ReadOnly}) {
      EXPECT_THROW(filesystem.OpenFileBeneath(dest, path, mode, false, 0, kWhole), BadPathException)
          << path << " " << int(mode);
    }
  }
  EXPECT_EQ(ReadAll(At("outside/target")), "keep");
  // "outside" holds only "target", so no path through the folder link created anything.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(At("outside")), {}), 1);

  // A destination that does not exist is NotFoundException.
  EXPECT_THROW(filesystem.OpenFileBeneath(At("none").string(), "f", OpenMode::OpenAlways, false, 0, kWhole),
               NotFoundException);
  auto file = filesystem.OpenFileBeneath(dest, "a/b/f", OpenMode::OpenAlways, true, 0, kWhole);
  // The range starts at 2, so bytes 0 and 1 of the new file are zeros.
  EXPECT_EQ(file->OpenRange(2, 9)->Write("xyz", 3), 3u);
  EXPECT_EQ(ReadAll(At("dest/a/b/f")), std::string("\0\0xyz", 5));
  EXPECT_NO_THROW(filesystem.OpenFileBeneath(dest, "a/b/f", OpenMode::ReadOnly, false, 0, kWhole));
}

// What a writer finds in place of its file is never written through: a hard link
// to a file outside or a FIFO is replaced by a file of its own; a reader reads
// what is there; an open that may not create refuses.
TEST_F(SharedFileTest, BeneathReplacesWhatItMustNotWriteThrough) {
  std::filesystem::create_directories(At("dest/sub"));
  dir.Write("outside", "secret");
  std::filesystem::create_hard_link(At("outside"), At("dest/hard"));
  std::filesystem::create_hard_link(At("outside"), At("dest/sub/hard"));
  ASSERT_EQ(::mkfifo(At("dest/fifo").c_str(), 0600), 0);
  const std::string dest = At("dest").string();
  // The file "hard" has a second link outside dest, so an open that may not create refuses it.
  EXPECT_THROW(filesystem.OpenFileBeneath(dest, "hard", OpenMode::OpenExisting, false, 0, kWhole), BadPathException);
  // A reader opens through the hard link and sees the outside file's six bytes.
  auto reader = filesystem.OpenFileBeneath(dest, "hard", OpenMode::ReadOnly, false, 0, kWhole);
  EXPECT_EQ(reader->GetSize(), 6u);
  for (const std::string path : {"hard", "sub/hard", "fifo"}) {
    // OpenAlways replaces each hard link or FIFO with a new, empty regular file.
    auto file = filesystem.OpenFileBeneath(dest, path, OpenMode::OpenAlways, false, 0, kWhole);
    EXPECT_EQ(file->GetSize(), 0u) << path;
    EXPECT_EQ(file->Write("new", 3), 3u);
    struct stat info {};
    ASSERT_EQ(::lstat(At("dest/" + path).c_str(), &info), 0);
    // A regular file with a single link shows nothing outside shares it.
    EXPECT_TRUE(S_ISREG(info.st_mode) && info.st_nlink == 1) << path;
    EXPECT_EQ(ReadAll(At("dest/" + path)), "new");
  }
  EXPECT_EQ(ReadAll(At("outside")), "secret");
}

// Removal below a destination never follows a folder swapped for a link, and
// climbs only over the folders it emptied.
TEST_F(SharedFileTest, RemoveBeneathStaysBelowTheDestination) {
  // Write creates the folders of each path.
  dir.Write("dest/a/b/f", "x");
  dir.Write("dest/a/keep", "x");
  dir.Write("outside/b/f", "keep");
  const std::string dest = At("dest").string();
  // Removing f also removes its emptied folder b, but not a, which still holds "keep".
  EXPECT_TRUE(filesystem.RemoveFileBeneath(dest, "a/b/f", true));
  EXPECT_FALSE(std::filesystem::exists(At("dest/a/b")));
  EXPECT_TRUE(std::filesystem::exists(At("dest/a/keep")));
  // A second removal of the same file returns false.
  EXPECT_FALSE(filesystem.RemoveFileBeneath(dest, "a/b/f", true));
  // Removing the last file in a also removes a, but never dest itself.
  EXPECT_TRUE(filesystem.RemoveFileBeneath(dest, "a/keep", false));
  EXPECT_TRUE(std::filesystem::exists(At("dest")));
  EXPECT_FALSE(std::filesystem::exists(At("dest/a")));

  // dest/a is now a folder link to "outside".
  std::filesystem::create_directory_symlink(At("outside"), At("dest/a"));
  for (const std::string path : {"a/b/f", "../outside/b/f"}) {
    EXPECT_ANY_THROW(filesystem.RemoveFileBeneath(dest, path, false)) << path;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(At("dest/a")));
  // Removing "a" deletes the link and leaves the folder it names.
  EXPECT_TRUE(filesystem.RemoveFileBeneath(dest, "a", false));  // the link itself, not what it names
  EXPECT_EQ(ReadAll(At("outside/b/f")), "keep");
}

// Offsets above 4 GiB through every layer, on a sparse file.
TEST_F(SharedFileTest, OffsetsAboveFourGibibytes) {
  // Just above 4 GiB, past any 32-bit offset.
  constexpr std::uint64_t kFar = (4ull << 30) + 123;
  auto file = Open("f");
  // Growing to 5 GiB by truncate keeps the file sparse.
  ASSERT_EQ(::truncate(At("f").c_str(), 5ll << 30), 0);
  file->SetPosition(kFar);
  EXPECT_EQ(file->Write("positioned", 10), 10u);
  EXPECT_EQ(file->GetPosition(), kFar + 10);
  char buffer[10];
  file->SetPosition(kFar);
  ASSERT_EQ(file->Read(buffer, 10), 10u);
  EXPECT_EQ(std::string(buffer, 10), "positioned");

  // The view starts five bytes into "positioned", so its first five bytes are "ioned".
  auto view = file->Map(kFar + 5, kFar + 4999);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(view->GetData()), 5), "ioned");
  view->SetPosition(kFar + 100);
  EXPECT_EQ(view->Write("mapped", 6), 6u);
  view->Flush();

  const std::uint64_t end = 5ull << 30;
  // The range end - 4 .. end + 5 holds 10 bytes: 4 inside the file and 6 past its end.
  auto cache = file->CreateWriteCache(end - 4, end + 5, 0);
  cache->SetPosition(end - 4);
  EXPECT_EQ(cache->Write("cachedbyte", 10), 10u);
  cache->Flush();
  // The flush grows the file by the 6 bytes past the old end.
  EXPECT_EQ(file->GetSize(), end + 6);

  // A separate ReadOnly handle reads back what each layer wrote.
  auto check = Open("f", OpenMode::ReadOnly);
  for (const auto& [at, text] : std::vector<std::pair<std::uint64_t, std::string>>{
           {kFar, "positioned"}, {kFar + 100, "mapped"}, {end - 4, "cachedbyte"}}) {
    check->SetPosition(at);
    ASSERT_EQ(check->Read(buffer, static_cast<std::uint32_t>(text.size())), text.size());
    EXPECT_EQ(std::string(buffer, text.size()), text) << at;
  }
}

}  // namespace
}  // namespace ombrix::file

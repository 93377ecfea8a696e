// The installed record and the kept documents as text: what is written reads back
// whole, and anything torn, edited or about another destination reads as nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "file/posix/filesystem_impl.h"
#include "support/temp_dir.h"
#include "transfer/installed_update.h"
#include "transfer/state_file_installed_records.h"

namespace ombrix {
namespace {

InstalledRecord Sample() {
  InstalledRecord record;
  record.destPath = "/home/ann/Äpp";
  record.partnerId = "P";
  record.packageId = "K";
  record.versionId = "2";
  record.manifest = "<package>\nend 00\n</package>";  // a seal-like line inside is no seal
  record.signature = "c2ln\n{\"files\":[]}\n";
  record.stampedAtNs = 1765000000123456789;
  record.files = {
      {"bin/app.sh", {2049, 77, 12, 1765000000000000001, 1765000000000000002}, 8, {0x1c291ca3, 7}, {}, {}, {}},
      {"données/ß ü.txt", {2049, 78, 0, 1, 2}, 1048576, {}, {}, {}, {}},
      {"signed.bin", {2049, 79, 5, 3, 4}, 4, {0, 0xFFFFFFFF}, {Sha256Of("a"), Sha256Of("b")}, true, {}},
      {"data.bin", {2049, 80, 1, 3, 4}, 4, {7}, {Sha256Of("c")}, false, {}},
      {"cut by content.txt", {2049, 81, 10, 3, 4}, 6, {1, 2, 3}, {}, std::nullopt, {4, 5, 10}}};
  record.pending = {{CommitStep::Kind::Remove, "old/gone.txt", 0, {}, std::nullopt},
                    {CommitStep::Kind::Replace, "données/ß ü.txt", 0, {}, std::nullopt},
                    {CommitStep::Kind::Patch, "signed.bin", 5, {{0, 3}, {4, 4}}, true},
                    {CommitStep::Kind::Patch, "data.bin", 1, {}, false}};
  return record;
}

TEST(InstalledRecord, ReadsBackWholeAndRefusesAnythingTornOrEdited) {
  const InstalledRecord record = Sample();
  const std::string text = WriteInstalledRecord(record);
  ASSERT_EQ(ReadInstalledRecord(text), record);
  for (std::size_t cut = 0; cut < text.size(); cut += 7) {
    EXPECT_FALSE(ReadInstalledRecord(text.substr(0, cut))) << "torn at " << cut;
  }
  for (std::size_t at = 0; at < text.size(); at += 5) {
    std::string edited = text;
    edited[at] = static_cast<char>(edited[at] ^ 0x01);
    EXPECT_FALSE(ReadInstalledRecord(edited)) << "byte " << at << " changed";
  }

  const CachedDocument document{
      "http://h/manifests/K/current.xml", {"\"6a-5f\"", "Sun, 13 Dec 2026 18:00:00 GMT"}, "<package/>\n"};
  const auto copy = ReadCachedDocument(WriteCachedDocument(document));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->url, document.url);
  EXPECT_EQ(copy->validators, document.validators);
  EXPECT_EQ(copy->bytes, document.bytes);
  EXPECT_FALSE(ReadCachedDocument(text)) << "a record read as a document";
  EXPECT_FALSE(ReadInstalledRecord(WriteCachedDocument(document))) << "a document read as a record";
}

TEST(StateFileInstalledRecords, KeepsOneRecordPerDestinationAndNoForeignOne) {
  test::TempDir dir;
  const Environment environment(std::map<std::string, std::string>{{"XDG_STATE_HOME", dir.str() + "/state"}});
  StateFileInstalledRecords store(environment, "Farrowgate/Ombrix");
  InstalledRecord record = Sample();
  EXPECT_FALSE(store.Load(record.destPath));
  ASSERT_TRUE(store.Save(record));
  EXPECT_EQ(store.Load(record.destPath), record);
  record.files.pop_back();
  ASSERT_TRUE(store.Save(record));
  EXPECT_EQ(store.Load(record.destPath), record) << "a second save does not replace the first";

  // The record of one destination copied over another's name is not the other's.
  namespace fs = std::filesystem;
  const fs::path records = dir.path() / "state/Farrowgate/Ombrix/installed";
  const auto name = [](const std::string& destPath) { return HexText(Sha256Of(destPath)) + ".installed"; };
  InstalledRecord other = Sample();
  other.destPath = "/srv/other";
  ASSERT_TRUE(store.Save(other));
  fs::copy_file(records / name(other.destPath), records / name(record.destPath), fs::copy_options::overwrite_existing);
  EXPECT_FALSE(store.Load(record.destPath));
  EXPECT_TRUE(store.Load(other.destPath));
  // A state folder others may write is not trusted.
  fs::permissions(records, fs::perms::others_write, fs::perm_options::add);
  EXPECT_FALSE(store.Load("/srv/other"));
}

// A commit cut short after any of its steps (a kill, a power loss) is finished by
// running all of its steps again: each step already done is skipped, and the
// destination ends as the new version, rights included, with nothing staged left.
TEST(FinishCommit, ACommitCutShortAfterAnyStepEndsAsTheNewVersion) {
  namespace fs = std::filesystem;
  const auto write = [](const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  const auto read = [](const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  const std::vector<CommitStep> steps = {
      {CommitStep::Kind::Remove, "gone.txt", 0, {}, std::nullopt},
      {CommitStep::Kind::Replace, "new/new.txt", 0, {}, std::nullopt},
      // AAAABBBBCCCC becomes AAAAXXXXCCCCYYYY: the known chunks stay in place.
      {CommitStep::Kind::Patch, "patch.bin", 16, {{4, 7}, {12, 15}}, std::nullopt},
      {CommitStep::Kind::Replace, "bin/app.sh", 0, {}, true},
  };
  for (std::size_t done = 0; done <= steps.size(); ++done) {
    test::TempDir dir;
    const fs::path dest = dir.path() / "dest";
    const fs::path staged = dest / std::string(kStagingFolder);
    write(dest / "gone.txt", "dropped");
    write(dest / "patch.bin", "AAAABBBBCCCC");
    write(dest / "bin/app.sh", "#!/bin/sh\necho 1\n");
    write(dest / "mine.txt", "the user's");
    write(staged / "new/new.txt", "new");
    write(staged / "patch.bin", std::string(4, '\0') + "XXXX" + std::string(4, '\0') + "YYYY");
    write(staged / "bin/app.sh", "#!/bin/sh\necho 2\n");
    const Environment environment(std::map<std::string, std::string>{{"XDG_STATE_HOME", dir.str() + "/state"}});
    StateFileInstalledRecords store(environment, "Farrowgate/Ombrix");
    file::posix::FilesystemImpl filesystem;
    InstalledRecord record;
    record.destPath = dest.string();
    record.partnerId = "P";
    record.packageId = "K";
    record.versionId = "2";
    for (const char* path : {"new/new.txt", "patch.bin", "bin/app.sh"}) {
      record.files.push_back({path, {}, 4, {}, {}, std::nullopt, {}});
    }
    // The run that was cut short after its first `done` steps.
    record.pending = steps;
    ASSERT_TRUE(store.Save(record));
    RunCommitSteps(filesystem, dest.string(),
                   std::vector<CommitStep>(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(done)));
    const auto finished = LoadInstalled(filesystem, store, dest.string());
    ASSERT_TRUE(finished) << done;
    EXPECT_TRUE(finished->pending.empty()) << done;
    EXPECT_EQ(store.Load(dest.string()), finished) << done << ": the finished record was not kept";
    EXPECT_FALSE(fs::exists(dest / "gone.txt")) << done;
    EXPECT_EQ(read(dest / "new/new.txt"), "new") << done;
    EXPECT_EQ(read(dest / "patch.bin"), "AAAAXXXXCCCCYYYY") << done;
    EXPECT_EQ(read(dest / "bin/app.sh"), "#!/bin/sh\necho 2\n") << done;
    EXPECT_EQ(read(dest / "mine.txt"), "the user's") << done;
    struct stat info {};
    ASSERT_EQ(::stat((dest / "bin/app.sh").c_str(), &info), 0);
    EXPECT_NE(info.st_mode & 0100, 0u) << done << ": the launcher lost its execute right";
    EXPECT_FALSE(fs::exists(staged)) << done;
    for (const InstalledFile& file : finished->files) {
      EXPECT_NE(file.stamp, file::FileStamp()) << done << ": " << file.path << " has no stamp";
    }
  }
}

}  // namespace
}  // namespace ombrix

// The whole run sequence against a scripted transfer service, shown through the
// terminal front end writing plain lines into a file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "deployment.h"
#include "fake_transfer_contract.h"
#include "support/temp_dir.h"
#include "updater/pellor/pellor_updater.h"
#include "updater/posix/terminal_host.h"

namespace ombrix::updater {
namespace {

using test::FakeTransferContract;

class UpdaterRunTest : public ::testing::Test {
 public:
  UpdaterRunTest() {
    options.temporaryFolder = dir.str();
    options.stagingFolder = (dir.path() / "staging").string();
    options.skinBaseFolder = options.stagingFolder;
    options.packagePartnerId = "P";
    options.packageId = "main";
    options.skinPartnerId = "S";
    options.skinPackageIds = "skin";
    options.displayName = "Vesk";
    options.childPackageIds = "vesk";
    options.programPath = "/opt/pellor/pellor-update";
    contract.SetScript("main", FakeTransferContract::Completes("bin/app"));
    contract.SetScript("skin", FakeTransferContract::Completes("skin.dat"));
  }

  int Run() {
    const std::string outPath = (dir.path() / "out.txt").string();
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    UpdaterPlatform platform;
    platform.environment = Environment(variables);
    platform.makeService = [this](const TransferSettings&) {
      return std::make_unique<test::ForwardingContract>(contract);
    };
    platform.makeHost = [&] { return std::make_unique<posix::TerminalHost>(platform.environment, out, -1, 0); };
    platform.launcher.run = [this](const std::string& folder, const std::string& run, const std::string& arguments,
                                   bool elevate) {
      launched.push_back(folder + "/" + run + "|" + arguments + (elevate ? "|elevated" : ""));
      return launchAnswer;
    };
    platform.launcher.createShortcut = [this](const std::string& folder, const std::string& name,
                                              const std::string& displayName, const std::string& target) {
      shortcuts.push_back(folder + "|" + name + "|" + displayName + "|" + target);
      return true;
    };
    const int code = pellor::PellorUpdater().Run(options, platform);
    ::close(out);
    std::ifstream in(outPath);
    output.assign(std::istreambuf_iterator<char>(in), {});
    return code;
  }

  test::TempDir dir;
  std::map<std::string, std::string> variables{{"LANG", "C"}};
  LaunchOptions options;
  FakeTransferContract contract;
  bool launchAnswer = true;
  std::vector<std::string> launched;
  std::vector<std::string> shortcuts;
  std::string output;
};

TEST_F(UpdaterRunTest, DownloadsBothPackagesErasesTheirRecordsAndLaunches) {
  options.runElevated = false;
  EXPECT_EQ(Run(), kExitLaunched);
  const std::string staging = options.stagingFolder;
  EXPECT_EQ(contract.Calls(), (std::vector<std::string>{"Create main ?", "Create skin ?", "Start id-main " + staging,
                                                        "Start id-skin " + staging + "/skin", "Cancel id-main keep",
                                                        "Cancel id-skin keep"}));
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0],
            staging + "/bin/app| /id \"S\" /package \"vesk\" /name \"Vesk\" /folder \"\" /skin \"skin/skin.dat\"");
  EXPECT_EQ(shortcuts, std::vector<std::string>{staging + "/shortcuts|vesk|Vesk|/opt/pellor/pellor-update"});
  // Title once, progress by tens, the texts as they change, no escape bytes.
  EXPECT_EQ(output,
            "Pellor Update (Vesk)\nCalculating time remaining\n0%\n2 minutes remaining\n50%\n"
            "Launching Pellor Update (Vesk)\n");
}

struct Failure {
  const char* name;
  std::function<void(UpdaterRunTest&)> arrange;
  std::string shown;  // the one box's text, after "Pellor Update (Vesk) Error: "; {staging} stands for the folder
  bool launchTried;
};

class UpdaterFailureTest : public UpdaterRunTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(UpdaterFailureTest, ShowsOneBoxAndEndsWithCodeOne) {
  GetParam().arrange(*this);
  EXPECT_EQ(Run(), kExitErrorShown);
  std::string shown = GetParam().shown;
  if (const std::size_t at = shown.find("{staging}"); at != std::string::npos) {
    shown.replace(at, 9, options.stagingFolder);
  }
  const std::string box = "Pellor Update (Vesk) Error: " + shown + "\n";
  EXPECT_NE(output.find(box), std::string::npos) << output;
  EXPECT_EQ(output.find("Error: "), output.rfind("Error: ")) << "a second box: " << output;
  EXPECT_EQ(launched.size(), GetParam().launchTried ? 1u : 0u);
}

const std::string kGeneric =
    std::string("An unexpected error occurred. For more information please visit ") + deployment::kSupportHost;
const std::string kLaunchFailed = std::string("Pellor Update (Vesk) could not be launched. Please visit ") +
                                  deployment::kSupportHost + " for further assistance.";

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterFailureTest,
    ::testing::Values(
        Failure{"SkinNetworkEvenAfterMainCompleted",
                [](UpdaterRunTest& t) {
                  t.contract.SetScript("skin", FakeTransferContract::FailsWith(TransferError::Network));
                },
                "Internet connection not established. Check the Internet connection and please try again.", false},
        Failure{"RetryableErrorEndsLikeAnyOther",
                [](UpdaterRunTest& t) {
                  t.contract.SetScript("main", FakeTransferContract::FailsWith(TransferError::InsufficientSpace,
                                                                               TransferState::Transferring, true));
                },
                "Not enough storage. Free some space and please try again. Folder: {staging}", false},
        Failure{"SkinStorageErrorNamesTheSkinFolder",
                [](UpdaterRunTest& t) {
                  t.contract.SetScript("skin", FakeTransferContract::FailsWith(TransferError::StorageWrite));
                },
                "Trouble writing to storage. Make sure the user account has sufficient permissions and please try "
                "again. Folder: {staging}/skin",
                false},
        Failure{"StorageAccessNamesTheStagingFolder",
                [](UpdaterRunTest& t) {
                  t.contract.SetScript("main", FakeTransferContract::FailsWith(TransferError::StorageAccess));
                },
                "Trouble writing to storage. Make sure the user account has sufficient permissions and please try "
                "again. Folder: {staging}",
                false},
        Failure{"CreationFailureIsShownNotAwaited",
                [](UpdaterRunTest& t) {
                  auto script = FakeTransferContract::Completes("");
                  script.created = TransferStatus::CreationFailed();
                  t.contract.SetScript("skin", script);
                },
                kGeneric, false},
        Failure{"SuspendedWithoutErrorIsAnError",
                [](UpdaterRunTest& t) {
                  t.contract.SetScript("main",
                                       FakeTransferContract::FailsWith(TransferError::None, TransferState::Suspended));
                },
                kGeneric, false},
        Failure{"LaunchFailure", [](UpdaterRunTest& t) { t.launchAnswer = false; }, kLaunchFailed, true},
        Failure{
            "RunPathEscapingTheStagingFolder",
            [](UpdaterRunTest& t) { t.contract.SetScript("main", FakeTransferContract::Completes("../../bin/sh")); },
            kLaunchFailed, false},
        Failure{"RelativeStagingFolder",
                [](UpdaterRunTest& t) { t.options.stagingFolder = "Tavrin/Pellor Update/Vesk"; },
                "Trouble writing to storage. Make sure the user account has sufficient permissions and please try "
                "again. Tavrin/Pellor Update/Vesk is not a private folder: it must be your own, not a link, and "
                "writable by nobody else.",
                false},
        Failure{"SkinFolderEscapingTheStagingFolder",
                [](UpdaterRunTest& t) {
                  t.options.skinPackageIds = "../escape";
                  t.contract.SetScript("../escape", FakeTransferContract::Completes("skin.dat"));
                },
                "Trouble writing to storage. Make sure the user account has sufficient permissions and please try "
                "again. Folder: {staging}/../escape",
                false}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kStorage =
    "Trouble writing to storage. Make sure the user account has sufficient permissions and please try again.";

// A per-user tree another user could change: refused before any transfer starts,
// naming the folder.
struct SharedTree {
  const char* name;
  const char* staging;  // below the per-user folder
  std::function<void(const std::filesystem::path& root)> arrange;
  const char* refused;  // below the per-user folder; "" for the folder itself
};

class UpdaterSharedTreeTest : public UpdaterRunTest, public ::testing::WithParamInterface<SharedTree> {};

TEST_P(UpdaterSharedTreeTest, IsRefusedNamingTheFolder) {
  options.stagingFolder = (dir.path() / GetParam().staging).string();
  options.skinBaseFolder = options.stagingFolder;
  GetParam().arrange(dir.path());
  const std::string refused =
      std::string(GetParam().refused).empty() ? dir.str() : (dir.path() / GetParam().refused).string();
  EXPECT_EQ(Run(), kExitErrorShown);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_NE(output.find("Error: " + kStorage + " " + refused + " is not a private folder"), std::string::npos)
      << output;
  EXPECT_TRUE(contract.Calls().empty());
  EXPECT_TRUE(launched.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterSharedTreeTest,
    ::testing::Values(SharedTree{"StagingFolderOthersCanWriteInto", "staging",
                                 [](const std::filesystem::path& root) {
                                   std::filesystem::create_directories(root / "staging");
                                   std::filesystem::permissions(root / "staging", std::filesystem::perms::all);
                                 },
                                 "staging"},
                      SharedTree{"SharedPerUserFolderLikeTmp", "a/staging",
                                 [](const std::filesystem::path& root) {
                                   std::filesystem::permissions(
                                       root, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
                                 },
                                 ""},
                      SharedTree{"GroupWritableFolderOnTheWay", "a/b/staging",
                                 [](const std::filesystem::path& root) {
                                   std::filesystem::create_directories(root / "a/b");
                                   std::filesystem::permissions(root / "a", std::filesystem::perms::owner_all |
                                                                                std::filesystem::perms::group_all);
                                 },
                                 "a"},
                      SharedTree{"LinkPlantedOnTheWay", "a/staging",
                                 [](const std::filesystem::path& root) {
                                   std::filesystem::create_directories(root / "elsewhere/staging");
                                   std::filesystem::create_directory_symlink(root / "elsewhere", root / "a");
                                 },
                                 "a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterRunTest, MakesItsTreePrivateWhateverTheUmask) {
  options.stagingFolder = (dir.path() / "a/b/staging").string();
  options.skinBaseFolder = options.stagingFolder;
  const mode_t previous = ::umask(002);
  const int code = Run();
  ::umask(previous);
  EXPECT_EQ(code, kExitLaunched) << output;
  for (const char* folder : {"a", "a/b", "a/b/staging", "a/b/staging/skin"}) {
    struct stat info {};
    ASSERT_EQ(::lstat((dir.path() / folder).c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }
}

TEST_F(UpdaterRunTest, LockThatCannotBeTakenStopsTheRun) {
  std::filesystem::create_directories(options.stagingFolder + ".lock");  // not a file one can lock
  EXPECT_EQ(Run(), kExitErrorShown);
  EXPECT_NE(output.find(kStorage + " " + options.stagingFolder + ".lock cannot be locked."), std::string::npos)
      << output;
  EXPECT_TRUE(contract.Calls().empty());
}

// LANGUAGE picks the catalog before LANG, and the lock message comes from it too.
TEST_F(UpdaterRunTest, LanguageChoosesTheCatalogOfEveryText) {
  variables = {{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "xx:de"}};
  EXPECT_EQ(Run(), kExitLaunched);
  EXPECT_NE(output.find("Verbleibende Zeit wird berechnet"), std::string::npos) << output;
  options.stagingFolder = options.skinBaseFolder = (dir.path() / "other").string();
  std::filesystem::create_directories(options.stagingFolder + ".lock");
  EXPECT_EQ(Run(), kExitErrorShown);
  EXPECT_NE(output.find(options.stagingFolder + ".lock kann nicht gesperrt werden."), std::string::npos) << output;
}

TEST_F(UpdaterRunTest, SecondUpdaterOnTheSameStagingFolderEndsAtOnce) {
  std::filesystem::create_directories(options.stagingFolder);
  const int held = ::open((options.stagingFolder + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Run(), kExitErrorShown);
  EXPECT_NE(output.find("already being downloaded"), std::string::npos) << output;
  EXPECT_TRUE(contract.Calls().empty());
  ::close(held);
  EXPECT_EQ(Run(), kExitLaunched);  // the lock ends with its holder
}

}  // namespace
}  // namespace ombrix::updater

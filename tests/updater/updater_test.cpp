// The whole run sequence against a scripted transfer service, shown through the
// terminal front end writing plain lines into a file.
#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "deployment.h"
#include "fake_transfer_contract.h"
#include "support/local_groups.h"
#include "support/temp_dir.h"
#include "support/wait.h"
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
    std::thread user;
    if (cancelMidDownload) {
      // The user's Ctrl+C, once the first progress line shows that the window's loop
      // runs (and handles the signal).
      user = std::thread([outPath] {
        if (test::WaitUntil([&] { return Contents(outPath).find("%\n") != std::string::npos; })) {
          ::kill(::getpid(), SIGTERM);
        }
      });
    }
    UpdaterPlatform platform;
    platform.environment = Environment(variables);
    platform.makeService = [this](const TransferSettings&) {
      return std::make_unique<test::ForwardingContract>(contract);
    };
    // Keys typed ahead go to a terminal the host reads; its screen is the output.
    int master = -1, slave = -1;
    std::thread screen;
    std::string screenText;
    if (!typed.empty()) {
      winsize size{};
      size.ws_col = 100;
      size.ws_row = 30;
      EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
      EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
      // Read as it is written: a full terminal would hold the host up.
      screen = std::thread([master, &screenText] {
        char buffer[4096];
        for (pollfd fd{master, POLLIN, 0}; ::poll(&fd, 1, -1) > 0 && !(fd.revents & POLLNVAL);) {
          const ssize_t got = ::read(master, buffer, sizeof buffer);
          if (got <= 0) break;
          screenText.append(buffer, static_cast<std::size_t>(got));
        }
      });
    }
    platform.makeHost = [&] {
      return typed.empty() ? std::make_unique<posix::TerminalHost>(platform.environment, out, -1, 0)
                           : std::make_unique<posix::TerminalHost>(platform.environment, slave, slave, 1);
    };
    platform.launcher.run = [this](const std::string& folder, const std::string& run, const std::string& arguments,
                                   bool elevate) {
      launched.push_back(folder + "/" + run + "|" + arguments + (elevate ? "|elevated" : ""));
      return launchAnswer;
    };
    platform.launcher.log = [this](const std::string& line) { logged.push_back(line); };
    platform.retry = retry;
    platform.launcher.applicationsFolder = dir.str() + "/share/applications";
    platform.launcher.createShortcut = [this](const std::string& folder, const std::string& name,
                                              const std::string& displayName, const std::string& target) {
      shortcuts.push_back(folder + "|" + name + "|" + displayName + "|" + target);
      return true;
    };
    const int code = pellor::PellorUpdater().Run(options, platform);
    if (user.joinable()) user.join();
    ::close(out);
    output = Contents(outPath);
    if (screen.joinable()) {
      ::close(slave);  // the reader sees the end of the terminal
      screen.join();
      ::close(master);
      output = screenText;
    }
    return code;
  }

  // What the launcher is asked to start: `run` with the skin's `skinRun`.
  std::string LaunchOf(const std::string& run, const std::string& skinRun) const {
    return options.stagingFolder + "/" + run +
           "| /id \"S\" /package \"vesk\" /name \"Vesk\" /folder \"\" /skin \"skin/" + skinRun + "\"";
  }

  static std::string Contents(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::TempDir dir;
  std::map<std::string, std::string> variables{{"LANG", "C"}};
  LaunchOptions options;
  FakeTransferContract contract;
  std::optional<int> launchAnswer = 0;  // the application's status; nothing: it could not start
  std::vector<std::string> launched;
  std::vector<std::string> shortcuts;
  std::vector<std::string> logged;
  bool cancelMidDownload = false;
  std::string typed;  // keys typed ahead on a terminal; "": the output is a pipe
  std::string output;
  RetryPolicy retry = [] {
    RetryPolicy quick;
    quick.retries = 2;
    quick.firstWait = std::chrono::milliseconds(1);
    return quick;
  }();
};

TEST_F(UpdaterRunTest, DownloadsBothPackagesErasesTheirRecordsAndLaunches) {
  options.runElevated = false;
  EXPECT_EQ(Run(), kExitLaunched);
  const std::string staging = options.stagingFolder;
  // Each package on its own run: made, started once initialized, its record erased.
  EXPECT_EQ(contract.CallsWith("main"),
            (std::vector<std::string>{"Create main ?", "Start id-main " + staging, "Cancel id-main keep"}));
  EXPECT_EQ(contract.CallsWith("skin"),
            (std::vector<std::string>{"Create skin ?", "Start id-skin " + staging + "/skin", "Cancel id-skin keep"}));
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0],
            staging + "/bin/app| /id \"S\" /package \"vesk\" /name \"Vesk\" /folder \"\" /skin \"skin/skin.dat\"");
  // Into the staging folder, and where desktops look for it, named after the application.
  EXPECT_EQ(shortcuts, (std::vector<std::string>{staging + "/shortcuts|vesk|Vesk|/opt/pellor/pellor-update",
                                                 dir.str() + "/share/applications|pellor-update-vesk|Vesk|"
                                                             "/opt/pellor/pellor-update"}));
  // Title once, progress by tens, the texts as they change, no escape bytes.
  EXPECT_EQ(output,
            "Pellor Update (Vesk)\nCalculating time remaining\n0%\n2 minutes remaining\n50%\n"
            "Launching Pellor Update (Vesk)\n");
}

const std::string kStorage =
    "Trouble writing to storage. Make sure the user account has sufficient permissions and please try again.";
const std::string kNetwork = "Internet connection not established. Check the Internet connection and please try again.";
const std::string kRefused =
    "The installed copy of Vesk failed its signature check and was not started. (the record does not verify)";

using State = InstalledVersion::State;

// `package` (else every one) installed in `state`: main 1.2 with bin/installed, a skin with old.dat.
void Install(FakeTransferContract& contract, State state, const std::string& package = "") {
  for (const std::string name : {"main", "skin", "../escape"}) {
    if (!package.empty() && name != package) continue;
    const std::string run = name == "main" ? "bin/installed" : "old.dat";
    contract.SetInstalled(name, state == State::Complete
                                    ? InstalledVersion{state, "1.2", run, ""}
                                    : InstalledVersion{state, "", "", "the record does not verify"});
  }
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
        Failure{"RetryableErrorIsRetriedThenEndsLikeAnyOther",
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
        Failure{"GeofenceEvenWithAnInstalledVersion",
                [](UpdaterRunTest& t) {
                  t.contract.SetScript("skin", FakeTransferContract::FailsWith(TransferError::Geofence));
                  Install(t.contract, State::Complete);
                },
                std::string("This download is not available in your location. Please visit ") +
                    deployment::kSupportHost + " for more information.",
                false},
        Failure{"LaunchFailure", [](UpdaterRunTest& t) { t.launchAnswer.reset(); }, kLaunchFailed, true},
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
                  Install(t.contract, State::Complete);  // never started from a folder that is not private
                },
                "Trouble writing to storage. Make sure the user account has sufficient permissions and please try "
                "again. Folder: {staging}/../escape",
                false}),
    [](const auto& info) { return std::string(info.param.name); });

// How an update ends without the main package.
struct Ending {
  const char* name;
  TransferError error;
  TransferState state;
  std::string reason;  // the error the user reads; "" for the user's Ctrl+C mid-download
  std::string cause;   // the service's detail, for the log
};

const Ending kEndings[] = {
    {"ManifestHostUnreachable", TransferError::Network, TransferState::Initializing, kNetwork, "127.0.0.1:9: refused"},
    {"SignatureRefusedOrExpired", TransferError::ContentUnavailable, TransferState::Transferring, kGeneric, ""},
    {"ChecksumMismatch", TransferError::ChecksumMismatch, TransferState::Transferring, kGeneric, ""},
    {"SuspendedWithoutError", TransferError::None, TransferState::Suspended, kGeneric, ""},
    {"UserCancels", TransferError::None, TransferState::Complete, "", ""}};

class UpdaterInstalledTest : public UpdaterRunTest, public ::testing::WithParamInterface<std::tuple<Ending, State>> {};

TEST_P(UpdaterInstalledTest, StartsTheInstalledVersionOrShowsWhyNot) {
  const auto& [ending, state] = GetParam();
  const bool cancelled = ending.reason.empty();
  auto script = FakeTransferContract::FailsWith(ending.error, ending.state);
  if (cancelled) script.progress.assign(1000, 420);  // 42 % for 100 s: the Ctrl+C comes long before
  script.end.errorCause = ending.cause;
  script.end.retryable = ending.error == TransferError::Network;  // as the service says
  contract.SetScript("main", script);
  // The skin is still on its way when the main package ends.
  auto slowSkin = FakeTransferContract::Completes("skin.dat");
  slowSkin.progress.assign(1000, 100);
  contract.SetScript("skin", slowSkin);
  cancelMidDownload = cancelled;
  Install(contract, state);
  launchAnswer = 7;  // the application's status becomes the run's
  options.runElevated = false;
  const int code = Run();
  if (state == State::Complete) {
    const std::string text = "Starting the installed version 1.2 of Vesk: " +
                             (cancelled ? "the update was cancelled." : "it could not be updated. " + ending.reason);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(launched, std::vector<std::string>{LaunchOf("bin/installed", "old.dat")});
    EXPECT_EQ(logged, std::vector<std::string>{ending.cause.empty() ? text : text + " (" + ending.cause + ")"});
    EXPECT_EQ(output.find(text + "\n") != std::string::npos, !cancelled) << output;  // a closed window shows nothing
  } else {
    EXPECT_EQ(code, cancelled && state == State::None ? kExitClosed : kExitErrorShown);
    EXPECT_TRUE(launched.empty());
    const std::string shown = state == State::None ? ending.reason : (cancelled ? "" : ending.reason + " ") + kRefused;
    EXPECT_EQ(output.find("Error: " + shown + "\n") != std::string::npos, !shown.empty()) << output;
  }
  // The other transfer, if it started, is stopped before the installed copy is
  // checked, and none starts after.
  const std::vector<std::string> calls = contract.Calls();
  const auto asked = std::find(calls.begin(), calls.end(), "Installed main " + options.stagingFolder);
  ASSERT_NE(asked, calls.end());
  const auto started = std::find(calls.begin(), asked, "Start id-skin " + options.stagingFolder + "/skin");
  if (started != asked) {
    EXPECT_NE(std::find(started, asked, "Cancel id-skin keep"), asked);
  }
  EXPECT_EQ(std::count_if(asked, calls.end(), [](const std::string& call) { return call.rfind("Start", 0) == 0; }), 0);
  // A network error was retried under the policy first; the others were not.
  EXPECT_EQ(contract.CallsWith("Retry id-main").size(), ending.error == TransferError::Network ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdaterInstalledTest,
                         ::testing::Combine(::testing::ValuesIn(kEndings),
                                            ::testing::Values(State::None, State::Complete, State::Refused)),
                         [](const auto& info) {
                           const State state = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) + (state == State::None ? "NothingInstalled"
                                                                               : state == State::Complete
                                                                                   ? "Installed"
                                                                                   : "InstalledRefused");
                         });

// One package arrived, the other did not: the arrived one starts as it is now, the
// other as installed.
struct OnePackage {
  const char* failing;  // ends after the other one completed
  const char* run;
  const char* skinRun;
};

class UpdaterOnePackageTest : public UpdaterRunTest, public ::testing::WithParamInterface<OnePackage> {};

TEST_P(UpdaterOnePackageTest, StartsWithTheOtherAsInstalled) {
  auto failing = FakeTransferContract::FailsWith(TransferError::Network);
  failing.progress = {0, 100, 200, 300};
  contract.SetScript(GetParam().failing, failing);
  Install(contract, State::Complete, GetParam().failing);
  options.runElevated = false;
  EXPECT_EQ(Run(), kExitLaunched) << output;
  EXPECT_EQ(launched, std::vector<std::string>{LaunchOf(GetParam().run, GetParam().skinRun)});
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdaterOnePackageTest,
                         ::testing::Values(OnePackage{"skin", "bin/app", "old.dat"},
                                           OnePackage{"main", "bin/installed", "skin.dat"}),
                         [](const auto& info) { return std::string(info.param.failing) + "Failed"; });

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
  Install(contract, State::Complete);  // starts nothing from a tree others could change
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
                                   // Written by a group another account is in (by everyone where
                                   // no such group can be had).
                                   if (!test::MakeWritableBySharedGroup(root / "a")) {
                                     std::filesystem::permissions(root / "a", std::filesystem::perms::all);
                                   }
                                 },
                                 "a"},
                      SharedTree{"LinkPlantedOnTheWay", "a/staging",
                                 [](const std::filesystem::path& root) {
                                   std::filesystem::create_directories(root / "elsewhere/staging");
                                   std::filesystem::create_directory_symlink(root / "elsewhere", root / "a");
                                 },
                                 "a"}),
    [](const auto& info) { return std::string(info.param.name); });

// A network blip: the window says so and when it tries again, with growing
// waits; once the node is back the update completes and launches.
TEST_F(UpdaterRunTest, RetriesATransientFaultShowingItsWaitsThenLaunchesTheUpdate) {
  auto blip = FakeTransferContract::FailsWith(TransferError::Network, TransferState::Transferring, true);
  blip.afterRetry = FakeTransferContract::Completes("bin/app").end;
  contract.SetScript("main", blip);
  retry.firstWait = std::chrono::milliseconds(1500);  // shown as 2 s, the next as 3 s
  retry.retries = 1;
  options.runElevated = false;
  EXPECT_EQ(Run(), kExitLaunched) << output;
  EXPECT_EQ(launched, std::vector<std::string>{LaunchOf("bin/app", "skin.dat")});
  EXPECT_EQ(contract.CallsWith("Retry"), std::vector<std::string>{"Retry id-main"});
  EXPECT_NE(output.find(kNetwork + " Trying again in 2 seconds.\n"), std::string::npos) << output;
  EXPECT_TRUE(logged.empty());  // nothing was started in place of the update
}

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
  // And so does the installed version started in place of a failed update.
  options.stagingFolder = options.skinBaseFolder = (dir.path() / "third").string();
  contract.SetScript("main", FakeTransferContract::FailsWith(TransferError::Network, TransferState::Transferring, true));
  Install(contract, State::Complete);
  EXPECT_EQ(Run(), kExitLaunched);
  EXPECT_NE(output.find("Keine Internetverbindung. Überprüfen Sie die Internetverbindung und versuchen Sie es erneut. "
                        "Neuer Versuch in 1 Sekunde."),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Die installierte Version 1.2 von Vesk wird gestartet: Die Aktualisierung war nicht möglich. "
                        "Keine Internetverbindung."),
            std::string::npos)
      << output;
}

// With a language list, the choice starts from the last one made, else the
// user's language, else the product's default; the choice is kept for the next
// start. (A pipe cannot answer the choice: the language it starts from stays.)
TEST_F(UpdaterRunTest, TheLanguageChoiceStartsFromTheUsersLanguageAndIsKept) {
  options.languages = {{"en", "English"}, {"fr", "Français"}, {"de", "Deutsch"}};
  options.defaultLanguage = "en";
  variables = {{"LANG", "de_AT.UTF-8"}, {"TERM", "dumb"}};  // de_AT is not offered; de is
  EXPECT_EQ(Run(), kExitLaunched);  // in a pipe nobody chooses: nothing is kept
  EXPECT_NE(output.find("Verbleibende Zeit wird berechnet"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(options.stagingFolder + ".language"));
  typed = "2\r";  // on a terminal: Français
  EXPECT_EQ(Run(), kExitLaunched);
  EXPECT_NE(output.find("> 3) Deutsch"), std::string::npos) << output;  // where the choice started
  EXPECT_NE(output.find("Calcul du temps restant"), std::string::npos) << output;
  EXPECT_EQ(Contents(options.stagingFolder + ".language"), "fr\n");
  typed.clear();  // the kept choice comes before the user's language
  EXPECT_EQ(Run(), kExitLaunched);
  EXPECT_NE(output.find("Calcul du temps restant"), std::string::npos) << output;

  const struct {
    std::string remembered, userLocale, starting;
  } cases[] = {{"", "pt_BR.UTF-8@x", "en"}, {"", "fr_CA.UTF-8", "fr"}, {"xx", "C", "en"},
               {"fr", "de_DE.UTF-8", "fr"}, {"", "", "en"}};
  for (const auto& c : cases) {
    EXPECT_EQ(StartingLanguage(options, c.remembered, c.userLocale), c.starting) << c.remembered << c.userLocale;
  }
}

TEST(DesktopEntryNameTest, IsTheApplicationsNameAsAFileName) {
  const std::pair<std::string, std::string> cases[] = {
      {"Vesk", "pellor-update-vesk"},
      {"Pellor Update (Vesk)", "pellor-update-pellor-update-vesk"},
      {"../../etc/x", "pellor-update-etc-x"},  // never a path
      {"Ведьма 2", "pellor-update-Ведьма-2"},
      {"", "pellor-update"},
  };
  for (const auto& [displayName, name] : cases) EXPECT_EQ(DesktopEntryName(displayName), name) << displayName;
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

/*
 * Tests the updater's process layer on POSIX. SplitCommandLine and QuoteArgument convert between
 * one command-line string and an argument list, and output from BuildChildArguments is split back
 * to show that a version value stays one argument. PosixProcess starts a shell script that reports
 * its folder, its arguments and whether an open descriptor reached it. LaunchBeneath starts a
 * program by relative path below a staging folder after permission and link checks, calls a hook
 * between the checks and the start, and returns the exit status, or nothing when it refuses.
 * DesktopShortcut writes, copies and removes shortcut files in a folder.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "file/posix/filesystem_impl.h"
#include "support/temp_dir.h"
#include "updater/launch_options.h"
#include "updater/process/command_line.h"
#include "updater/process/posix/beneath_launch.h"
#include "updater/process/posix/posix_process.h"
#include "updater/shortcut/posix/desktop_shortcut.h"

namespace ombrix::process {
namespace {

using Arguments = std::vector<std::string>;

TEST(CommandLine, SplitsByTheQuotingRules) {
  // Outside quotes, blanks and tabs separate arguments. An empty quoted pair is one empty
  // argument, and a quoted group joins the text around it, as a"b c"d shows. In the last case the
  // two backslashes before the closing quote become one.
  const std::pair<const char*, Arguments> cases[] = {
      {"", {}},
      {"  a\tb  ", {"a", "b"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"("")", {""}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"(a\\b)", {R"(a\\b)"}},       // backslashes not before a quote are literal
      {R"(a\\"b c")", {R"(a\b c)"}},  // 2n before a quote: n, and the quote groups
      {R"(a\\\"b)", {R"(a\"b)"}},     // 2n+1: n and a literal quote
      {R"("a""b")", {R"(a"b)"}},      // "" inside a group is a quote
      {R"("C:\dir\\" x)", {R"(C:\dir\)", "x"}}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(SplitCommandLine(text), expected) << text;
}

TEST(CommandLine, QuotingRoundTripsAnyValueAndLeavesPlainValuesAsBefore) {
  const Arguments values = {"",   "plain", "two words", R"(quote"inside)", R"(trailing\)", R"(both\"\\)",
                            "\"", "\\",    "tab\there", "ünïcödé 日本"};
  std::string line;
  // Every value is quoted and the results are joined with spaces. Splitting must then give back
  // exactly the same list, including the empty value, a lone quote, a lone backslash, a tab and
  // non-ASCII text.
  for (const std::string& value : values) line += " " + QuoteArgument(value);
  EXPECT_EQ(SplitCommandLine(line), values);
  // Backslashes not followed by a quote are written unchanged inside the quotes.
  EXPECT_EQ(QuoteArgument(R"(C:\a b\c)"), R"("C:\a b\c")");
}

TEST(CommandLine, AHostileVersionStaysOneArgumentOfTheApplication) {
  updater::LaunchOptions options;
  // The version carries quotes and a trailing backslash. Quoting must keep all of it as the
  // argument after /version and let no /forcePath argument appear.
  options.packageVersion = R"(1" /forcePath "x\)";
  const Arguments arguments = SplitCommandLine(updater::BuildChildArguments(options, "", ""));
  const auto at = std::find(arguments.begin(), arguments.end(), "/version");
  ASSERT_NE(at, arguments.end());
  EXPECT_EQ(*(at + 1), options.packageVersion);
  EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "/forcePath"), 0);
}

class ProcessTest : public ::testing::Test {
 public:
  // A program that writes its working folder, its arguments and whether descriptor
  // `fd` is open into report.txt next to it.
  std::string Program(int fd) {
    // The script writes report.txt into its working folder, so Report finds it under bin only when
    // the process started in the program's folder. The check on /proc/self/fd prints leaked when
    // the descriptor reached the child.
    const std::string path = (dir.path() / "bin" / "app.sh").string();
    dir.Write("bin/app.sh",
              "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; "
              "[ -e /proc/self/fd/" +
                  std::to_string(fd) + " ] && echo leaked; } > report.txt\n");
    ::chmod(path.c_str(), 0700);
    return path;
  }
  std::string Report() {
    std::ifstream in(dir.path() / "bin" / "report.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  test::TempDir dir;
};

TEST_F(ProcessTest, StartsInItsFolderWithSplitArgumentsAndNothingInheritedAndIsWaitedFor) {
  // Without close-on-exec, a missing leaked line shows that the launch itself keeps the descriptor
  // from the child. The assertion makes sure the descriptor is not one of 0 to 2.
  const int open = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(open, 3);
  posix::PosixProcess process(Program(open));
  EXPECT_TRUE(process.Run(true, false, R"( /name "a b" /q "c\"d" "")"));
  ::close(open);
  // The quoted pair "a b", the escaped quote in c\"d and the empty "" each arrive as one argument,
  // and no leaked line appears.
  EXPECT_EQ(Report(), (dir.path() / "bin").string() + "\n[/name]\n[a b]\n[/q]\n[c\"d]\n[]\n");
  // A program path that does not exist makes Run return false.
  EXPECT_FALSE(posix::PosixProcess((dir.path() / "missing").string()).Run(true, false, ""));
}

// The staging folder "staging" below the test folder, with a program at bin/app
// that writes who it is, where it runs, its arguments and its umask to `report`.
class BeneathLaunchTest : public ::testing::Test {
 public:
  // The staging folder is made private with mode 0700. The umask of 027 is what the program should
  // report as 0027.
  BeneathLaunchTest() {
    std::filesystem::create_directory(staging());
    ::chmod(staging().c_str(), 0700);
    WriteProgram(staging() / "bin/app", "checked");
    launch.folder = staging().string();
    launch.run = "bin/app";
    launch.arguments = R"( /name "a b")";
    launch.umask = 027;
  }
  std::filesystem::path staging() const { return dir.path() / "staging"; }
  void WriteProgram(const std::filesystem::path& path, const std::string& who) const {
    std::filesystem::create_directories(path.parent_path());
    // The program appends rather than overwrites, so an empty report shows that no program ran at
    // all.
    std::ofstream(path) << "#!/bin/sh\n{ echo " << who << "; pwd; for a in \"$@\"; do echo \"[$a]\"; done; umask; } >>"
                        << (dir.path() / "report").string() << "\n";
    ::chmod(path.c_str(), 0700);
  }
  std::string Report() const {
    std::ifstream in(dir.path() / "report");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  test::TempDir dir;
  posix::BeneathLaunch launch;
};

TEST_F(BeneathLaunchTest, StartsTheCheckedFileInItsFolderWithTheUsersUmask) {
  EXPECT_EQ(posix::LaunchBeneath(launch), 0);
  // Only the checked program ran, in its own bin folder, with /name and the single argument a b.
  EXPECT_EQ(Report(), "checked\n" + (staging() / "bin").string() + "\n[/name]\n[a b]\n0027\n");
}

// The program starts by its path: when that path no longer names the checked
// file, nothing starts.
TEST_F(BeneathLaunchTest, AFolderSwappedAfterTheChecksStartsNothing) {
  // The hook runs after the checks. It moves the checked folder aside and puts a different program
  // at the same path.
  launch.checked = [this] {
    std::filesystem::rename(staging(), dir.path() / "checked");
    WriteProgram(staging() / "bin/app", "planted");
  };
  EXPECT_EQ(posix::LaunchBeneath(launch), std::nullopt);
  EXPECT_EQ(Report(), "");
}

// A launcher script finds the files beside it through $0, and how the program it
// hands over to ends comes back as a shell reports it.
TEST_F(BeneathLaunchTest, AScriptFindsItsFolderByItsNameAndTheProgramsStatusComesBack) {
  const std::string report = (dir.path() / "report").string();
  // The launcher logs $0 and execs real from the same folder with all its arguments. The report's
  // first line shows that $0 is the full path to the launcher under staging.
  dir.Write("staging/bin/launch",
            "#!/bin/sh\nhere=$(dirname \"$0\")\necho \"$0\" >> " + report + "\nexec \"$here/real\" \"$@\"\n");
  ::chmod((staging() / "bin/launch").c_str(), 0700);
  launch.run = "bin/launch";
  const struct {
    const char* ending;
    int status;
  } cases[] = {{"exit 7", 7},
               {"exit 0", 0},
               {"exit 255", 255},
               {"kill -TERM $$", 128 + SIGTERM},
               {"kill -KILL $$", 128 + SIGKILL}};
  // Exit codes come back as given, and a death by signal comes back as 128 plus the signal number,
  // the form a shell reports; SIGTERM, 15, gives 143.
  for (const auto& c : cases) {
    dir.Write("staging/bin/real", "#!/bin/sh\necho \"[$1]\" >> " + report + "\n" + c.ending + "\n");
    ::chmod((staging() / "bin/real").c_str(), 0700);
    EXPECT_EQ(posix::LaunchBeneath(launch), c.status) << c.ending;
    EXPECT_EQ(Report(), (staging() / "bin/launch").string() + "\n[/name]\n") << c.ending;
    // The report is removed after each case so the next comparison starts from an empty file.
    std::filesystem::remove(report);
  }
}

struct Refusal {
  const char* name;
  std::function<void(const std::filesystem::path& staging, posix::BeneathLaunch& launch)> arrange;
};

class BeneathLaunchRefusalTest : public BeneathLaunchTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(BeneathLaunchRefusalTest, StartsNothing) {
  // Each case changes one thing about the prepared folder or launch, and any one of these changes
  // must stop the launch before the program writes a line.
  GetParam().arrange(staging(), launch);
  EXPECT_EQ(posix::LaunchBeneath(launch), std::nullopt);
  EXPECT_EQ(Report(), "");
}

// The launch is refused for each of these: a folder or program writable by group or others, a link
// anywhere on the way, a program without execute permission, a folder given as the program, and a
// run path with .. in it. The .. case names the same file as before, so the path's form is what
// refuses it. Each case's name becomes its test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, BeneathLaunchRefusalTest,
    ::testing::Values(
        Refusal{"StagingFolderOthersCanWriteInto", [](const auto& staging, auto&) { ::chmod(staging.c_str(), 0777); }},
        Refusal{"StagingFolderIsALink",
                [](const auto& staging, auto& launch) {
                  std::filesystem::create_directory_symlink(staging, staging.string() + "-link");
                  launch.folder = staging.string() + "-link";
                }},
        Refusal{"ProgramIsALink",
                [](const auto& staging, auto& launch) {
                  std::filesystem::create_symlink(staging / "bin/app", staging / "bin/link");
                  launch.run = "bin/link";
                }},
        Refusal{"FolderOnTheWayIsALink",
                [](const auto& staging, auto& launch) {
                  std::filesystem::create_directory_symlink(staging / "bin", staging / "lib");
                  launch.run = "lib/app";
                }},
        Refusal{"FolderOnTheWayOthersCanWriteInto",
                [](const auto& staging, auto&) { ::chmod((staging / "bin").c_str(), 0777); }},
        Refusal{"ProgramOthersCanWrite",
                [](const auto& staging, auto&) { ::chmod((staging / "bin/app").c_str(), 0720); }},
        Refusal{"ProgramNotExecutable",
                [](const auto& staging, auto&) { ::chmod((staging / "bin/app").c_str(), 0600); }},
        Refusal{"ProgramOutsideTheFolder", [](const auto&, auto& launch) { launch.run = "../staging/bin/app"; }},
        Refusal{"ProgramIsAFolder", [](const auto&, auto& launch) { launch.run = "bin"; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessTest, DesktopShortcutIsWrittenReplacedAndRefusedForBadNames) {
  file::posix::FilesystemImpl filesystem;
  const std::string folder = (dir.path() / "shortcuts").string();
  // Create writes Vesk.desktop into the folder, and a second Create on the same name replaces it.
  // The file gets the owner's execute bit.
  shortcut::posix::DesktopShortcut entry("Vesk", filesystem, folder);
  EXPECT_TRUE(entry.Create("/opt/old"));
  EXPECT_TRUE(entry.Create("/opt/Pellor $HOME \"x\" 100%/pellor-update"));
  EXPECT_EQ(std::filesystem::status(folder + "/Vesk.desktop").permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  std::ifstream in(folder + "/Vesk.desktop");
  // Inside the quoted Exec value, a backslash is put before each $ and " and is written doubled,
  // and % is doubled. The first target, /opt/old, leaves no trace.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "[Desktop Entry]\nType=Application\nName=Vesk\n"
            "Exec=\"/opt/Pellor \\\\$HOME \\\\\"x\\\\\" 100%%/pellor-update\"\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);  // no temporary left
  // An empty name, ., .., a name with a slash and, below, a name with an embedded NUL are all
  // refused.
  for (const char* bad : {"", ".", "..", "a/b"}) {
    EXPECT_FALSE(shortcut::posix::DesktopShortcut(bad, filesystem, folder).Create("/x")) << bad;
  }
  EXPECT_FALSE(shortcut::posix::DesktopShortcut(std::string("a\0b", 3), filesystem, folder).Create("/x"));

  dir.Write("shortcuts/Site.url", "[InternetShortcut]\n");
  // CopyTo copies the file named Site.url into another folder under a new name. RemoveFrom deletes
  // by the name it is given, not by the entry's own name.
  EXPECT_TRUE(shortcut::posix::DesktopShortcut("Site", filesystem, folder).CopyTo(dir.str(), "Copy"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Copy.url"));
  EXPECT_TRUE(entry.RemoveFrom(folder, "Site"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/Site.url"));
}

// What a desktop shows: the product's name, not the identifier the file is named by,
// and the icon written beside the entry.
TEST_F(ProcessTest, DesktopShortcutShowsTheDisplayNameAndTheIcon) {
  file::posix::FilesystemImpl filesystem;
  const std::string folder = (dir.path() / "shortcuts").string();
  const std::string icon("\x89PNG\r\n\x1a\nicon", 12);
  // The file is named by the identifier, while Name shows the display name, with its newline
  // written as backslash n. The icon bytes go unchanged into a .png named like the entry, which
  // Icon references by absolute path.
  EXPECT_TRUE(shortcut::posix::DesktopShortcut("9d2b6e0a", filesystem, folder, "Pellor\nUpdate", icon).Create("/x"));
  std::ifstream entry(folder + "/9d2b6e0a.desktop");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(entry), {}),
            "[Desktop Entry]\nType=Application\nName=Pellor\\nUpdate\nExec=\"/x\"\nIcon=" + folder + "/9d2b6e0a.png\n");
  std::ifstream png(folder + "/9d2b6e0a.png", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(png), {}), icon);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);  // no temporary left
}

}  // namespace
}  // namespace ombrix::process

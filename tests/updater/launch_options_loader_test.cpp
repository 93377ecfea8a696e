/*
 * Tests how LaunchOptionsLoader builds LaunchOptions from four inputs: the program's arguments,
 * string-table entries fetched by numeric id, a machine store read by key path, and a temporary
 * folder that roots the staging folder. The StringTable and MachineStore fakes below are filled in
 * each test before the fixture's Load builds a fresh loader, so each call sees the current map
 * contents. The argument tests cover prefix matching, order, and unsigned conversion of log
 * values. The entry tests cover the language list and length cuts. The last fixture runs
 * posix::FileMachineStore against a temporary folder, where key paths become file paths under a
 * root.
 */
#include "updater/launch_options_loader.h"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.h"
#include "updater/posix/file_machine_store.h"

namespace ombrix::updater {
namespace {

// Returns the entry for an id, or an empty string when the map holds none, so each test sets only
// the ids it checks.
class MapStringTable : public StringTable {
 public:
  std::string Load(unsigned id) const override {
    auto found = entries.find(id);
    return found == entries.end() ? "" : found->second;
  }
  std::map<unsigned, std::string> entries;
};

// Answers a key path from the map and gives an empty string for any path not set; the forced-path
// tests key it by the text of entry 114.
class MapMachineStore : public MachineStore {
 public:
  std::string ReadString(const std::string& path) const override {
    auto found = values.find(path);
    return found == values.end() ? "" : found->second;
  }
  std::map<std::string, std::string> values;
};

class LaunchOptionsLoaderTest : public ::testing::Test {
 protected:
  // Each call builds a new loader over the current fakes, the given arguments and a temporary
  // folder that defaults to /tmpdir. It loads with the subpath Tavrin/Pellor Update/Vesk, which
  // the staging expectations below join on.
  LaunchOptions Load(std::vector<std::string> arguments, std::string temporaryFolder = "/tmpdir") {
    LaunchOptionsLoader loader({strings, machine, std::move(arguments), std::move(temporaryFolder)});
    return loader.Load("Tavrin/Pellor Update/Vesk");
  }

  MapStringTable strings;
  MapMachineStore machine;
};

// A lone program path changes nothing else: both versions stay at the marker ?, the log level
// stays at -9 and runElevated stays true. The staging folder is /tmpdir joined to the subpath with
// one slash, and the skin base folder starts equal to it.
TEST_F(LaunchOptionsLoaderTest, ProgramPathAloneKeepsInitialValues) {
  LaunchOptions options = Load({"/opt/pellor/pellor-update"});
  EXPECT_EQ(options.programPath, "/opt/pellor/pellor-update");
  EXPECT_EQ(options.packageVersion, "?");
  EXPECT_EQ(options.skinVersion, "?");
  EXPECT_EQ(options.logLevel, -9);
  EXPECT_TRUE(options.runElevated);
  EXPECT_EQ(options.stagingFolder, "/tmpdir/Tavrin/Pellor Update/Vesk");
  EXPECT_EQ(options.skinBaseFolder, options.stagingFolder);
}

// With an empty argument list there is no first argument to take as the program path, so it stays
// empty.
TEST_F(LaunchOptionsLoaderTest, NoArgumentsAtAllLeaveProgramPathEmpty) { EXPECT_EQ(Load({}).programPath, ""); }

TEST_F(LaunchOptionsLoaderTest, UnknownTemporaryFolderGivesBareSubpath) {
  // An empty temporary folder leaves the subpath bare, and a trailing slash on the folder is not
  // doubled when joining.
  EXPECT_EQ(Load({"p"}, "").stagingFolder, "Tavrin/Pellor Update/Vesk");
  EXPECT_EQ(Load({"p"}, "/tmpdir/").stagingFolder, "/tmpdir/Tavrin/Pellor Update/Vesk");
}

TEST_F(LaunchOptionsLoaderTest, LogValueFollowsUnsignedConversionRules) {
  struct Case {
    std::string argument;
    std::int32_t level;
  };
  // Values are read as unsigned 32-bit decimals and stored as int32. Leading blanks and a plus
  // sign are skipped, and reading stops at the first non-digit: 12x gives 12 and 0x10 gives 0. -3
  // wraps to 2^32 - 3, which reads back as -3, and 2^32 - 9 likewise lands on -9, the same as the
  // initial value. No digits, an empty value, or anything from 2^32 up is rejected and leaves -9.
  for (const Case& c : std::vector<Case>{{"log=7", 7},
                                         {"log=12x", 12},
                                         {"log= \t+5", 5},
                                         {"log=-3", -3},
                                         {"log=4294967287", -9},  // 2^32 - 9
                                         {"log=4294967295", -1},
                                         {"log=0x10", 0},
                                         {"log=abc", -9},
                                         {"log=", -9},
                                         {"log=4294967296", -9},
                                         {"log=99999999999999999999999", -9}}) {
    EXPECT_EQ(Load({"p", c.argument}).logLevel, c.level) << c.argument;
  }
}

TEST_F(LaunchOptionsLoaderTest, BadLogValueStopsReadingLaterArguments) {
  // A rejected log value ends the argument scan: packageVersion=1.0 before it is kept, while
  // packageVersion=2.0 and skinVersion=3 after it are never applied.
  LaunchOptions options = Load({"p", "packageVersion=1.0", "log=abc", "packageVersion=2.0", "skinVersion=3"});
  EXPECT_EQ(options.packageVersion, "1.0");
  EXPECT_EQ(options.skinVersion, "?");
  EXPECT_EQ(options.logLevel, -9);

  // The same holds after an accepted value: log=5 stands because the overflowing 4294967296 stops
  // the scan before log=6 is read.
  options = Load({"p", "log=5", "log=4294967296", "log=6"});
  EXPECT_EQ(options.logLevel, 5);
}

TEST_F(LaunchOptionsLoaderTest, PrefixesAreCaseSensitiveAndLaterArgumentsWin) {
  // Prefixes must match exactly at the start, so PackageVersion=9, /log=3 and --log=4 are ignored.
  // Among the matching ones the last wins: packageVersion ends as the empty string from
  // packageVersion=, and skinVersion ends as b.
  LaunchOptions options = Load({"p", "PackageVersion=9", "packageVersion=1", "packageVersion=", "skinVersion=a",
                                "skinVersion=b", "/log=3", "--log=4"});
  EXPECT_EQ(options.packageVersion, "");
  EXPECT_EQ(options.skinVersion, "b");
  EXPECT_EQ(options.logLevel, -9);
}

// The first argument is both kept as the program path and scanned like the rest, so log=3 in that
// position sets the level.
TEST_F(LaunchOptionsLoaderTest, ProgramPathItselfIsTestedAgainstThePrefixes) { EXPECT_EQ(Load({"log=3"}).logLevel, 3); }

TEST_F(LaunchOptionsLoaderTest, StringEntriesFillTheirFields) {
  // Each id feeds the field checked below it. The list in 112 is split on semicolons and equals
  // signs; the empty item is left out, and so is bad, which has no equals sign.
  strings.entries = {{102, "manifests.example:81"},
                     {103, "pp"},
                     {104, "sp"},
                     {105, "cp"},
                     {106, "1.0"},
                     {107, "skin"},
                     {108, "pkg"},
                     {109, "Name"},
                     {110, "Folder"},
                     {112, "en=English;;de=Deutsch;bad"},
                     {113, "en"}};
  LaunchOptions options = Load({"p"});
  EXPECT_EQ(options.manifestHost, "manifests.example:81");
  EXPECT_EQ(options.packagePartnerId, "pp");
  EXPECT_EQ(options.skinPartnerId, "sp");
  EXPECT_EQ(options.childPackageIds, "cp");
  EXPECT_EQ(options.defaultVersion, "1.0");
  EXPECT_EQ(options.skinPackageIds, "skin");
  EXPECT_EQ(options.packageId, "pkg");
  EXPECT_EQ(options.displayName, "Name");
  EXPECT_EQ(options.folderName, "Folder");
  EXPECT_EQ(options.defaultLanguage, "en");
  EXPECT_EQ(options.languages, (LanguageList{{"en", "English"}, {"de", "Deutsch"}}));
}

TEST_F(LaunchOptionsLoaderTest, LongEntriesAreCutAt254Utf16Units) {
  strings.entries[109] = std::string(300, 'a');
  EXPECT_EQ(Load({"p"}).displayName.size(), 254u);
  // 253 ASCII characters leave room for one unit: a four-byte character needs two.
  strings.entries[109] = std::string(253, 'a') + "\xF0\x9F\x98\x80";
  EXPECT_EQ(Load({"p"}).displayName, std::string(253, 'a'));
  // A two-byte character counts as one unit and fills the 254th, which leaves no room for the z
  // after it. In the case above, the four-byte character is dropped whole rather than split.
  strings.entries[109] = std::string(253, 'a') + "\xC3\xA9" + "z";
  EXPECT_EQ(Load({"p"}).displayName, std::string(253, 'a') + "\xC3\xA9");
}

TEST_F(LaunchOptionsLoaderTest, ForcedPathMustBeAbsoluteAndLosesTrailingSeparators) {
  strings.entries[114] = "SOFTWARE\\Tavrin\\DownloadPath";
  struct Case {
    std::string value;
    std::string path;
  };
  // The value read from the store is kept only when it begins with a slash. Trailing slashes and
  // backslashes are stripped, so / shrinks to nothing and is dropped. A relative path, a
  // drive-letter path and an empty value all give no forced path, and forceDownloadPath is set
  // exactly when a path remains.
  for (const Case& c : std::vector<Case>{{"/data/games\\\\", "/data/games"},
                                         {"/data/games//", "/data/games"},
                                         {"/", ""},
                                         {"data/games", ""},
                                         {"C:\\Games\\\\", ""},
                                         {"", ""}}) {
    machine.values[strings.entries[114]] = c.value;
    LaunchOptions options = Load({"p"});
    EXPECT_EQ(options.forcedDownloadPath, c.path) << c.value;
    EXPECT_EQ(options.forceDownloadPath, !c.path.empty()) << c.value;
  }
}

TEST_F(LaunchOptionsLoaderTest, NoValuePathMeansNoStoreRead) {
  // Without entry 114 the key path is empty. The value planted under the empty key would surface
  // if the store were asked, so a false flag shows it is not asked.
  machine.values[""] = "/should/not/be/used";
  EXPECT_FALSE(Load({"p"}).forceDownloadPath);
}

class FileMachineStoreTest : public ::testing::Test {
 protected:
  test::TempDir root;
  // The store reads below the temporary root; each test writes its files there first.
  posix::FileMachineStore store{root.str()};
};

TEST_F(FileMachineStoreTest, KeyPathBecomesFoldersAndValueAFile) {
  // Backslashes and slashes in a key path both separate folders, and the last part names the file.
  // The file's trailing newline is dropped, and a missing file or folder reads as empty.
  root.Write("SOFTWARE/Tavrin/DownloadPath", "/srv/games\n");
  EXPECT_EQ(store.ReadString("SOFTWARE\\Tavrin\\DownloadPath"), "/srv/games");
  EXPECT_EQ(store.ReadString("SOFTWARE/Tavrin/DownloadPath"), "/srv/games");
  EXPECT_EQ(store.ReadString("SOFTWARE\\Tavrin\\Missing"), "");
  EXPECT_EQ(store.ReadString("SOFTWARE\\Other\\DownloadPath"), "");
}

TEST_F(FileMachineStoreTest, OddValuesReadAsNothing) {
  // A folder in place of a value file reads as empty, and so does a file one byte over
  // kMaxValueUnits, while a file of exactly kMaxValueUnits is kept. Content ends at the first NUL
  // byte, and bytes that are not valid UTF-8 come back unchanged.
  std::filesystem::create_directories(root.path() / "Key" / "Folder");
  EXPECT_EQ(store.ReadString("Key\\Folder"), "");
  root.Write("Key/Long", std::string(posix::kMaxValueUnits, 'x') + "y");
  EXPECT_EQ(store.ReadString("Key\\Long"), "");
  root.Write("Key/Exact", std::string(posix::kMaxValueUnits, 'x'));
  EXPECT_EQ(store.ReadString("Key\\Exact").size(), posix::kMaxValueUnits);
  root.Write("Key/Nul", std::string("/a\0/b", 5));
  EXPECT_EQ(store.ReadString("Key\\Nul"), "/a");
  root.Write("Key/Binary", "\xff\xfe/\x80");
  EXPECT_EQ(store.ReadString("Key\\Binary"), "\xff\xfe/\x80");
}

TEST_F(FileMachineStoreTest, KeyPathCannotLeaveTheRoot) {
  test::TempDir outside;
  outside.Write("secret", "/etc");
  std::filesystem::create_directories(root.path() / "Key");
  // The .. parts climb out of the root into a sibling temporary folder, and a leading backslash
  // makes the key absolute. Both read as empty even though the target file exists, and an empty
  // key path reads as empty too.
  const std::string escape = "Key\\..\\..\\" + outside.path().filename().string() + "\\secret";
  EXPECT_EQ(store.ReadString(escape), "");
  EXPECT_EQ(store.ReadString("\\Key\\Value"), "");
  EXPECT_EQ(store.ReadString(""), "");
}

TEST_F(FileMachineStoreTest, MissingRootReadsNothing) {
  // A root folder that does not exist gives an empty value rather than a failure.
  posix::FileMachineStore missing(root.str() + "/does-not-exist");
  EXPECT_EQ(missing.ReadString("Key\\Value"), "");
}

}  // namespace
}  // namespace ombrix::updater

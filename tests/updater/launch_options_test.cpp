/*
 * Tests the LaunchOptions helpers that turn loaded options into what runs next. Localized picks
 * one value from a code=value;... list, first by locale and then by default language.
 * BuildChildArguments runs the name and skin values through Localized before quoting them into the
 * application's command line, and its /version piece follows ChildVersion. ToBehavior maps the
 * options onto TransferSettings with the updater's overrides. The last tests parse
 * posix::ResourceStringTable text and check both its embedded table and the replacement file named
 * by an environment variable.
 */
#include "updater/launch_options.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "updater/posix/resource_string_table.h"

namespace ombrix::updater {
namespace {

LaunchOptions WithLanguages() {
  LaunchOptions options;
  options.languages = {{"A", "Alpha"}, {"B", "Beta"}};
  options.defaultLanguage = "B";
  return options;
}

TEST(LaunchOptionsLocalized, PicksLocaleThenDefaultLanguage) {
  LaunchOptions options = WithLanguages();
  // The locale's own pair wins, and an unknown or empty locale falls back to the default language
  // B. The first pair for a code is taken, and its value runs to the end of the item, so A=x=z;A=w
  // gives x=z.
  EXPECT_EQ(options.Localized("A", "A=x;B=y"), "x");
  EXPECT_EQ(options.Localized("B", "A=x;B=y"), "y");
  EXPECT_EQ(options.Localized("C", "A=x;B=y"), "y");
  EXPECT_EQ(options.Localized("", "A=x;B=y"), "y");
  EXPECT_EQ(options.Localized("A", "A=x=z;A=w"), "x=z");
}

TEST(LaunchOptionsLocalized, PlainValuesStayUnchanged) {
  LaunchOptions options = WithLanguages();
  // A value with no equals sign is not treated as a list and comes back whole, even one made only
  // of separators.
  EXPECT_EQ(options.Localized("A", "Pellor"), "Pellor");
  EXPECT_EQ(options.Localized("C", ";;"), ";;");
  EXPECT_EQ(options.Localized("A", ""), "");
}

TEST(LaunchOptionsLocalized, NoPairForLocaleOrDefaultIsEmpty) {
  LaunchOptions options = WithLanguages();
  // When neither the locale nor the default language is in the list, the result is empty. With an
  // empty default language, an item with an empty code serves as the fallback.
  EXPECT_EQ(options.Localized("C", "A=x"), "");
  EXPECT_EQ(options.Localized("B", "A=x"), "");
  options.defaultLanguage = "";
  EXPECT_EQ(options.Localized("C", "A=x;=empty-key"), "empty-key");
}

TEST(LaunchOptionsLocalized, WithoutLanguageListEverythingIsPlain) {
  // With an empty languages list no value is parsed, so even a well-formed pair comes back
  // unchanged.
  LaunchOptions options;
  options.defaultLanguage = "a";
  EXPECT_EQ(options.Localized("a", "a=b"), "a=b");
}

TEST(LaunchOptionsChildVersion, DefaultVersionReplacesOnlyTheMarker) {
  LaunchOptions options;
  // packageVersion starts as the marker ?, which yields the default version once one is set; with
  // none set, the marker itself comes back. Any other package version, the empty one included, is
  // passed through.
  EXPECT_EQ(options.ChildVersion(), "?");
  options.defaultVersion = "5.1";
  EXPECT_EQ(options.ChildVersion(), "5.1");
  options.packageVersion = "";
  EXPECT_EQ(options.ChildVersion(), "");
  options.packageVersion = "6.0";
  EXPECT_EQ(options.ChildVersion(), "6.0");
}

TEST(LaunchOptionsToBehavior, AppliesTheUpdaterOverrides) {
  LaunchOptions options("Tavrin/Pellor Update/Vesk");
  options.logLevel = 3;
  TransferSettings defaults;
  // Compared with default-constructed TransferSettings: task threads are doubled, the rate window
  // is 1, and the log level is copied. Transfers and logs become subfolders of the folder given to
  // the constructor. Without a manifest host on the options the default host stays, and a set one
  // replaces it.
  TransferSettings settings = options.ToBehavior();
  EXPECT_EQ(settings.manifestHost, defaults.manifestHost);
  EXPECT_EQ(settings.taskThreads, defaults.taskThreads * 2);
  EXPECT_EQ(settings.logLevel, 3);
  EXPECT_EQ(settings.rateWindow, 1);
  EXPECT_EQ(settings.transfersFolder, "Tavrin/Pellor Update/Vesk/transfers");
  EXPECT_EQ(settings.logsFolder, "Tavrin/Pellor Update/Vesk/logs");
  EXPECT_EQ(settings.workflowConcurrency, defaults.workflowConcurrency);

  options.manifestHost = "manifests.example";
  EXPECT_EQ(options.ToBehavior().manifestHost, "manifests.example");
}

class ChildArgumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options.skinPartnerId = "sp";
    options.childPackageIds = "cp";
    options.displayName = "Name";
    options.folderName = "Folder";
    options.skinPackageIds = "skin";
  }
  LaunchOptions options;
};

TEST_F(ChildArgumentsTest, ProductDefaultsGiveIdPackageNameFolderAndSkin) {
  // Each piece starts with a space and carries a quoted value. With no host, locale or log level
  // and the version still at the marker, only /id, /package, /name and /folder appear. A run path
  // adds /skin, made of the skin package ids and the path joined by a slash.
  EXPECT_EQ(BuildChildArguments(options, "", ""), R"( /id "sp" /package "cp" /name "Name" /folder "Folder")");
  EXPECT_EQ(BuildChildArguments(options, "", "bin/skin.exe"),
            R"( /id "sp" /package "cp" /name "Name" /folder "Folder" /skin "skin/bin/skin.exe")");
}

TEST_F(ChildArgumentsTest, EveryPieceInOrder) {
  options.manifestHost = "h";
  options.packageVersion = "2.0";
  options.logLevel = 7;
  options.forcedDownloadPath = "/data";
  options.forceDownloadPath = true;
  // The full order is host, id, package, name, folder, locale, version, skin, log and download
  // path, with /forcePath last as a bare flag.
  EXPECT_EQ(BuildChildArguments(options, "en", "run"),
            R"( /host "h" /id "sp" /package "cp" /name "Name" /folder "Folder" /locale "en")"
            R"( /version "2.0" /skin "skin/run" /log "7" /downloadPath "/data" /forcePath)");
}

TEST_F(ChildArgumentsTest, ConditionalPiecesFollowTheirValues) {
  options.skinPartnerId = "";
  options.packageVersion = "";
  options.logLevel = -10;
  options.forcedDownloadPath = "/data";
  options.forceDownloadPath = false;
  // Each piece follows its own value. An empty partner id drops /id, an empty version is still
  // written, and any log level other than -9 is written, here -10. A path without the force flag
  // gives /downloadPath alone.
  EXPECT_EQ(BuildChildArguments(options, "", ""),
            R"( /package "cp" /name "Name" /folder "Folder" /version "" /log "-10")"
            R"( /downloadPath "/data")");
  options.forcedDownloadPath = "";
  options.forceDownloadPath = true;  // no path written: no /forcePath either
  options.logLevel = -9;
  options.packageVersion = "?";
  options.defaultVersion = "4.4";
  // The ? marker writes the default version instead, and a log level of -9 omits /log.
  EXPECT_EQ(BuildChildArguments(options, "", ""), R"( /package "cp" /name "Name" /folder "Folder" /version "4.4")");
}

// A quote inside a value is escaped, so the application reads the value back whole.
TEST_F(ChildArgumentsTest, ValuesAreQuotedAndLocalized) {
  options.languages = {{"de", "Deutsch"}, {"en", "English"}};
  options.defaultLanguage = "en";
  options.displayName = "de=Pellor \"DE\";en=Pellor";
  options.skinPackageIds = "de=skin-de;en=skin-en";
  // Both the name and the skin ids take the de item, so the skin folder becomes skin-de.
  EXPECT_EQ(BuildChildArguments(options, "de", "run"),
            R"( /id "sp" /package "cp" /name "Pellor \"DE\"" /folder "Folder" /locale "de")"
            R"( /skin "skin-de/run")");
}

TEST(ResourceStringTable, ParsesIdsEscapesAndIgnoresNoise) {
  posix::ResourceStringTable table(
      "# comment\n102=host\r\n103=a\\nb\\\\c\\x\n\nx=1\n104\n105=\n106=first\n106=second=2\n"
      "99999999999=overlong id");
  EXPECT_EQ(table.Load(102), "host");
  EXPECT_EQ(table.Load(103), "a\nb\\c\\x");
  EXPECT_EQ(table.Load(104), "");
  EXPECT_EQ(table.Load(105), "");
  EXPECT_EQ(table.Load(106), "second=2");
  EXPECT_EQ(table.Load(107), "");
}

TEST(ResourceStringTable, EmbeddedTableHoldsTheProductIdentifiers) {
  auto table = posix::ResourceStringTable::Embedded();
  // The embedded table fills five identifier ids with 24 lowercase hex digits and leaves the host,
  // default version, language list, default language and store-path ids empty. It also holds a
  // name and a folder.
  for (unsigned id : {103u, 104u, 105u, 107u, 108u}) {
    const std::string value = table->Load(id);
    EXPECT_EQ(value.size(), 24u) << id;
    EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  for (unsigned id : {102u, 106u, 112u, 113u, 114u}) EXPECT_EQ(table->Load(id), "") << id;
  EXPECT_FALSE(table->Load(109).empty());
  EXPECT_FALSE(table->Load(110).empty());
}

TEST(ResourceStringTable, ReplacementFileWinsUnlessUnreadable) {
  test::TempDir dir;
  const auto file = dir.Write("strings.txt", "109=Demo\n");
  Environment environment({{posix::kStringTableVariable, file.string()}});
  // Open reads the file named by kStringTableVariable, and its entries take the place of the
  // embedded ones.
  EXPECT_EQ(posix::ResourceStringTable::Open(environment)->Load(109), "Demo");

  const std::string embedded = posix::ResourceStringTable::Embedded()->Load(109);
  // A missing file, a folder and an empty variable all fall back to the embedded table.
  for (const std::string& bad : {dir.str() + "/missing.txt", dir.str(), std::string()}) {
    Environment unreadable({{posix::kStringTableVariable, bad}});
    EXPECT_EQ(posix::ResourceStringTable::Open(unreadable)->Load(109), embedded) << bad;
  }
  // A file one byte over kMaxStringTableFileBytes is not used either, even though its content is
  // only comment characters.
  dir.Write("huge.txt", std::string(posix::kMaxStringTableFileBytes + 1, '#'));
  Environment huge({{posix::kStringTableVariable, dir.str() + "/huge.txt"}});
  EXPECT_EQ(posix::ResourceStringTable::Open(huge)->Load(109), embedded);
}

}  // namespace
}  // namespace ombrix::updater

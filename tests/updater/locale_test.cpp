/*
 * Tests the locale layer the updater uses for its texts. The fixture fills an embedded message
 * catalog with the updater's catalogs. CustomBoostLocale objects built on that catalog then format
 * durations, sizes and percentages and translate message ids. SystemLocaleName and UserLocaleName
 * choose a locale name from LC_ALL, LC_MESSAGES, LANG and LANGUAGE, and UserLocaleName also
 * consults the catalog to see which languages it holds. A final sweep translates every message in
 * each listed language and checks that the placeholders survive.
 */
#include <gtest/gtest.h>

#include <climits>

#include "updater/locale/boost_locale.h"
#include "updater/pellor/pellor_updater.h"

namespace ombrix::locale {
namespace {

class LocaleTest : public ::testing::Test {
 public:
  // The catalogs are registered in the constructor, before any test calls For, because every
  // locale For builds reads this catalog.
  LocaleTest() : catalog("pellor-updater") { updater.RegisterCatalogs(catalog); }
  // A locale for the user's environment `name`.
  std::unique_ptr<CustomBoostLocale> For(const std::string& name) {
    return std::make_unique<CustomBoostLocale>(catalog, "", name);
  }
  updater::pellor::PellorUpdater updater;
  posix::EmbeddedMessageCatalog catalog;
};

TEST_F(LocaleTest, TimeRemainingRoundsMinutesUpAndNeverWraps) {
  const auto english = For("en_US.UTF-8");
  // Only -1 means the estimate is unknown; the other negatives shown give 0 seconds. Under a
  // minute, seconds show as they are, and below the hour minutes round up, so 61 gives 2. The hour
  // cases match adding 60 seconds before splitting: 3540 becomes 3600, exactly 1 hour, and 7265
  // becomes 7325, which is 2 hours and 125 seconds, so 2 minutes. For INT_MAX the sum 2147483707
  // exceeds int32, and the expected 596523 hours, 15 minutes shows the sum is not wrapped.
  const std::pair<std::int32_t, const char*> cases[] = {{-1, "Calculating time remaining"},
                                                        {0, "0 seconds remaining"},
                                                        {-5, "0 seconds remaining"},
                                                        {-7200, "0 seconds remaining"},
                                                        {1, "1 second remaining"},
                                                        {59, "59 seconds remaining"},
                                                        {60, "1 minute remaining"},
                                                        {61, "2 minutes remaining"},
                                                        {3540, "1 hour remaining"},
                                                        {3600, "1 hour, 1 minute remaining"},
                                                        {3660, "1 hour, 2 minutes remaining"},
                                                        {7200, "2 hours, 1 minute remaining"},
                                                        {7140, "2 hours remaining"},
                                                        {7265, "2 hours, 2 minutes remaining"},
                                                        {INT_MAX, "596523 hours, 15 minutes remaining"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(english->FormatTimeRemaining(seconds), text) << seconds;
}

TEST_F(LocaleTest, SizesAndNumbers) {
  const auto english = For("en_US.UTF-8");
  // One byte under 1 MiB is 1023.999 KB, shown as 1024 KB rather than switching unit. Exactly
  // 1048576 bytes switches to MB with two decimals, and 2^30 bytes switches to GB. A fraction of
  // 0.4567 at one decimal reads 45.7%.
  EXPECT_EQ(english->FormatSize(1048575), "1024 KB");
  EXPECT_EQ(english->FormatSize(1048576), "1.00 MB");
  EXPECT_EQ(english->FormatSize(1073741824), "1.00 GB");
  EXPECT_EQ(english->FormatPercent(0.4567, 1), "45.7%");
}

TEST(SystemLocaleName, ReadsTheMessageVariablesInOrder) {
  using Vars = std::map<std::string, std::string>;
  // LC_ALL decides first, then LC_MESSAGES, then LANG; an empty LC_ALL is skipped and LC_CTYPE is
  // not consulted. The encoding is replaced by UTF-8, or added when there is none, and an @
  // modifier moves after it. C, C.UTF-8, POSIX and no variable at all give en_US.UTF-8.
  const std::pair<Vars, const char*> cases[] = {
      {{{"LC_ALL", "de_DE.ISO-8859-1"}, {"LANG", "fr_FR.UTF-8"}}, "de_DE.UTF-8"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "pt_BR"}, {"LANG", "fr_FR.UTF-8"}}, "pt_BR.UTF-8"},
      {{{"LC_CTYPE", "ja_JP.UTF-8"}, {"LANG", "sv_SE.UTF-8"}}, "sv_SE.UTF-8"},
      {{{"LANG", "C"}}, "en_US.UTF-8"},
      {{{"LANG", "C.UTF-8"}}, "en_US.UTF-8"},
      {{{"LANG", "POSIX"}}, "en_US.UTF-8"},
      {{}, "en_US.UTF-8"},
      {{{"LANG", "sr_RS@latin"}}, "sr_RS.UTF-8@latin"}};
  for (const auto& [variables, name] : cases) EXPECT_EQ(SystemLocaleName(Environment(variables)), name) << name;
}

// LANGUAGE as gettext reads it: a priority list, ignored in the C locale; the first
// language with a catalog wins, English needs none; what is not a language name is
// skipped.
TEST_F(LocaleTest, LanguageIsAPriorityListOutsideTheCLocale) {
  using Vars = std::map<std::string, std::string>;
  // xx has no catalog and is skipped. pt_BR keeps its name but uses the pt catalog, and sr@latin
  // is passed over for ja_JP.eucJP, whose encoding becomes UTF-8. When the messages locale is C,
  // whether from LANG=C, LC_ALL=C.UTF-8 or nothing set, LANGUAGE is ignored. An empty list or one
  // of only colons falls back to the system name. Entries with path parts, $, a newline or
  // capitals are skipped, so the last entry, it, wins. A 300-letter entry is not taken, and
  // neither is de after 5000 colons.
  const std::pair<Vars, const char*> cases[] = {
      {{{"LANGUAGE", "fr:de"}, {"LANG", "de_DE.UTF-8"}}, "fr.UTF-8"},
      {{{"LANGUAGE", "xx:de_AT"}, {"LANG", "fr_FR.UTF-8"}}, "de_AT.UTF-8"},
      {{{"LANGUAGE", "pt_BR:fr"}, {"LC_ALL", "sv_SE.UTF-8"}}, "pt_BR.UTF-8"},  // pt's catalog
      {{{"LANGUAGE", "sr@latin:ja_JP.eucJP"}, {"LANG", "de_DE"}}, "ja_JP.UTF-8"},
      {{{"LANGUAGE", "en:fr"}, {"LANG", "de_DE.UTF-8"}}, "en.UTF-8"},
      {{{"LANGUAGE", "en_GB"}, {"LANG", "de_DE.UTF-8"}}, "en_GB.UTF-8"},
      {{{"LANGUAGE", "ar"}, {"LANG", "de_DE.UTF-8"}}, "ar.UTF-8"},  // English texts, Arabic layout
      {{{"LANGUAGE", "de"}, {"LANG", "C"}}, "en_US.UTF-8"},
      {{{"LANGUAGE", "de"}, {"LC_ALL", "C.UTF-8"}, {"LANG", "fr_FR"}}, "en_US.UTF-8"},
      {{{"LANGUAGE", "de"}}, "en_US.UTF-8"},
      {{{"LANGUAGE", ""}, {"LANG", "sv_SE.UTF-8"}}, "sv_SE.UTF-8"},
      {{{"LANGUAGE", ":::"}, {"LANG", "sv_SE.UTF-8"}}, "sv_SE.UTF-8"},
      {{{"LANGUAGE", "../../../etc/passwd:/de:de/../fr:$(id):de_DE\n:DE:it"}, {"LANG", "sv_SE"}}, "it.UTF-8"},
      {{{"LANGUAGE", "../x:" + std::string(300, 'a')}, {"LANG", "sv_SE"}}, "sv_SE.UTF-8"},
      {{{"LANGUAGE", std::string(5000, ':') + "de"}, {"LANG", "sv_SE"}}, "sv_SE.UTF-8"}};
  for (const auto& [variables, name] : cases) {
    EXPECT_EQ(UserLocaleName(Environment(variables), catalog), name) << variables.at("LANGUAGE").substr(0, 60);
  }
}

// The user's locale picks a catalog through the locale table: a country falls back to
// its language, and the Spanish of the Americas has its own.
TEST_F(LocaleTest, TheUsersLocaleSelectsItsCatalog) {
  const std::string id = "Calculating time remaining";
  const auto translated = [&](const std::string& name) { return For(name)->Translate(id); };
  EXPECT_EQ(translated("en_US.UTF-8"), id);
  EXPECT_NE(translated("de_DE.UTF-8"), id);
  EXPECT_EQ(translated("de_AT.UTF-8"), translated("de_DE.UTF-8"));
  EXPECT_EQ(translated("pt_BR.UTF-8"), translated("pt_PT.UTF-8"));
  EXPECT_EQ(translated("es_MX.UTF-8"), translated("es_AR.UTF-8"));
  EXPECT_EQ(translated("es.UTF-8"), translated("es_ES.UTF-8"));
  EXPECT_NE(translated("es_MX.UTF-8"), translated("es_ES.UTF-8"));
  EXPECT_EQ(translated("nb_NO.UTF-8"), translated("no_NO.UTF-8"));
  EXPECT_EQ(translated("zh_HK.UTF-8"), translated("zh_TW.UTF-8"));
  EXPECT_NE(translated("zh_HK.UTF-8"), translated("zh_CN.UTF-8"));

  // A switch by name (the dialog's language choice) and Format translating its argument.
  auto locale = For("en_US.UTF-8");
  // SetLocale switches by name, and GetName then reports the bare name fr as given. Format
  // translates its argument before substituting it, so its result matches FormatRaw on the
  // translated text.
  locale->SetLocale("fr");
  EXPECT_EQ(locale->GetName(), "fr");
  EXPECT_EQ(locale->Format("{1} Error", "Pellor Update"),
            locale->FormatRaw("{1} Error", locale->Translate("Pellor Update")));
}

// Every catalog carries all the product's texts, each keeping its placeholders.
TEST_F(LocaleTest, EveryCatalogTranslatesEveryMessageWithItsPlaceholders) {
  const char* const ids[] = {
      "1 hour remaining", "1 hour, 1 minute remaining", "1 hour, {1} minutes remaining", "1 minute remaining",
      "1 second remaining", "Calculating time remaining",
      "Internet connection not established. Check the Internet connection and please try again.",
      "Launching Pellor Update ({1})", "Launching {1}", "Not enough storage. Free some space and please try again.",
      "Out of memory. Free up some memory and try again.", "Pellor Update", "Pellor Update ({1})",
      "Pellor Update ({1}) Error",
      "Trouble writing to storage. Make sure the user account has sufficient permissions and "
      "please try again.",
      "{1} Error", "{1} hours remaining", "{1} hours, 1 minute remaining", "{1} hours, {2} minutes remaining",
      "{1} minutes remaining", "{1} seconds remaining",
      // The updater's own: storage folders, the lock, the terminal and the window.
      "Folder: {1}",
      "{1} is not a private folder: it must be your own, not a link, and writable by nobody "
      "else.",
      "{1} cannot be locked.", "{1} is already being downloaded by another Pellor Update window.",
      "Please select the language for your download:", "Press a number or the arrow keys to choose, Enter to confirm.",
      "Press Enter to continue.", "stopped; the downloads are kept, and running it again continues them.", "OK",
      "Cancel",
      // An installed version started in place of an update, or refused.
      "Starting the installed version {2} of {1}: it could not be updated. {3}",
      "Starting the installed version {2} of {1}: the update was cancelled.",
      "The installed copy of {1} failed its signature check and was not started.",
      // A retry on its way.
      "{1} Trying again in 1 second.", "{1} Trying again in {2} seconds."};
  updater::pellor::PellorUpdaterMessages messages;
  std::vector<std::string> texts(std::begin(ids), std::end(ids));
  // Besides the listed ids, the test checks the error texts for kinds 2, 9 and 10 and the
  // launch-failed text, 40 texts in all. The assertion stops the test if the id list and that
  // count drift apart.
  for (std::uint8_t kind : {2, 9, 10}) texts.push_back(messages.GetErrorText(kind));
  texts.push_back(messages.GetLaunchFailedText());
  ASSERT_EQ(texts.size(), 40u);
  const auto count = [](const std::string& text, const char* placeholder) {
    std::size_t n = 0;
    // Counts each occurrence by resuming the search one character after the last match.
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + 1)) ++n;
    return n;
  };
  // For each language, every text must translate to a non-empty string holding as many {1}, {2}
  // and {3} as its id.
  for (const char* language : {"cs", "de", "el", "en_GB", "es_AR", "es_ES", "fi", "fr", "hu", "it",    "ja",   "ko",
                               "nl", "no", "pl", "pt",    "ro",    "ru",    "sv", "th", "tr", "zh_CN", "zh_TW"}) {
    const auto locale = For(std::string(language) + ".UTF-8");
    std::size_t changed = 0;
    for (const std::string& id : texts) {
      const std::string translated = locale->Translate(id);
      EXPECT_FALSE(translated.empty()) << language << ": " << id;
      EXPECT_EQ(count(translated, "{1}"), count(id, "{1}")) << language << ": " << translated;
      EXPECT_EQ(count(translated, "{2}"), count(id, "{2}")) << language << ": " << translated;
      EXPECT_EQ(count(translated, "{3}"), count(id, "{3}")) << language << ": " << translated;
      changed += translated != id;
    }
    // At least 33 of the 40 texts must differ from the English id, while en_GB may match all of
    // them.
    EXPECT_GE(changed, std::string(language) == "en_GB" ? 0u : 33u) << language << " looks untranslated";
  }
}

}  // namespace
}  // namespace ombrix::locale

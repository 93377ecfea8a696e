/*
 * Picks the user's locale from LC_ALL, LC_MESSAGES, LANG and the LANGUAGE priority list, probing a
 * MessageCatalog for each candidate's .mo file. BoostLocale generates a UTF-8 std::locale for a
 * name and attaches a gettext message facet whose file reads go through the same catalog.
 * Translate looks texts up in that facet, and the Format methods translate a pattern before
 * substituting "{1}" and "{2}". Generate must run before formatting; CustomBoostLocale's
 * constructor does this. The catalog is held by reference and must outlive the locale.
 */
#include "updater/locale/boost_locale.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/locale/generator.hpp>
#include <boost/locale/gnu_gettext.hpp>
#include <boost/locale/info.hpp>
#include <boost/locale/message.hpp>
#include <iomanip>
#include <regex>
#include <set>
#include <sstream>

namespace ombrix::locale {

namespace {

constexpr const char* kEnglish = "en_US.UTF-8";

bool IsCLocale(const std::string& name) {
  return name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

// "lang_COUNTRY.any-encoding@variant" → "lang_COUNTRY.UTF-8@variant": translations
// come out as UTF-8 whatever encoding the user's environment names.
std::string Utf8LocaleId(const std::string& name) {
  // Example: "de_DE.ISO-8859-1@euro" becomes "de_DE.UTF-8@euro", "fr_FR" becomes "fr_FR.UTF-8",
  // and ".UTF-8" alone has an empty base, so it maps to en_US.UTF-8.
  if (IsCLocale(name)) return kEnglish;
  const std::size_t at = name.find('@');
  const std::string variant = at == std::string::npos ? "" : name.substr(at);
  const std::string base = name.substr(0, std::min(name.find('.'), at));
  return base.empty() ? kEnglish : base + ".UTF-8" + variant;
}

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty, or "".
std::string MessagesVariable(const Environment& environment) {
  // This order is the POSIX precedence for message catalogs, so an empty LC_ALL does not hide
  // LANG.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = environment.Get(variable);
    if (value && !value->empty()) return *value;
  }
  return "";
}

// "ll", "lll", optionally "_CC" (or a three-digit region), ".codeset" and "@variant":
// nothing that could name a path or surprise the locale generator.
bool IsLanguageName(const std::string& entry) {
  // Accepts, for example, "pt_BR", "es_419.UTF-8" and "sr@latin". It rejects anything holding '/',
  // '.' outside the codeset, or upper-case language letters.
  static const std::regex kName("[a-z]{2,3}(_([A-Z]{2}|[0-9]{3}))?(\\.[A-Za-z0-9_-]{1,20})?(@[A-Za-z0-9]{1,20})?");
  return std::regex_match(entry, kName);
}

// Whether `catalog` has a catalog for the UTF-8 locale id `id`, looked up through
// the folders the gettext backend tries: ll_CC@variant, ll@variant, ll_CC, ll.
bool HasCatalog(const MessageCatalog& catalog, const std::string& id) {
  const std::size_t at = id.find('@');
  const std::string variant = at == std::string::npos ? "" : id.substr(at);
  const std::string base = id.substr(0, std::min(id.find('.'), at));
  const std::string language = base.substr(0, base.find('_'));
  // For "pt_BR.UTF-8" the folders tried are pt_BR, pt, pt_BR and pt, since the variant is empty. A
  // non-empty file loaded from <path>/<folder>/LC_MESSAGES/<domain>.mo counts as a catalog.
  for (const std::string& folder : {base + variant, language + variant, base, language}) {
    if (!catalog.Load(catalog.GetPath() + "/" + folder + "/LC_MESSAGES/" + catalog.GetDomain() + ".mo").empty()) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string SystemLocaleName(const Environment& environment) { return Utf8LocaleId(MessagesVariable(environment)); }

std::string UserLocaleName(const Environment& environment, const MessageCatalog& catalog) {
  const std::string system = SystemLocaleName(environment);
  const auto list = environment.Get("LANGUAGE");
  // gettext ignores LANGUAGE in the C locale: there the program's own texts are meant.
  if (!list || list->size() > 4096 || IsCLocale(MessagesVariable(environment))) return system;
  std::string first;
  std::size_t start = 0;
  // The list is split at ':' the same way ParseLanguageList splits at ';'. Empty entries fail
  // IsLanguageName and are skipped, so "::de" tries only "de".
  while (start <= list->size()) {
    const std::size_t end = std::min(list->find(':', start), list->size());
    const std::string entry = list->substr(start, end - start);
    start = end + 1;
    if (!IsLanguageName(entry)) continue;
    const std::string id = Utf8LocaleId(entry);
    // The identifiers are the English texts: an English entry needs no catalog.
    if (HasCatalog(catalog, id) || entry.substr(0, entry.find_first_of("_.@")) == "en") return id;
    // The first valid entry without a catalog is remembered. For "xx:yy" with no catalogs, the
    // result is xx.UTF-8, not the system name.
    if (first.empty()) first = id;
  }
  // Languages without a catalog show the English texts, in the first one's layout.
  return first.empty() ? system : first;
}

BoostLocale::BoostLocale(const MessageCatalog& catalog, std::string systemName)
    : domain(catalog.GetDomain()), path(catalog.GetPath()), catalog(catalog), systemName(std::move(systemName)) {}

void BoostLocale::Generate(const std::string& localeName) {
  name = localeName;
  boost::locale::generator generator;
  // name keeps the caller's text, possibly empty, so GetName returns it unchanged; only generation
  // substitutes systemName for an empty name.
  const std::locale generated = generator(Utf8LocaleId(localeName.empty() ? systemName : localeName));
  const auto& info = std::use_facet<boost::locale::info>(generated);
  boost::locale::gnu_gettext::messages_info messages;
  messages.language = info.language();
  messages.country = info.country();
  messages.variant = info.variant();
  messages.encoding = info.encoding();
  messages.paths = {path};
  messages.domains = {boost::locale::gnu_gettext::messages_info::domain(domain)};
  const MessageCatalog& source = catalog;
  // Every file the backend asks for is read through the catalog, so the lambda's reference ties
  // the generated facet's lifetime to the catalog's.
  messages.callback = [&source](const std::string& fileName, const std::string&) { return source.Load(fileName); };
  try {
    current = std::locale(generated, boost::locale::gnu_gettext::create_messages_facet<char>(messages));
  } catch (const std::exception&) {
    // A catalog the backend cannot read leaves the English identifiers.
    current = generated;
  }
}

std::string BoostLocale::GetName() const { return name; }

std::string BoostLocale::Translate(const std::string& text) const {
  // Without a message facet, for example after the exception fallback in Generate, the text is
  // returned untranslated.
  if (!std::has_facet<boost::locale::message_format<char>>(current)) return text;
  return boost::locale::translate(text).str(current);
}

std::string BoostLocale::Format(const std::string& pattern, const std::string& argument) const {
  // Unlike FormatRaw, this also translates the argument, so the argument must itself be a message
  // identifier.
  return FormatRaw(pattern, Translate(argument));
}

std::string BoostLocale::Format2(const std::string& pattern, const std::string& argument1,
                                 const std::string& argument2) const {
  // "{1}" is substituted first, then "{2}" is replaced throughout the resulting string.
  return boost::algorithm::replace_all_copy(FormatRaw(pattern, argument1), "{2}", argument2);
}

std::string BoostLocale::FormatRaw(const std::string& pattern, const std::string& argument) const {
  return boost::algorithm::replace_all_copy(Translate(pattern), "{1}", argument);
}

std::string BoostLocale::FormatNumber(double value, int precision) const {
  std::ostringstream out;
  // The stream is not imbued with `current`, so digits and separators do not follow the generated
  // locale.
  out << std::fixed << std::setprecision(precision) << value;
  return out.str();
}

std::string BoostLocale::FormatPercent(double value, int precision) const {
  return FormatNumber(value * 100, precision) + "%";
}

std::string BoostLocale::FormatSize(std::uint64_t bytes) const {
  const auto size = static_cast<double>(bytes);
  // Example: 300000 bytes gives 292.97, printed as "293 KB"; 1572864 bytes is under 2^30 and gives
  // "1.50 MB".
  if (bytes < (1ull << 20)) return FormatNumber(size / 1024, 0) + " KB";
  if (bytes < (1ull << 30)) return FormatNumber(size / (1 << 20), 2) + " MB";
  return FormatNumber(size / (1 << 30), 2) + " GB";
}

std::string BoostLocale::FormatTimeRemaining(std::int32_t seconds) const {
  if (seconds == -1) return Translate("Calculating time remaining");
  // 64 bits: the largest estimate plus the minute of rounding must not wrap.
  std::int64_t s = seconds;
  // Estimates over a minute gain 60 s, so partial minutes round up. For example, 125 s becomes 185
  // s, which is 0 h, 3 min and 5 s, shown as "3 minutes remaining". At 60 s or below no minute is
  // added: 45 s gives "45 seconds remaining" and 60 s gives "1 minute remaining".
  if (s > 60) s += 60;
  return FormatDuration(s / 3600, s % 3600 / 60, s % 60);
}

std::string BoostLocale::FormatDuration(std::int64_t hours, std::int64_t minutes, std::int64_t seconds) const {
  const std::string h = std::to_string(hours);
  const std::string m = std::to_string(minutes);
  if (hours >= 2) {
    if (minutes >= 2) return Format2("{1} hours, {2} minutes remaining", h, m);
    if (minutes == 1) return FormatRaw("{1} hours, 1 minute remaining", h);
    return FormatRaw("{1} hours remaining", h);
  }
  if (hours == 1) {
    if (minutes >= 2) return FormatRaw("1 hour, {1} minutes remaining", m);
    if (minutes == 1) return Translate("1 hour, 1 minute remaining");
    return Translate("1 hour remaining");
  }
  if (minutes >= 2) return FormatRaw("{1} minutes remaining", m);
  if (minutes == 1) return Translate("1 minute remaining");
  // Seconds are shown only when hours and minutes are both zero. Zero or negative seconds end in
  // "0 seconds remaining".
  if (seconds >= 2) return FormatRaw("{1} seconds remaining", std::to_string(seconds));
  if (seconds == 1) return Translate("1 second remaining");
  return FormatRaw("{1} seconds remaining", "0");
}

bool BoostLocale::IsRightToLeft() const {
  static const std::set<std::string> kRightToLeft = {"ar", "arc", "ckb", "dv",  "fa", "he", "iw",
                                                     "ks", "ps",  "sd",  "syr", "ug", "ur", "yi"};
  // The language comes from the generated locale's info facet, so an empty name is judged by
  // systemName's language.
  return kRightToLeft.count(std::use_facet<boost::locale::info>(current).language()) != 0;
}

CustomBoostLocale::CustomBoostLocale(const MessageCatalog& catalog, const std::string& name, std::string systemName)
    : BoostLocale(catalog, std::move(systemName)) {
  // The object is usable immediately after construction; SetLocale later regenerates the locale
  // and must not run while another thread formats.
  Generate(name);
}

void CustomBoostLocale::SetLocale(const std::string& name) { Generate(name); }

}  // namespace ombrix::locale

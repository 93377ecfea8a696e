/*
 * Chooses the URL scheme from an environment variable, rewrites plain http URLs to https, and
 * hides user information in URLs before they are shown. ChooseUrlScheme reads the variable
 * case-insensitively and throws on any word it does not know. UrlScheme runs that once per process
 * and keeps either the scheme or the error text, so every later call returns the same scheme or
 * throws the same refusal. RedactUserInfo scans free text for scheme separators and rewrites the
 * authority that follows each one.
 */
#include "common/url_scheme.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "common/environment.h"
#include "deployment.h"

namespace ombrix {

namespace {

// lower must already be lower case. Only text is folded, byte by byte, so "TRUE" matches "true".
bool SameLetters(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (SameLetters(text, word)) return true;
  }
  return false;
}

bool StartsWithScheme(std::string_view url, std::string_view schemeAndSeparator) {
  // substr stops at the end of the string, so a url shorter than the prefix fails on the size
  // check.
  return SameLetters(url.substr(0, schemeAndSeparator.size()), schemeAndSeparator);
}

// The process's choice, or the refusal of its OMBRIX_HTTPS.
struct ProcessScheme {
  std::string scheme;
  std::string refusal;
};

}  // namespace

std::string ChooseUrlScheme(const Environment& environment, const std::string& buildScheme) {
  const std::optional<std::string> value = environment.Get(kHttpsVariable);
  // An unset variable and an explicit off word both keep the build's scheme.
  if (!value || IsOneOf(*value, {"0", "false", "no", "off"})) return buildScheme;
  if (IsOneOf(*value, {"1", "true", "yes", "on"})) return "https";
  throw std::invalid_argument(std::string(kHttpsVariable) + " is \"" + *value +
                              "\"; it takes 1, true, yes, on (https) or 0, false, no, off (the build's scheme)");
}

const char* UrlScheme() {
  // Catching the error inside the initializer stores the refusal, so the environment is read once
  // and each later call throws the same text. An exception escaping the initializer would instead
  // make the next call run it again.
  static const ProcessScheme choice = [] {
    try {
      return ProcessScheme{ChooseUrlScheme(Environment::Current(), deployment::kUrlScheme), ""};
    } catch (const std::invalid_argument& refusal) {
      return ProcessScheme{"", refusal.what()};
    }
  }();
  if (!choice.refusal.empty()) throw std::invalid_argument(choice.refusal);
  return choice.scheme.c_str();
}

bool IsHttpsUrl(std::string_view url) { return StartsWithScheme(url, "https://"); }

std::string WithUrlScheme(const std::string& url, const std::string& scheme) {
  if (scheme != "https" || !StartsWithScheme(url, "http://")) return url;
  return "https://" + url.substr(7);
}

std::string RedactUserInfo(std::string_view text) {
  // Without an '@', no authority can hold user information, so the text is returned unchanged.
  if (text.find('@') == std::string_view::npos) return std::string(text);
  // What ends an authority.
  constexpr std::string_view kEnd = "/\\?#\"'<> \t\r\n";
  std::string out;
  out.reserve(text.size());
  // Copies the authority that starts at `from`, its user information redacted;
  // returns where it ends.
  const auto copyAuthority = [&](std::size_t from) {
    const std::size_t end = std::min(text.find_first_of(kEnd, from), text.size());
    // rfind takes the last '@', so a password that contains '@' is hidden whole: user:p@ss@host
    // becomes ***@host.
    const std::size_t at = text.substr(from, end - from).rfind('@');
    if (at == std::string_view::npos) {
      out.append(text.substr(from, end - from));
    } else {
      // The copied slice starts at the '@', so the '@' and the host are kept after the stars.
      out.append("***").append(text.substr(from + at, end - from - at));
    }
    return end;
  };
  // The next "://" (or ":\/\/") from `from` and its length; text.size() when none.
  const auto nextSeparator = [text](std::size_t from) {
    std::pair<std::size_t, std::size_t> next{text.size(), 0};
    // The second form matches separators written with JSON-escaped slashes.
    for (const std::string_view candidate : {std::string_view("://"), std::string_view(":\\/\\/")}) {
      const std::size_t found = text.find(candidate, from);
      if (found < next.first) next = {found, candidate.size()};
    }
    return next;
  };
  std::size_t next = 0;
  // A text that starts with a scheme starts with no authority.
  if (nextSeparator(0).first >= std::min(text.find_first_of(kEnd), text.size())) next = copyAuthority(0);
  while (next < text.size()) {
    const auto [separator, length] = nextSeparator(next);
    if (separator == text.size()) {
      out.append(text.substr(next));
      break;
    }
    // Copies everything up to and including the separator unchanged, then the authority after it
    // with its user information replaced.
    out.append(text.substr(next, separator + length - next));
    next = copyAuthority(separator + length);
  }
  return out;
}

}  // namespace ombrix

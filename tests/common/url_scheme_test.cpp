/*
 * Tests ChooseUrlScheme, which reads kHttpsVariable from an Environment to lift an http build to
 * https. It also tests WithUrlScheme and IsHttpsUrl, which rewrite or check an address's scheme
 * regardless of letter case. Finally it tests RedactUserInfo, which replaces the user information
 * of every address in free text with ***, including addresses with slashes escaped as JSON writes
 * them.
 */
#include "common/url_scheme.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/environment.h"

namespace ombrix {
namespace {

// Sets the variable only when a value is given, so nullopt exercises the unset case.
std::string Choose(const std::optional<std::string>& value, const std::string& build) {
  Environment environment;
  if (value) environment.Set(kHttpsVariable, *value);
  return ChooseUrlScheme(environment, build);
}

TEST(UrlScheme, HttpsSwitchRaisesABuildButNeverLowersIt) {
  const struct {
    std::optional<std::string> value;
    const char* build;
    const char* scheme;
  } cases[] = {
      {std::nullopt, "http", "http"}, {std::nullopt, "https", "https"}, {"1", "http", "https"},
      {"true", "http", "https"},      {"YES", "http", "https"},         {"On", "http", "https"},
      {"0", "http", "http"},          {"False", "http", "http"},        {"no", "http", "http"},
      {"OFF", "http", "http"},        {"0", "https", "https"},          {"off", "https", "https"},
  };
  // Accepted words match regardless of case. A false value in an https build still yields https,
  // so the variable can only raise the scheme, never lower it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)") + " in a " + c.build + " build");
    EXPECT_EQ(Choose(c.value, c.build), c.scheme);
  }
}

TEST(UrlScheme, AnyOtherValueIsRefusedWithTheAcceptedOnes) {
  // Empty text, padding spaces and near-synonyms such as "https" or "enabled" are all refused.
  for (const char* value : {"", "2", "maybe", " 1", "1 ", "yes please", "https", "enabled"}) {
    SCOPED_TRACE(std::string("\"") + value + "\"");
    try {
      Choose(std::string(value), "http");
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& refusal) {
      const std::string message = refusal.what();
      // The refusal names the variable and both lists of accepted words, so the message alone
      // tells how to correct the value.
      for (const char* part : {"OMBRIX_HTTPS", "1, true, yes, on", "0, false, no, off"}) {
        EXPECT_NE(message.find(part), std::string::npos) << message;
      }
    }
  }
}

TEST(UrlScheme, EndpointsFollowTheScheme) {
  const struct {
    const char* url;
    const char* scheme;
    const char* reached;
  } cases[] = {
      {"http://127.0.0.1:47081", "https", "https://127.0.0.1:47081"},
      {"HTTP://analytics.example/geo-location", "https", "https://analytics.example/geo-location"},
      {"http://analytics.example", "http", "http://analytics.example"},
      {"httpx://analytics.example", "https", "httpx://analytics.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " under " + c.scheme);
    // Only an http scheme, in any letter case, is replaced; "httpx" is a different scheme and is
    // left unchanged.
    EXPECT_EQ(WithUrlScheme(c.url, c.scheme), c.reached);
  }
  EXPECT_TRUE(IsHttpsUrl("HTTPS://analytics.example"));
  EXPECT_FALSE(IsHttpsUrl("http://analytics.example"));
}

// Wherever an address with a password turns up in a message, a log line or a
// report, plain or as JSON writes it, only the password's place is left.
TEST(RedactUserInfo, LeavesNoUserInformationOfAnyAddress) {
  // A password holding @ is cut at the last @ before the host. An @ after the path or query has
  // begun is not treated as user information, and a bare "a@b" in prose stays as it is. An address
  // with no scheme but a user part is still redacted.
  const std::pair<const char*, const char*> cases[] = {
      {"http://admin:pw@127.0.0.1:49050/P/K/1/a.bin?x=1", "http://***@127.0.0.1:49050/P/K/1/a.bin?x=1"},
      {"HTTPS://u@h", "HTTPS://***@h"},
      {"admin:pw@127.0.0.1:49050", "***@127.0.0.1:49050"},
      {R"({"url":"http:\/\/a:b@h\/p","next":"https:\/\/c@d"})",
       R"({"url":"http:\/\/***@h\/p","next":"https:\/\/***@d"})"},
      {"GET http://a@b and http://c:d@e:1 failed", "GET http://***@b and http://***@e:1 failed"},
      {"http://a:p@ss@h/x", "http://***@h/x"},
      {"http://h/path@not-user-info", "http://h/path@not-user-info"},
      {"http://h?q=a@b", "http://h?q=a@b"},
      {"proxy http://u:p@proxy:3128 \"http://x:y@z\"", "proxy http://***@proxy:3128 \"http://***@z\""},
      {"no address at all", "no address at all"},
      {"", ""},
      {"mail me: a@b", "mail me: a@b"},
  };
  for (const auto& [text, redacted] : cases) EXPECT_EQ(RedactUserInfo(text), redacted) << text;
}

}  // namespace
}  // namespace ombrix

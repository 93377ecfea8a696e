#include "common/url_scheme.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/environment.h"

namespace ombrix {
namespace {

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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)") + " in a " + c.build + " build");
    EXPECT_EQ(Choose(c.value, c.build), c.scheme);
  }
}

TEST(UrlScheme, AnyOtherValueIsRefusedWithTheAcceptedOnes) {
  for (const char* value : {"", "2", "maybe", " 1", "1 ", "yes please", "https", "enabled"}) {
    SCOPED_TRACE(std::string("\"") + value + "\"");
    try {
      Choose(std::string(value), "http");
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& refusal) {
      const std::string message = refusal.what();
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
    EXPECT_EQ(WithUrlScheme(c.url, c.scheme), c.reached);
  }
  EXPECT_TRUE(IsHttpsUrl("HTTPS://analytics.example"));
  EXPECT_FALSE(IsHttpsUrl("http://analytics.example"));
}

}  // namespace
}  // namespace ombrix

// A document host that hangs or trickles costs a request seconds, not its whole
// limit: the low-speed limit ends it, and a time budget shared by the sources of
// a stage caps every request and is never given back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "common/environment.h"
#include "common/time_budget.h"
#include "http/curl_request_factory.h"
#include "http/posix/proxy_factory_impl.h"
#include "manifest/http_manifest_exceptions.h"
#include "manifest/http_manifest_source.h"
#include "manifest/package_manifest.h"
#include "support/test_http_server.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

const std::string kPackage =
    "<?xml version=\"1.0\"?><package><id>abc</id><name>App</name><partnerId>p</partnerId>"
    "<versionId>42</versionId><run>app</run><files><file><path>app</path><chunksize>4</chunksize>"
    "<size>3</size><checksums>1c291ca3</checksums></file></files></package>";

test::Behavior Trickle() {  // 10 bytes a second: the document would take half a minute
  test::Behavior behavior;
  behavior.slowChunkBytes = 1;
  behavior.slowChunkDelay = 100ms;
  return behavior;
}

test::Behavior Stall() {
  test::Behavior behavior;
  behavior.stallAfterBytes = 0;
  return behavior;
}

test::Behavior NoHeaders() {
  test::Behavior behavior;
  behavior.headerDelay = 10min;
  return behavior;
}

struct Case {
  const char* name;
  test::Behavior behavior;
  std::uint32_t lowSpeedLimit;  // bytes per second, over a second
  std::optional<std::uint32_t> budgetMilliseconds;
  bool read;       // false: the fetch ends TimedOut
  bool asked;      // a request reached the host
  bool spentAfter; // the budget is spent once the fetch ended
};

TEST(HttpManifestSourceWaits, SlowHostsEndTimedOutWithinTheirLimits) {
  const Case cases[] = {
      {"trickle below the low-speed limit", Trickle(), 100, std::nullopt, false, true, false},
      {"body that stalls", Stall(), 100, std::nullopt, false, true, false},
      {"headers that never come", NoHeaders(), 100, std::nullopt, false, true, false},
      {"trickle within a budget smaller than the request limit", Trickle(), 0, 1500, false, true, true},
      {"spent budget: nothing is asked", {}, 100, 0, false, false, true},
      {"prompt host within both", {}, 100, 20000, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestHttpServer server;
    server.SetContent("/m.xml", kPackage, "text/xml");
    server.SetBehavior("/m.xml", c.behavior);
    http::posix::ProxyFactoryImpl proxies{Environment{}};
    http::CurlRequestFactory requests{proxies};
    // Whole-request limits far beyond the test's: only the new limits can end it.
    XmlHttpManifestSource source(server.Url("/m.xml"), requests, nullptr, 600, 600, kPackageManifestLimits);
    source.SetLowSpeedLimit(c.lowSpeedLimit, 1);
    std::shared_ptr<TimeBudget> budget;
    if (c.budgetMilliseconds) {
      budget = std::make_shared<TimeBudget>(*c.budgetMilliseconds);
      source.UseTimeBudget(budget);
    }
    StandardPackageManifest package;
    std::optional<http::State> failed;
    try {
      source.Read("abc", package);
    } catch (const HttpManifestStreamException& e) {
      failed = e.GetResult().state;
    }
    EXPECT_EQ(failed.value_or(http::State::Complete), c.read ? http::State::Complete : http::State::TimedOut);
    EXPECT_EQ(package.GetId(), c.read ? "abc" : "");
    EXPECT_EQ(server.RequestCount("/m.xml") != 0, c.asked);
    EXPECT_EQ(budget && budget->IsSpent(), c.spentAfter);
    server.ReleaseStalls();
  }
}

}  // namespace
}  // namespace ombrix

/*
 * Checks TransferSettings in four ways: the default value and exact type of each field, the thread
 * and concurrency counts derived from the processor count, how WithConnectTimeout caps connect
 * timeouts, and field-by-field equality. Field types are checked when DefaultRow is instantiated,
 * so a wrong type fails the build rather than the test run. The equality test at the end matters
 * to the connect-timeout test, which uses operator== on the whole struct to show that no other
 * field changed.
 */
#include "common/transfer_settings.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <limits>
#include <sstream>
#include <type_traits>
#include <vector>

#include "deployment.h"

namespace ombrix {
namespace {

// One default: the field's value and the expected one, which must have the same
// type (checked at compile time) and compare equal.
struct DefaultRow {
  // Equality and both texts are worked out once, when the row is built, so the loop below only
  // reads stored results and never needs the field's type.
  template <typename Field, typename Expected>
  DefaultRow(const char* field, const Field& actual, const Expected& expected)
      : name(field), equal(actual == expected), actualText(Text(actual)), expectedText(Text(expected)) {
    // The literal's type must match the field exactly, which is why maxBytesPerSecond is compared
    // with std::uint64_t{0}; a plain 0u would be a 32-bit unsigned value and stop the build here.
    static_assert(std::is_same_v<Field, Expected>, "a setting has another type than its default");
  }
  template <typename T>
  static std::string Text(const T& value) {
    std::ostringstream text;
    // Seventeen significant digits make two nearby doubles, such as 0.3 and a value one step away,
    // print differently, and boolalpha prints true or false instead of 1 or 0.
    text << std::setprecision(17) << std::boolalpha << value;
    return text.str();
  }

  const char* name;
  bool equal;
  std::string actualText;
  std::string expectedText;
};

TEST(TransferSettings, EveryFieldHasItsDefaultAndType) {
  using std::string;
  // With 4 processors, each processor-derived count is 4 + 2, which is why taskThreads,
  // workflowConcurrency and chunkConcurrency all expect 6 below.
  const TransferSettings s(4);
  const std::vector<DefaultRow> rows = {
      {"manifestHost", s.manifestHost, string(deployment::kManifestHost)},
      {"transfersFolder", s.transfersFolder, string("Farrowgate/Ombrix/transfers")},
      {"logsFolder", s.logsFolder, string("Farrowgate/Ombrix/logs")},
      {"logLevel", s.logLevel, -9},
      {"manifestRetries", s.manifestRetries, 4},
      {"manifestConnectTimeout", s.manifestConnectTimeout, 10u},
      {"manifestTimeout", s.manifestTimeout, 30u},
      {"manifestStageTimeout", s.manifestStageTimeout, 30u},
      {"documentLowSpeedLimit", s.documentLowSpeedLimit, 1024u},
      {"documentLowSpeedTime", s.documentLowSpeedTime, 10u},
      {"chunkTransferRetries", s.chunkTransferRetries, 4},
      {"chunkRequestRetries", s.chunkRequestRetries, 4},
      {"minConnectTimeout", s.minConnectTimeout, 3u},
      {"maxConnectTimeout", s.maxConnectTimeout, 15u},
      {"explorationConnectTimeout", s.explorationConnectTimeout, 2},
      {"minRequestTimeout", s.minRequestTimeout, 10u},
      {"explorationMinRequestTimeout", s.explorationMinRequestTimeout, 3u},
      {"expectedThreadRate", s.expectedThreadRate, 7168u},
      {"explorationThreadRate", s.explorationThreadRate, 32768u},
      {"minLowSpeedTime", s.minLowSpeedTime, 5u},
      {"maxLowSpeedTime", s.maxLowSpeedTime, 60u},
      {"explorationLowSpeedTime", s.explorationLowSpeedTime, 3u},
      {"rateWindow", s.rateWindow, 10},
      {"remainingRefreshInterval", s.remainingRefreshInterval, 500u},
      {"writeCacheDivisor", s.writeCacheDivisor, 349525u},
      {"controlThreads", s.controlThreads, 1u},
      {"taskThreads", s.taskThreads, 6},
      {"workflowConcurrency", s.workflowConcurrency, 6u},
      {"chunkConcurrency", s.chunkConcurrency, 6u},
      {"allowExecute", s.allowExecute, true},
      {"proxyResolveTimeout", s.proxyResolveTimeout, 5000u},
      {"proxyConnectTimeout", s.proxyConnectTimeout, 5000u},
      {"proxySendTimeout", s.proxySendTimeout, 5000u},
      {"proxyReceiveTimeout", s.proxyReceiveTimeout, 5000u},
      {"analyticsConnectTimeout", s.analyticsConnectTimeout, 10u},
      {"analyticsTimeout", s.analyticsTimeout, 10u},
      {"analyticsRetries", s.analyticsRetries, 1u},
      {"periodicEventInterval", s.periodicEventInterval, 300u},
      {"optimizerRounds", s.optimizerRounds, 50u},
      {"optimizerSampleBudget", s.optimizerSampleBudget, 10000u},
      {"statisticsAlpha", s.statisticsAlpha, 0.3},
      {"optimizerWeightFloor", s.optimizerWeightFloor, 0.05},
      {"connectTimeout", s.connectTimeout, 0u},
      {"maxBytesPerSecond", s.maxBytesPerSecond, std::uint64_t{0}},
      {"geolocationUrl", s.geolocationUrl, string(deployment::kGeolocationUrl)},
      {"geolocationConnectTimeout", s.geolocationConnectTimeout, 2u},
      {"geolocationTimeout", s.geolocationTimeout, 3u},
      {"geolocationRetries", s.geolocationRetries, 0u},
  };
  // Pinning the count makes adding or dropping a row fail here, so the table and this number have
  // to change together.
  EXPECT_EQ(rows.size(), 48u);
  for (const DefaultRow& row : rows) {
    EXPECT_TRUE(row.equal) << row.name << " is " << row.actualText << ", expected " << row.expectedText;
  }
}

TEST(TransferSettings, ProcessorDerivedCountsAreProcessorsPlusTwo) {
  // Both 0 and 1 processors give 3, so a count of 0 is treated like 1 before the 2 is added, while
  // 16 processors give 18.
  for (std::uint32_t processors : {0u, 1u}) {
    TransferSettings settings(processors);
    // Only the first expectation prints the processor count; a failure on the other two lines does
    // not say which input caused it.
    EXPECT_EQ(settings.taskThreads, 3) << processors;
    EXPECT_EQ(settings.workflowConcurrency, 3u);
    EXPECT_EQ(settings.chunkConcurrency, 3u);
  }
  EXPECT_EQ(TransferSettings(16).chunkConcurrency, 18u);
}

TEST(TransferSettings, ProcessorDerivedDefaultKeepsCountThatWouldOverflow) {
  constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  // When adding 2 would go past the 32-bit maximum, the input is kept unchanged: max - 2 gives
  // max, max - 1 gives max - 1, and max gives max.
  EXPECT_EQ(ProcessorDerivedDefault(max - 2), max);
  EXPECT_EQ(ProcessorDerivedDefault(max - 1), max - 1);
  EXPECT_EQ(ProcessorDerivedDefault(max), max);
}

TEST(TransferSettings, DefaultsPointAtTheDeploymentHosts) {
  TransferSettings settings(4);
  EXPECT_EQ(settings.manifestHost, deployment::kManifestHost);
  // The table above compares this field with deployment::kGeolocationUrl, so both tests pass only
  // if that constant equals the events URL followed by "/geo-location".
  EXPECT_EQ(settings.geolocationUrl, std::string(deployment::kAnalyticsEventsUrl) + "/geo-location");
  EXPECT_EQ(settings.transfersFolder, "Farrowgate/Ombrix/transfers");
  EXPECT_EQ(settings.logsFolder, "Farrowgate/Ombrix/logs");
  EXPECT_EQ(settings.writeCacheDivisor, 349525u);
  // EXPECT_DOUBLE_EQ allows a few units in the last place, while the table row needs exact
  // equality.
  EXPECT_DOUBLE_EQ(settings.statisticsAlpha, 0.3);
}

// connectTimeout caps every connect timeout of every kind of request, and only
// those; 0 leaves them all.
TEST(TransferSettings, ConnectTimeoutCapsEveryConnectTimeout) {
  struct Row {
    std::uint32_t cap;
    // Proxy timeouts are in milliseconds, while the cap is in seconds, so a cap of 1 becomes 1000
    // there.
    std::uint32_t manifest, minNode, maxNode, analytics, geolocation, proxyMilliseconds;
    std::int32_t exploration;
  };
  // With a cap of 5, manifest goes from 10 to 5 and the maximum node timeout from 15 to 5; the
  // minimum node timeout of 3, geolocation of 2 and proxy of 5000 ms are already within the cap
  // and stay. A cap of 100 is above every default, so nothing changes.
  const Row rows[] = {
      {0, 10, 3, 15, 10, 2, 5000, 2},  // the defaults
      {1, 1, 1, 1, 1, 1, 1000, 1},     {5, 5, 3, 5, 5, 2, 5000, 2}, {100, 10, 3, 15, 10, 2, 5000, 2},
  };
  for (const Row& row : rows) {
    TransferSettings settings(4);
    settings.connectTimeout = row.cap;
    // WithConnectTimeout returns a capped copy, and settings keeps its values so they can be
    // restored below.
    const TransferSettings capped = WithConnectTimeout(settings);
    EXPECT_EQ(capped.manifestConnectTimeout, row.manifest) << row.cap;
    EXPECT_EQ(capped.minConnectTimeout, row.minNode) << row.cap;
    EXPECT_EQ(capped.maxConnectTimeout, row.maxNode) << row.cap;
    EXPECT_EQ(capped.analyticsConnectTimeout, row.analytics) << row.cap;
    EXPECT_EQ(capped.geolocationConnectTimeout, row.geolocation) << row.cap;
    EXPECT_EQ(capped.proxyConnectTimeout, row.proxyMilliseconds) << row.cap;
    EXPECT_EQ(capped.explorationConnectTimeout, row.exploration) << row.cap;
    // Nothing else changes: the whole-request limits stay.
    TransferSettings others = capped;
    // Putting back every capped field and then comparing the whole struct with the input shows
    // that each other field, including the whole-request timeouts, is unchanged.
    others.manifestConnectTimeout = settings.manifestConnectTimeout;
    others.minConnectTimeout = settings.minConnectTimeout;
    others.maxConnectTimeout = settings.maxConnectTimeout;
    others.analyticsConnectTimeout = settings.analyticsConnectTimeout;
    others.geolocationConnectTimeout = settings.geolocationConnectTimeout;
    others.proxyConnectTimeout = settings.proxyConnectTimeout;
    others.explorationConnectTimeout = settings.explorationConnectTimeout;
    EXPECT_EQ(others, settings) << row.cap;
  }
}

TEST(TransferSettings, CopyComparesEqualFieldByField) {
  TransferSettings original(8);
  // Changing a string away from its default shows that the copy carries non-default values across.
  original.manifestHost = "example.test:8080";
  TransferSettings copy = original;
  EXPECT_EQ(copy, original);
  // A difference only in geolocationRetries makes the two unequal, so operator== includes that
  // field.
  copy.geolocationRetries = 2;
  EXPECT_NE(copy, original);
}

}  // namespace
}  // namespace ombrix

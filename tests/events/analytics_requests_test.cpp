/*
 * Pins the JSON documents that the analytics request builders write into a property tree, by
 * rendering each with ToJson and comparing the whole string. Every document opens with the
 * partner, the escaped package id, vid "?", the library version and the OS name. Events then add a
 * metrics object counting one and a dimensions object. Transfer reports instead add the transfer
 * id, a status, the byte count and a duration in seconds.
 */
#include "events/analytics_requests.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "common/json_writer.h"
#include "events/os_name.h"
#include "transfer/transfer_params.h"

namespace ombrix {
namespace {

using boost::property_tree::ptree;

class AnalyticsRequestTest : public testing::Test {
 protected:
  // The package id holds a slash and non-ASCII bytes to exercise escaping in the head. destPath is
  // set so that the full-string comparisons show it never appears in any document.
  AnalyticsRequestTest() {
    params.transferId = "0123456789abcdef0123456789abcdef";
    params.partnerId = "partner";
    params.packageId = "pkg/é";
    params.destPath = "/secret/dest";
  }

  static std::string Json(const OutputManifest& request) {
    ptree tree;
    request.Write(tree);
    return ToJson(tree);
  }

  // The common head of every document, with the escaped package id and OS name.
  static std::string Head() {
    // The OS name is escaped at run time because it depends on the machine running the tests.
    std::string osv;
    AppendJsonString(GetOsName(), osv);
    return "\"pid\":\"partner\",\"pkgid\":\"pkg\\/\\u00C3\\u00A9\",\"vid\":\"?\","
           "\"ombrixv\":\"1.3.5\",\"osv\":" +
           osv;
  }

  TransferParams params;
};

TEST_F(AnalyticsRequestTest, SimpleEventCountsOneWithNoDimensions) {
  EXPECT_EQ(Json(SimpleEventAnalyticsRequest(params, "numStarts")),
            "{" + Head() + ",\"metrics\":{\"numStarts\":\"1\"},\"dimensions\":{}}\n");
}

TEST_F(AnalyticsRequestTest, ErrorEventCarriesTheMessageOnlyWhenThereIsOne) {
  EXPECT_EQ(Json(ErrorAnalyticsRequest(params, "numFatalErrors", "disk \"full\"")),
            "{" + Head() +
                ",\"metrics\":{\"numFatalErrors\":\"1\"},\"dimensions\":{\"error\":"
                "\"disk \\\"full\\\"\"}}\n");
  // An empty message leaves dimensions empty instead of writing an empty error value.
  EXPECT_EQ(Json(ErrorAnalyticsRequest(params, "numRetryableErrors", "")),
            "{" + Head() + ",\"metrics\":{\"numRetryableErrors\":\"1\"},\"dimensions\":{}}\n");
}

TEST_F(AnalyticsRequestTest, OptimizerEventWritesTheSnapshotInOrderWithSeconds) {
  NodeStatisticsSnapshot snapshot;
  snapshot.bytes = 5000000000ull;
  snapshot.successBytes = 4;
  snapshot.firstByteTime = 1500;
  snapshot.requestTime = 0;
  snapshot.successTime = 4294967295u;
  snapshot.numRequests = 7;
  snapshot.numErrors = 6;
  snapshot.numConnectFailures = 5;
  snapshot.numHttpServerErrors = 4;
  snapshot.numConnectionsReset = 3;
  snapshot.numDataMismatches = 2;
  snapshot.numRequestTimeouts = 1;
  // Times are milliseconds written as seconds: 1500 gives "1.5" and 4294967295 gives
  // "4294967.295". The bytes field keeps 5000000000, a value above 32 bits, exactly.
  EXPECT_EQ(Json(OptimizerAnalyticsRequest(params, "cdn1.example", snapshot)),
            "{" + Head() +
                ",\"metrics\":{\"bytes\":\"5000000000\",\"successBytes\":\"4\","
                "\"firstByteTime\":\"1.5\",\"requestTime\":\"0\",\"successTime\":\"4294967.295\","
                "\"numRequests\":\"7\",\"numErrors\":\"6\",\"numConnectFailures\":\"5\","
                "\"numHttpServerErrors\":\"4\",\"numConnectionsReset\":\"3\","
                "\"numDataMismatches\":\"2\",\"numRequestTimeouts\":\"1\"},"
                "\"dimensions\":{\"cdn\":\"cdn1.example\"}}\n");
}

TEST_F(AnalyticsRequestTest, TransferReportMapsTheStateToItsStatus) {
  std::string osv;
  AppendJsonString(GetOsName(), osv);
  const struct {
    std::uint8_t state;
    const char* status;
  } cases[] = {{6, "suspended"}, {7, "completed"}, {8, "canceled"}, {4, "active"},
               {1, "active"},    {0, "active"},    {255, "active"}};
  // Only states 6, 7 and 8 have names of their own; every other value, 255 included, reports
  // "active".
  for (const auto& c : cases) {
    EXPECT_EQ(Json(TransferAnalyticsRequest(params, c.state, 123, 1500)),
              "{\"pid\":\"partner\",\"pkgid\":\"pkg\\/\\u00C3\\u00A9\",\"vid\":\"?\","
              "\"tid\":\"0123456789abcdef0123456789abcdef\",\"ombrixv\":\"1.3.5\",\"osv\":" +
                  osv + ",\"status\":\"" + c.status + "\",\"transferBytes\":\"123\",\"duration\":\"1.5\"}\n")
        << int(c.state);
  }
  // A zero duration is written as "0", with no fraction.
  EXPECT_NE(Json(TransferAnalyticsRequest(params, 7, 0, 0)).find("\"duration\":\"0\"}"), std::string::npos);
}

}  // namespace
}  // namespace ombrix

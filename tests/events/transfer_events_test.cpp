/*
 * Checks that each transfer event class, raised against a fake transfer, writes the expected
 * work-log line and posts the expected JSON bodies to a local test HTTP server's events and
 * transfers endpoints. The fixture's Raise helper builds a fresh analytics manager and work-log
 * manager around each raise and points the fake transfer's behavior at them. It then waits for the
 * expected number of posts and destroys both, so the log is written before the logs folder is read
 * back. The string helpers EventDoc, TransferDoc, LogLine and NodeDoc build the expected
 * documents, so each case states only the fields that differ. Further tests cover a logs folder
 * that cannot be created and keeping proxy credentials out of the log and the posted bodies.
 */
#include "events/transfer_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/environment.h"
#include "common/json_writer.h"
#include "common/transfer_settings.h"
#include "events/json_http_analytics_manager.h"
#include "events/json_work_log_manager.h"
#include "events/os_name.h"
#include "file/posix/filesystem_impl.h"
#include "http/curl_request_factory.h"
#include "http/posix/proxy_factory_impl.h"
#include "http/request.h"
#include "http/request_options.h"
#include "http/session_factory.h"
#include "http/stringstream_writer.h"
#include "manifest/node_list_manifest.h"
#include "manifest/node_statistics.h"
#include "support/fake_transfer_work_interface.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/wait.h"
#include "transfer/transfer_status_data.h"
#include "work/no_op_work.h"
#include "workflow/http_transfer_status_data.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using boost::property_tree::ptree;

// The work-log manager's clock is pinned to this value so every line carries the same stamp, and
// kStamp is the bracketed prefix the tests expect for it.
const auto kFixedTime = std::chrono::system_clock::from_time_t(1796863110);
constexpr const char* kStamp = "[2026-12-10 00:38:30] ";
// Relative folder name given to JsonWorkLogManager; Raise reads it back below the fixture's temp
// folder, since the fixture's filesystem takes its TMPDIR from there.
constexpr const char* kLogsFolder = "logs";

// Produces a JSON string literal, quotes and escapes included, so an OS name with quotes or
// non-ASCII characters is embedded in the expected documents the way the JSON writer escapes it.
std::string Quoted(const std::string& text) {
  std::string quoted;
  AppendJsonString(text, quoted);
  return quoted;
}

// Expected events-endpoint body: the fixture's partner, package and version ids, the version
// string, the quoted OS name, one metric counted as "1", and the dimensions object, which defaults
// to empty; the trailing newline is added by the test when comparing.
std::string EventDoc(const std::string& metric, const std::string& dimensions = "{}") {
  return "{\"pid\":\"partner\",\"pkgid\":\"pkg\",\"vid\":\"v1\",\"ombrixv\":\"1.3.5\",\"osv\":" + Quoted(GetOsName()) +
         ",\"metrics\":{\"" + metric + "\":\"1\"},\"dimensions\":" + dimensions + "}";
}

// Expected transfers-endpoint body; only status and transferBytes vary between cases, while
// duration is "0" throughout these tests.
std::string TransferDoc(const std::string& status, const std::string& bytes) {
  return "{\"pid\":\"partner\",\"pkgid\":\"pkg\",\"vid\":\"v1\",\"tid\":\"" +
         std::string(test::FakeTransferWorkInterface::kTransferId) +
         "\",\"ombrixv\":\"1.3.5\",\"osv\":" + Quoted(GetOsName()) + ",\"status\":\"" + status +
         "\",\"transferBytes\":\"" + bytes + "\",\"duration\":\"0\"}";
}

std::string LogLine(const std::string& event, const std::string& extra = "") {
  return std::string(kStamp) + "{\"event\":\"" + event + "\",\"params\":{\"transferId\":\"" +
         test::FakeTransferWorkInterface::kTransferId +
         "\",\"partnerId\":\"partner\",\"packageId\":\"pkg\",\"versionId\":\"v1\","
         "\"destPath\":\"\\/dest\\/\\u00C3\\u00A9\"}" +
         extra + "}\n";
}

// Sorting makes the comparison independent of the order in which posts reach the server; the
// expected lists are sorted the same way.
std::vector<std::string> Bodies(const std::vector<test::RecordedRequest>& requests) {
  std::vector<std::string> bodies;
  for (const auto& request : requests) bodies.push_back(request.body);
  std::sort(bodies.begin(), bodies.end());
  return bodies;
}

class TransferEventsTest : public testing::Test {
 protected:
  // These params travel into every raised event; the non-ASCII bytes in destPath make each log
  // line exercise escaping.
  TransferEventsTest() {
    transfer.params.partnerId = "partner";
    transfer.params.packageId = "pkg";
    transfer.params.versionId = "v1";
    transfer.params.destPath = "/dest/\xC3\xA9";
  }

  // Gives the fake transfer three hosts, each with fresh statistics; the Complete and
  // RetryableError cases then expect one node document per host after the event document.
  void SetThreeNodes() {
    StandardNodeListManifest::Nodes nodes;
    for (const char* host : {"n1.example", "n2.example", "n3.example"}) {
      nodes.push_back(std::make_shared<StandardNodeManifest>(host, host, "/p/", 1, std::make_shared<NodeStatistics>()));
    }
    transfer.SetNodeList(std::make_shared<StandardNodeListManifest>(std::move(nodes)));
  }

  // Serializes the optimizer analytics request for one host with empty statistics and drops the
  // last character ToJson emits, so the document can be joined with commas inside an expected
  // array.
  std::string NodeDoc(const std::string& host) const {
    ptree tree;
    OptimizerAnalyticsRequest(transfer.params, host, NodeStatisticsSnapshot{}).Write(tree);
    std::string text = ToJson(tree);
    text.pop_back();
    return text;
  }

  // Raises through fresh reporters, waits for `posts` posts, then tears the
  // reporters down (which writes the log). Returns the log's content.
  std::string Raise(test::TestHttpServer& server, const std::function<void()>& raise, std::size_t posts,
                    http::RequestFactory* requestFactory = nullptr) {
    // Starts from an empty logs folder so a previous case's file is not read back into this one's
    // content.
    fs::remove_all(temp.path() / kLogsFolder);
    {
      // Both reporters live only inside this block; the optional factory lets a test send the
      // posts through a different proxy setup.
      JsonHttpAnalyticsManager analytics(requestFactory ? *requestFactory : requests, sessions, settings,
                                         server.Url("/events"), server.Url("/transfers"));
      // The injected clock makes every stamp kFixedTime, which is what lets LogLine predict the
      // exact line.
      JsonWorkLogManager log(-9, kLogsFolder, filesystem, {}, [] { return kFixedTime; });
      // Events reach their reporters through the fake transfer's behavior, so these pointers must
      // be set before raise() runs and cleared before the block ends, or the transfer would keep
      // pointers to destroyed objects.
      transfer.behavior.analyticsManager = &analytics;
      transfer.behavior.workLogManager = &log;
      raise();
      // Posts may arrive after raise() returns, hence the wait; with posts equal to 0 the
      // condition holds at once.
      EXPECT_TRUE(test::WaitUntil([&] { return server.Requests().size() >= posts; }));
      transfer.behavior.analyticsManager = nullptr;
      transfer.behavior.workLogManager = nullptr;
    }
    // Read only after the block closes, because the log manager writes its queued lines on
    // destruction; when the folder is missing or is not a directory, the result is an empty
    // string.
    std::string content;
    if (fs::is_directory(temp.path() / kLogsFolder)) {
      for (const auto& entry : fs::directory_iterator(temp.path() / kLogsFolder)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        content += text.str();
      }
    }
    return content;
  }

  test::TempDir temp;
  // The temp path comes only from this injected environment, which keeps the logs under the
  // fixture's temp folder.
  file::posix::FilesystemImpl filesystem{Environment({{"TMPDIR", temp.str()}})};
  http::posix::ProxyFactoryImpl proxies{Environment{}};
  http::CurlRequestFactory requests{proxies};
  http::RoundRobinSessionFactory sessions;
  TransferSettings settings;
  test::FakeTransferWorkInterface transfer;
  // One status is shared by all cases; AddDownloadedBytes accumulates into it and the events that
  // take the counters are expected to empty it.
  TransferStatusImpl status{transfer.params, TransferState::Transferring, 20, 1000};
};

// Each event class: its log line, its events-endpoint and transfers-endpoint
// documents, and whether it took the status's counters.
TEST_F(TransferEventsTest, EachEventWritesItsLineAndPostsItsDocuments) {
  struct Case {
    const char* name;
    bool threeNodes;
    std::uint64_t downloaded;  // bytes counted before the event
    std::function<void()> raise;
    std::string log;
    std::vector<std::string> events;
    std::vector<std::string> transfers;
  };
  // The leading comma lets this string follow the event document directly inside the expected
  // array.
  const std::string nodes = "," + NodeDoc("n1.example") + "," + NodeDoc("n2.example") + "," + NodeDoc("n3.example");
  const std::string packageMissing = "Transfer::OnInitialize called but package is missing";
  // The expected dimension for this error is "error|9|" followed by the message, as the FatalError
  // case spells out; the network error below appears as "error|2|error|timeout".
  TransferErrorData fatal(TransferError::Internal, packageMissing);
  TransferErrorData network(TransferError::Network, "error|timeout");
  // An empty events or transfers list means the event posts nothing to that endpoint, and
  // CanTransferTo, IsSuperset and IsSubset post nothing at all. Bracketed bodies are arrays
  // starting with the event document, followed by node documents only when the transfer has a node
  // list, so PeriodicUpdate without nodes posts "[]".
  const Case cases[] = {
      {"Initialize",
       false,
       0,
       [&] { TransferInitializeEvent(transfer).Raise(); },
       LogLine("Initialize"),
       {EventDoc("numInitializes")},
       {}},
      {"Start",
       true,
       0,
       [&] { TransferStartEvent(transfer).Raise(); },
       LogLine("Start"),
       {EventDoc("numStarts")},
       {TransferDoc("active", "0")}},
      {"Restore",
       false,
       0,
       [&] { TransferRestoreEvent(transfer).Raise(); },
       LogLine("Restore"),
       {EventDoc("numRestores")},
       {TransferDoc("active", "0")}},
      {"Complete",
       true,
       1500,
       [&] { TransferCompleteEvent(transfer, status).Raise(); },
       LogLine("Complete"),
       {"[" + EventDoc("numCompletes") + nodes + "]"},
       {TransferDoc("completed", "1500")}},
      {"Cancel",
       false,
       9,
       [&] { TransferCancelEvent(transfer, status).Raise(); },
       LogLine("Cancel"),
       {"[" + EventDoc("numCancels") + "]"},
       {TransferDoc("canceled", "9")}},
      {"Suspend",
       false,
       0,
       [&] { TransferSuspendEvent(transfer, status).Raise(); },
       LogLine("Suspend"),
       {"[" + EventDoc("numSuspends") + "]"},
       {TransferDoc("suspended", "0")}},
      {"FatalError with zero counters",
       false,
       0,
       [&] { TransferFatalErrorEvent(transfer, status, &fatal).Raise(); },
       LogLine("FatalError"),
       {"[" + EventDoc("numFatalErrors", "{\"error\":\"error|9|" + packageMissing + "\"}") + "]"},
       {}},
      {"RetryableError",
       true,
       42,
       [&] { TransferRetryableErrorEvent(transfer, status, &network).Raise(); },
       LogLine("RetryableError"),
       {"[" + EventDoc("numRetryableErrors", "{\"error\":\"error|2|error|timeout\"}") + nodes + "]"},
       {TransferDoc("active", "42")}},
      {"PeriodicUpdate without node list",
       false,
       7,
       [&] { TransferPeriodicEvent(transfer, status).Raise(); },
       LogLine("PeriodicUpdate"),
       {"[]\n"},
       {TransferDoc("active", "7")}},
      {"CanTransferTo",
       true,
       0,
       [&] { CanTransferToEvent(transfer, "/d", 1, 2, 4, false).Raise(); },
       LogLine("CanTransferTo",
               ",\"returned\":\"false\",\"data\":{\"destPath\":\"\\/d\","
               "\"allocatedSpace\":\"1\",\"availableSpace\":\"2\","
               "\"transferSize\":\"4\"}"),
       {},
       {}},
      {"IsSuperset false",
       false,
       0,
       [&] { IsSupersetEvent(transfer, "/d", true, "/d/x").Raise(); },
       LogLine("IsSuperset",
               ",\"returned\":\"false\",\"data\":{\"destPath\":\"\\/d\","
               "\"ignoreHidden\":\"true\",\"failure\":\"\\/d\\/x\"}"),
       {},
       {}},
      {"IsSubset false without size",
       false,
       0,
       [&] { IsSubsetEvent(transfer, "/d", false, "/d/a").Raise(); },
       LogLine("IsSubset",
               ",\"returned\":\"false\",\"data\":{\"destPath\":\"\\/d\","
               "\"confirmSize\":\"false\",\"failure\":\"\\/d\\/a\"}"),
       {},
       {}},
      {"IsSubset false with size",
       false,
       0,
       [&] { IsSubsetEvent(transfer, "/d", true, "/d/a", 5).Raise(); },
       LogLine("IsSubset",
               ",\"returned\":\"false\",\"data\":{\"destPath\":\"\\/d\","
               "\"confirmSize\":\"true\",\"failure\":\"\\/d\\/a\",\"actualSize\":\"5\"}"),
       {},
       {}},
      {"IsSubset true",
       false,
       0,
       [&] { IsSubsetEvent(transfer, "/d", true).Raise(); },
       LogLine("IsSubset",
               ",\"returned\":\"true\",\"data\":{\"destPath\":\"\\/d\","
               "\"confirmSize\":\"true\"}"),
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the node list each case ensures only cases marked threeNodes see hosts.
    transfer.SetNodeList(nullptr);
    if (c.threeNodes) SetThreeNodes();
    // Bytes add onto whatever the previous case left, so the check at the end of each case
    // matters: Complete, for example, adds 1500 and expects transferBytes "1500" only because
    // Start before it left the counter at zero.
    status.AddDownloadedBytes(c.downloaded);
    // A fresh server per case, so RequestsFor sees only this case's posts.
    test::TestHttpServer server;
    // Waits for as many posts as there are expected bodies on both endpoints together.
    const std::string log = Raise(server, c.raise, c.events.size() + c.transfers.size());
    EXPECT_EQ(log, c.log);
    std::vector<std::string> events;
    // The recorded bodies end in a newline, so one is appended unless the expected body already
    // has it, as "[]\n" does.
    for (const auto& body : c.events) events.push_back(body.back() == '\n' ? body : body + "\n");
    std::sort(events.begin(), events.end());
    std::vector<std::string> transfers;
    for (const auto& body : c.transfers) transfers.push_back(body + "\n");
    EXPECT_EQ(Bodies(server.RequestsFor("/events")), events);
    EXPECT_EQ(Bodies(server.RequestsFor("/transfers")), transfers);
    // The end, periodic and error events took the counters; the others left none.
    EXPECT_EQ(status.TakePeriodicFigures().downloadedBytes, 0u);
  }
}

// A logs folder that cannot be created loses the log line and nothing else.
TEST_F(TransferEventsTest, AnUnwritableLogsFolderChangesNothingElse) {
  test::TestHttpServer server;
  const fs::path blocker = temp.path() / kLogsFolder;
  const std::string log = Raise(
      server,
      [&] {
        // The file is created inside raise(), after Raise has cleared the folder, so the log
        // manager finds a regular file where its folder should be.
        std::ofstream(blocker) << "a file where the folder should be";
        TransferStartEvent(transfer).Raise();
      },
      2);
  // Empty because Raise finds a file, not a directory, under the logs name.
  EXPECT_EQ(log, "");
  EXPECT_TRUE(fs::is_regular_file(blocker));
  EXPECT_EQ(server.RequestCount("/events"), 1u);
  EXPECT_EQ(server.RequestCount("/transfers"), 1u);
}

// A proxy setting with credentials: the failed request's result travels into a
// work-log line and an error event's log line and documents, and the password
// reaches none of them.
TEST_F(TransferEventsTest, ProxyCredentialsReachNoLogLineAndNoDocument) {
  // The same credentials appear in both proxy URLs; the final loop searches the log and every
  // posted body for the password and the user name.
  const std::string password = "s3cr3tPw";
  test::TestHttpServer server;
  // The chunk request goes through a proxy nobody listens on: the failure text
  // names the proxy.
  http::posix::ProxyFactoryImpl deadProxy{
      Environment({{"http_proxy", "http://proxyuser7:" + password + "@127.0.0.1:1"}})};
  // This factory is used only for the chunk request below; the analytics posts use
  // analyticsRequests.
  http::CurlRequestFactory chunkRequests{deadProxy};
  // The analytics posts go through the test server acting as an authenticated proxy.
  http::posix::ProxyFactoryImpl liveProxy{
      Environment({{"http_proxy", "http://proxyuser7:" + password + "@" + server.Authority()}})};
  http::CurlRequestFactory analyticsRequests{liveProxy};

  std::stringstream body;
  http::StringstreamWriter writer(body);
  http::RequestOptions options(server.Url("/chunk"), writer);
  // The chunk request fails because nothing listens at the proxy's address, and its result records
  // the proxy URL in use, which the assertion requires to be non-empty.
  const http::RequestResult result = chunkRequests.CreateRequest(options)->Perform();
  ASSERT_NE(result.proxyUrl, "");
  // Wraps the failed result as status data so both the work-log line and the error event serialize
  // it, proxyUrl included.
  auto data = std::make_shared<HttpTransferStatusData>("127.0.0.1", result);
  // Non-zero counters give the retryable error event bytes to report.
  status.AddDownloadedBytes(10);

  const std::string log = Raise(
      server,
      [&] {
        // The behavior pointer is set only inside Raise, so the work-log callback must be reached
        // from within raise(); it writes an OnWorkComplete line for the failed result.
        transfer.behavior.workLogManager->GetWorkCompleteCallback(false)->OnWorkComplete(
            NoOpWork::Create(), WorkStatus(WorkResult::RetryableError, data));
        TransferRetryableErrorEvent(transfer, status, data.get()).Raise();
      },
      2, &analyticsRequests);
  ASSERT_EQ(server.RequestCount("/events"), 1u);
  ASSERT_EQ(server.RequestCount("/transfers"), 1u);
  for (const auto& request : server.Requests()) EXPECT_TRUE(request.absoluteForm);  // proxied
  // The proxyUrl field does reach the log, so the checks below show it was written without its
  // credentials.
  EXPECT_NE(log.find("\"proxyUrl\":"), std::string::npos) << log;
  EXPECT_NE(log.find("OnWorkComplete"), std::string::npos) << log;
  EXPECT_NE(log.find("RetryableError"), std::string::npos) << log;
  for (const std::string& secret : {password, std::string("proxyuser7")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    for (const auto& request : server.Requests()) {
      EXPECT_EQ(request.body.find(secret), std::string::npos) << request.body;
    }
  }
}

}  // namespace
}  // namespace ombrix

/*
 * Checks how chunk addresses are built and how the outcome of one HTTP request becomes a transfer
 * error and readable text. ChunkUrl joins the host, node path, partner, package, version and file
 * path, and percent-encodes whatever a URI would otherwise read as syntax.
 * OptimizedRequestParams::ToUrl must refuse to build a URL without its node and chunk.
 * HttpTransferStatusData wraps an http::RequestResult and is read through ToTransferError,
 * GetMessage, Explain and Describe. Each test builds its inputs directly, with no network and no
 * state shared between tests.
 */
#include "workflow/optimized_request_params.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <stdexcept>

#include "workflow/http_transfer_status_data.h"

namespace ombrix {
namespace {

// Package ids for the URL tests; the defaults "P", "K" and "V" make the P/K/V segment that every
// expected URL below holds.
TransferParams Package(std::string partner = "P", std::string package = "K", std::string version = "V") {
  TransferParams params;
  params.partnerId = std::move(partner);
  params.packageId = std::move(package);
  params.versionId = std::move(version);
  return params;
}

// One ChunkUrl case: the node's path prefix, the file path from the manifest, and the exact URL
// expected for host "h:81".
struct UrlCase {
  const char* nodePath;
  const char* filePath;
  const char* url;
};

// Ordinary names resolve exactly as RFC 3986 says; names with characters a URI
// gives meaning to stay one literal path.
TEST(ChunkUrlTest, ResolvesEveryNameToItsOwnPath) {
  // A node path without its trailing slash loses its last segment, so "/content" gives
  // "/P/K/V/..." with no "content". A doubled leading slash on the file collapses. "%" is always
  // escaped to %25, so "a%41" stays those literal characters and is not read as an escape. "#",
  // "?", spaces, parentheses and a backslash are escaped, while a colon stays: "c:/x.bin" and
  // "mailto:x" still land below the package and are not read as a scheme.
  const UrlCase cases[] = {
      {"/content/", "/bin/app.exe", "http://h:81/content/P/K/V/bin/app.exe"},
      {"/content", "/bin/app.exe", "http://h:81/P/K/V/bin/app.exe"},
      {"/content/", "//bin/app.exe", "http://h:81/content/P/K/V/bin/app.exe"},
      {"/content/", "data/a b(1).bin", "http://h:81/content/P/K/V/data/a%20b%281%29.bin"},
      {"/c/", "100%.bin", "http://h:81/c/P/K/V/100%25.bin"},
      {"/c/", "a%41.bin", "http://h:81/c/P/K/V/a%2541.bin"},
      {"/c/", "dir/#1.bin", "http://h:81/c/P/K/V/dir/%231.bin"},
      {"/c/", "what?.bin", "http://h:81/c/P/K/V/what%3F.bin"},
      {"/c/", "c:/x.bin", "http://h:81/c/P/K/V/c:/x.bin"},
      {"/c/", "mailto:x", "http://h:81/c/P/K/V/mailto:x"},
      {"/c/", "dir\\f.bin", "http://h:81/c/P/K/V/dir%5Cf.bin"},
  };
  for (const auto& c : cases) {
    // Streaming the file path names the failing case in the test output.
    EXPECT_EQ(ChunkUrl("h:81", c.nodePath, Package(), c.filePath), c.url) << c.filePath;
  }
  // Package ids are escaped like file names: ':' is kept, '#' becomes %23 and '%' becomes %25; a
  // host without a port is used as given.
  EXPECT_EQ(ChunkUrl("h", "/c/", Package("p:1", "k#", "v%"), "f"), "http://h/c/p:1/k%23/v%25/f");
}

TEST(OptimizedRequestParamsTest, ToUrlRefusesAMissingNodeOrChunk) {
  // Both the node and the chunk are null, the case the exception must cover.
  OptimizedRequestParams params(nullptr, Package(), nullptr);
  try {
    params.ToUrl();
    // Reached only when ToUrl returns normally, which counts as a failure.
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    // The text is compared whole, so any change to the message wording must change this line too.
    EXPECT_STREQ(e.what(), "OptimizedRequestParams::ToUrl invoked with no SelectedNode or no ChunkData");
  }
}

TEST(HttpTransferStatusDataTest, MapsStatesToErrorsAndLabels) {
  using http::State;
  // Every named state, plus one given only by the number 16, paired with the error the
  // two-argument constructor must report: Complete and Cancelled are not failures, and Idle,
  // Running and the unnamed value fall back to Internal.
  const std::pair<State, TransferError> table[] = {
      {State::Idle, TransferError::Internal},
      {State::Running, TransferError::Internal},
      {State::Complete, TransferError::None},
      {State::Cancelled, TransferError::None},
      {State::BadRequest, TransferError::BadRequest},
      {State::ResolveFailed, TransferError::Network},
      {State::ConnectFailed, TransferError::Network},
      {State::ClientError, TransferError::ContentUnavailable},
      {State::ServerError, TransferError::Network},
      {State::NetworkError, TransferError::Network},
      {State::WriteFailed, TransferError::StorageWrite},
      {State::RangeError, TransferError::ContentUnavailable},
      {State::TimedOut, TransferError::Network},
      {State::OutOfMemory, TransferError::OutOfMemory},
      {State::OtherError, TransferError::BadRequest},
      {State::SecurityError, TransferError::Network},
      {static_cast<State>(16), TransferError::Internal},
  };
  for (const auto& [state, error] : table) {
    http::RequestResult result;
    result.state = state;
    // The state's number, streamed, tells which row failed.
    EXPECT_EQ(HttpTransferStatusData("h", result).ToTransferError(), error) << static_cast<int>(state);
  }

  http::RequestResult timedOut;
  timedOut.state = State::TimedOut;
  timedOut.proxyConfig = "manual";
  timedOut.errorSummary = "Timeout was reached";
  // A configured proxy adds the "proxy" field to the pipe-separated message, and the error summary
  // ends it.
  EXPECT_EQ(HttpTransferStatusData("h", timedOut).GetMessage(), "error|proxy|2|12|Timeout was reached");
  http::RequestResult complete;
  complete.state = State::Complete;
  complete.proxyConfig = "manual";
  // A completed request gives an empty message, even with a proxy configured.
  EXPECT_EQ(HttpTransferStatusData("h", complete).GetMessage(), "");

  http::RequestResult diskFull;
  diskFull.state = State::WriteFailed;
  diskFull.errorSummary = "insufficient space";
  // With the third argument true, a failed write becomes InsufficientSpace instead of the
  // StorageWrite the table gives; its message has no proxy field because none is configured.
  EXPECT_EQ(HttpTransferStatusData("h", diskFull, true).ToTransferError(), TransferError::InsufficientSpace);
  EXPECT_EQ(HttpTransferStatusData("h", diskFull, true).GetMessage(), "error|4|10|insufficient space");
}

// What a person reads of a failed request, and which error it counts as: a busy
// server is a network fault with its own words, a proxy's refusal names the proxy,
// and only a 404 reads as "not found".
TEST(HttpTransferStatusDataTest, ExplainsEachFailureInItsOwnWords) {
  using http::State;
  struct Case {
    State state;
    std::int32_t code;
    const char* proxy;
    TransferError error;
    const char* explained;
  } cases[] = {
      {State::ClientError, 404, "", TransferError::ContentUnavailable, "http://n/f: HTTP 404 (not found)"},
      {State::ClientError, 429, "", TransferError::Network, "http://n/f: HTTP 429 (the server is busy; try again later)"},
      {State::ClientError, 408, "", TransferError::Network, "http://n/f: HTTP 408 (the server is busy; try again later)"},
      {State::ServerError, 503, "", TransferError::Network, "http://n/f: HTTP 503 (the server is busy; try again later)"},
      {State::ClientError, 407, "http://proxy:3128", TransferError::ContentUnavailable,
       "the proxy http://proxy:3128 refused its credentials (HTTP 407, for http://n/f)"},
      {State::ConnectFailed, 0, "http://proxy:3128", TransferError::Network,
       "the proxy http://proxy:3128 refused the connection (for http://n/f)"},
      {State::ConnectFailed, 0, "", TransferError::Network, "http://n/f: connection refused"},
      {State::RangeError, 200, "", TransferError::ContentUnavailable,
       "http://n/f: the server does not answer with the byte range asked for"},
  };
  for (const Case& c : cases) {
    http::RequestResult result;
    result.state = c.state;
    result.responseCode = c.code;
    result.proxyUrl = c.proxy;
    // The fourth argument is the URL that the explanation names.
    const HttpTransferStatusData data("n", result, false, "http://n/f");
    EXPECT_EQ(data.ToTransferError(), c.error) << c.explained;
    EXPECT_EQ(data.Explain(), c.explained);
  }
}

// ptree keeps children in insertion order, so comparing the key list pins the order Describe
// writes them in; keys such as ip and proxyUrl are written even though this result never set them.
TEST(HttpTransferStatusDataTest, DescribesInOrder) {
  http::RequestResult result;
  result.state = http::State::ServerError;
  result.responseCode = 503;
  result.totalMs = 7;
  result.bytesReceived = 12;
  boost::property_tree::ptree tree;
  HttpTransferStatusData("node.example", result).Describe(tree);
  std::vector<std::string> keys;
  for (const auto& [key, value] : tree) keys.push_back(key);
  const std::vector<std::string> expected = {"httpResult",    "httpResponseCode", "requestTimeMs",
                                             "resolveTimeMs", "connectTimeMs",    "firstByteTimeMs",
                                             "bytesWritten",  "hostname",         "ip",
                                             "proxyConfig",   "proxyUrl",         "errorSummary",
                                             "errorDetails"};
  EXPECT_EQ(keys, expected);
  // The state is written as its number, in string form.
  EXPECT_EQ(tree.get<std::string>("httpResult"), "8");
  EXPECT_EQ(tree.get<std::string>("httpResponseCode"), "503");
  // bytesWritten carries the result's bytesReceived.
  EXPECT_EQ(tree.get<std::string>("bytesWritten"), "12");
  EXPECT_EQ(tree.get<std::string>("hostname"), "node.example");
}

}  // namespace
}  // namespace ombrix

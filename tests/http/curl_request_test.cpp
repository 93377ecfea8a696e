/*
 * Exercises CurlRequest, which runs one HTTP request through libcurl and reports a RequestResult:
 * State, response code, byte count, error texts and timings. RequestOptions carry the URL, writer,
 * range, headers, method, body and limits. Perform runs the exchange once, and Cancel may come
 * from another thread. Reset reconfigures the request, but not while a transfer is still in
 * progress. The fixture serves one 64 KiB pattern on several paths of a local TestHttpServer,
 * whose Behavior can stall, cut, delay, redirect or fake ranges. Static helpers for range
 * checking, timing caps and the libcurl-to-State mapping are tested directly.
 */
#include "http/curl_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>
#include <new>
#include <stdexcept>
#include <thread>

#include "http_test_support.h"
#include "support/test_http_server.h"

namespace ombrix::http {
namespace {

using ombrix::test::Behavior;
using ombrix::test::TestHttpServer;
using ombrix::test::WaitUntil;
using test::CollectingWriter;
using test::PatternContent;

class CurlRequestTest : public ::testing::Test {
 protected:
  CurlRequestTest() {
    // Each path that a test shapes with a Behavior serves the same body, so every result can be
    // compared with content.
    for (const char* path : {"/data", "/reset", "/closed", "/stall", "/late", "/slow"}) {
      server.SetContent(path, content);
    }
  }

  std::shared_ptr<CurlRequest> Make(const RequestOptions& options) {
    return std::make_shared<CurlRequest>(options, std::make_shared<EmptyProxy>());
  }
  RequestOptions Options(const std::string& path) { return RequestOptions(server.Url(path), writer); }

  // 65536 bytes, so offsets 0..65535 exist. The range cases below depend on this size.
  const std::string content = PatternContent(64 * 1024);
  TestHttpServer server;
  CollectingWriter writer;
};

TEST_F(CurlRequestTest, RangeHeaderForms) {
  RequestOptions closed = Options("/data");
  // rangeFirst and rangeLast are inclusive: 100..199 is 100 bytes, answered with 206.
  closed.rangeFirst = 100;
  closed.rangeLast = 199;
  RequestResult result = Make(closed)->Perform();
  EXPECT_EQ(State::Complete, result.state);
  EXPECT_EQ(206, result.responseCode);
  EXPECT_EQ(100u, result.bytesReceived);
  EXPECT_TRUE(content.substr(100, 100) == writer.Body());

  RequestOptions openEnded = Options("/data");
  // Without rangeLast, the header's end is the largest 64-bit value, as requests[1] shows.
  openEnded.rangeFirst = 100;
  CollectingWriter second;
  openEnded.writer = second;
  EXPECT_EQ(State::Complete, Make(openEnded)->Perform().state);
  EXPECT_TRUE(content.substr(100) == second.Body());

  RequestOptions fromZero = Options("/data");
  fromZero.rangeLast = 9;  // rangeFirst 0 with an explicit end is still a range
  CollectingWriter third;
  fromZero.writer = third;
  EXPECT_EQ(State::Complete, Make(fromZero)->Perform().state);
  EXPECT_TRUE(content.substr(0, 10) == third.Body());

  // Without a range, Accept-Encoding is sent as given.
  RequestOptions whole = Options("/data");
  whole.acceptEncoding = "gzip";
  CollectingWriter fourth;
  whole.writer = fourth;
  EXPECT_EQ(State::Complete, Make(whole)->Perform().state);
  EXPECT_TRUE(content == fourth.Body());

  // With a range set, the encoding is left out of the request, as requests[4] shows.
  RequestOptions rangeWins = Options("/data");
  rangeWins.rangeFirst = 5;
  rangeWins.acceptEncoding = "gzip";
  CollectingWriter fifth;
  rangeWins.writer = fifth;
  // Its result is not checked. Only the headers it sent matter below.
  Make(rangeWins)->Perform();

  auto requests = server.RequestsFor("/data");
  // The server recorded the five requests in order, so the indices follow the blocks above.
  ASSERT_EQ(5u, requests.size());
  EXPECT_EQ("bytes=100-199", requests[0].Header("Range"));
  EXPECT_EQ("bytes=100-18446744073709551615", requests[1].Header("Range"));
  EXPECT_EQ("bytes=0-9", requests[2].Header("Range"));
  EXPECT_EQ("", requests[3].Header("Range"));
  EXPECT_EQ("gzip", requests[3].Header("Accept-Encoding"));
  EXPECT_EQ("bytes=5-18446744073709551615", requests[4].Header("Range"));
  EXPECT_EQ("", requests[4].Header("Accept-Encoding"));
  for (const auto& request : requests) {
    // Every request carries the same fixed User-Agent and uses GET by default.
    EXPECT_EQ("Farrowgate Ombrix TransferService 1.3.5", request.Header("User-Agent"));
    EXPECT_EQ("GET", request.method);
  }
}

// A chunk must never receive bytes of another range: the answer is checked before
// its first byte reaches the writer.
TEST_F(CurlRequestTest, RangeAnswerIsCheckedBeforeTheFirstByte) {
  server.SetBehavior("/moved", Behavior{.redirectTo = server.Url("/data")});
  struct Case {
    const char* name;
    const char* path;
    Behavior behavior;
    std::uint64_t first, last;
    State state;
    std::size_t bodyFirst, bodyLength;  // of the content, when Complete
  };
  const Case cases[] = {
      {"206 as asked", "/data", {}, 100, 199, State::Complete, 100, 100},
      {"206 after a redirect", "/moved", {}, 100, 199, State::Complete, 100, 100},
      {"206 shorter than asked",
       "/data",
       {.sendRange = std::make_pair(100ull, 149ull)},
       100,
       199,
       State::Complete,
       100,
       50},
      {"206 at another start",
       "/data",
       {.sendRange = std::make_pair(99ull, 199ull)},
       100,
       199,
       State::RangeError,
       0,
       0},
      {"206 past the end", "/data", {.sendRange = std::make_pair(100ull, 200ull)}, 100, 199, State::RangeError, 0, 0},
      {"200 for a range", "/data", {.ignoreRange = true}, 100, 199, State::RangeError, 0, 0},
      {"200 for the first bytes", "/data", {.ignoreRange = true}, 0, 199, State::RangeError, 0, 0},
      {"200 for the whole file", "/data", {.ignoreRange = true}, 0, 65535, State::Complete, 0, 65536},
      {"200 for more than the file", "/data", {.ignoreRange = true}, 0, 65536, State::RangeError, 0, 0},
  };
  // A 206 that starts where asked but ends early is accepted, with 50 bytes. One starting at 99 or
  // ending at 200 is a RangeError. A 200 that ignores the range passes only when the asked range
  // is the whole file, 0..65535; for 0..199 or 0..65536 it is a RangeError.
  for (const Case& c : cases) {
    server.SetBehavior("/data", c.behavior);
    CollectingWriter collected;
    RequestOptions options(server.Url(c.path), collected);
    options.rangeFirst = c.first;
    options.rangeLast = c.last;
    RequestResult result = Make(options)->Perform();
    EXPECT_EQ(c.state, result.state) << c.name;
    // On a RangeError bodyLength is 0, so the writer must have received nothing at all.
    EXPECT_TRUE(content.substr(c.bodyFirst, c.bodyLength) == collected.Body()) << c.name;
    EXPECT_EQ(c.bodyLength, result.bytesReceived) << c.name;
  }
}

TEST(CurlRequestRange, ContentRangeForms) {
  struct Case {
    long status;
    const char* contentRange;
    std::int64_t length;
    bool matches;
  };
  // Every case asks for bytes 100..199. A 206 matches when Content-Range reads "bytes" in any
  // case, with spaces allowed around it. The start must equal 100, the end must be at most 199,
  // and the total must be above the end or "*". A known length (-1 is unknown) must equal end -
  // start + 1. So " bytes 100-150/151 " with 51 passes, while a total of 199 or a length of 101
  // fails.
  const Case cases[] = {
      {206, "bytes 100-199/1000", 100, true},
      {206, "BYTES  100-199/*", -1, true},
      {206, " bytes 100-150/151 ", 51, true},
      {206, "bytes 100-199/1000", 101, false},
      {206, "bytes 100-199/199", 100, false},
      {206, "bytes=100-199/1000", 100, false},
      {206, "bytes 100-199", 100, false},
      {206, "bytes 100-199/1000x", 100, false},
      {206, "bytes 199-100/1000", -1, false},
      {206, "", 100, false},
      {206, "bytes 100-99999999999999999999999/*", -1, false},
      {200, "", 200, false},
      {200, "bytes 100-199/1000", 100, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.matches, CurlRequest::RangeAnswerMatches(c.status, c.contentRange, c.length, 100, 199))
        << c.status << " " << c.contentRange << " " << c.length;
  }
  // A 200 matches only when the range starts at 0 and the body length equals the range length: 200
  // bytes for 0..199.
  EXPECT_TRUE(CurlRequest::RangeAnswerMatches(200, "", 200, 0, 199));
  EXPECT_FALSE(CurlRequest::RangeAnswerMatches(200, "", -1, 0, 199));  // length unknown
}

// An option libcurl refuses must fail the request, not leave a different one.
TEST_F(CurlRequestTest, RefusedOptionsFailWithoutAnExchange) {
  RequestOptions negative = Options("/data");
  negative.timeoutSeconds = -1;
  RequestResult refused = Make(negative)->Perform();
  EXPECT_EQ(State::BadRequest, refused.state);
  // The summary names the refused option and libcurl's code, and /data never sees a request.
  EXPECT_EQ("libcurl refused CURLOPT_TIMEOUT (libcurl error 43)", refused.errorSummary);
  EXPECT_EQ(0u, server.RequestCount("/data"));

  // Limits beyond libcurl's range (a huge chunk at a low expected rate) and any
  // receive buffer size are taken, shortened to what libcurl accepts.
  RequestOptions huge = Options("/data");
  huge.timeoutSeconds = 2396745;
  huge.connectTimeoutSeconds = std::numeric_limits<std::int32_t>::max();
  huge.receiveBufferBytes = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(State::Complete, Make(huge)->Perform().state);
  RequestOptions tiny = Options("/data");
  tiny.receiveBufferBytes = 1;
  CollectingWriter tinyWriter;
  tiny.writer = tinyWriter;
  // Even a one-byte buffer setting must deliver all 65536 bytes, so this value is also brought
  // into libcurl's range instead of failing.
  EXPECT_EQ(State::Complete, Make(tiny)->Perform().state);
  EXPECT_TRUE(content == tinyWriter.Body());

  // Header lines go as they are; one that could add a line of its own (a value
  // taken from a server) is refused before anything is sent.
  RequestOptions conditional = Options("/data");
  conditional.headers = {"If-None-Match: \"v1\""};
  EXPECT_EQ(State::Complete, Make(conditional)->Perform().state);
  // The header goes out unchanged, quotes included. The server's header lookup ignores case.
  EXPECT_EQ(server.RequestsFor("/data").back().Header("if-none-match"), "\"v1\"");
  const std::size_t sent = server.RequestCount("/data");
  // The CR LF would start a second header line. The check runs before any connection, so the
  // request count stays at sent.
  conditional.headers = {"If-None-Match: \"v1\"\r\nX-Injected: 1"};
  refused = Make(conditional)->Perform();
  EXPECT_EQ(State::BadRequest, refused.state);
  EXPECT_EQ("a request header holds a control character", refused.errorSummary);
  EXPECT_EQ(sent, server.RequestCount("/data"));
}

TEST_F(CurlRequestTest, HttpFailuresSplitAtStatus500) {
  server.SetBehavior("/missing", Behavior{.status = 404});
  server.SetBehavior("/busy", Behavior{.status = 503});
  RequestResult missing = Make(Options("/missing"))->Perform();
  EXPECT_EQ(State::ClientError, missing.state);
  EXPECT_EQ(404, missing.responseCode);
  // HTTP errors surface as libcurl code 22, with the status in the summary. The State splits 4xx
  // as ClientError from 5xx as ServerError.
  EXPECT_EQ("libcurl error 22 (HTTP 404)", missing.errorSummary);
  EXPECT_NE(std::string::npos, missing.errorDetails.find("404")) << missing.errorDetails;
  // The peer address is recorded even for a failed response.
  EXPECT_EQ("127.0.0.1", missing.ip);

  RequestResult busy = Make(Options("/busy"))->Perform();
  EXPECT_EQ(State::ServerError, busy.state);
  EXPECT_EQ("libcurl error 22 (HTTP 503)", busy.errorSummary);
}

TEST_F(CurlRequestTest, BrokenConnectionsAreNetworkErrors) {
  // A reset after 1000 bytes ends the transfer with libcurl code 56, mapped to NetworkError.
  server.SetBehavior("/reset", Behavior{.cutAfterBytes = 1000, .resetOnCut = true});
  RequestResult reset = Make(Options("/reset"))->Perform();
  EXPECT_EQ(State::NetworkError, reset.state) << reset.errorSummary << " " << reset.errorDetails;
  EXPECT_EQ("libcurl error 56 (HTTP 200)", reset.errorSummary);

  // A connection closed early in good order leaves the body short of its length:
  // a transmission fault as well, worth another try.
  server.SetBehavior("/closed", Behavior{.cutAfterBytes = 1000});
  RequestResult closed = Make(Options("/closed"))->Perform();
  EXPECT_EQ(State::NetworkError, closed.state);
  EXPECT_EQ("libcurl error 18 (HTTP 200)", closed.errorSummary);
}

TEST_F(CurlRequestTest, StallBelowLowSpeedLimitTimesOut) {
  server.SetBehavior("/stall", Behavior{.stallAfterBytes = 100});
  RequestOptions options = Options("/stall");
  // The limit is 1000 bytes per second for 1 second. The server sends 100 bytes and then nothing,
  // so libcurl times out, and the 100 bytes already written are still counted.
  options.lowSpeedLimit = 1000;
  options.lowSpeedTimeSeconds = 1;
  RequestResult result = Make(options)->Perform();
  EXPECT_EQ(State::TimedOut, result.state);
  EXPECT_EQ(100u, result.bytesReceived);
  EXPECT_EQ("libcurl error 28 (HTTP 200)", result.errorSummary);
}

TEST_F(CurlRequestTest, WholeRequestLimitTimesOutSlowHeaders) {
  // The whole-request timeout covers waiting for headers: the server would wait 20 seconds, and
  // the limit is 1.
  server.SetBehavior("/late", Behavior{.headerDelay = std::chrono::seconds(20)});
  RequestOptions options = Options("/late");
  options.timeoutSeconds = 1;
  EXPECT_EQ(State::TimedOut, Make(options)->Perform().state);
}

TEST_F(CurlRequestTest, SlowBodyCompletes) {
  // 4096-byte chunks 2 ms apart, 16 chunks for 64 KiB. The body is slow but steady, and it
  // completes whole.
  server.SetBehavior("/slow", Behavior{.slowChunkBytes = 4096, .slowChunkDelay = std::chrono::milliseconds(2)});
  RequestResult result = Make(Options("/slow"))->Perform();
  EXPECT_EQ(State::Complete, result.state);
  EXPECT_TRUE(content == writer.Body());
}

TEST_F(CurlRequestTest, CancelBeforePerformSkipsTheExchange) {
  auto request = Make(Options("/data"));
  // Cancelling first leaves the request Cancelled, so Perform returns at once without connecting.
  request->Cancel();
  EXPECT_EQ(State::Cancelled, request->Perform().state);
  EXPECT_EQ(0u, server.RequestCount("/data"));
}

TEST_F(CurlRequestTest, CancelDuringPerformStopsTheTransfer) {
  server.SetBehavior("/stall", Behavior{.stallAfterBytes = 100});
  auto request = Make(Options("/stall"));
  RequestResult result;
  // Perform blocks in the stalled transfer on another thread. firstBytes tells this thread that
  // the writer has been reached.
  std::thread performer([&] { result = request->Perform(); });
  ASSERT_TRUE(writer.firstBytes.Wait());
  EXPECT_EQ(State::Running, request->GetResult().state);
  // While the transfer runs, Reset refuses and the request keeps its options.
  EXPECT_FALSE(request->Reset(Options("/data"), std::make_shared<EmptyProxy>()));
  request->Cancel();
  performer.join();
  // The cancelled result keeps the 100 bytes and the 200 status, with an empty error summary.
  EXPECT_EQ(State::Cancelled, result.state);
  EXPECT_EQ(100u, result.bytesReceived);
  EXPECT_EQ("", result.errorSummary);
  EXPECT_EQ(200, result.responseCode);
  request->Cancel();  // a finished request stays as it is
  EXPECT_EQ(State::Cancelled, request->GetResult().state);
}

// Holds the performing thread inside the body callback until released.
class BlockingWriter : public WriteCallback {
 public:
  RequestResult Write(const char*, std::size_t length) override {
    entered.Notify();
    release.Wait();
    RequestResult result;
    result.state = State::Complete;
    result.bytesReceived = length;
    return result;
  }
  // entered is signalled to the test thread, and release is awaited inside the callback.
  ombrix::test::Signal entered, release;
};

// Cancelled but still inside libcurl: Reset must keep refusing until Perform has
// returned, or it would reconfigure a handle in the middle of its transfer.
TEST_F(CurlRequestTest, ResetRefusedWhileACancelledTransferUnwinds) {
  BlockingWriter blocking;
  auto request = Make(RequestOptions(server.Url("/data"), blocking));
  RequestResult result;
  std::thread performer([&] { result = request->Perform(); });
  ASSERT_TRUE(blocking.entered.Wait());
  request->Cancel();
  // GetResult already reads Cancelled while Perform is still held inside the callback.
  EXPECT_EQ(State::Cancelled, request->GetResult().state);
  EXPECT_FALSE(request->Reset(Options("/data"), std::make_shared<EmptyProxy>()));
  blocking.release.Notify();
  performer.join();
  EXPECT_EQ(State::Cancelled, result.state);
  // Once Perform has returned, Reset succeeds and the same object completes a new request.
  ASSERT_TRUE(request->Reset(Options("/data"), std::make_shared<EmptyProxy>()));
  EXPECT_EQ(State::Complete, request->Perform().state);
  EXPECT_TRUE(content == writer.Body());
}

// No body has arrived yet, so only the progress callback can notice the cancel.
TEST_F(CurlRequestTest, CancelWhileWaitingForHeadersThenReuse) {
  server.SetBehavior("/late", Behavior{.headerDelay = std::chrono::seconds(60)});
  auto request = Make(Options("/late"));
  RequestResult result;
  std::thread performer([&] { result = request->Perform(); });
  // The cancel waits until the server has the request, so it hits an exchange in progress rather
  // than one not yet started.
  ASSERT_TRUE(WaitUntil([&] { return server.RequestCount("/late") == 1; }));
  request->Cancel();
  performer.join();
  EXPECT_EQ(State::Cancelled, result.state);
  EXPECT_EQ("", result.errorSummary);

  CollectingWriter again;
  ASSERT_TRUE(request->Reset(RequestOptions(server.Url("/data"), again), std::make_shared<EmptyProxy>()));
  RequestResult second = request->Perform();
  EXPECT_EQ(State::Complete, second.state);
  // The new run starts with empty error details; nothing carries over from the cancelled one.
  EXPECT_EQ("", second.errorDetails);
  EXPECT_TRUE(content == again.Body());
}

TEST_F(CurlRequestTest, PerformRunsOnceUntilReset) {
  auto request = Make(Options("/data"));
  RequestResult first = request->Perform();
  ASSERT_EQ(State::Complete, first.state);
  // A second Perform returns the stored result without sending again, as the request count of 1
  // shows.
  EXPECT_EQ(first, request->Perform());
  EXPECT_EQ(1u, server.RequestCount("/data"));

  server.SetContent("/other", "other body");
  CollectingWriter other;
  ASSERT_TRUE(request->Reset(RequestOptions(server.Url("/other"), other), std::make_shared<EmptyProxy>()));
  // Reset puts the result back to Idle with zero bytes.
  EXPECT_EQ(State::Idle, request->GetResult().state);
  EXPECT_EQ(0u, request->GetResult().bytesReceived);
  RequestResult second = request->Perform();
  EXPECT_EQ(State::Complete, second.state);
  // "other body" is 10 bytes.
  EXPECT_EQ(10u, second.bytesReceived);
  EXPECT_EQ("other body", other.Body());
}

TEST_F(CurlRequestTest, PostSendsBodyAndContentType) {
  RequestOptions options = Options("/events");
  options.method = RequestOptions::kPost;
  // The body holds a NUL at index 9, so all 14 bytes arrive only if the body is sent by length.
  options.body = std::string("{\"a\":\"1\"}\0tail", 14);
  options.contentType = "application/json";
  EXPECT_EQ(State::Complete, Make(options)->Perform().state);

  RequestOptions form = Options("/events");
  form.method = RequestOptions::kPost;
  form.body = "x=1";
  Make(form)->Perform();

  auto posts = server.RequestsFor("/events");
  ASSERT_EQ(2u, posts.size());
  EXPECT_EQ("POST", posts[0].method);
  EXPECT_EQ(options.body, posts[0].body);
  EXPECT_EQ("application/json", posts[0].Header("Content-Type"));
  // Without contentType, a POST falls back to the form-urlencoded type.
  EXPECT_EQ("application/x-www-form-urlencoded", posts[1].Header("Content-Type"));
  EXPECT_EQ("x=1", posts[1].body);
}

class ShortWriter : public WriteCallback {
 public:
  RequestResult Write(const char*, std::size_t length) override {
    RequestResult result;
    result.state = State::Complete;  // claims success but keeps back a byte
    result.bytesReceived = length - 1;
    return result;
  }
};

class RefusingWriter : public WriteCallback {
 public:
  explicit RefusingWriter(State state) : state_(state) {}
  RequestResult Write(const char*, std::size_t) override {
    RequestResult result;
    result.state = state_;
    result.errorSummary = "disk says no";
    return result;
  }

 private:
  State state_;
};

class ThrowingWriter : public WriteCallback {
 public:
  explicit ThrowingWriter(bool allocation) : allocation_(allocation) {}
  RequestResult Write(const char*, std::size_t) override {
    if (allocation_) throw std::bad_alloc();
    throw std::runtime_error("writer broke its promise");
  }

 private:
  bool allocation_;
};

TEST_F(CurlRequestTest, WriterFailuresEndTheRequest) {
  ShortWriter shortWriter;
  RequestResult shortResult = Make(RequestOptions(server.Url("/data"), shortWriter))->Perform();
  // A writer that takes fewer bytes than offered makes libcurl stop with code 23, mapped to
  // WriteFailed.
  EXPECT_EQ(State::WriteFailed, shortResult.state);
  EXPECT_EQ("libcurl error 23 (HTTP 200)", shortResult.errorSummary);

  RefusingWriter outOfMemory(State::OutOfMemory);
  RequestResult oom = Make(RequestOptions(server.Url("/data"), outOfMemory))->Perform();
  // An OutOfMemory state from the writer is kept as is, with the writer's summary and no details.
  EXPECT_EQ(State::OutOfMemory, oom.state);
  EXPECT_EQ("disk says no", oom.errorSummary);
  EXPECT_EQ("", oom.errorDetails);

  RefusingWriter timedOut(State::TimedOut);  // any other state is a write failure
  RequestResult other = Make(RequestOptions(server.Url("/data"), timedOut))->Perform();
  EXPECT_EQ(State::WriteFailed, other.state);
  EXPECT_EQ("disk says no", other.errorSummary);

  // An exception must not unwind through libcurl: it fails the request like a
  // refusal, and the request stays usable.
  ThrowingWriter throwing(false);
  auto request = Make(RequestOptions(server.Url("/data"), throwing));
  RequestResult thrown = request->Perform();
  EXPECT_EQ(State::WriteFailed, thrown.state);
  EXPECT_EQ("writer broke its promise", thrown.errorSummary);
  // The exception's message becomes the summary, and no bytes are counted.
  EXPECT_EQ(0u, thrown.bytesReceived);
  // Reset succeeds, so the failed Perform left no transfer marked as running.
  EXPECT_TRUE(request->Reset(Options("/data"), std::make_shared<EmptyProxy>()));
  EXPECT_EQ(State::Complete, request->Perform().state);

  ThrowingWriter allocation(true);
  // std::bad_alloc from the writer maps to OutOfMemory instead of WriteFailed.
  EXPECT_EQ(State::OutOfMemory, Make(RequestOptions(server.Url("/data"), allocation))->Perform().state);
}

TEST_F(CurlRequestTest, RedirectsOnlyOnceAndOnlyToHttp) {
  // One redirect is followed, and the body is that of the target.
  server.SetBehavior("/moved", Behavior{.redirectTo = server.Url("/data")});
  RequestResult moved = Make(Options("/moved"))->Perform();
  EXPECT_EQ(State::Complete, moved.state);
  EXPECT_TRUE(content == writer.Body());

  server.SetBehavior("/twice", Behavior{.redirectTo = server.Url("/moved")});
  EXPECT_EQ(State::SecurityError, Make(Options("/twice"))->Perform().state);  // libcurl 47

  // The target would be this same loopback server, so nothing leaves the machine
  // even if the protocol were allowed.
  server.SetBehavior("/to-ftp", Behavior{.redirectTo = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/data"});
  // Sending the request elsewhere is the server's fault, and the same request object
  // works again afterwards (libcurl refused options on the reused handle).
  auto request = Make(Options("/to-ftp"));
  RequestResult ftp = request->Perform();
  EXPECT_EQ(State::SecurityError, ftp.state);
  // The transfer stops with code 1 after the 302. With a response code present, the mapping gives
  // SecurityError instead of BadRequest.
  EXPECT_EQ("libcurl error 1 (HTTP 302)", ftp.errorSummary);
  RequestOptions again = Options("/data");
  again.receiveBufferBytes = 65536;  // the option libcurl refused
  // Reset also accepts a null proxy.
  ASSERT_TRUE(request->Reset(again, nullptr));
  EXPECT_EQ(State::Complete, request->Perform().state);

  RequestOptions direct("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/data", writer);
  // Given directly, ftp and file URLs end as BadRequest.
  EXPECT_EQ(State::BadRequest, Make(direct)->Perform().state);
  RequestOptions file("file:///etc/hostname", writer);
  EXPECT_EQ(State::BadRequest, Make(file)->Perform().state);
}

TEST_F(CurlRequestTest, ConnectionRefusedAndMalformedUrl) {
  // A port bound but not listening refuses connections, and nobody else (another
  // test running in parallel) can take it while the socket is held.
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(held, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t addressLength = sizeof address;
  // Port 0 lets the system choose a port, and getsockname reads the chosen one back.
  ASSERT_EQ(0, ::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &addressLength));
  RequestOptions refused("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x", writer);
  RequestResult result = Make(refused)->Perform();
  ::close(held);
  // A refused connection maps to ConnectFailed, with response code 0 and non-empty details.
  EXPECT_EQ(State::ConnectFailed, result.state);
  EXPECT_EQ("libcurl error 7 (HTTP 0)", result.errorSummary);
  EXPECT_FALSE(result.errorDetails.empty());

  // An unclosed IPv6 bracket is a malformed URL, so the request is BadRequest.
  RequestOptions malformed("http://[::1", writer);
  EXPECT_EQ(State::BadRequest, Make(malformed)->Perform().state);
}

TEST_F(CurlRequestTest, TimingsAreCappedByTheTimeouts) {
  server.SetBehavior("/late", Behavior{.headerDelay = std::chrono::milliseconds(50)});
  RequestOptions zeroLimits = Options("/late");
  zeroLimits.connectTimeoutSeconds = 0;
  // With the connect timeout at 0, the cap here is 0 ms, so both timings read 0 even though the
  // headers took 50 ms.
  RequestResult capped = Make(zeroLimits)->Perform();
  EXPECT_EQ(State::Complete, capped.state);
  EXPECT_EQ(0u, capped.totalMs);
  EXPECT_EQ(0u, capped.startTransferMs);

  RequestResult measured = Make(Options("/late"))->Perform();
  // Without that cap, the times reflect the 50 ms delay and keep their order: total ≥ start of
  // transfer ≥ connect.
  EXPECT_GE(measured.totalMs, 50u);
  EXPECT_GE(measured.totalMs, measured.startTransferMs);
  EXPECT_GE(measured.startTransferMs, measured.connectMs);
}

class ThrowingProxy : public Proxy {
 public:
  std::string Describe() const override { return "broken"; }
  // Throws when asked for a proxy, so configuration fails after the libcurl handle already exists.
  std::string GetProxyForUrl(const std::string&) const override { throw std::bad_alloc(); }
};

// A constructor that fails after the handle exists must release it (the leak
// checker of the sanitizer build reports it otherwise).
TEST(CurlRequestConstruction, FailureAfterTheHandleReleasesIt) {
  test::CollectingWriter writer;
  EXPECT_THROW(CurlRequest(RequestOptions("http://127.0.0.1/never-sent", writer), std::make_shared<ThrowingProxy>()),
               std::bad_alloc);
}

// A Reset whose configuration throws must not leave a half-configured request that
// Perform would run.
TEST(CurlRequestConstruction, ThrowingResetLeavesATerminalRequest) {
  ombrix::test::TestHttpServer server;
  server.SetContent("/data", "body");
  test::CollectingWriter writer;
  CurlRequest request(RequestOptions(server.Url("/data"), writer), std::make_shared<EmptyProxy>());
  EXPECT_THROW(request.Reset(RequestOptions(server.Url("/data"), writer), std::make_shared<ThrowingProxy>()),
               std::bad_alloc);
  // After the failed Reset, Perform answers OutOfMemory with a fixed summary and sends nothing.
  RequestResult broken = request.Perform();
  EXPECT_EQ(State::OutOfMemory, broken.state);
  EXPECT_EQ("request configuration failed", broken.errorSummary);
  EXPECT_EQ(0u, server.RequestCount("/data"));

  // A later successful Reset makes the same object usable again.
  ASSERT_TRUE(request.Reset(RequestOptions(server.Url("/data"), writer), std::make_shared<EmptyProxy>()));
  EXPECT_EQ(State::Complete, request.Perform().state);
  EXPECT_EQ("body", writer.Body());
}

TEST(CurlRequestTiming, ConversionAndCap) {
  // Seconds become whole milliseconds, truncated, so 1.2345 s is 1234 ms; negative or zero gives
  // 0. The cap is the sum of the two timeouts in ms: 5 s with 0 gives 5000, and 5 with 30 gives
  // 35000 in either order.
  EXPECT_EQ(0u, CurlRequest::TimingMs(-1.0, 5, 0));
  EXPECT_EQ(0u, CurlRequest::TimingMs(0.0, 5, 0));
  EXPECT_EQ(1234u, CurlRequest::TimingMs(1.2345, 5, 0));
  EXPECT_EQ(5000u, CurlRequest::TimingMs(9.0, 5, 0));
  EXPECT_EQ(35000u, CurlRequest::TimingMs(100.0, 5, 30));
  EXPECT_EQ(35000u, CurlRequest::TimingMs(100.0, 30, 5));
  // With both timeouts at zero, the cap is 0.
  EXPECT_EQ(0u, CurlRequest::TimingMs(3.0, 0, 0));
  EXPECT_EQ(30000u, CurlRequest::TimingMs(100.0, -1, 30));    // a negative partner adds nothing
  EXPECT_EQ(604800000u, CurlRequest::TimingMs(1e6, -1, -2));  // seven days
  // Caps past 32 bits saturate at 4294967295 ms, whether from two maximal 32-bit timeouts or
  // 5000000 s (5e9 ms).
  EXPECT_EQ(4294967295u, CurlRequest::TimingMs(1e9, 2147483647, 2147483647));
  EXPECT_EQ(4294967295u, CurlRequest::TimingMs(5e6, 5000000, 0));
}

TEST(RequestStateMapping, LibcurlResults) {
  struct Case {
    int code;
    std::int32_t http;
    State state;
  };
  // The same libcurl code can map differently by response code: 22 with 404, 503 and 0, or 1 with
  // 0 and 302.
  const Case cases[] = {
      {0, 200, State::Complete},     {1, 0, State::BadRequest},      {3, 0, State::BadRequest},
      {4, 0, State::BadRequest},     {5, 0, State::ResolveFailed},   {6, 0, State::ResolveFailed},
      {7, 0, State::ConnectFailed},  {9, 499, State::ClientError},   {22, 404, State::ClientError},
      {78, 500, State::ServerError}, {22, 503, State::ServerError},  {22, 0, State::ClientError},
      {55, 0, State::NetworkError},  {56, 200, State::NetworkError}, {23, 200, State::WriteFailed},
      {18, 206, State::NetworkError}, {33, 0, State::RangeError},     {28, 0, State::TimedOut},
      {27, 0, State::OutOfMemory},   {2, 0, State::OtherError},      {42, 0, State::OtherError},
      {47, 302, State::SecurityError},  {35, 0, State::SecurityError},  {51, 0, State::SecurityError},
      {53, 0, State::SecurityError}, {54, 0, State::SecurityError},  {58, 0, State::SecurityError},
      {59, 0, State::SecurityError}, {60, 0, State::SecurityError},  {66, 0, State::SecurityError},
      {77, 0, State::SecurityError}, {82, 0, State::SecurityError},  {83, 0, State::SecurityError},
      {84, 0, State::OtherError},    {1, 302, State::SecurityError},  // a redirect to ftp: or file:
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.state, StateForCurlResult(c.code, c.http)) << c.code << " / " << c.http;
  }
  // The numeric values of SecurityError and RangeError are pinned at 15 and 11.
  EXPECT_EQ(15, static_cast<int>(State::SecurityError));
  EXPECT_EQ(11, static_cast<int>(State::RangeError));
}

}  // namespace
}  // namespace ombrix::http

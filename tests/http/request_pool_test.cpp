/*
 * Tests how requests made for a session share pooled request handles. The factory hands out a
 * PooledRequestWrapper around a handle taken from the session's RoundRobinRequestPool. Dropping
 * the wrapper puts the handle back as idle, and the session's next request takes it again along
 * with the session's one proxy. The tests reach the pool by casting the session's pool and compare
 * handles through InnerOf. They cover the order in which idle handles come back, releases the pool
 * ignores, members Acquire drops instead of handing out, and several threads sharing one session.
 */
#include <gtest/gtest.h>

#include <new>
#include <thread>
#include <vector>

#include "http/curl_request_factory.h"
#include "http/pooled_request_wrapper.h"
#include "http/round_robin_request_pool.h"
#include "http/session_factory.h"
#include "http_test_support.h"
#include "support/test_http_server.h"

namespace ombrix::http {
namespace {

using ombrix::test::Behavior;
using ombrix::test::TestHttpServer;
using test::CollectingWriter;
using test::CountingProxyFactory;

// Unwraps a pooled request. A null result means the factory returned an unpooled request, which is
// how the tests tell the two apart.
std::shared_ptr<Request> InnerOf(const std::shared_ptr<Request>& request) {
  auto wrapper = std::dynamic_pointer_cast<PooledRequestWrapper>(request);
  return wrapper ? wrapper->Inner() : nullptr;
}

// Each test gets a fresh loopback server serving "/a" and "/b", and a factory whose proxy
// creations are counted in proxies.calls.
class RequestPoolTest : public ::testing::Test {
 protected:
  RequestPoolTest() {
    server.SetContent("/a", "first");
    server.SetContent("/b", "second");
  }
  // All requests built here share the fixture's writer, so a test that checks a second body gives
  // that request its own writer.
  RequestOptions Options(const std::string& path) { return RequestOptions(server.Url(path), writer); }

  TestHttpServer server;
  CollectingWriter writer;
  CountingProxyFactory proxies;
  // Members initialize in declaration order, so proxies exists before the factory that is built
  // from it.
  CurlRequestFactory factory{proxies};
  RoundRobinSessionFactory sessions;
};

TEST_F(RequestPoolTest, SessionReusesItsHandleAndProxy) {
  auto session = sessions.CreateSession();
  EXPECT_EQ(nullptr, session->GetProxy());
  std::shared_ptr<Request> inner;
  {
    auto request = factory.CreateRequest(Options("/a"), session);
    inner = InnerOf(request);
    ASSERT_NE(nullptr, inner);
    EXPECT_EQ(State::Complete, request->Perform().state);
  }
  // The first pooled request created the proxy and stored it in the session.
  EXPECT_EQ(1, proxies.calls);
  EXPECT_NE(nullptr, session->GetProxy());

  CollectingWriter second;
  auto again = factory.CreateRequest(RequestOptions(server.Url("/b"), second), session);
  EXPECT_EQ(inner, InnerOf(again));
  // The reused handle was reset for its new options, so the earlier Complete result is gone until
  // it performs again.
  EXPECT_EQ(State::Idle, again->GetResult().state);
  EXPECT_EQ(State::Complete, again->Perform().state);
  EXPECT_EQ("second", second.Body());
  // No second proxy was made; the session's stored one was passed on.
  EXPECT_EQ(1, proxies.calls);
  EXPECT_EQ(1u, server.ConnectionCount());  // the handle kept its connection
}

TEST_F(RequestPoolTest, WithoutSessionNothingIsPooled) {
  auto first = factory.CreateRequest(Options("/a"));
  // An empty session pointer behaves like no session at all.
  auto second = factory.CreateRequest(Options("/a"), std::shared_ptr<Session>());
  EXPECT_EQ(nullptr, InnerOf(first));
  EXPECT_EQ(nullptr, InnerOf(second));
  EXPECT_NE(first, second);
  EXPECT_EQ(2, proxies.calls);
  // A session whose pool is null pools nothing either, and each unpooled request asks the proxy
  // factory for a new proxy, three in all.
  auto emptySession = std::make_shared<Session>(nullptr);
  EXPECT_EQ(nullptr, InnerOf(factory.CreateRequest(Options("/a"), emptySession)));
  EXPECT_EQ(3, proxies.calls);
}

TEST_F(RequestPoolTest, ReleasedRequestsComeBackInReleaseOrder) {
  auto session = sessions.CreateSession();
  auto a = factory.CreateRequest(Options("/a"), session);
  auto b = factory.CreateRequest(Options("/a"), session);
  auto innerA = InnerOf(a), innerB = InnerOf(b);
  ASSERT_NE(innerA, innerB);
  auto& pool = dynamic_cast<RoundRobinRequestPool&>(*session->GetPool());
  // Both handles are still held by live wrappers, so both are members and none is idle.
  EXPECT_EQ(2u, pool.MemberCount());
  EXPECT_EQ(0u, pool.IdleCount());

  a.reset();
  b.reset();
  pool.Release(innerA);  // a second release of the same request
  // Still two: releasing a member that is already idle does not queue it again.
  EXPECT_EQ(2u, pool.IdleCount());

  // Idle handles come back in release order, A then B; the third request finds the queue empty, so
  // the pool gains a new member.
  auto next1 = factory.CreateRequest(Options("/a"), session);
  auto next2 = factory.CreateRequest(Options("/a"), session);
  auto next3 = factory.CreateRequest(Options("/a"), session);
  EXPECT_EQ(innerA, InnerOf(next1));
  EXPECT_EQ(innerB, InnerOf(next2));
  EXPECT_NE(innerA, InnerOf(next3));
  EXPECT_NE(innerB, InnerOf(next3));
  EXPECT_EQ(3u, pool.MemberCount());
}

TEST_F(RequestPoolTest, AddAndReleaseRespectMembership) {
  RoundRobinRequestPool pool;
  auto proxy = std::make_shared<EmptyProxy>();
  auto a = factory.CreateRequest(Options("/a"), proxy);
  auto stranger = factory.CreateRequest(Options("/a"), proxy);
  pool.Add(a, true);
  pool.Add(a, true);  // already a member: not queued twice
  // stranger was never added, so its release is ignored.
  pool.Release(stranger);
  EXPECT_EQ(1u, pool.MemberCount());
  EXPECT_EQ(1u, pool.IdleCount());
  // Acquire only hands out idle members; once a is taken it returns null instead of creating a
  // request.
  EXPECT_EQ(a, pool.Acquire(Options("/b"), proxy));
  EXPECT_EQ(nullptr, pool.Acquire(Options("/b"), proxy));
}

// A request whose Reset fails (memory ran out while configuring it) stands in for
// a real one: nothing else can make libcurl's configuration throw on demand.
class UnresettableRequest : public Request {
 public:
  RequestResult Perform() override { return {}; }
  RequestResult GetResult() override { return {}; }
  void Cancel() override {}
  // Throws on every call, so Acquire meets a member it cannot configure.
  bool Reset(const RequestOptions&, std::shared_ptr<Proxy>) override { throw std::bad_alloc(); }
};

TEST_F(RequestPoolTest, AcquireNeverFailsOnABrokenReset) {
  RoundRobinRequestPool pool;
  auto proxy = std::make_shared<EmptyProxy>();
  auto broken = std::make_shared<UnresettableRequest>();
  auto good = factory.CreateRequest(Options("/a"), proxy);
  // broken is queued first, so Acquire tries it before good.
  pool.Add(broken, true);
  pool.Add(good, true);
  std::shared_ptr<Request> acquired;
  // The bad_alloc from Reset does not leave Acquire; the broken member is dropped and the next
  // idle one is tried.
  EXPECT_NO_THROW(acquired = pool.Acquire(Options("/b"), proxy));
  EXPECT_EQ(good, acquired);
  EXPECT_EQ(1u, pool.MemberCount());  // the broken one is forgotten
  // The forgotten request is no longer a member, so releasing it queues nothing.
  pool.Release(broken);
  EXPECT_EQ(0u, pool.IdleCount());
}

TEST_F(RequestPoolTest, RunningRequestIsForgottenByAcquire) {
  // The server sends 10 bytes of "/stall" and then holds the response until ReleaseStalls.
  server.SetBehavior("/stall", Behavior{.stallAfterBytes = 10});
  server.SetContent("/stall", std::string(100, 's'));
  auto session = sessions.CreateSession();
  auto& pool = dynamic_cast<RoundRobinRequestPool&>(*session->GetPool());
  auto idle = factory.CreateRequest(Options("/a"), session);
  auto innerIdle = InnerOf(idle);

  CollectingWriter stallWriter;
  auto running = factory.CreateRequest(RequestOptions(server.Url("/stall"), stallWriter), session);
  auto innerRunning = InnerOf(running);
  // The lambda copies the shared_ptr, so the wrapper stays alive while Perform runs on the other
  // thread.
  std::thread performer([running] { running->Perform(); });
  // Waiting for the first bytes makes sure the request is mid-transfer when it is released.
  ASSERT_TRUE(stallWriter.firstBytes.Wait());

  // Released while it still runs (its holder let go early), then the idle one.
  pool.Release(innerRunning);
  idle.reset();
  EXPECT_EQ(2u, pool.IdleCount());

  // Acquire meets the running handle first, drops it from the pool and hands out the idle one,
  // leaving one member and nothing idle.
  auto next = factory.CreateRequest(Options("/b"), session);
  EXPECT_EQ(innerIdle, InnerOf(next));
  EXPECT_EQ(1u, pool.MemberCount());
  EXPECT_EQ(0u, pool.IdleCount());

  // Lets the stalled response finish so that Perform returns and the thread can be joined.
  server.ReleaseStalls();
  performer.join();
  running.reset();  // its release is ignored: the pool forgot it
  EXPECT_EQ(0u, pool.IdleCount());
  EXPECT_EQ(State::Complete, next->Perform().state);
}

TEST_F(RequestPoolTest, ConcurrentRequestsOfOneSession) {
  const std::string body = test::PatternContent(32 * 1024);
  server.SetContent("/c", body);
  auto session = sessions.CreateSession();
  constexpr int kThreads = 4, kRounds = 25;
  std::vector<std::thread> threads;
  std::atomic<int> complete{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        CollectingWriter local;
        RequestOptions options(server.Url("/c"), local);
        // Each round asks a different inclusive 1000-byte range; the last starts at 2400 and ends
        // at 3399, well inside the 32 KiB body.
        options.rangeFirst = static_cast<std::uint64_t>(i) * 100;
        options.rangeLast = options.rangeFirst + 999;
        auto request = factory.CreateRequest(options, session);
        if (request->Perform().state == State::Complete && local.Body() == body.substr(options.rangeFirst, 1000)) {
          ++complete;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(kThreads * kRounds, complete);
  auto& pool = dynamic_cast<RoundRobinRequestPool&>(*session->GetPool());
  // Each thread holds at most one request at a time, so the pool never needs more members than
  // threads.
  EXPECT_LE(pool.MemberCount(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(pool.MemberCount(), pool.IdleCount());
  // All 100 requests shared the session's single proxy.
  EXPECT_EQ(1, proxies.calls);
}

}  // namespace
}  // namespace ombrix::http

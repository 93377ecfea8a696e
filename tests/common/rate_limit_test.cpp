#include "common/rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/wait.h"

namespace ombrix {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The schedule at 1000 bytes per second, on a clock the test moves: a tenth of a
// second's burst after an idle spell, then each byte a millisecond after the last,
// in the order asked.
TEST(RateLimitTest, BooksEachByteAfterTheLastAtTheRate) {
  RateLimit limit(1000);
  const RateLimit::Clock::time_point t0 = RateLimit::Clock::now();
  const struct {
    milliseconds at;
    std::uint64_t bytes;
    milliseconds wait;
  } steps[] = {
      {milliseconds(0), 100, milliseconds(0)},     // the burst
      {milliseconds(0), 100, milliseconds(0)},     // the burst's end: now
      {milliseconds(0), 500, milliseconds(100)},   // after the 100 before it
      {milliseconds(0), 1, milliseconds(600)},     // after those 500
      {milliseconds(300), 10, milliseconds(301)},  // time went by, the queue too
      {milliseconds(10000), 50, milliseconds(0)},  // idle: the burst again, no more
      {milliseconds(10000), 60, milliseconds(0)},
      {milliseconds(10000), 1, milliseconds(10)},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(limit.Reserve(step.bytes, t0 + step.at), nanoseconds(step.wait)) << step.at.count() << " " << step.bytes;
  }
  RateLimit none;
  EXPECT_EQ(none.Reserve(1'000'000'000, t0), nanoseconds(0));
  RateLimit fast(1ull << 40);
  EXPECT_EQ(fast.Reserve(1ull << 40, t0), nanoseconds(0));
  EXPECT_EQ(fast.Reserve(1, t0), milliseconds(900));  // a second's bytes less the burst's tenth
}

// A caller waiting for a slow limit goes at once when the limit is lifted, or when
// its stop says so.
TEST(RateLimitTest, ASetOrAStopEndsAWait) {
  RateLimit limit(1);
  ASSERT_TRUE(limit.Pass(1));  // the burst's tenth of a byte lets one through
  std::atomic<int> passed{-1};
  std::thread waiter([&] { passed = limit.Pass(1000) ? 1 : 0; });  // about 1000 s away
  limit.Set(0);
  EXPECT_TRUE(test::WaitUntil([&] { return passed == 1; }));
  waiter.join();
  EXPECT_EQ(limit.Get(), 0u);

  limit.Set(1);
  ASSERT_TRUE(limit.Pass(1));
  std::atomic<bool> stop{false};
  passed = -1;
  std::thread stopped([&] { passed = limit.Pass(1000, [&] { return stop.load(); }) ? 1 : 0; });
  stop = true;
  EXPECT_TRUE(test::WaitUntil([&] { return passed == 0; }));
  stopped.join();
}

}  // namespace
}  // namespace ombrix

// The requests-in-flight controller against simulated paths on a manual clock:
// it grows on a long path, holds on loopback, backs off when requests fail.
#include "http/request_concurrency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/millisecond_clock.h"

namespace ombrix::http {
namespace {

// A path: every request waits `roundTripMs` for its first byte, then comes at
// `connectionBytesPerMs` (a per-connection cap), and all of them together never
// pass `pathBytesPerMs`. A share of them fails at the node.
struct Path {
  double roundTripMs;
  double connectionBytesPerMs;
  double pathBytesPerMs;
  double requestBytes;
  double failedShare = 0;
};

// Runs `controller` over `path` for `milliseconds` in steps of 1 ms: requests end
// at the rate `limit` requests in flight reach on that path.
void Drive(RequestConcurrency& controller, ManualMillisecondClock& clock, const Path& path, int milliseconds) {
  double due = 0;
  double failures = 0;
  for (int t = 0; t < milliseconds; ++t) {
    clock.Advance(1);
    const double perRequestMs = path.roundTripMs + path.requestBytes / path.connectionBytesPerMs;
    const double rate = std::min(controller.Limit() / perRequestMs, path.pathBytesPerMs / path.requestBytes);
    for (due += rate; due >= 1; due -= 1) {
      failures += path.failedShare;
      const bool failed = failures >= 1;
      if (failed) failures -= 1;
      controller.OnRequestEnd(failed ? 0 : static_cast<std::uint64_t>(path.requestBytes), failed);
    }
  }
}

TEST(RequestConcurrency, FollowsThePath) {
  struct Case {
    const char* name;
    Path path;
    std::uint32_t atLeast;
    std::uint32_t atMost;
  };
  const Case cases[] = {
      // 2000 small files 50 ms away: only requests in flight make it faster.
      {"small requests on a 50 ms path", {50, 10'000, 1e9, 12'000}, 48, 64},
      // A big file from nodes 20 ms away at 10 MB/s a connection, a 150 MB/s path.
      {"1 MiB requests on a 20 ms path", {20, 10'000, 150'000, 1 << 20}, 14, 32},
      // Loopback: the first requests already fill what the machine can do.
      {"loopback", {0.1, 400'000, 800'000, 1 << 20}, 2, 8},
  };
  for (const Case& c : cases) {
    ManualMillisecondClock clock;
    RequestConcurrency controller(64, clock);
    EXPECT_EQ(controller.Limit(), 4u) << c.name;
    Drive(controller, clock, c.path, 5000);
    EXPECT_GE(controller.Limit(), c.atLeast) << c.name;
    EXPECT_LE(controller.Limit(), c.atMost) << c.name;
  }
}

TEST(RequestConcurrency, BacksOffWhenRequestsFailAndStaysInItsBounds) {
  ManualMillisecondClock clock;
  RequestConcurrency controller(64, clock);
  Path path{50, 10'000, 1e9, 12'000};
  Drive(controller, clock, path, 5000);
  ASSERT_GE(controller.Limit(), 48u);
  path.failedShare = 0.3;  // the nodes start refusing
  Drive(controller, clock, path, 3000);
  EXPECT_LE(controller.Limit(), 4u);
  EXPECT_GE(controller.Limit(), 1u);

  RequestConcurrency one(1, clock, 4);
  EXPECT_EQ(one.Limit(), 1u);
  Drive(one, clock, {50, 10'000, 1e9, 12'000}, 2000);
  EXPECT_EQ(one.Limit(), 1u);
  RequestConcurrency none(0, clock);
  EXPECT_EQ(none.Limit(), 1u);
}

// One epoch that falls short by chance during the ramp (no request ends for a
// while, as when a slow node's requests hold it) does not end the ramp: the
// limit still reaches the path's need soon after.
TEST(RequestConcurrency, OneShortEpochDoesNotEndTheRamp) {
  ManualMillisecondClock clock;
  RequestConcurrency controller(64, clock);
  const Path path{50, 10'000, 1e9, 12'000};
  for (int ms = 0; ms < 2000 && controller.Limit() < 16; ms += 20) Drive(controller, clock, path, 20);
  ASSERT_GE(controller.Limit(), 16u);
  clock.Advance(150);  // the stall: the epoch under way measures half its rate
  Drive(controller, clock, path, 700);
  EXPECT_GE(controller.Limit(), 48u);
}

// A clock that wraps between two readings measures the epoch as it is.
TEST(RequestConcurrency, GrowsAcrossTheClockWrap) {
  ManualMillisecondClock clock(0xFFFFFF00u);
  RequestConcurrency controller(64, clock);
  Drive(controller, clock, {50, 10'000, 1e9, 12'000}, 5000);
  EXPECT_GE(controller.Limit(), 48u);
}

}  // namespace
}  // namespace ombrix::http

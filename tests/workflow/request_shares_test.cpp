/*
 * Checks how RequestShares divides request slots among seated file works. Each Seat asks
 * ChunksInWork how many chunks it may keep in flight, and the answer depends on how many seats are
 * still taken. A seat leaves through Leave or by being destroyed, and the others' shares grow at
 * once.
 */
#include "workflow/request_shares.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/millisecond_clock.h"
#include "http/request_concurrency.h"

namespace ombrix {
namespace {

// Without a controller (limit 0), the places alone are divided.
struct Case {
  const char* name;
  std::uint32_t limit;   // requests in flight now; 0: no controller
  std::uint32_t places;  // what the nodes take together (or, without a controller, the chunks in work)
  std::uint32_t files;   // seats taken
  std::uint32_t wanted;
  std::uint32_t share;
};

// The cases expect this rule: a lone seat gets all it wants; otherwise the smaller of limit and
// places (places alone without a controller) is divided by the seats and rounded up, at least 1
// and never above wanted. For example, 4 requests over 3 seats give 2.
TEST(RequestShares, EachFileKeepsItsShareRoundedUpAtLeastOne) {
  const Case cases[] = {
      {"a file alone keeps what it wants", 4, 64, 1, 64, 64},
      {"two files halve the requests", 4, 64, 2, 64, 2},
      {"rounded up: every request has a file", 4, 64, 3, 64, 2},
      {"more files than requests: one each", 4, 64, 9, 64, 1},
      {"a share never exceeds what is wanted", 64, 64, 2, 1, 1},
      {"one request in flight: one each", 1, 64, 3, 64, 1},
      {"the nodes take fewer than the requests in flight", 16, 4, 2, 64, 2},
      {"one place on the one node: one each", 16, 1, 2, 64, 1},
      {"without a controller the places are shared", 0, 6, 4, 64, 2},
      {"without a controller, alone", 0, 6, 1, 6, 6},
  };
  ManualMillisecondClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto requests =
        c.limit == 0 ? nullptr : std::make_shared<http::RequestConcurrency>(64, clock, c.limit);
    const auto shares = std::make_shared<RequestShares>(requests, c.places);
    std::vector<std::shared_ptr<RequestShares::Seat>> seats;
    // The seats are kept in the vector so that each one stays taken while the shares are read.
    for (std::uint32_t k = 0; k < c.files; ++k) seats.push_back(shares->TakeSeat());
    for (const auto& seat : seats) EXPECT_EQ(seat->ChunksInWork(c.wanted), c.share);
  }
}

TEST(RequestShares, AFileThatStartedItsLastChunkGivesItsShareToTheOthers) {
  ManualMillisecondClock clock;
  const auto shares = std::make_shared<RequestShares>(std::make_shared<http::RequestConcurrency>(64, clock, 8), 64);
  auto first = shares->TakeSeat();
  auto second = shares->TakeSeat();
  auto third = shares->TakeSeat();
  EXPECT_EQ(third->ChunksInWork(64), 3u);
  first->Leave();
  // The second Leave must not free a second seat.
  first->Leave();  // once only
  EXPECT_EQ(shares->SeatedFiles(), 2u);
  EXPECT_EQ(third->ChunksInWork(64), 4u);
  second.reset();  // a file work that goes leaves its seat
  EXPECT_EQ(shares->SeatedFiles(), 1u);
  EXPECT_EQ(third->ChunksInWork(64), 64u);
  // A seat that already left is not counted off again when its last reference goes.
  first.reset();
  EXPECT_EQ(shares->SeatedFiles(), 1u);
}

}  // namespace
}  // namespace ombrix

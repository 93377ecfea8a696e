/*
 * Drives TimeBudget on a ManualMillisecondClock with up to two Spend holders, where creating one
 * starts using the budget and resetting it stops. Every case runs once from zero and once 150 ms
 * before the 32-bit clock wraps, so spent time must come from wrapping differences. The budget
 * falls only while at least one Spend is alive, and overlapping uses count once. A Spend still
 * open counts up to the reading, and the remainder never drops below zero.
 */
#include "common/time_budget.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace ombrix {
namespace {

// Users come and go at given times of a manual clock; what is left at the end.
struct Step {
  std::uint32_t at;  // milliseconds after the start
  int user;          // 0 or 1
  bool comes;        // false: goes
};

struct Case {
  const char* name;
  std::uint32_t total;
  std::vector<Step> steps;
  std::uint32_t end;  // when the budget is read
  std::uint32_t left;
};

TEST(TimeBudget, RunsDownOnlyWhileUsedAndOverlapsCountOnce) {
  const std::uint32_t nearWrap = std::numeric_limits<std::uint32_t>::max() - 150;
  // In the overlap case the budget is in use from 0 to 500 ms while either holder is alive, which
  // spends 500 of 1000. In the "stays spent" case, 1200 ms overruns 1000, so the use starting at
  // 1300 finds nothing left.
  const std::vector<Case> cases = {
      {"unused", 1000, {}, 5000, 1000},
      {"one use", 1000, {{0, 0, true}, {300, 0, false}}, 5000, 700},
      {"a gap between uses does not count",
       1000,
       {{0, 0, true}, {200, 0, false}, {900, 0, true}, {1000, 0, false}},
       5000,
       700},
      {"overlapping uses count once", 1000, {{0, 0, true}, {100, 1, true}, {300, 0, false}, {500, 1, false}}, 5000, 500},
      {"a use still running counts up to now", 1000, {{0, 0, true}, {100, 1, true}, {300, 1, false}}, 400, 600},
      {"spent is zero, never less", 1000, {{0, 0, true}}, 3000, 0},
      {"a spent budget stays spent", 1000, {{0, 0, true}, {1200, 0, false}, {1300, 0, true}}, 1300, 0},
      {"no budget", 0, {}, 0, 0},
  };
  for (const std::uint32_t start : {0u, nearWrap}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (start == 0 ? "" : ", across the clock's wrap"));
      ManualMillisecondClock clock(start);
      TimeBudget budget(c.total, clock);
      // optional lets each user's Spend be started with emplace and ended with reset, so its
      // lifetime follows the steps.
      std::optional<TimeBudget::Spend> users[2];
      for (const Step& step : c.steps) {
        clock.Set(start + step.at);
        if (step.comes) {
          users[step.user].emplace(budget);
        } else {
          users[step.user].reset();
        }
      }
      clock.Set(start + c.end);
      EXPECT_EQ(budget.LeftMilliseconds(), c.left);
      EXPECT_EQ(budget.IsSpent(), c.left == 0);
    }
  }
}

}  // namespace
}  // namespace ombrix

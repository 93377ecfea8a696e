// How many requests one node takes at once: a refusal steps the room down to what
// the node serves and a Retry-After rests it; room grows back one at a time while
// the node serves well; the clock may wrap.
#include "manifest/node_admission.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ombrix {
namespace {

constexpr std::uint32_t kMost = 8;

std::uint32_t Fill(NodeAdmission& node, std::uint32_t now) {
  std::uint32_t taken = 0;
  while (node.TryAdmit(kMost, now)) ++taken;
  return taken;
}

TEST(NodeAdmission, RoomStepsDownToWhatTheNodeServesAndGrowsBack) {
  NodeAdmission node;
  const std::uint32_t now = 1000;
  EXPECT_EQ(Fill(node, now), kMost) << "a fresh node takes the most";
  // A host that allows four connections per address refuses four of eight at once.
  for (int i = 0; i < 4; ++i) node.End(true, false, 0, now);
  EXPECT_EQ(node.Room(kMost), 4u) << "down to the four it serves";
  EXPECT_EQ(node.RestLeft(now), 0u) << "without Retry-After the node does not rest";
  for (int i = 0; i < 4; ++i) node.End(false, true, 0, now);
  EXPECT_EQ(node.Room(kMost), 4u);
  // Refused with nothing else in flight: one place stays.
  ASSERT_TRUE(node.TryAdmit(kMost, now));
  node.End(true, false, 0, now);
  EXPECT_EQ(node.Room(kMost), 1u);

  // Served well while full: every kGrowth x room requests that end while the node
  // is full give it one more place.
  for (std::uint32_t round = 1; round < 4; ++round) {
    const std::uint32_t room = node.Room(kMost);
    ASSERT_EQ(Fill(node, now), round == 1 ? room : 1u) << round;  // the rest are still in flight
    for (std::uint32_t i = 0; i < NodeAdmission::kGrowth * room; ++i) {
      node.End(false, true, 0, now);
      ASSERT_TRUE(node.TryAdmit(kMost, now)) << round;
    }
    EXPECT_EQ(node.Room(kMost), room + 1) << round;
  }
  EXPECT_EQ(node.Room(2), 2u) << "never above the most it is given";
}

TEST(NodeAdmission, RetryAfterRestsTheNodeBoundedAndAcrossTheClockWrap) {
  struct Case {
    std::uint32_t retryAfter;
    std::uint32_t restMs;
  } cases[] = {{1, 1000}, {5, 5000}, {60, 60000}, {86400, NodeAdmission::kMaxRestSeconds * 1000}};
  for (const Case& c : cases) {
    for (const std::uint32_t start : {std::uint32_t{5000}, UINT32_MAX - 200}) {
      NodeAdmission node;
      ASSERT_TRUE(node.TryAdmit(kMost, start));
      node.End(true, false, c.retryAfter, start);
      EXPECT_EQ(node.RestLeft(start), c.restMs) << c.retryAfter;
      EXPECT_FALSE(node.TryAdmit(kMost, start + c.restMs - 1)) << c.retryAfter << " from " << start;
      EXPECT_TRUE(node.TryAdmit(kMost, start + c.restMs)) << c.retryAfter << " from " << start;
      EXPECT_EQ(node.RestLeft(start + c.restMs), 0u);
    }
  }
}

}  // namespace
}  // namespace ombrix

#include "workflow/frame_runs.h"

#include <future>

#include <gtest/gtest.h>

namespace ombrix {
namespace {

using Kind = FrameRuns::Claim::Kind;

// Chunks 0..5: frames 0-2 follow each other, 3 has none, 4-5 follow each other
// again but 5 is not wanted (it lies on disk).
FrameRuns SixChunks(std::uint32_t size = 100) {
  return FrameRuns({{0, size}, {size, size}, {2 * size, size}, {}, {3 * size, size}, {4 * size, size}},
                   {true, true, true, false, true, false});
}

const auto kNever = [] { return false; };

TEST(FrameRuns, ALeaderTakesTheWantedFramesThatFollowInThePack) {
  FrameRuns runs = SixChunks();
  const auto lead = runs.ClaimFrame(0, kNever);
  EXPECT_EQ(lead.kind, Kind::Lead);
  EXPECT_EQ(lead.last, 2u) << "a chunk without a frame ends the run";
  // A work of a chunk in the run waits for it, then takes its frame.
  auto second = std::async(std::launch::async, [&] { return runs.ClaimFrame(2, kNever); });
  runs.Deliver(0, 2, {"frame 1", "frame 2"});
  const auto taken = second.get();
  EXPECT_EQ(taken.kind, Kind::Take);
  EXPECT_EQ(taken.frame, "frame 2");
  EXPECT_EQ(runs.ClaimFrame(1, kNever).frame, "frame 1");
  EXPECT_EQ(runs.ClaimFrame(1, kNever).kind, Kind::Alone) << "a retry of a chunk asks alone";
  const auto next = runs.ClaimFrame(4, kNever);
  EXPECT_EQ(next.kind, Kind::Lead);
  EXPECT_EQ(next.last, 4u) << "a chunk that is not wanted ends the run";
}

TEST(FrameRuns, AFailedRunLeavesEachChunkToAskAndRunsStayWithinTheirBytes) {
  FrameRuns runs = SixChunks();
  ASSERT_EQ(runs.ClaimFrame(0, kNever).last, 2u);
  runs.Deliver(0, 2, {});
  const auto after = runs.ClaimFrame(1, kNever);
  EXPECT_EQ(after.kind, Kind::Lead) << "chunk 1 leads a run of its own";
  EXPECT_EQ(after.last, 2u);

  FrameRuns large = SixChunks(FrameRuns::kRunBytes / 2);
  EXPECT_EQ(large.ClaimFrame(0, kNever).last, 1u) << "two frames fill a run";
  // A work stopped while its frame is coming gives up waiting and asks alone.
  EXPECT_EQ(large.ClaimFrame(1, [] { return true; }).kind, Kind::Alone);
}

}  // namespace
}  // namespace ombrix

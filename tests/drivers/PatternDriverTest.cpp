#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "capture/drivers/PatternDriver.h"
#include "support/FakeClock.h"

namespace {

// The grain that makes the pattern compress like a camera: within its
// amplitude of the clean picture, the same for the same frame number, new in
// the next one.
TEST(PatternDriverTest, GrainIsBoundedRepeatableAndNewEveryFrame) {
    capture::PatternDriver pattern;
    pattern.SetSize(160, 120);
    capture::Frame clean, grainy, again, next;
    pattern.Render(5, clean);
    pattern.SetNoise(8);
    pattern.Render(5, grainy);
    pattern.Render(5, again);
    pattern.Render(6, next);
    ASSERT_EQ(grainy.bgr.size(), clean.bgr.size());
    EXPECT_EQ(grainy.bgr, again.bgr);
    std::size_t changed = 0, changedNext = 0;
    for (std::size_t i = 0; i < clean.bgr.size(); ++i) {
        EXPECT_LE(std::abs(grainy.bgr[i] - clean.bgr[i]), 8) << "byte " << i;
        changed += grainy.bgr[i] != clean.bgr[i];
        changedNext += grainy.bgr[i] != next.bgr[i];
    }
    EXPECT_GT(changed, clean.bgr.size() / 3);
    EXPECT_GT(changedNext, clean.bgr.size() / 3);

    const struct { int asked, kept; } clamps[] = {{-3, 0}, {0, 0}, {64, 64}, {100, 64}};
    for (const auto& c : clamps) {
        pattern.SetNoise(c.asked);
        EXPECT_EQ(pattern.Noise(), c.kept) << c.asked;
    }
}

// While a recording keeps frames, the pattern behaves as a camera's queue does:
// what came due while nobody asked is all there, numbered in turn, stamped a
// frame period apart and drawn as those frames; beyond the depth the oldest go
// and the numbers show the gap.
TEST(PatternDriverTest, KeptFramesAreEveryFrameWithItsTime) {
    using namespace std::chrono_literals;
    FakeClock clock;
    capture::PatternDriver pattern(clock);
    pattern.SetSize(160, 120);
    ASSERT_TRUE(pattern.Open());
    pattern.KeepFrames(8);
    const std::uint64_t firstSequence = pattern.NewestFrame()->sequence;
    const std::int64_t periodNs = static_cast<std::int64_t>(1e9 / capture::PatternDriver::kFramesPerSecond);

    clock.Advance(180ms);  // five frames
    ASSERT_TRUE(pattern.Pump());
    const std::vector<const capture::Frame*> some = pattern.FramesAfter(firstSequence);
    ASSERT_EQ(some.size(), 5u);
    for (std::size_t i = 0; i < some.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(some[i]->sequence, firstSequence + 1 + i);
        if (i > 0) {
            EXPECT_NEAR(static_cast<double>(some[i]->timeNs - some[i - 1]->timeNs), static_cast<double>(periodNs), 2.0);
        }
        EXPECT_LE(some[i]->timeNs, clock.NowNs());
    }
    // Each is the picture of its own frame number: the square one pixel further.
    for (std::size_t i = 1; i < some.size(); ++i) EXPECT_NE(some[i]->bgr, some[i - 1]->bgr);
    EXPECT_EQ(pattern.NewestFrame()->sequence, some.back()->sequence) << "the newest is the preview's frame";

    const std::uint64_t before = pattern.NewestFrame()->sequence;
    clock.Advance(500ms);  // fifteen frames, more than are kept
    ASSERT_TRUE(pattern.Pump());
    const std::vector<const capture::Frame*> kept = pattern.FramesAfter(before);
    ASSERT_EQ(kept.size(), 8u);
    EXPECT_GT(kept.front()->sequence, before + 1) << "the frames that were not kept leave a gap";
    EXPECT_EQ(kept.back()->sequence - kept.front()->sequence, 7u);

    pattern.KeepFrames(0);
    const std::uint64_t now = pattern.NewestFrame()->sequence;
    clock.Advance(100ms);  // three frames
    ASSERT_TRUE(pattern.Pump());
    EXPECT_EQ(pattern.FramesAfter(now).size(), 1u) << "without keeping, only the newest";
    pattern.Close();
    EXPECT_FALSE(pattern.Pump());
    EXPECT_TRUE(pattern.FramesAfter(0).empty());
}

}  // namespace

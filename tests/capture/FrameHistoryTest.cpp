/*
 * Tests FrameHistory, which keeps nothing until SetDepth gives it a depth, then holds the newest
 * frames up to that depth; After(n) returns the kept frames whose sequence is above n, oldest
 * first, each with its own pixels.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/stream/FrameHistory.h"

namespace {

TEST(FrameHistoryTest, KeepsTheNewestUpToItsDepthOldestFirst) {
    capture::FrameHistory history;
    EXPECT_FALSE(history.Keeping());
    capture::Frame frame;
    frame.Resize(2, 1);
    frame.sequence = 1;
    history.Add(frame);
    EXPECT_TRUE(history.After(0).empty()) << "nothing is kept until asked";

    // With a depth of 3 and five frames added, frames 1 and 2 are dropped.
    history.SetDepth(3);
    for (std::uint64_t n = 1; n <= 5; ++n) {
        frame.sequence = n;
        frame.bgr[0] = static_cast<std::uint8_t>(n);
        history.Add(frame);
    }
    const struct {
        std::uint64_t after;
        std::vector<std::uint64_t> sequences;
    } cases[] = {{0, {3, 4, 5}}, {3, {4, 5}}, {4, {5}}, {5, {}}, {9, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        std::vector<std::uint64_t> got;
        for (const capture::Frame* kept : history.After(c.after)) {
            got.push_back(kept->sequence);
            EXPECT_EQ(kept->bgr[0], kept->sequence) << "each with its own pixels";
        }
        EXPECT_EQ(got, c.sequences);
    }
    // A depth of 0 turns keeping off and empties what was kept.
    history.SetDepth(0);
    EXPECT_FALSE(history.Keeping());
    EXPECT_TRUE(history.After(0).empty());
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/stream/StallWatchdog.h"

namespace {

using capture::StallWatchdog;
using Action = StallWatchdog::Action;

constexpr std::int64_t kMs = 1'000'000;

struct Step {
    std::int64_t atMs;
    bool frame;       // a frame arrived at this time; else the device was looked at and had none
    Action expected;  // what a look without a frame answers
};

struct StallCase {
    const char* what;
    std::int64_t periodMs;
    std::vector<Step> steps;
};

// Ten frame periods of silence, never less than two seconds, ask for one
// restart; a second silence in a row gives the device up.
// clang-format off
const StallCase kCases[] = {
    {"silence just short of the floor", 33, {{1999, false, Action::None}}},
    {"silence reaching the floor", 33, {{2000, false, Action::Restart}}},
    {"slow camera: ten periods beyond the floor", 500, {{4999, false, Action::None}, {5000, false, Action::Restart}}},
    {"no frame rate known: the floor", 0, {{1999, false, Action::None}, {2000, false, Action::Restart}}},
    {"the restart gets a whole limit before giving up", 33,
     {{2000, false, Action::Restart}, {3999, false, Action::None}, {4000, false, Action::GiveUp},
      {9000, false, Action::GiveUp}}},
    {"a frame after the restart earns it back", 33,
     {{2000, false, Action::Restart}, {2500, true, Action::None}, {4499, false, Action::None},
      {4500, false, Action::Restart}, {6500, false, Action::GiveUp}}},
    {"steady frames never stall", 33,
     {{1500, true, Action::None}, {3000, true, Action::None}, {4500, true, Action::None}, {6000, false, Action::None},
      {6500, false, Action::Restart}}},
};
// clang-format on

TEST(StallWatchdogTest, RestartsOnceThenGivesUp) {
    for (const StallCase& c : kCases) {
        SCOPED_TRACE(c.what);
        StallWatchdog watchdog;
        watchdog.Start(0, c.periodMs * kMs);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.atMs);
            if (step.frame) watchdog.FrameArrived(step.atMs * kMs);
            else EXPECT_EQ(watchdog.Check(step.atMs * kMs), step.expected);
        }
    }
}

TEST(StallWatchdogTest, StartingAgainForgetsTheRestart) {
    StallWatchdog watchdog;
    watchdog.Start(0, 33 * kMs);
    ASSERT_EQ(watchdog.Check(2000 * kMs), Action::Restart);
    // A new format or a new connection is a new stream.
    watchdog.Start(3000 * kMs, 33 * kMs);
    EXPECT_EQ(watchdog.Check(4999 * kMs), Action::None);
    EXPECT_EQ(watchdog.Check(5000 * kMs), Action::Restart);
}

}  // namespace

/*
 * Checks SlotFiller against a table of fake-clock scripts: each row feeds stamped frames, clock
 * advances and a stop into one filler, then compares the frame chosen for each slot and the
 * written, repeated and lost counts. A second test checks the deadline and limit queries the
 * recorder polls between frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "capture/recording/SlotFiller.h"

namespace {

using capture::FrameStamp;
using capture::SlotFill;
using capture::SlotFiller;

// Rounds to whole nanoseconds: 66.667 ms gives 66667000 ns, and 99.999999 ms gives 99999999 ns,
// one nanosecond short of a 100 ms slot's end.
std::int64_t Ns(double ms) { return std::llround(ms * 1e6); }

// What happens on the fake clock, in milliseconds after the recording began.
struct Step {
    enum Kind { Frame, Now, Stop } kind;
    double ms;
    std::uint64_t sequence = 0;  // Frame only
};
// The sequence comes first here but last in Step, so it is placed explicitly; Now and StopAt leave
// it at 0.
Step F(std::uint64_t sequence, double ms) { return Step{Step::Frame, ms, sequence}; }
Step Now(double ms) { return Step{Step::Now, ms}; }
Step StopAt(double ms) { return Step{Step::Stop, ms}; }

// One table case; repeated and lost are compared with the filler's Counts after the steps run.
struct Row {
    const char* what;
    double periodMs;
    double limitMs;  // < 0: none
    std::vector<Step> steps;
    const char* slots;  // the frame in each slot, in order
    std::int64_t repeated;
    std::int64_t lost;
};

// Frame 1, taken just before the recording began, is in hand at the start.
// clang-format off
const Row kRows[] = {
    {"one frame a slot", 100, -1, {F(2, 50), F(3, 150), F(4, 250), StopAt(290)}, "2 3 4", 0, 0},
    {"the newest frame before the slot's end wins", 100, -1, {F(2, 10), F(3, 40), F(4, 90), StopAt(99)}, "4", 0, 0},
    {"a frame at a slot's very end belongs to the next slot", 100, -1, {F(2, 99.999999), F(3, 100), StopAt(150)}, "2 3", 0, 0},
    {"jitter past an edge repeats a slot but loses nothing", 100, -1, {F(2, 98), F(3, 202), F(4, 298), StopAt(299)}, "2 2 4", 1, 0},
    {"two frames a slot straddling the edges", 66.667, -1,
     {F(2, 66.0), F(3, 67.5), F(4, 133.0), F(5, 134.5), F(6, 199.5), StopAt(250)}, "2 4 6 6", 1, 0},
    {"frames faster than the slots are skipped, not lost", 500, -1,
     {F(2, 30), F(9, 260), F(10, 300), F(11, 330), F(16, 480), F(23, 720), StopAt(999)}, "16 23", 0, 0},
    {"a gap in the numbers inside one slot costs nothing", 100, -1, {F(2, 10), F(5, 90), F(6, 150), StopAt(199)}, "5 6", 0, 0},
    {"a stall past the kept frames: the slots it emptied are lost", 33.333, -1,
     {F(2, 20), F(3, 53), Now(60), F(12, 353), F(13, 386), F(14, 420), StopAt(430)},
     "2 3 3 3 3 3 3 3 3 3 12 13 14", 8, 8},
    {"a gap shorter than the repeats loses only the missing frames", 100, -1, {F(2, 50), F(4, 450), StopAt(499)}, "2 2 2 2 4", 3, 1},
    {"a camera that stops: repeats, nothing lost", 100, -1, {F(2, 50), Now(350), StopAt(350)}, "2 2 2 2", 3, 0},
    {"a late frame fills the slot still open", 100, -1, {F(2, 50), Now(250), F(3, 160), StopAt(299)}, "2 2 3", 1, 0},
    {"a late frame after a gap loses nothing it could not have filled", 100, -1, {F(2, 50), Now(250), F(4, 150), StopAt(299)},
     "2 2 4", 1, 0},
    {"old and repeated numbers are ignored", 100, -1, {F(3, 50), F(3, 60), F(2, 70), StopAt(99)}, "3", 0, 0},
    {"a stop between slots closes the one begun", 100, -1, {F(2, 50), StopAt(130)}, "2 2", 1, 0},
    {"a stop at once still writes the first slot", 100, -1, {StopAt(0)}, "1", 0, 0},
    {"the time limit: the slots that begin before it", 100, 250, {F(2, 50), F(3, 150), F(4, 240), Now(250), StopAt(250)}, "2 3 4", 0, 0},
    {"a frame after the limit's last slot is not taken", 100, 250, {F(2, 50), F(3, 150), F(4, 240), F(5, 300), StopAt(310)},
     "2 3 4", 0, 0},
    {"a stop before the limit ends early", 100, 1000, {F(2, 50), StopAt(120)}, "2 2", 1, 0},
    {"a limit shorter than a slot is one slot", 100, 30, {F(2, 10), StopAt(30)}, "2", 0, 0},
    {"a limit of nothing is no slot", 100, 0, {F(2, 10), StopAt(5)}, "", 0, 0},
};
// clang-format on

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

class SlotFillerTest : public testing::TestWithParam<Row> {};

TEST_P(SlotFillerTest, FillsTheSlotsByTheFramesOwnTimes) {
    const Row& row = GetParam();
    const std::int64_t start = Ns(1000);  // the clock does not begin at zero
    // A negative limit maps to kUnlimited, while a limit of 0 passes through as 0 nanoseconds,
    // which the last row expects to give no slot.
    SlotFiller filler(start, Ns(row.periodMs), row.limitMs < 0 ? SlotFiller::kUnlimited : Ns(row.limitMs), FrameStamp{1, start - Ns(5)});
    std::vector<SlotFill> fills;
    for (const Step& step : row.steps) {
        // Row times are relative to the start, so every step is shifted by it before reaching the
        // filler.
        const std::int64_t t = start + Ns(step.ms);
        switch (step.kind) {
            // Take, Advance and Stop all append closed slots to the same vector, so fills holds
            // every slot in the order it closed.
            case Step::Frame: filler.Take(FrameStamp{step.sequence, t}, fills); break;
            case Step::Now: filler.Advance(t, fills); break;
            case Step::Stop: filler.Stop(t, fills); break;
        }
    }
    std::string slots;
    for (std::size_t i = 0; i < fills.size(); ++i) {
        // Slots must close as 0, 1, 2 with no gaps, so even slots counted as lost still produce a
        // fill.
        EXPECT_EQ(fills[i].slot, static_cast<std::int64_t>(i)) << "slots close in order";
        // A slot counts as a repeat exactly when it carries the previous slot's frame; slot 0
        // never does.
        EXPECT_EQ(fills[i].repeat, i > 0 && fills[i].sequence == fills[i - 1].sequence) << "slot " << i;
        // This joins the sequences with spaces, for example "2 2 4"; with no fills the string
        // stays empty.
        slots += (i ? " " : "") + std::to_string(fills[i].sequence);
    }
    EXPECT_EQ(slots, row.slots);
    // Every fill counts as written, repeats included.
    EXPECT_EQ(filler.Counts().written, static_cast<std::int64_t>(fills.size()));
    EXPECT_EQ(filler.Counts().repeated, row.repeated);
    EXPECT_EQ(filler.Counts().lost, row.lost);
}

// Builds a test name from the row text by capitalising each run of letters and digits and dropping
// everything else: "a stop at once" gives "AStopAtOnce", and "slot's" gives "SlotS".
std::string RowName(const testing::TestParamInfo<Row>& info) {
    std::string name;
    bool upper = true;
    for (const char* p = info.param.what; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rules, SlotFillerTest, testing::ValuesIn(kRows), RowName);

// What the recorder asks of the filler between frames: when to look again,
// and when the limit has come.
TEST(SlotFillerDeadlines, NextDeadlineIsTheOpenSlotsEndOrTheLimit) {
    std::vector<SlotFill> fills;
    SlotFiller unlimited(0, Ns(100), SlotFiller::kUnlimited, FrameStamp{1, 0});
    EXPECT_EQ(unlimited.NextDeadlineNs(), Ns(100));
    unlimited.Advance(Ns(250), fills);
    // After advancing to 250 ms, the open slot spans 200 to 300 ms, so its end is the next
    // deadline.
    EXPECT_EQ(unlimited.NextDeadlineNs(), Ns(300));
    EXPECT_FALSE(unlimited.LimitReached(Ns(1e9)));

    SlotFiller limited(0, Ns(100), Ns(250), FrameStamp{1, 0});
    // The third slot opens at 200 ms and would end at 300 ms, but the 250 ms limit cuts it short.
    limited.Advance(Ns(240), fills);
    EXPECT_EQ(limited.NextDeadlineNs(), Ns(250)) << "the limit comes before the slot's end";
    EXPECT_FALSE(limited.LimitReached(Ns(249)));
    EXPECT_TRUE(limited.LimitReached(Ns(250)));
    EXPECT_FALSE(limited.Full());
    limited.Stop(Ns(250), fills);
    // Full becomes true only after Stop closes the last slot that began before the limit; the
    // slots starting at 0, 100 and 200 ms give 3 written.
    EXPECT_TRUE(limited.Full());
    EXPECT_EQ(limited.Counts().written, 3);
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Luminance.h"
#include "ThresholdCut.h"

namespace {

// Every colour once: a 4096 x 4096 frame, colour i at pixel i.
std::vector<std::uint8_t> EveryColour() {
    std::vector<std::uint8_t> frame((std::size_t{1} << 24) * 3);
    for (std::uint32_t i = 0; i < (1u << 24); ++i) {
        frame[3 * i] = static_cast<std::uint8_t>(i);            // blue
        frame[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);   // green
        frame[3 * i + 2] = static_cast<std::uint8_t>(i >> 16);  // red
    }
    return frame;
}

// The reference's luminance of every colour (the plain formula of Luminance.h).
std::vector<std::uint8_t> ReferenceLuminance(const std::vector<std::uint8_t>& frame) {
    std::vector<std::uint8_t> y(std::size_t{1} << 24);
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<std::uint8_t>(Luminance(frame[3 * i + 2], frame[3 * i + 1], frame[3 * i]));
    return y;
}

// Over all thresholds the set of T at which a colour turns white must be exactly
// {0, ..., Y - 1}. The count of that set and the sum of its members pin it down
// (Y distinct thresholds sum to at least Y(Y - 1)/2, and only that set reaches it),
// so two running totals per colour check every cut without storing 256 frames.
TEST(ThresholdCutTest, EqualsTheReferenceForEveryColourAndThreshold) {
    const std::vector<std::uint8_t> colours = EveryColour();
    const std::vector<std::uint8_t> y = ReferenceLuminance(colours);
    constexpr std::size_t kColours = std::size_t{1} << 24;
    constexpr int kSide = 4096;
    std::vector<std::uint8_t> frame(colours.size());
    std::vector<std::uint16_t> count(kColours);
    std::vector<std::uint32_t> sum(kColours);
    // CutRow itself is one of these.
    for (const CutKernel& k : CutKernels()) {
        SCOPED_TRACE(k.name);
        std::fill(count.begin(), count.end(), 0);
        std::fill(sum.begin(), sum.end(), 0);
        std::uint8_t bad = 0;
        for (int t = 0; t < 256; ++t) {
            std::memcpy(frame.data(), colours.data(), colours.size());
            for (int row = 0; row < kSide; ++row) k.cutRow(frame.data() + static_cast<std::size_t>(row) * kSide * 3, kSide, t);
            for (std::size_t i = 0; i < kColours; ++i) {
                const std::uint8_t b0 = frame[3 * i], b1 = frame[3 * i + 1], b2 = frame[3 * i + 2];
                bad |= static_cast<std::uint8_t>((b0 != b1) | (b1 != b2) | ((b0 != 0) & (b0 != 255)));
                const std::uint32_t white = b0 >> 7;
                count[i] = static_cast<std::uint16_t>(count[i] + white);
                sum[i] += white * static_cast<std::uint32_t>(t);
            }
        }
        EXPECT_EQ(bad, 0) << "a pixel was not one of black and white";
        std::size_t wrong = 0;
        std::size_t first = 0;
        for (std::size_t i = 0; i < kColours; ++i) {
            const std::uint32_t want = y[i];
            if (count[i] != want || sum[i] != want * (want - 1) / 2) {
                if (wrong++ == 0) first = i;
            }
        }
        EXPECT_EQ(wrong, 0u) << "first wrong colour 0x" << std::hex << first;
    }
}

// The formula and the exact integer sum agree on every colour, so the reference
// means the same whatever the width of long double.
TEST(LuminanceTest, FormulaEqualsTheExactSumForEveryColour) {
    std::size_t wrong = 0;
    std::uint32_t first = 0;
    for (std::uint32_t i = 0; i < (1u << 24); ++i) {
        const std::uint8_t r = static_cast<std::uint8_t>(i >> 16), g = static_cast<std::uint8_t>(i >> 8), b = static_cast<std::uint8_t>(i);
        if (Luminance(r, g, b) != LuminanceExact(r, g, b) && wrong++ == 0) first = i;
    }
    EXPECT_EQ(wrong, 0u) << "first wrong colour 0x" << std::hex << first;
}

// The quick form of the proof above: every colour cut at the two thresholds
// around its luminance, where a wrong comparison or a missed tie shows. Each
// threshold gets one frame of the colours with Y = T (black) and Y = T + 1
// (white), in rows of 4093 pixels so that the last row's tail is odd.
TEST(ThresholdCutTest, EveryColourTurnsWhiteExactlyAboveItsLuminance) {
    std::vector<std::vector<std::uint32_t>> byLuminance(256);
    for (std::uint32_t i = 0; i < (1u << 24); ++i) byLuminance[LuminanceExact(i >> 16, (i >> 8) & 255, i & 255)].push_back(i);
    constexpr int kWidth = 4093;
    std::vector<std::uint8_t> frame;
    for (const CutKernel& k : CutKernels()) {
        SCOPED_TRACE(k.name);
        std::size_t wrong = 0;
        for (int t = 0; t < 256; ++t) {
            std::vector<std::uint32_t> colours = byLuminance[t];
            const std::size_t blackCount = colours.size();
            if (t < 255) colours.insert(colours.end(), byLuminance[t + 1].begin(), byLuminance[t + 1].end());
            frame.resize(colours.size() * 3);
            for (std::size_t i = 0; i < colours.size(); ++i) {
                frame[3 * i] = static_cast<std::uint8_t>(colours[i]);
                frame[3 * i + 1] = static_cast<std::uint8_t>(colours[i] >> 8);
                frame[3 * i + 2] = static_cast<std::uint8_t>(colours[i] >> 16);
            }
            for (std::size_t start = 0; start < colours.size(); start += kWidth) {
                k.cutRow(frame.data() + 3 * start, static_cast<int>(std::min<std::size_t>(kWidth, colours.size() - start)), t);
            }
            for (std::size_t i = 0; i < colours.size(); ++i) {
                const std::uint8_t want = i < blackCount ? 0 : 255;
                if ((frame[3 * i] != want || frame[3 * i + 1] != want || frame[3 * i + 2] != want) && wrong++ == 0) {
                    ADD_FAILURE() << "threshold " << t << ", colour 0x" << std::hex << colours[i] << " should be " << std::dec << int{want};
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(ThresholdCutTest, OddWidthsLeaveThePaddingAlone) {
    std::vector<CutKernel> kernels = CutKernels();
    kernels.push_back({"dispatched", CutRow});
    for (const CutKernel& k : kernels) {
        for (int width : {1, 2, 3, 5, 7, 31, 32, 33, 63, 64, 65, 101, 127, 128, 129, 191}) {
            SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(width));
            const int stride = (3 * width + 3) & ~3;
            std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride) * 2 + 8, 0xA5);
            for (int c = 0; c < width; ++c) {
                rows[3 * c] = rows[3 * c + 1] = rows[3 * c + 2] = static_cast<std::uint8_t>(c % 2 ? 82 : 81);
            }
            k.cutRow(rows.data(), width, 80);
            for (int c = 0; c < width; ++c) EXPECT_EQ(rows[3 * c], c % 2 ? 255 : 0) << c;
            for (std::size_t i = static_cast<std::size_t>(3 * width); i < rows.size(); ++i) ASSERT_EQ(rows[i], 0xA5) << "byte " << i;
        }
    }
}

}  // namespace

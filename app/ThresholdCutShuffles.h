#pragma once

// The byte shuffles the vector builds of the cut share: the same steps on two
// 128-bit lanes (AVX2) or four (AVX-512).

#include <cstdint>

namespace cut_shuffles {

constexpr std::int8_t Z = -128;  // a shuffle index that gives zero

template <int Lanes>
struct alignas(16 * Lanes) ShuffleIndices {
    std::int8_t at[16 * Lanes];
};

// Four pixels a 128-bit lane, one a 32-bit element: red and green as the
// 16-bit pair (R, G), or blue alone as (B, 0), ready for a multiply-add. The
// pixels start at byte `lastFirst` of the last lane and at byte 0 of the others.
template <int Lanes>
constexpr ShuffleIndices<Lanes> PixelPairs(int lastFirst, bool blue) {
    ShuffleIndices<Lanes> s{};
    for (int lane = 0; lane < Lanes; ++lane) {
        const int first = lane == Lanes - 1 ? lastFirst : 0;
        for (int j = 0; j < 4; ++j) {
            std::int8_t* d = s.at + 16 * lane + 4 * j;
            d[0] = static_cast<std::int8_t>(first + 3 * j + (blue ? 0 : 2));
            d[1] = Z;
            d[2] = blue ? Z : static_cast<std::int8_t>(first + 3 * j + 1);
            d[3] = Z;
        }
    }
    return s;
}

// Answers as bytes, 16 pixels a lane in order, each spread over its pixel's
// three bytes: the part of a lane's 48 bytes that starts at byte `from`.
template <int Lanes>
constexpr ShuffleIndices<Lanes> SpreadAnswers(int from) {
    ShuffleIndices<Lanes> s{};
    for (int i = 0; i < 16 * Lanes; ++i) s.at[i] = static_cast<std::int8_t>((from + i % 16) / 3);
    return s;
}

// Every table a kernel of that many lanes shuffles with.
template <int Lanes>
struct Tables {
    static constexpr ShuffleIndices<Lanes> redGreen = PixelPairs<Lanes>(0, false), blue = PixelPairs<Lanes>(0, true);
    // The last group's last lane is loaded 4 bytes early, so as not to read past the block.
    static constexpr ShuffleIndices<Lanes> redGreenLast = PixelPairs<Lanes>(4, false), blueLast = PixelPairs<Lanes>(4, true);
    static constexpr ShuffleIndices<Lanes> spread[3] = {SpreadAnswers<Lanes>(0), SpreadAnswers<Lanes>(16), SpreadAnswers<Lanes>(32)};
};

// Two 16-bit weights in one 32-bit element, low first, for a multiply-add.
constexpr std::int32_t Pair(std::int32_t low, std::int32_t high) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(high) & 0xFFFFu) << 16 | (static_cast<std::uint32_t>(low) & 0xFFFFu));
}

}  // namespace cut_shuffles

#pragma once

#include <cstdint>
#include <limits>

// The threshold view's arithmetic: the weighted sum in the 80-bit extended
// format, each product and sum rounded to nearest, red and green added first,
// truncated toward zero. The weights are the doubles nearest 0.299, 0.587 and
// 0.114, taken exactly.
//
// Why the width of long double does not matter: each weight is a double of at
// least 2^-4, so it is a whole multiple of 2^-56, and so is every product with a
// byte and every sum of them; all stay below 2^8, so each is exact in 64
// significand bits, and no rounding ever happens. The result is therefore the
// exact sum truncated, which LuminanceExact computes in integers. Where long
// double has 64 bits or more (x86's extended format, the 113 bits of a quad)
// the plain formula gives that same value; where it is narrower (a plain
// double rounds grey b - 3b 2^-56 up to b) the integer form stands in.

namespace luminance {

// The weights in units of 2^-56: scaling a double by a power of two is exact.
constexpr std::uint64_t kRed = static_cast<std::uint64_t>(0.299 * 0x1p56);
constexpr std::uint64_t kGreen = static_cast<std::uint64_t>(0.587 * 0x1p56);
constexpr std::uint64_t kBlue = static_cast<std::uint64_t>(0.114 * 0x1p56);
static_assert(static_cast<double>(kRed) == 0.299 * 0x1p56 && static_cast<double>(kGreen) == 0.587 * 0x1p56 &&
                  static_cast<double>(kBlue) == 0.114 * 0x1p56,
              "every weight is a whole multiple of 2^-56");

}  // namespace luminance

// The arbiter: the exact sum in units of 2^-56 (below 255 * 2^56 < 2^64), truncated.
constexpr int LuminanceExact(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<int>((r * luminance::kRed + g * luminance::kGreen + b * luminance::kBlue) >> 56);
}

inline int Luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if constexpr (std::numeric_limits<long double>::digits >= 64) {
        const long double red = static_cast<long double>(r) * static_cast<long double>(0.299);
        const long double green = static_cast<long double>(g) * static_cast<long double>(0.587);
        const long double blue = static_cast<long double>(b) * static_cast<long double>(0.114);
        const long double f = (red + green) + blue;
        return static_cast<int>(f);
    } else {
        return LuminanceExact(r, g, b);
    }
}

// White where the luminance is strictly above the threshold.
inline std::uint8_t CutAt(int threshold, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Luminance(r, g, b) > threshold ? 255 : 0;
}

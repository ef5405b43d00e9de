#pragma once

#include <cstdint>

// The threshold view's arithmetic, written plainly: the weighted sum in the
// 80-bit extended format (long double with GCC on x86), each product and sum
// rounded to nearest, red and green added first, truncated toward zero.
// The weights are the doubles nearest 0.299, 0.587 and 0.114, taken exactly.
inline int Luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const long double red = static_cast<long double>(r) * static_cast<long double>(0.299);
    const long double green = static_cast<long double>(g) * static_cast<long double>(0.587);
    const long double blue = static_cast<long double>(b) * static_cast<long double>(0.114);
    const long double f = (red + green) + blue;
    return static_cast<int>(f);
}

// White where the luminance is strictly above the threshold.
inline std::uint8_t CutAt(int threshold, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Luminance(r, g, b) > threshold ? 255 : 0;
}

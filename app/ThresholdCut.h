#pragma once

#include <cstdint>

// The threshold view's cut of one row of 24-bit pixels (blue, green, red), in
// place: each pixel becomes white (255) where its luminance (Luminance.h) is
// strictly above the threshold, else black. Bytes after the last pixel are not
// touched. Exact for every colour and threshold: the luminance's arithmetic is
// exact in the extended format, so
//   Y > T  <=>  299R + 587G + 114B + 8E / 2^56 >= 1000 (T + 1),  E = 37B - 304G - 108R,
// because 1000 times each weight is c * 2^56 plus 8 times E's coefficient; and as
// |8E| < 2^56 that is  2N + (E < 0 ? -1 : 0) >= 2000 (T + 1)  in 32-bit integers.
void CutRow(std::uint8_t* row, int width, int threshold);

// The two builds of the same kernel, for tests and benchmarks; CutRow picks the
// fastest the processor runs.
void CutRowPortable(std::uint8_t* row, int width, int threshold);
void CutRowAvx2(std::uint8_t* row, int width, int threshold);
bool CpuHasAvx2();

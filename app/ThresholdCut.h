#pragma once

#include <cstdint>
#include <vector>

// The threshold view's cut of one row of 24-bit pixels (blue, green, red), in
// place: each pixel becomes white (255) where its luminance (Luminance.h) is
// strictly above the threshold, else black. Bytes after the last pixel are
// neither read nor written. Exact for every colour and threshold: the
// luminance is the exact weighted sum truncated, so
//   Y > T  <=>  299R + 587G + 114B + 8E / 2^56 >= 1000 (T + 1),  E = 37B - 304G - 108R,
// because 1000 times each weight is c * 2^56 plus 8 times E's coefficient; and as
// |8E| < 2^56 that is  N > 1000 (T + 1), or N equal to it and E >= 0,  with
// N = 299R + 587G + 114B, in 32-bit integers. E only matters at that tie.
void CutRow(std::uint8_t* row, int width, int threshold);

// The plain C++ build, which the compiler vectorises where it can; every
// processor runs it.
void CutRowPortable(std::uint8_t* row, int width, int threshold);

// Every build of the kernel that this processor runs, the portable one first;
// CutRow uses the last. For tests and benchmarks.
struct CutKernel {
    const char* name;
    void (*cutRow)(std::uint8_t* row, int width, int threshold);
};
const std::vector<CutKernel>& CutKernels();

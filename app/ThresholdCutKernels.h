#pragma once

// The processor-specific builds of CutRow; each exists only where the compiler
// targets that processor, and is called only where it runs.

#include <cstdint>

#if defined(__x86_64__)
#define ORVANE_CUT_X86_64 1
void CutRowAvx2(std::uint8_t* row, int width, int threshold);
bool CpuRunsAvx2();
// AVX-512 F and BW; hands the row's last pixels to CutRowAvx2.
void CutRowAvx512(std::uint8_t* row, int width, int threshold);
bool CpuRunsAvx512();
#endif

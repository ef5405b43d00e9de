#include "capture/PreviewPicture.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace capture {

namespace {

void ConvertRowPortable(const std::uint8_t* bgr, std::uint8_t* out, int width) {
    for (int c = 0; c < width; ++c) {
        out[4 * c] = bgr[3 * c];
        out[4 * c + 1] = bgr[3 * c + 1];
        out[4 * c + 2] = bgr[3 * c + 2];
        out[4 * c + 3] = 0xFF;
    }
}

#if defined(__x86_64__)

// 8 pixels a step: each 128-bit lane takes 4 pixels (12 of the 16 bytes loaded)
// and spreads them over 16 with the alpha byte set. The loads of the last step
// would reach 4 bytes past 8 pixels, so the vector loop stops while 10 or more
// pixels are left and the portable loop ends the row.
__attribute__((target("avx2"))) void ConvertRowAvx2(const std::uint8_t* bgr, std::uint8_t* out, int width) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128,  //
                                            0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int c = 0;
    for (; c + 10 <= width; c += 8) {
        const std::uint8_t* p = bgr + 3 * c;
        const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * c), _mm256_or_si256(_mm256_shuffle_epi8(x, spread), alpha));
    }
    ConvertRowPortable(bgr + 3 * c, out + 4 * c, width - c);
}

#endif

}  // namespace

const std::vector<PreviewKernel>& PreviewKernels() {
    static const std::vector<PreviewKernel> kernels = [] {
        std::vector<PreviewKernel> list{{"portable", ConvertRowPortable}};
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2")) list.push_back({"avx2", ConvertRowAvx2});
#endif
        return list;
    }();
    return kernels;
}

void ConvertToPreview(const Frame& frame, QImage& picture, QSize shown) {
    const int width = std::min(frame.width, shown.width());
    const int height = std::min(frame.height, shown.height());
    if (frame.Empty() || width <= 0 || height <= 0) {
        picture = QImage();
        return;
    }
    if (picture.width() != width || picture.height() != height || picture.format() != QImage::Format_RGB32 || !picture.isDetached()) {
        picture = QImage(width, height, QImage::Format_RGB32);
        if (picture.isNull()) return;  // no memory for it: show nothing rather than fail
    }
    static const PreviewRowKernel convertRow = PreviewKernels().back().convertRow;
    for (int y = 0; y < height; ++y) convertRow(frame.Row(y), picture.scanLine(y), width);
}

}  // namespace capture

// The limit a Motion JPEG preview is held to: what decoding only the panel's
// top-left region of one frame costs, with the decoder the drivers use, in
// milliseconds of this thread's CPU time (the median of 15 rounds of 20).
//     mjpeg_region_cost FRAME.jpg WIDTHxHEIGHT

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "capture/stream/MjpegDecoder.h"

namespace {

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char* argv[]) {
    int shownWidth = 0, shownHeight = 0;
    if (argc != 3 || std::sscanf(argv[2], "%dx%d", &shownWidth, &shownHeight) != 2) {
        std::fprintf(stderr, "usage: mjpeg_region_cost FRAME.jpg WIDTHxHEIGHT\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> jpeg{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    tjhandle header = tjInitDecompress();
    int width = 0, height = 0, sampling = 0, colours = 0;
    const bool read =
        tjDecompressHeader3(header, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height, &sampling, &colours) == 0;
    tjDestroy(header);
    if (!read) {
        std::fprintf(stderr, "mjpeg_region_cost: not a JPEG file\n");
        return 1;
    }
    capture::MjpegDecoder decoder;
    capture::Frame frame;
    std::vector<double> rounds;
    for (int round = 0; round < 15; ++round) {
        const double start = ThreadCpuMs();
        for (int i = 0; i < 20; ++i)
            if (!decoder.DecodeTopLeft(jpeg.data(), jpeg.size(), width, height, shownWidth, shownHeight, frame)) {
                std::fprintf(stderr, "mjpeg_region_cost: %s\n", decoder.Reason().c_str());
                return 1;
            }
        rounds.push_back((ThreadCpuMs() - start) / 20);
    }
    std::nth_element(rounds.begin(), rounds.begin() + 7, rounds.end());
    std::printf("%.4f\n", rounds[7]);
    return 0;
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace capture {

// A recording's Motion JPEG frames, compressed by libjpeg-turbo straight from
// the frame's top-down BGR rows (its colour conversion and 4:2:0 sampling run
// inside the compressor, no separate pass). Baseline JPEG, full-range 4:2:0,
// quantised nearly as the recorder's files always were for the same quality
// (see SetQuantiser), so a quality setting keeps its meaning.
//
// The Huffman tables are fitted to the picture on the first frame and on every
// kRefitEvery-th after it and kept in between: neighbouring frames of a video
// have nearly the same statistics, so the files are almost as small as with
// tables fitted to each frame, at the cost of plain tables. Kept tables hold a
// code for every symbol a frame can need, so no frame can miss one.
class MotionJpegEncoder {
public:
    static constexpr int kRefitEvery = 30;

    MotionJpegEncoder();
    ~MotionJpegEncoder();
    MotionJpegEncoder(const MotionJpegEncoder&) = delete;
    MotionJpegEncoder& operator=(const MotionJpegEncoder&) = delete;

    // Quality 1 (smallest) to 100 (best), on the scale of MotionJpegQscale.
    bool Open(int width, int height, int quality);
    // One frame of height rows of width BGR pixels, rowBytes apart, into out
    // (its capacity kept from frame to frame). False with Error() on failure;
    // the next frame may still succeed.
    bool Encode(const std::uint8_t* bgr, int rowBytes, std::vector<std::uint8_t>& out);
    const std::string& Error() const { return error_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string error_;
};

}  // namespace capture

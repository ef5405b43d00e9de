#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/Frame.h"

namespace capture {

// Decodes a camera's Motion JPEG frames into BGR frames. Cameras send broken
// frames now and then (cut short on a busy bus, bits flipped). A frame is
// refused whole, with the reason, when the decoder finds it broken: cut short,
// headers or markers that make no sense, a size other than the stream's, or
// entropy-coded data the decoder has to paper over (its warnings). JPEG has no
// checksum, so a flipped bit that still decodes cleanly is not found: most
// single-bit flips in the coded data give a whole picture with wrong blocks,
// and that picture is shown as the frame.
class MjpegDecoder {
public:
    MjpegDecoder();
    ~MjpegDecoder();  // defined where Cropper is complete
    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;

    // Decodes one frame that must be width x height. False, frame as it was
    // and Reason() saying why, for a frame that is not a whole, clean JPEG of
    // that size (the decoder's warnings count as broken).
    bool Decode(const std::uint8_t* data, std::size_t size, int width, int height, Frame& frame);

    // Decodes only the top-left shownWidth x shownHeight pixels (no more than
    // the frame has) of a width x height frame into frame, for a view that
    // shows no more: the pixels Decode gives there, at a fraction of the cost,
    // as the rows below are never decoded and columns to the right barely.
    // Refuses what Decode refuses within those rows and any frame without its
    // end-of-image marker, so a frame cut short is refused though its last
    // rows are never read; damage below the shown rows goes unseen.
    bool DecodeTopLeft(const std::uint8_t* data, std::size_t size, int width, int height, int shownWidth, int shownHeight, Frame& frame);

    const std::string& Reason() const { return reason_; }

private:
    struct Cropper;
    void Reset();
    bool Check(const std::uint8_t* data, std::size_t size, int width, int height);

    void* handle_ = nullptr;
    std::unique_ptr<Cropper> cropper_;   // made by the first DecodeTopLeft
    std::vector<std::uint8_t> scratch_;  // decoded into, then swapped with the frame's pixels
    std::string reason_;
};

}  // namespace capture

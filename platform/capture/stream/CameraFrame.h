#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/Frame.h"

namespace capture {

// A frame as the camera sent it, before anything is decoded or converted: one
// Motion JPEG picture, or the planes of a raw one, in bytes that are filled
// again with later frames.
struct CameraFrame {
    // Where one plane of a raw picture lies within bytes.
    struct Plane {
        std::size_t offset = 0;
        std::size_t size = 0;
        int stride = 0;  // 0 when the camera did not say
    };

    std::vector<std::uint8_t> bytes;
    std::uint32_t format = 0;  // the driver's own name for how the bytes lie
    std::array<Plane, 3> planes{};
    int planeCount = 0;
    int width = 0;
    int height = 0;
    std::uint64_t sequence = 0;
    std::int64_t timeNs = 0;
    bool corrupted = false;  // so marked by the camera: never shown
};

// What the looks after a pump ask of its newest frame, so that the pump makes
// that and no more.
struct WantedPicture {
    // The top-left region a view shows; 0 x 0 while no view has said, which
    // asks for the whole frame.
    int width = 0;
    int height = 0;
    // The whole frame: a snapshot, or a recording, takes it.
    bool whole = false;

    bool Whole(int frameWidth, int frameHeight) const {
        return whole || width <= 0 || height <= 0 || (width >= frameWidth && height >= frameHeight);
    }
};

// Turns a camera's frame into BGR pixels: the whole picture, or only its
// top-left part where that costs less.
class PictureDecoder {
public:
    virtual ~PictureDecoder() = default;
    // The top-left shownWidth x shownHeight pixels of frame (no more than it
    // has; the whole picture where that covers it) into picture. False,
    // picture as it was and Reason() saying why, for a frame broken there.
    virtual bool Decode(const CameraFrame& frame, int shownWidth, int shownHeight, Frame& picture) = 0;
    virtual const std::string& Reason() const = 0;
};

}  // namespace capture

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/stream/CameraFrame.h"
#include "capture/stream/MjpegPictureDecoder.h"

namespace capture::pipewire {

// A PipeWire camera's frames as CameraStream copies them: Motion JPEG decoded,
// raw pictures converted by libyuv (ConvertRawTopLeft), whole or their
// top-left region.
class PictureDecoding final : public PictureDecoder {
public:
    bool Decode(const CameraFrame& frame, int shownWidth, int shownHeight, Frame& picture) override;
    const std::string& Reason() const override;

private:
    MjpegPictureDecoder mjpeg_;
    std::vector<std::uint8_t> scratch_;
    std::string reason_;
};

}  // namespace capture::pipewire

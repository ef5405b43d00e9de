#pragma once

#include <string>

#include "capture/drivers/V4l2Mjpeg.h"
#include "capture/stream/CameraFrame.h"

namespace capture {

// A Motion JPEG camera's frames, whole or their top-left region (MjpegDecoder).
class MjpegPictureDecoder final : public PictureDecoder {
public:
    bool Decode(const CameraFrame& frame, int shownWidth, int shownHeight, Frame& picture) override {
        if (shownWidth >= frame.width && shownHeight >= frame.height)
            return decoder_.Decode(frame.bytes.data(), frame.bytes.size(), frame.width, frame.height, picture);
        return decoder_.DecodeTopLeft(frame.bytes.data(), frame.bytes.size(), frame.width, frame.height, shownWidth, shownHeight, picture);
    }
    const std::string& Reason() const override { return decoder_.Reason(); }

private:
    v4l2::MjpegDecoder decoder_;
};

}  // namespace capture

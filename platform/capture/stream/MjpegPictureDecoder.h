/*
 * Adapts MjpegDecoder to PictureDecoder, choosing for each frame between the whole decode and the
 * cheaper top-left crop.
 */
#pragma once

#include <string>

#include "capture/stream/CameraFrame.h"
#include "capture/stream/MjpegDecoder.h"

namespace capture {

// A Motion JPEG camera's frames, whole or their top-left region (MjpegDecoder).
class MjpegPictureDecoder final : public PictureDecoder {
public:
    bool Decode(const CameraFrame& frame, int shownWidth, int shownHeight, Frame& picture) override {
        // Only a view at least as large as the frame both ways gets the whole decode; a 1920 x
        // 1080 frame shown at 1920 x 540 takes the crop path.
        if (shownWidth >= frame.width && shownHeight >= frame.height)
            return decoder_.Decode(frame.bytes.data(), frame.bytes.size(), frame.width, frame.height, picture);
        return decoder_.DecodeTopLeft(frame.bytes.data(), frame.bytes.size(), frame.width, frame.height, shownWidth, shownHeight, picture);
    }
    const std::string& Reason() const override { return decoder_.Reason(); }

private:
    MjpegDecoder decoder_;
};

}  // namespace capture

#pragma once

#include <string>

#include "capture/CaptureDriver.h"

namespace capture {

// A still image file (BMP, PNG or JPEG) served as every frame, at its own size;
// Open refuses anything but a regular file, and pictures beyond image/FrameLimits.h.
class ImageDriver final : public CaptureDriver {
public:
    explicit ImageDriver(std::string path) : path_(std::move(path)) {}
    bool Open() override;
    void Close() override { open_ = false; }
    // The picture never changes: there is nothing to take, only whether it is open.
    bool Pump() override { return open_; }
    const Frame* NewestFrame() const override { return open_ ? &frame_ : nullptr; }
    bool Still() const override { return true; }

private:
    std::string path_;
    bool open_ = false;
    Frame frame_;
};

}  // namespace capture

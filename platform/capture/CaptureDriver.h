#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/Frame.h"

class QWidget;

namespace capture {

// How long the capture library waits for a camera's first frame after it
// connected, before a snapshot or a recording gives up: some USB cameras take
// well over a second to deliver one, and a user can still bear the wait.
constexpr int kFirstFrameWaitMs = 2000;

// A capture driver behind one index of the driver table. Everything runs on the
// user-interface thread, so no call may block for longer than a frame period.
// Optional abilities default to "unsupported": a driver overrides what it can do.
class CaptureDriver {
public:
    virtual ~CaptureDriver() = default;

    // Takes the device; false when it is absent, busy or unusable.
    virtual bool Open() = 0;
    // Releases the device; safe to call when not open.
    virtual void Close() = 0;

    // The one call that talks to the device: takes whatever it delivered since
    // the last pump without waiting, restarts a stream gone quiet, and lets go
    // of a device that failed or went away. False when there is no camera (any
    // more): the driver is then closed, and the looks below find no frame.
    // Callers pump once per tick and then look as often as they like.
    virtual bool Pump() = 0;
    // True where the one frame never changes (a still picture): the preview
    // then need not look for new frames at its rate.
    virtual bool Still() const { return false; }

    // Like Pump, but while no frame has arrived yet waits up to timeoutMs for
    // the first one.
    virtual bool WaitFrame(int timeoutMs) {
        (void)timeoutMs;
        return Pump();
    }

    // The newest frame as of the last pump; null while none has arrived, or
    // after the device went away. Valid until the next pump or Close.
    virtual const Frame* NewestFrame() const = 0;
    // For a view that shows no more than the top-left width x height pixels:
    // the newest frame, or a frame of its top-left part alone (no larger than
    // that, pixels as NewestFrame() has them there) where that costs less.
    // Same sequence, time and validity as NewestFrame().
    virtual const Frame* NewestFrameRegion(int width, int height) const {
        (void)width;
        (void)height;
        return NewestFrame();
    }

    // For recording: from KeepFrames(depth) on, the driver holds its depth
    // newest frames, each with the time it was taken, until KeepFrames(0); a
    // driver that cannot keeps none, and FramesAfter gives only the newest.
    virtual void KeepFrames(std::size_t depth) { (void)depth; }
    // True while the camera sends Motion JPEG that the driver can hand on as
    // it came (Frame::cameraBytes).
    virtual bool SendsMotionJpeg() const { return false; }
    // For a recording of the camera's Motion JPEG as it sent it: KeepFrames
    // whose frames carry the camera's bytes and need carry no pixels (the
    // driver decodes no more than its other looks ask for), and a WaitFrame
    // that waits for the first such frame. False, and nothing kept, where the
    // camera sends no Motion JPEG now; KeepFrames(0) ends it.
    virtual bool KeepCameraFrames(std::size_t depth) {
        (void)depth;
        return false;
    }
    // The frames newer than sequence as of the last pump, oldest first. Empty
    // when nothing is newer or the device went away. Valid until the next
    // pump or Close.
    virtual std::vector<const Frame*> FramesAfter(std::uint64_t sequence) const {
        const Frame* frame = NewestFrame();
        if (frame && frame->sequence > sequence) return {frame};
        return {};
    }

    // Overlay: the driver pushes frames itself at its own rate and calls
    // onFrame on the user-interface thread for each one.
    virtual bool StartOverlay(std::function<void()> onFrame) {
        (void)onFrame;
        return false;
    }
    virtual void StopOverlay() {}

    // Modal dialogs; each returns false (and shows nothing) when the driver has none.
    virtual bool ShowSourceDialog(QWidget* parent) {
        (void)parent;
        return false;
    }
    virtual bool ShowFormatDialog(QWidget* parent) {
        (void)parent;
        return false;
    }
};

}  // namespace capture

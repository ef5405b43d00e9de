#pragma once

#include "capture/CaptureDriver.h"
#include "capture/Clock.h"
#include "capture/Guard.h"
#include "capture/stream/FrameHistory.h"

namespace capture {

// The built-in test camera: colour bars, a grey ramp and a square that moves, so
// that a live picture is plainly live. It can overlay.
class PatternDriver final : public CaptureDriver {
public:
    struct Size {
        int width;
        int height;
    };
    static constexpr Size kSizes[] = {{160, 120}, {320, 240}, {640, 480}, {1280, 720}};
    static constexpr double kFramesPerSecond = 30.0;

    // Frames come due on the clock, from the moment of Open.
    explicit PatternDriver(const Clock& clock = FrameClock()) : clock_(clock) {}

    bool Open() override;
    void Close() override;
    bool Pump() override;
    const Frame* NewestFrame() const override { return open_ ? &frame_ : nullptr; }
    void KeepFrames(std::size_t depth) override { history_.SetDepth(depth); }
    std::vector<const Frame*> FramesAfter(std::uint64_t sequence) const override;
    bool StartOverlay(std::function<void()> onFrame) override;
    void StopOverlay() override;
    bool ShowSourceDialog(QWidget* parent) override;
    bool ShowFormatDialog(QWidget* parent) override;

    // Settings of the source dialog.
    int Brightness() const { return brightness_; }
    void SetBrightness(int brightness);
    bool Moving() const { return moving_; }
    void SetMoving(bool moving);
    void SetSize(int width, int height);
    // Grain of up to +-amplitude (0 to 64) on every channel, different in every
    // frame as a real sensor's is, so that recordings compress as a camera's do.
    int Noise() const { return noise_; }
    void SetNoise(int amplitude);
    // Draws frame number n into frame: the same n always gives the same picture.
    void Render(std::uint64_t n, Frame& frame) const;

private:
    // Brings frame_ (and the kept frames) up to the clock.
    void Advance();
    std::uint64_t FrameNumberAt(std::int64_t timeNs) const;
    std::int64_t FrameTime(std::uint64_t n) const;

    const Clock& clock_;
    bool open_ = false;
    int width_ = 320;
    int height_ = 240;
    int brightness_ = 0;  // -100..100, added to every channel
    int noise_ = 0;
    bool moving_ = true;
    std::uint64_t stillFrame_ = 0;
    std::int64_t openedNs_ = 0;  // frame 0's time, on clock_
    std::function<void()> onFrame_;
    GuardedTimer overlayTimer_{"overlay", [this] {
                                   if (onFrame_) onFrame_();
                               }};
    Frame frame_;
    bool rendered_ = false;
    std::uint64_t renderedFrame_ = 0;  // the frame number frame_ holds
    std::uint64_t delivered_ = 0;      // sequence numbers handed out
    FrameHistory history_;
};

}  // namespace capture

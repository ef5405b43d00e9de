#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "capture/drivers/v4l2/V4l2Device.h"

// A camera behind the V4L2 driver's device seam that plays back a script, so
// that what real cameras do now and then (errors in a row, unplugging, broken
// and short buffers, silence) happens on cue.
//
// The script is a text of ticks separated by "|"; each tick is what the device
// has ready for one pump, in order. Once a tick is used up the device answers
// "nothing ready" once and moves on to the next, so every pump takes exactly
// one tick; an error ends its tick at once, as the driver looks no further
// after one. After the last tick the device stays quiet. The words of a tick:
//   fN       a whole frame, every byte N (0 to 255); a camera that sends
//            Motion JPEG sends MotionJpegFrame(N) instead
//   brokenN  a frame whose buffer carries the error flag
//   shortN   a frame cut short to half its bytes
//   damagedN a Motion JPEG frame with a stray marker halfway through its
//            picture data, below its first rows; otherwise as fN
//   index    a buffer with an index the device never gave out
//   EAGAIN, EINTR, EIO, ENODEV
//            that errno value for one look; after ENODEV every call answers
//            ENODEV, as an unplugged camera's do
class FakeV4l2Device final : public capture::v4l2::Device {
public:
    static constexpr int kWidth = 32;
    static constexpr int kHeight = 24;

    // How the camera takes the driver's requests.
    struct Camera {
        bool streams = true;          // gives buffers to map
        bool reads = false;           // can be read
        bool refusesBuffers = false;  // asks for buffers answer EINVAL
        bool offersOnlyMotionJpeg = false;
        bool sendsMotionJpeg = false;    // offers only Motion JPEG, and sends it
        bool refusesMotionJpeg = false;  // S_FMT answers EINVAL for it
        int formatError = 0;             // every S_FMT answers this (EBUSY: another program streams)
    };

    FakeV4l2Device(Camera camera, const std::string& script);

    // The Motion JPEG frame N (4:2:2, quality 90): grey N in its top-left 16 x 8
    // pixels, which decode to exactly N, and colours that change from pixel to
    // pixel elsewhere, so that a region and the whole frame can be told apart.
    static std::vector<std::uint8_t> MotionJpegFrame(int value);

    int Open(const std::string& path) override;
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    int Capabilities(std::uint32_t* caps) const override;
    std::vector<capture::v4l2::PixelFormatInfo> PixelFormats() const override;
    std::vector<capture::v4l2::FrameSize> FrameSizes(std::uint32_t fourcc) const override;
    int GetFormat(v4l2_pix_format* format) const override;
    int SetFormat(v4l2_pix_format* format) override;
    int FrameInterval(v4l2_fract* perFrame) const override;
    int RequestBuffers(std::uint32_t* count) override;
    int QueryBuffer(std::uint32_t index, v4l2_buffer* buffer) const override;
    capture::v4l2::Mapping Map(const v4l2_buffer& buffer, int* error) const override;
    int QueueBuffer(std::uint32_t index) override;
    int DequeueBuffer(v4l2_buffer* buffer) override;
    int StreamOn() override;
    int StreamOff() override;
    long Read(void* buffer, std::size_t size) override;
    int Poll(int timeoutMs) const override;
    int QueryControl(v4l2_queryctrl* query) const override;
    int QueryMenu(v4l2_querymenu* menu) const override;
    int GetControl(std::uint32_t id, std::int32_t* value) const override;
    int SetControl(std::uint32_t id, std::int32_t value) override;

private:
    struct Answer {
        enum class Kind { Frame, Broken, Short, Damaged, BadIndex, Error } kind = Kind::Frame;
        int value = 0;  // the frame's bytes, or the errno value
    };
    using Tick = std::deque<Answer>;

    static std::vector<Tick> Parse(const std::string& script);
    // The next answer of the tick in hand; false, and on to the next tick,
    // when it is used up.
    bool Next(Answer* answer) const;
    std::size_t FrameBytes() const { return static_cast<std::size_t>(format_.sizeimage); }
    // The bytes of the frame the answer stands for, where they are Motion JPEG.
    static std::vector<std::uint8_t> MotionJpegBytes(const Answer& answer);
    bool SendsMotionJpeg() const { return camera_.sendsMotionJpeg && capture::v4l2::IsMotionJpeg(format_.pixelformat); }

    Camera camera_;
    // Mutable: a look at the device (a poll) moves the script on as time would.
    mutable std::vector<Tick> ticks_;
    mutable std::size_t tick_ = 0;
    bool open_ = false;
    bool gone_ = false;
    v4l2_pix_format format_{};
    mutable std::vector<std::vector<std::uint8_t>> buffers_;
    std::deque<std::uint32_t> queued_;
    std::uint32_t sequence_ = 0;
};

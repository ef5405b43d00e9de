#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "capture/Clock.h"
#include "capture/Result.h"
#include "capture/drivers/v4l2/V4l2Device.h"

namespace capture::v4l2 {

// A frame as the device delivered it, for the moment of one take.
struct Delivered {
    const std::uint8_t* data = nullptr;
    std::size_t used = 0;     // bytes of data that hold the frame
    std::int64_t timeNs = 0;  // when it was taken, on the stream's clock
    std::uint64_t step = 1;   // frames since the one taken before: more than 1 where the device skipped some
};

// Takes a delivered frame; false where it is no frame after all (broken, or of
// the wrong length), which then counts as not taken.
using TakeFrame = std::function<bool(const Delivered& frame)>;

// A device may answer EIO for a frame it lost, which the next frame may cure; a
// stream that failed for good keeps saying EIO. Counted across restarts of the
// stream, until a frame is taken or the device closes.
class IoErrors {
public:
    // A failure at the third in a row.
    Result Note();
    void Clear() { count_ = 0; }

private:
    int count_ = 0;
};

// How frames come from the device: its own buffers mapped into ours, or read().
// Each owns its buffers and what it knows of the stream.
class Transfer {
public:
    virtual ~Transfer() = default;
    // Takes what the device has ready, without waiting: the newest whole frame,
    // or every whole one, oldest first, where every is set. A failure when the
    // device failed for good.
    virtual Result Drain(bool every, const TakeFrame& take) = 0;
    // Stream off and on again in place, where the transfer can.
    virtual bool RestartsInPlace() const = 0;
    virtual Result Restart() = 0;
    // Stops and gives back what the device lent.
    virtual void Stop() = 0;
};

// The queue of one V4L2 device: starts a stream in the format the device is
// set to, takes its frames, restarts and stops it. What frames are for (the
// format, the decode, the stall) is the driver's; this is the mechanics.
class Stream {
public:
    enum class Mode { Stopped, Mapped, Reading };

    Stream(Device& device, const Clock& clock) : device_(device), clock_(clock) {}
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Starts streaming frames of at least frameBytes (0: any length, as Motion
    // JPEG's are) in buffers of bufferBytes: mapped where the device gives
    // buffers (caps: its capabilities), else by read() where it can be read.
    Result Start(std::uint32_t caps, std::size_t frameBytes, std::size_t bufferBytes);
    Mode CurrentMode() const { return mode_; }
    bool Streaming() const { return mode_ != Mode::Stopped; }
    // A mapped stream restarts in place; a read() once started is stopped
    // only by closing the device.
    bool RestartsInPlace() const { return transfer_ && transfer_->RestartsInPlace(); }
    Result Restart();
    // Takes what the device delivered (see Transfer::Drain); a device that
    // answers EIO a few times in a row has failed for good (IoErrors).
    Result Drain(bool every, const TakeFrame& take);
    void Stop();
    // The device closed: forgets what it knew of its errors too.
    void Close();

private:
    Device& device_;
    const Clock& clock_;
    Mode mode_ = Mode::Stopped;
    std::unique_ptr<Transfer> transfer_;
    IoErrors errors_;
};

}  // namespace capture::v4l2

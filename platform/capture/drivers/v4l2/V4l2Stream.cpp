#include "capture/drivers/v4l2/V4l2Stream.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

namespace capture::v4l2 {

namespace {

constexpr std::uint32_t kRequestedBuffers = 4;
constexpr std::uint32_t kMaxBuffers = 32;
// Reads per pump; each one takes a whole frame, so a few drain any backlog.
constexpr int kMaxReadsPerCall = 4;
// A device may answer EIO for a frame it lost, which the next frame may cure; a
// stream that failed for good keeps saying EIO.
constexpr int kMaxConsecutiveIoErrors = 3;
// A jump in the device's frame numbers larger than this is not skipped frames
// but a counter that started again; it counts as one step.
constexpr std::uint32_t kMaxSequenceGap = 1000;

// When the buffer's frame was taken, on the frame clock: the device's own stamp
// where it uses the monotonic clock and is not in the future, else now.
std::int64_t BufferTime(const v4l2_buffer& buffer, std::int64_t now) {
    if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) return now;
    const std::int64_t stamp =
        static_cast<std::int64_t>(buffer.timestamp.tv_sec) * 1000000000 + static_cast<std::int64_t>(buffer.timestamp.tv_usec) * 1000;
    return stamp > 0 && stamp <= now ? stamp : now;
}

// Streaming through the device's own buffers, mapped into ours: each drain
// takes every buffer that is ready and gives them all back.
class MappedTransfer final : public Transfer {
public:
    MappedTransfer(Device& device, const Clock& clock, IoErrors& errors, std::size_t frameBytes)
        : device_(device), clock_(clock), errors_(errors), frameBytes_(frameBytes) {}
    ~MappedTransfer() override { Release(); }

    // With granted buffers requested: maps and queues them and starts the
    // stream, or gives them back.
    Result Start(std::uint32_t granted);
    Result Drain(bool every, const TakeFrame& take) override;
    bool RestartsInPlace() const override { return true; }
    Result Restart() override;
    void Stop() override;

private:
    Result QueueAll();
    void Release();
    bool Take(const v4l2_buffer& buffer, const TakeFrame& take);

    Device& device_;
    const Clock& clock_;
    IoErrors& errors_;
    std::size_t frameBytes_;
    std::vector<Mapping> buffers_;
    std::vector<std::uint32_t> dequeued_;
    bool holding_ = false;        // buffers requested from the device
    bool haveSequence_ = false;   // a new stream numbers its frames from 0
    std::uint32_t sequence_ = 0;  // the device's number of the last frame taken in this stream
};

Result MappedTransfer::Start(std::uint32_t granted) {
    holding_ = true;
    const std::uint32_t count = std::min(granted, kMaxBuffers);
    buffers_.reserve(count);
    dequeued_.reserve(count);
    const auto failed = [this](const char* step, int error) {
        Release();
        return Result::Failed(step, error);
    };
    for (std::uint32_t index = 0; index < count; ++index) {
        v4l2_buffer buffer{};
        if (const int error = device_.QueryBuffer(index, &buffer); error != 0) return failed("cannot query a buffer", error);
        Mapping mapping;
        if (const int error = device_.Map(buffer, &mapping); error != 0) return failed("cannot map a buffer", error);
        buffers_.push_back(std::move(mapping));
    }
    if (Result queued = QueueAll(); !queued.Ok()) return failed("cannot queue a buffer", queued.Error());
    if (const int error = device_.StreamOn(); error != 0) return failed("cannot start streaming", error);
    return Result::Done();
}

Result MappedTransfer::QueueAll() {
    for (std::uint32_t index = 0; index < buffers_.size(); ++index)
        if (const int error = device_.QueueBuffer(index); error != 0) return Result::Failed("cannot queue a buffer", error);
    return Result::Done();
}

void MappedTransfer::Release() {
    if (!holding_) return;
    holding_ = false;
    // The device refuses format changes while any buffer is still mapped.
    buffers_.clear();
    dequeued_.clear();
    std::uint32_t none = 0;
    (void)device_.RequestBuffers(&none);
}

void MappedTransfer::Stop() {
    device_.StreamOff();
    Release();
}

Result MappedTransfer::Restart() {
    device_.StreamOff();  // every buffer comes back to us
    if (Result queued = QueueAll(); !queued.Ok()) return queued;
    if (const int error = device_.StreamOn(); error != 0) return Result::Failed("cannot start streaming", error);
    haveSequence_ = false;
    return Result::Done();
}

// Frames the device numbers show the ones it skipped as a gap.
bool MappedTransfer::Take(const v4l2_buffer& buffer, const TakeFrame& take) {
    const Mapping& mapping = buffers_[buffer.index];
    Delivered frame;
    frame.data = mapping.Data();
    frame.used = std::min<std::size_t>(buffer.bytesused, mapping.Size());
    frame.timeNs = BufferTime(buffer, clock_.NowNs());
    const std::uint32_t gap = buffer.sequence - sequence_;
    if (haveSequence_ && gap > 0 && gap <= kMaxSequenceGap) frame.step = gap;
    if (!take(frame)) return false;
    sequence_ = buffer.sequence;
    haveSequence_ = true;
    return true;
}

Result MappedTransfer::Drain(bool every, const TakeFrame& take) {
    dequeued_.clear();
    std::optional<v4l2_buffer> newest;
    bool took = false;
    // The first failure is the reason; what follows from it is not.
    Result failed = Result::Done();
    bool ioError = false;
    for (std::size_t n = 0; n < buffers_.size(); ++n) {
        // No DQBUF while nothing is ready: the preview asks more often than
        // frames come, and poll says so without touching a buffer. A device
        // that is gone or failed still polls ready, with an error, and its
        // DQBUF tells which.
        bool ready = false;
        if (device_.Poll(0, &ready) == 0 && !ready) break;
        v4l2_buffer buffer{};
        const int error = device_.DequeueBuffer(&buffer);
        // Nothing now, or a signal came first: the next pump looks again.
        if (error == EAGAIN || error == EINTR) break;
        if (error == EIO) {
            ioError = true;
            break;
        }
        if (error != 0) {
            failed = Result::Failed("cannot take a frame", error);
            break;
        }
        if (buffer.index >= buffers_.size()) {
            failed = Result::Failed("answered with a buffer it does not have");
            break;
        }
        dequeued_.push_back(buffer.index);
        const bool broken = (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0;
        const bool whole = buffer.bytesused >= frameBytes_ && buffers_[buffer.index].Size() >= frameBytes_;
        if (!broken && whole) {
            if (every) took = Take(buffer, take) || took;
            else newest = buffer;
        }
    }
    if (newest) took = Take(*newest, take) || took;

    for (const std::uint32_t index : dequeued_)
        if (const int error = device_.QueueBuffer(index); error != 0 && failed.Ok())
            failed = Result::Failed("cannot give a buffer back", error);
    dequeued_.clear();

    if (!failed.Ok()) return failed;
    if (ioError) return errors_.Note();
    if (took) errors_.Clear();
    return Result::Done();
}

// Streaming by read(), for devices without buffers: each read takes a whole frame.
class ReadTransfer final : public Transfer {
public:
    ReadTransfer(Device& device, const Clock& clock, IoErrors& errors, std::size_t frameBytes, std::size_t bufferBytes)
        : device_(device), clock_(clock), errors_(errors), frameBytes_(frameBytes), buffer_(bufferBytes, 0), latest_(bufferBytes, 0) {}

    Result Drain(bool every, const TakeFrame& take) override;
    bool RestartsInPlace() const override { return false; }
    Result Restart() override { return Result::Failed("cannot restart a read in place"); }
    void Stop() override {}

private:
    Device& device_;
    const Clock& clock_;
    IoErrors& errors_;
    std::size_t frameBytes_;
    std::vector<std::uint8_t> buffer_;  // read into
    std::vector<std::uint8_t> latest_;  // the newest whole frame read
};

// Only the newest frame read counts, even while every frame is wanted: reads
// come no faster than the device makes frames.
Result ReadTransfer::Drain(bool, const TakeFrame& take) {
    bool fresh = false;
    std::size_t latestUsed = 0;
    for (int n = 0; n < kMaxReadsPerCall; ++n) {
        std::size_t got = 0;
        const int error = device_.Read(buffer_.data(), buffer_.size(), &got);
        if (error == EAGAIN || error == EINTR || (error == 0 && got == 0)) break;
        if (error == EIO) {
            if (Result noted = errors_.Note(); !noted.Ok()) return noted;
            break;
        }
        if (error != 0) return Result::Failed("cannot read a frame", error);
        if (got >= frameBytes_) {
            std::swap(buffer_, latest_);
            latestUsed = got;
            fresh = true;
        }
    }
    if (fresh && take(Delivered{latest_.data(), latestUsed, clock_.NowNs(), 1})) errors_.Clear();
    return Result::Done();
}

}  // namespace

Result IoErrors::Note() {
    if (++count_ < kMaxConsecutiveIoErrors) return Result::Done();
    return Result::Failed("keeps failing to deliver frames", EIO);
}

Stream::~Stream() { Stop(); }

Result Stream::Start(std::uint32_t caps, std::size_t frameBytes, std::size_t bufferBytes) {
    Stop();
    if ((caps & V4L2_CAP_STREAMING) != 0) {
        std::uint32_t granted = kRequestedBuffers;
        const int error = device_.RequestBuffers(&granted);
        // Refused buffers are how a device says it cannot stream; it may still be read.
        const bool refused = error == EINVAL || (error == 0 && granted == 0);
        if (!refused) {
            if (error != 0) return Result::Failed("cannot get buffers", error);
            auto mapped = std::make_unique<MappedTransfer>(device_, clock_, errors_, frameBytes);
            if (Result started = mapped->Start(granted); !started.Ok()) return started;
            transfer_ = std::move(mapped);
            mode_ = Mode::Mapped;
            return Result::Done();
        }
    }
    if ((caps & V4L2_CAP_READWRITE) == 0) return Result::Failed("cannot stream: the device gives no buffers and cannot be read");
    transfer_ = std::make_unique<ReadTransfer>(device_, clock_, errors_, frameBytes, bufferBytes);
    mode_ = Mode::Reading;
    return Result::Done();
}

Result Stream::Restart() {
    if (!transfer_) return Result::Failed("stopped streaming");
    return transfer_->Restart();
}

Result Stream::Drain(bool every, const TakeFrame& take) {
    if (!transfer_) return Result::Failed("stopped streaming");
    return transfer_->Drain(every, take);
}

void Stream::Stop() {
    if (transfer_) transfer_->Stop();
    transfer_.reset();
    mode_ = Mode::Stopped;
}

void Stream::Close() {
    Stop();
    errors_.Clear();
}

}  // namespace capture::v4l2

#include "capture/drivers/v4l2/V4l2Driver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include <linux/videodev2.h>

#include <QDialog>

#include "capture/CaptureLog.h"
#include "capture/drivers/v4l2/V4l2FormatDialog.h"
#include "capture/drivers/v4l2/V4l2Frame.h"
#include "capture/drivers/v4l2/V4l2SourceDialog.h"
#include "capture/stream/MjpegPictureDecoder.h"
#include "image/FrameLimits.h"
#include "win/ScreenCentring.h"

namespace capture {

namespace {

constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 240;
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

v4l2_pix_format PixFormat(std::uint32_t fourcc, int width, int height) {
    v4l2_pix_format format{};
    format.width = static_cast<std::uint32_t>(width);
    format.height = static_cast<std::uint32_t>(height);
    format.pixelformat = fourcc;
    format.field = V4L2_FIELD_NONE;
    return format;
}

// With no source chosen: a size that the camera sends only as Motion JPEG is
// decoded here, where a broken frame is skipped and counted; every other source
// is left to the converter's choice (0).
std::uint32_t PreferredSource(const v4l2::Device& device, int width, int height) {
    std::uint32_t motionJpeg = 0;
    for (const v4l2::PixelFormatInfo& format : device.PixelFormats()) {
        if (format.emulated) continue;
        const std::vector<v4l2::FrameSize> sizes = device.FrameSizes(format.fourcc);
        if (std::find(sizes.begin(), sizes.end(), v4l2::FrameSize{width, height}) == sizes.end()) continue;
        if (v4l2::IsMotionJpeg(format.fourcc)) {
            if (motionJpeg == 0) motionJpeg = format.fourcc;
        } else if (!format.compressed) {
            return 0;
        }
    }
    return motionJpeg;
}

enum class Offer { Yes, No, Unknown };

Offer OffersSize(const v4l2::Device& device, int width, int height) {
    bool enumerated = false;
    for (const v4l2::PixelFormatInfo& format : device.PixelFormats()) {
        const std::vector<v4l2::FrameSize> sizes = device.FrameSizes(format.fourcc);
        if (sizes.empty()) continue;
        enumerated = true;
        if (std::find(sizes.begin(), sizes.end(), v4l2::FrameSize{width, height}) != sizes.end()) return Offer::Yes;
    }
    return enumerated ? Offer::No : Offer::Unknown;
}

}  // namespace

V4l2Driver::V4l2Driver(std::string devicePath, std::unique_ptr<v4l2::Device> device, const Clock& clock)
    : path_(std::move(devicePath)), clock_(clock), device_(std::move(device)),
      newestMjpeg_(std::make_unique<MjpegPictureDecoder>(), std::make_unique<MjpegPictureDecoder>()) {}

V4l2Driver::~V4l2Driver() { Close(); }

bool V4l2Driver::Open() {
    if (IsOpen()) return true;
    Step step = OpenDevice();
    if (step.Ok()) step = ChooseFormat();
    if (step.Ok()) step = StartStreaming();
    if (step.Ok()) {
        StartWatchdog();
        return true;
    }
    Log(step);
    Close();
    return false;
}

void V4l2Driver::Log(const Step& failed) const {
    if (failed.Error() != 0) qCWarning(lcV4l2, "%s: %s: %s", path_.c_str(), failed.What().c_str(), v4l2::ErrorText(failed.Error()).c_str());
    else qCWarning(lcV4l2, "%s: %s", path_.c_str(), failed.What().c_str());
}

void V4l2Driver::Close() {
    StopStreaming();
    device_->Close();
    stream_ = Stream::Closed;
    caps_ = 0;
    width_ = height_ = 0;
    bytesPerLine_ = sizeImage_ = 0;
    mjpeg_ = false;
    ioErrors_ = 0;
    haveFrame_ = false;
    frame_ = Frame{};
    newestMjpeg_.Clear();
    wholeAsked_ = false;
    frames_.Forget();
}

V4l2Driver::Step V4l2Driver::OpenDevice() {
    if (const int error = device_->Open(path_); error != 0) return Step::Failed("cannot open", error);
    stream_ = Stream::Opened;
    if (const int error = device_->Capabilities(&caps_); error != 0) return Step::Failed("cannot query the device", error);
    if ((caps_ & V4L2_CAP_VIDEO_CAPTURE) == 0) return Step::Failed("is no video capture device", 0);
    if ((caps_ & (V4L2_CAP_STREAMING | V4L2_CAP_READWRITE)) == 0) return Step::Failed("offers neither streaming nor reading", 0);
    return Step::Done();
}

V4l2Driver::Step V4l2Driver::ChooseFormat() {
    v4l2_pix_format current{};
    if (const int error = device_->GetFormat(&current); error != 0) return Step::Failed("cannot read the capture format", error);
    int width = static_cast<int>(current.width);
    int height = static_cast<int>(current.height);

    if (chosenWidth_ > 0 && chosenHeight_ > 0) {
        width = chosenWidth_;
        height = chosenHeight_;
    } else {
        switch (OffersSize(*device_, kDefaultWidth, kDefaultHeight)) {
            case Offer::Yes:
                width = kDefaultWidth;
                height = kDefaultHeight;
                break;
            case Offer::No: break;
            case Offer::Unknown: {
                // No size list: ask for the default and see whether the device kept it.
                const int error = SetCaptureFormat(chosenSource_, kDefaultWidth, kDefaultHeight);
                if (error == EBUSY) return FormatFailed(kDefaultWidth, kDefaultHeight, error);
                if (error == 0 && width_ == kDefaultWidth && height_ == kDefaultHeight) return Step::Done();
                break;
            }
        }
    }
    if (const int error = SetCaptureFormat(chosenSource_, width, height); error != 0) return FormatFailed(width, height, error);
    return Step::Done();
}

V4l2Driver::Step V4l2Driver::FormatFailed(int width, int height, int error) {
    return Step::Failed("cannot capture BGR24 at " + std::to_string(width) + " x " + std::to_string(height), error);
}

// Sets up frames of about width x height: a Motion JPEG source streamed as it
// is and decoded here; any other put into the device first, so that the
// converter is likely to convert from it to the BGR24 it then gives us.
int V4l2Driver::SetCaptureFormat(std::uint32_t source, int width, int height) {
    if (width <= 0 || height <= 0 || !image::FitsFrameLimits(width, height)) return EINVAL;
    mjpeg_ = false;
    if (source == 0) source = PreferredSource(*device_, width, height);
    if (v4l2::IsMotionJpeg(source)) {
        const int error = SetMotionJpegFormat(source, width, height);
        if (error == 0 || error == EBUSY || error == ENODEV) return error;
        // Refused: the converter converts from what the device has instead.
    }
    if (source != 0 && source != V4L2_PIX_FMT_BGR24) {
        v4l2_pix_format raw = PixFormat(source, width, height);
        const int error = device_->SetFormat(&raw);
        if (error == EBUSY || error == ENODEV) return error;
        // Any other refusal only means the converter picks the source itself.
    }

    v4l2_pix_format pix = PixFormat(V4L2_PIX_FMT_BGR24, width, height);
    if (const int error = device_->SetFormat(&pix); error != 0) return error;

    if (pix.pixelformat != V4L2_PIX_FMT_BGR24) return EINVAL;
    if (!image::FitsFrameLimits(pix.width, pix.height)) return EINVAL;
    const std::size_t packedLine = static_cast<std::size_t>(pix.width) * 3;
    const std::size_t bytesPerLine = pix.bytesperline == 0 ? packedLine : pix.bytesperline;
    if (bytesPerLine < packedLine) return EINVAL;

    width_ = static_cast<int>(pix.width);
    height_ = static_cast<int>(pix.height);
    bytesPerLine_ = bytesPerLine;
    sizeImage_ = std::max<std::size_t>(pix.sizeimage, FrameBytes());
    return 0;
}

int V4l2Driver::SetMotionJpegFormat(std::uint32_t source, int width, int height) {
    v4l2_pix_format pix = PixFormat(source, width, height);
    if (const int error = device_->SetFormat(&pix); error != 0) return error;
    if (!v4l2::IsMotionJpeg(pix.pixelformat)) return EINVAL;
    if (!image::FitsFrameLimits(pix.width, pix.height)) return EINVAL;
    width_ = static_cast<int>(pix.width);
    height_ = static_cast<int>(pix.height);
    bytesPerLine_ = 0;  // compressed: every frame its own length
    sizeImage_ = pix.sizeimage != 0 ? pix.sizeimage : static_cast<std::size_t>(width_) * height_ * 3;
    mjpeg_ = true;
    return 0;
}

void V4l2Driver::LogBrokenFrames(const BrokenFrameBursts::Burst& burst) const {
    qCWarning(lcV4l2, "%s: skipped %d broken Motion JPEG frame%s in %lld ms (the last: %s)", path_.c_str(), burst.frames,
              burst.frames == 1 ? "" : "s", static_cast<long long>(burst.lengthNs / 1'000'000), burst.lastReason.c_str());
}

V4l2Driver::Step V4l2Driver::StreamAt(std::uint32_t source, int width, int height) {
    if (const int error = SetCaptureFormat(source, width, height); error != 0) return FormatFailed(width, height, error);
    return StartStreaming();
}

V4l2Driver::Step V4l2Driver::StartStreaming() {
    if ((caps_ & V4L2_CAP_STREAMING) != 0) {
        std::uint32_t granted = kRequestedBuffers;
        const int error = device_->RequestBuffers(&granted);
        // Refused buffers are how a device says it cannot stream; it may still be read.
        const bool refused = error == EINVAL || (error == 0 && granted == 0);
        if (!refused) {
            if (error != 0) return Step::Failed("cannot get buffers", error);
            return StartMapped(granted);
        }
    }
    if ((caps_ & V4L2_CAP_READWRITE) == 0) return Step::Failed("cannot stream: the device gives no buffers and cannot be read", 0);
    readBuffer_.assign(sizeImage_, 0);
    readLatest_.assign(sizeImage_, 0);
    stream_ = Stream::Reading;
    haveKernelSequence_ = false;
    return Step::Done();
}

// With granted buffers requested: maps and queues them and starts the stream,
// or gives them back.
V4l2Driver::Step V4l2Driver::StartMapped(std::uint32_t granted) {
    const std::uint32_t count = std::min(granted, kMaxBuffers);
    buffers_.reserve(count);
    dequeued_.reserve(count);
    const auto failed = [this](const char* step, int error) {
        ReleaseBuffers();
        return Step::Failed(step, error);
    };
    for (std::uint32_t index = 0; index < count; ++index) {
        v4l2_buffer buffer{};
        if (const int error = device_->QueryBuffer(index, &buffer); error != 0) return failed("cannot query a buffer", error);
        int mapError = 0;
        v4l2::Mapping mapping = device_->Map(buffer, &mapError);
        if (!mapping.Valid()) return failed("cannot map a buffer", mapError);
        buffers_.push_back(std::move(mapping));
    }
    if (const int error = QueueAll(); error != 0) return failed("cannot queue a buffer", error);
    if (const int error = device_->StreamOn(); error != 0) return failed("cannot start streaming", error);
    stream_ = Stream::Mapped;
    haveKernelSequence_ = false;  // a new stream numbers its frames from 0
    return Step::Done();
}

void V4l2Driver::ReleaseBuffers() {
    // The device refuses format changes while any buffer is still mapped.
    buffers_.clear();
    dequeued_.clear();
    std::uint32_t none = 0;
    (void)device_->RequestBuffers(&none);
}

int V4l2Driver::QueueAll() {
    for (std::uint32_t index = 0; index < buffers_.size(); ++index)
        if (const int error = device_->QueueBuffer(index); error != 0) return error;
    return 0;
}

// Stream off and on again, in the format in force.
V4l2Driver::Step V4l2Driver::RestartStream() {
    if (stream_ == Stream::Mapped) {
        device_->StreamOff();  // every buffer comes back to us
        if (const int error = QueueAll(); error != 0) return Step::Failed("cannot queue a buffer", error);
        if (const int error = device_->StreamOn(); error != 0) return Step::Failed("cannot start streaming", error);
        haveKernelSequence_ = false;
        return Step::Done();
    }
    const int width = width_;
    const int height = height_;
    if (Step step = Suspend(); !step.Ok()) return step;
    return StreamAt(chosenSource_, width, height);
}

void V4l2Driver::StartWatchdog() {
    v4l2_fract perFrame{};
    std::int64_t periodNs = 0;
    if (device_->FrameInterval(&perFrame) == 0 && perFrame.numerator != 0 && perFrame.denominator != 0)
        periodNs = static_cast<std::int64_t>(1'000'000'000.0 * perFrame.numerator / perFrame.denominator);
    watchdog_.Start(clock_.NowNs(), periodNs);
}

// After a look at the device that found no frame: a failure when the device is given up.
V4l2Driver::Step V4l2Driver::WatchForStall() {
    switch (watchdog_.Check(clock_.NowNs())) {
        case StallWatchdog::Action::None: return Step::Done();
        case StallWatchdog::Action::Restart:
            qCWarning(lcV4l2, "%s: no frame for %lld ms; restarting the stream", path_.c_str(),
                      static_cast<long long>(watchdog_.LimitNs() / 1'000'000));
            return RestartStream();
        case StallWatchdog::Action::GiveUp: return Step::Failed("still no frame since the restart; let go as if unplugged", 0);
    }
    return Step::Failed("stopped streaming", 0);
}

// Damage that only a later look found counts as a broken frame, late.
void V4l2Driver::NoteBrokenSinceTaken() {
    if (auto reason = newestMjpeg_.BrokenSinceTaken()) broken_.Note(clock_.NowNs(), std::move(*reason));
}

void V4l2Driver::StopStreaming() {
    NoteBrokenSinceTaken();
    if (const auto burst = broken_.Flush()) LogBrokenFrames(*burst);
    if (stream_ == Stream::Mapped) {
        device_->StreamOff();
        ReleaseBuffers();
    }
    readBuffer_.clear();
    readLatest_.clear();
    if (stream_ != Stream::Closed) stream_ = Stream::Opened;
}

// Brings the device to a state where its format may change.
V4l2Driver::Step V4l2Driver::Suspend() {
    const bool reading = stream_ == Stream::Reading;
    StopStreaming();
    if (!reading) return Step::Done();
    // A started read() cannot be stopped short of closing the descriptor.
    device_->Close();
    stream_ = Stream::Closed;
    return OpenDevice();
}

bool V4l2Driver::ApplyFormat(std::uint32_t source, int width, int height) {
    const int previousWidth = width_;
    const int previousHeight = height_;
    const std::uint32_t previousSource = chosenSource_;

    if (Step step = Suspend(); !step.Ok()) {
        Log(step);
        Close();
        return false;
    }
    const Step step = StreamAt(source, width, height);
    if (step.Ok()) {
        chosenSource_ = source;
        chosenWidth_ = width;
        chosenHeight_ = height;
        StartWatchdog();
        return true;
    }
    Log(step);
    // Back to what worked before.
    if (Suspend().Ok() && StreamAt(previousSource, previousWidth, previousHeight).Ok()) {
        StartWatchdog();
        return false;
    }
    Log(Step::Failed("cannot return to the format before; closed", 0));
    Close();
    return false;
}

std::size_t V4l2Driver::FrameBytes() const { return static_cast<std::size_t>(height_) * bytesPerLine_; }

bool V4l2Driver::TakeFrame(const std::uint8_t* data, std::size_t used, std::int64_t timeNs, std::optional<std::uint32_t> kernelSequence) {
    std::uint64_t step = 1;
    if (kernelSequence) {
        const std::uint32_t gap = *kernelSequence - kernelSequence_;
        if (haveKernelSequence_ && gap > 0 && gap <= kMaxSequenceGap) step = gap;
    }
    const std::uint64_t sequence = sequence_ + step;
    if (mjpeg_) {
        // A recording wants every frame whole; the preview only the region it shows.
        // Kept as sent: the buffer goes back to the device.
        sent_.bytes.assign(data, data + used);
        sent_.width = width_;
        sent_.height = height_;
        sent_.sequence = sequence;
        sent_.timeNs = timeNs;
        if (!newestMjpeg_.Take(sent_, Wanted())) {
            broken_.Note(clock_.NowNs(), newestMjpeg_.Reason());
            return false;
        }
        broken_.NoteWhole();
    } else {
        if (!v4l2::CopyBufferToFrame(data, used, width_, height_, bytesPerLine_, frame_)) return false;
        frame_.sequence = sequence;
        frame_.timeNs = timeNs;
    }
    if (kernelSequence) {
        kernelSequence_ = *kernelSequence;
        haveKernelSequence_ = true;
    }
    sequence_ = sequence;
    haveFrame_ = true;
    // Only while kept: a Motion JPEG frame's look decodes it whole.
    if (frames_.Keeping()) {
        if (const Frame* whole = NewestFrame()) frames_.Took(*whole);
    }
    watchdog_.FrameArrived(clock_.NowNs());
    return true;
}

V4l2Driver::Step V4l2Driver::NoteIoError() {
    if (++ioErrors_ < kMaxConsecutiveIoErrors) return Step::Done();
    return Step::Failed("keeps failing to deliver frames", EIO);
}

// Takes every buffer that is ready, keeps the newest whole one (every whole one
// while a history is kept) and gives them all back. A failure when the device
// failed for good.
V4l2Driver::Step V4l2Driver::DrainBuffers() {
    dequeued_.clear();
    const std::size_t required = FrameBytes();
    const bool takeEvery = frames_.Keeping();
    std::optional<v4l2_buffer> newest;
    bool took = false;
    const auto take = [&](const v4l2_buffer& buffer) {
        const v4l2::Mapping& mapping = buffers_[buffer.index];
        const std::size_t used = std::min<std::size_t>(buffer.bytesused, mapping.Size());
        took = TakeFrame(mapping.Data(), used, BufferTime(buffer, clock_.NowNs()), buffer.sequence) || took;
    };
    // The first failure is the reason; what follows from it is not.
    Step failed = Step::Done();
    bool ioError = false;
    for (std::size_t n = 0; n < buffers_.size(); ++n) {
        // No DQBUF while nothing is ready: the preview asks more often than
        // frames come, and poll says so without touching a buffer. A device
        // that is gone or failed still polls ready, with an error, and its
        // DQBUF tells which.
        if (device_->Poll(0) == 0) break;
        v4l2_buffer buffer{};
        const int error = device_->DequeueBuffer(&buffer);
        // Nothing now, or a signal came first: the next pump looks again.
        if (error == EAGAIN || error == EINTR) break;
        if (error == EIO) {
            ioError = true;
            break;
        }
        if (error != 0) {
            failed = Step::Failed("cannot take a frame", error);
            break;
        }
        if (buffer.index >= buffers_.size()) {
            failed = Step::Failed("answered with a buffer it does not have", 0);
            break;
        }
        dequeued_.push_back(buffer.index);
        const bool broken = (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0;
        const bool whole = buffer.bytesused >= required && buffers_[buffer.index].Size() >= required;
        if (!broken && whole) {
            if (takeEvery) take(buffer);
            else newest = buffer;
        }
    }
    if (newest) take(*newest);

    for (const std::uint32_t index : dequeued_)
        if (const int error = device_->QueueBuffer(index); error != 0 && failed.Ok())
            failed = Step::Failed("cannot give a buffer back", error);
    dequeued_.clear();

    if (!failed.Ok()) return failed;
    if (ioError) return NoteIoError();
    if (took) ioErrors_ = 0;
    return Step::Done();
}

V4l2Driver::Step V4l2Driver::DrainReads() {
    const std::size_t required = FrameBytes();
    bool fresh = false;
    std::size_t latestUsed = 0;
    for (int n = 0; n < kMaxReadsPerCall; ++n) {
        const long got = device_->Read(readBuffer_.data(), readBuffer_.size());
        if (got == -EAGAIN || got == -EINTR || got == 0) break;
        if (got == -EIO) {
            if (Step step = NoteIoError(); !step.Ok()) return step;
            break;
        }
        if (got < 0) return Step::Failed("cannot read a frame", static_cast<int>(-got));
        if (static_cast<std::size_t>(got) >= required) {
            std::swap(readBuffer_, readLatest_);
            latestUsed = static_cast<std::size_t>(got);
            fresh = true;
        }
    }
    if (fresh && TakeFrame(readLatest_.data(), latestUsed, clock_.NowNs(), std::nullopt)) ioErrors_ = 0;
    return Step::Done();
}

V4l2Driver::Step V4l2Driver::Drain() {
    switch (stream_) {
        case Stream::Mapped: return DrainBuffers();
        case Stream::Reading: return DrainReads();
        case Stream::Closed:
        case Stream::Opened: break;
    }
    return Step::Failed("stopped streaming", 0);
}

bool V4l2Driver::Pump() {
    if (!IsOpen()) return false;
    NoteBrokenSinceTaken();
    const std::uint64_t before = sequence_;
    Step step = Drain();
    if (step.Ok() && mjpeg_ && haveFrame_) {
        // What the looks will ask of the newest frame, where Take did not make it.
        newestMjpeg_.Make(Wanted());
        NoteBrokenSinceTaken();
    }
    if (haveFrame_) wholeAsked_ = false;
    if (step.Ok() && sequence_ == before) step = WatchForStall();
    if (const auto burst = broken_.Ended(clock_.NowNs())) LogBrokenFrames(*burst);
    if (step.Ok()) return true;
    // Unplugged, failed or silent: let go of it; the window stays.
    Log(step);
    Close();
    return false;
}

const Frame* V4l2Driver::NewestFrame() const {
    if (!IsOpen() || !haveFrame_) return nullptr;
    return mjpeg_ ? newestMjpeg_.Whole() : &frame_;
}

const Frame* V4l2Driver::NewestFrameRegion() const {
    if (!IsOpen() || !haveFrame_) return nullptr;
    return mjpeg_ ? newestMjpeg_.Shown() : &frame_;
}

void V4l2Driver::ShowRegion(int width, int height) {
    // Even a view with nothing to show asks for a region, not the whole frame.
    shown_.width = std::max(width, 1);
    shown_.height = std::max(height, 1);
}

WantedPicture V4l2Driver::Wanted() const {
    WantedPicture wanted = shown_;
    // A recording wants every frame whole; the preview only the region it shows.
    wanted.whole = wholeAsked_ || frames_.Keeping();
    return wanted;
}

std::vector<const Frame*> V4l2Driver::FramesAfter(std::uint64_t sequence) const {
    if (!IsOpen()) return {};
    return frames_.After(sequence, *this);
}

bool V4l2Driver::WaitFrame(int timeoutMs) {
    const auto poll = [this](std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        const int ready = device_->Poll(static_cast<int>(left));
        // Timed out or failed: the device will not answer sooner by asking again.
        return ready > 0 || ready == -EINTR;
    };
    const auto pump = [this] { return Pump(); };
    const auto haveFrame = [this] { return haveFrame_; };
    return WaitForFirstFrame(timeoutMs, pump, haveFrame, poll);
}

bool V4l2Driver::ShowSourceDialog(QWidget* parent) {
    if (!IsOpen()) return false;
    V4l2SourceDialog dialog(*device_, parent);
    win::CentreOnScreen(dialog);
    dialog.exec();
    return true;
}

bool V4l2Driver::ShowFormatDialog(QWidget* parent) {
    if (!IsOpen()) return false;
    V4l2FormatDialog dialog(*device_, chosenSource_, width_, height_, parent);
    win::CentreOnScreen(dialog);
    // The preview keeps running while the dialog is up and may find the device gone.
    if (dialog.exec() == QDialog::Accepted && IsOpen()) ApplyFormat(dialog.SourceFormat(), dialog.FrameWidth(), dialog.FrameHeight());
    return true;
}

}  // namespace capture

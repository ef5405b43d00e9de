#include "capture/drivers/v4l2/V4l2Driver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include <linux/videodev2.h>

#include <QDialog>

#include "capture/CameraChoices.h"
#include "capture/CaptureLog.h"
#include "capture/drivers/v4l2/V4l2FormatDialog.h"
#include "capture/drivers/v4l2/V4l2Frame.h"
#include "capture/drivers/v4l2/V4l2Nodes.h"
#include "capture/drivers/v4l2/V4l2SourceDialog.h"
#include "image/FrameLimits.h"

namespace capture {

namespace {

constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 240;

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
    : path_(std::move(devicePath)), clock_(clock), device_(std::move(device)), stream_(*device_, clock_) {}

V4l2Driver::~V4l2Driver() { Close(); }

bool V4l2Driver::Open() {
    if (IsOpen()) return true;
    Result step = OpenDevice();
    const bool recalled = step.Ok() && RecallFormat();
    if (step.Ok()) step = ChooseFormat();
    if (!step.Ok() && recalled && open_ && !stream_.Streaming() && step.Error() != EBUSY) {
        // A kept format that does not stream any more gives way to the camera's first.
        qCWarning(lcSettings, "%s: the format kept for this camera does not stream (%s); the camera's own instead", path_.c_str(),
                  step.What().c_str());
        chosenSource_ = 0;
        chosenWidth_ = chosenHeight_ = 0;
        step = ChooseFormat();
    }
    if (step.Ok()) step = StartStreaming();
    if (step.Ok()) {
        RecallControls();
        StartWatchdog();
        return true;
    }
    Log(step);
    Close();
    return false;
}

void V4l2Driver::Log(const Result& failed) const { qCWarning(lcV4l2, "%s: %s", path_.c_str(), failed.Text().c_str()); }

void V4l2Driver::Close() {
    StopStreaming();
    stream_.Close();
    device_->Close();
    open_ = false;
    caps_ = 0;
    width_ = height_ = 0;
    bytesPerLine_ = sizeImage_ = 0;
    mjpeg_ = false;
    haveFrame_ = false;
    frame_ = Frame{};
    newestMjpeg_.Clear();
    frames_.Forget();
    keepCameraFrames_ = false;
}

Result V4l2Driver::OpenDevice() {
    if (const int error = device_->Open(path_); error != 0) {
        const std::string advice = v4l2::OpenAdvice(path_, error);
        if (advice.empty()) return Result::Failed("cannot open", error);
        return Result::Failed("cannot open: " + v4l2::ErrorText(error) + "; " + advice);
    }
    open_ = true;
    if (const int error = device_->Capabilities(&caps_); error != 0) return Result::Failed("cannot query the device", error);
    if ((caps_ & V4L2_CAP_VIDEO_CAPTURE) == 0) return Result::Failed("is no video capture device");
    if ((caps_ & (V4L2_CAP_STREAMING | V4L2_CAP_READWRITE)) == 0) return Result::Failed("offers neither streaming nor reading");
    return Result::Done();
}

bool V4l2Driver::RecallFormat() {
    // Another camera at the same node gets nothing of what was chosen for the one before.
    if (std::string identity = device_->Identity(); identity != identity_) {
        identity_ = std::move(identity);
        chosenSource_ = 0;
        chosenWidth_ = chosenHeight_ = 0;
    }
    keptControls_.clear();
    const std::optional<RememberedCamera> kept = choices::Recall(identity_);
    if (!kept) return false;
    keptControls_ = kept->controls;
    if (!kept->format || chosenWidth_ > 0) return false;
    const RememberedFormat& format = *kept->format;
    std::uint32_t source = 0;
    bool offered = format.pixels.empty() && OffersSize(*device_, format.width, format.height) != Offer::No;
    for (const v4l2::PixelFormatInfo& info : device_->PixelFormats()) {
        if (offered || v4l2::FourccText(info.fourcc) != format.pixels) continue;
        const std::vector<v4l2::FrameSize> sizes = device_->FrameSizes(info.fourcc);
        offered = sizes.empty() || std::find(sizes.begin(), sizes.end(), v4l2::FrameSize{format.width, format.height}) != sizes.end();
        source = info.fourcc;
    }
    if (!offered) {
        choices::Note(path_ + ": the format kept for this camera (" + (format.pixels.empty() ? "any" : format.pixels) + " " +
                      std::to_string(format.width) + " x " + std::to_string(format.height) + ") is no longer offered; skipped");
        return false;
    }
    chosenSource_ = source;
    chosenWidth_ = format.width;
    chosenHeight_ = format.height;
    return true;
}

void V4l2Driver::RecallControls() {
    // In id order, which puts an automatic mode before the value it governs.
    for (const auto& [key, value] : keptControls_) {
        const std::optional<std::uint32_t> id = choices::ControlId(key);
        v4l2_queryctrl query{};
        query.id = id.value_or(0);
        const bool known = id && device_->QueryControl(&query) == 0 && query.id == *id;
        if (!known || value < query.minimum || value > query.maximum ||
            (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) != 0) {
            choices::Note(path_ + ": the value kept for control " + key +
                          (known ? std::string(" (") + reinterpret_cast<const char*>(query.name) + ")" : "") +
                          " is not one this camera offers; skipped");
            continue;
        }
        std::int32_t now = 0;
        if (device_->GetControl(*id, &now) == 0 && now == value) continue;
        // One governed by an automatic mode that is on refuses; the mode is what was kept then.
        (void)device_->SetControl(*id, static_cast<std::int32_t>(value));
    }
    keptControls_.clear();
}

Result V4l2Driver::ChooseFormat() {
    v4l2_pix_format current{};
    if (const int error = device_->GetFormat(&current); error != 0) return Result::Failed("cannot read the capture format", error);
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
                if (error == 0 && width_ == kDefaultWidth && height_ == kDefaultHeight) return Result::Done();
                break;
            }
        }
    }
    if (const int error = SetCaptureFormat(chosenSource_, width, height); error != 0) return FormatFailed(width, height, error);
    return Result::Done();
}

Result V4l2Driver::FormatFailed(int width, int height, int error) {
    return Result::Failed("cannot capture BGR24 at " + std::to_string(width) + " x " + std::to_string(height), error);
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

Result V4l2Driver::StreamAt(std::uint32_t source, int width, int height) {
    if (const int error = SetCaptureFormat(source, width, height); error != 0) return FormatFailed(width, height, error);
    return StartStreaming();
}

Result V4l2Driver::StartStreaming() { return stream_.Start(caps_, FrameBytes(), sizeImage_); }

// Stream off and on again, in the format in force.
Result V4l2Driver::RestartStream() {
    if (stream_.RestartsInPlace()) return stream_.Restart();
    const int width = width_;
    const int height = height_;
    if (Result step = Suspend(); !step.Ok()) return step;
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
Result V4l2Driver::WatchForStall() {
    switch (watchdog_.Check(clock_.NowNs())) {
        case StallWatchdog::Action::None: return Result::Done();
        case StallWatchdog::Action::Restart:
            qCWarning(lcV4l2, "%s: no frame for %lld ms; restarting the stream", path_.c_str(),
                      static_cast<long long>(watchdog_.LimitNs() / 1'000'000));
            return RestartStream();
        case StallWatchdog::Action::GiveUp: return Result::Failed("still no frame since the restart; let go as if unplugged");
    }
    return Result::Failed("stopped streaming");
}

// Damage that only a later look found counts as a broken frame, late.
void V4l2Driver::NoteBrokenSinceTaken() {
    if (auto reason = newestMjpeg_.BrokenSinceTaken()) broken_.Note(clock_.NowNs(), std::move(*reason));
}

void V4l2Driver::StopStreaming() {
    NoteBrokenSinceTaken();
    if (const auto burst = broken_.Flush()) LogBrokenFrames(*burst);
    stream_.Stop();
}

Result V4l2Driver::Suspend() {
    const bool reading = stream_.CurrentMode() == v4l2::Stream::Mode::Reading;
    StopStreaming();
    if (!reading) return Result::Done();
    // A started read() cannot be stopped short of closing the descriptor.
    device_->Close();
    open_ = false;
    return OpenDevice();
}

bool V4l2Driver::ApplyFormat(std::uint32_t source, int width, int height) {
    const int previousWidth = width_;
    const int previousHeight = height_;
    const std::uint32_t previousSource = chosenSource_;

    if (Result step = Suspend(); !step.Ok()) {
        Log(step);
        Close();
        return false;
    }
    const Result step = StreamAt(source, width, height);
    if (step.Ok()) {
        chosenSource_ = source;
        chosenWidth_ = width;
        chosenHeight_ = height;
        choices::RememberFormat(identity_, {source != 0 ? v4l2::FourccText(source) : std::string(), width, height, 0, 0});
        StartWatchdog();
        return true;
    }
    Log(step);
    // Back to what worked before.
    if (Suspend().Ok() && StreamAt(previousSource, previousWidth, previousHeight).Ok()) {
        StartWatchdog();
        return false;
    }
    Log(Result::Failed("cannot return to the format before; closed"));
    Close();
    return false;
}

std::size_t V4l2Driver::FrameBytes() const { return static_cast<std::size_t>(height_) * bytesPerLine_; }

bool V4l2Driver::TakeFrame(const v4l2::Delivered& delivered) {
    const std::uint64_t sequence = sequence_ + delivered.step;
    if (mjpeg_) {
        // A recording wants every frame whole (but one of the camera's bytes); the preview only the region it shows.
        if (!newestMjpeg_.Take(delivered.data, delivered.used, width_, height_, frames_.Keeping() && !keepCameraFrames_, sequence,
                               delivered.timeNs)) {
            broken_.Note(clock_.NowNs(), newestMjpeg_.Reason());
            return false;
        }
        broken_.NoteWhole();
    } else {
        if (!v4l2::CopyBufferToFrame(delivered.data, delivered.used, width_, height_, bytesPerLine_, frame_)) return false;
        frame_.sequence = sequence;
        frame_.timeNs = delivered.timeNs;
    }
    sequence_ = sequence;
    haveFrame_ = true;
    // Only while kept: a Motion JPEG frame's look decodes it whole.
    if (frames_.Keeping() && keepCameraFrames_ && mjpeg_) {
        Frame sent;
        sent.width = width_;
        sent.height = height_;
        sent.sequence = sequence;
        sent.timeNs = delivered.timeNs;
        sent.cameraBytes = std::make_shared<const std::vector<std::uint8_t>>(delivered.data, delivered.data + delivered.used);
        frames_.Took(sent);
    } else if (frames_.Keeping()) {
        if (const Frame* whole = NewestFrame()) frames_.Took(*whole);
    }
    watchdog_.FrameArrived(clock_.NowNs());
    return true;
}

bool V4l2Driver::Pump() {
    if (!IsOpen()) return false;
    NoteBrokenSinceTaken();
    const std::uint64_t before = sequence_;
    // Every frame while a recording keeps them; else the newest alone.
    Result step = stream_.Drain(frames_.Keeping(), [this](const v4l2::Delivered& frame) { return TakeFrame(frame); });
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

const Frame* V4l2Driver::NewestFrameRegion(int width, int height) const {
    if (!IsOpen() || !haveFrame_) return nullptr;
    return mjpeg_ ? newestMjpeg_.TopLeft(width, height) : &frame_;
}

void V4l2Driver::KeepFrames(std::size_t depth) {
    frames_.Keep(depth);
    keepCameraFrames_ = false;
}

bool V4l2Driver::KeepCameraFrames(std::size_t depth) {
    if (!DecodesMotionJpeg()) return false;
    frames_.Keep(depth);
    keepCameraFrames_ = depth > 0;
    return true;
}

std::vector<const Frame*> V4l2Driver::FramesAfter(std::uint64_t sequence) const {
    if (!IsOpen()) return {};
    return frames_.After(sequence, *this);
}

bool V4l2Driver::WaitFrame(int timeoutMs) {
    const auto poll = [this](std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        bool ready = false;
        const int error = device_->Poll(static_cast<int>(left), &ready);
        // Timed out or failed: the device will not answer sooner by asking again.
        return error == 0 ? ready : error == EINTR;
    };
    const auto pump = [this] { return Pump(); };
    // Kept as the camera sent it, a frame from before the keeping began does not count.
    const auto haveFrame = [this] { return haveFrame_ && (!keepCameraFrames_ || !frames_.After(0, *this).empty()); };
    return WaitForFirstFrame(timeoutMs, pump, haveFrame, poll);
}

bool V4l2Driver::ShowSourceDialog(QWidget* parent) {
    if (!IsOpen()) return false;
    V4l2SourceDialog dialog(*device_, parent);
    dialog.exec();
    // Kept once the dialog is closed, not at every step of a slider.
    std::map<std::string, std::int64_t> changed;
    for (const auto& [id, value] : dialog.Changed()) changed[choices::ControlKey(id)] = value;
    choices::RememberControls(identity_, changed);
    return true;
}

bool V4l2Driver::ShowFormatDialog(QWidget* parent) {
    if (!IsOpen()) return false;
    V4l2FormatDialog dialog(*device_, chosenSource_, width_, height_, parent);
    // The preview keeps running while the dialog is up and may find the device gone.
    if (dialog.exec() == QDialog::Accepted && IsOpen()) ApplyFormat(dialog.SourceFormat(), dialog.FrameWidth(), dialog.FrameHeight());
    return true;
}

}  // namespace capture

#include "capture/drivers/pipewire/PipeWireDriver.h"

#include <QDialog>

#include "capture/CaptureLog.h"
#include "capture/drivers/pipewire/CameraNodeParams.h"
#include "capture/drivers/pipewire/CameraRegistry.h"
#include "capture/drivers/pipewire/CameraStream.h"
#include "capture/drivers/pipewire/PictureDecoding.h"
#include "capture/drivers/pipewire/PipeWireClient.h"
#include "capture/drivers/pipewire/PipeWireFormatDialog.h"
#include "capture/drivers/pipewire/PipeWireSourceDialog.h"

namespace capture {

using pipewire::CameraStream;
using pipewire::Client;
using Steady = Client::Clock;

namespace {

Steady::time_point FirstFrameDeadline() { return Steady::now() + std::chrono::milliseconds(kFirstFrameWaitMs); }

}  // namespace

PipeWireDriver::PipeWireDriver(std::string nodeName, const Clock& clock)
    : name_(std::move(nodeName)), clock_(clock), logName_("pipewire:" + name_),
      newest_(std::make_unique<pipewire::PictureDecoding>(), std::make_unique<pipewire::PictureDecoding>()) {}

PipeWireDriver::~PipeWireDriver() { Close(); }

void PipeWireDriver::Fail(const std::string& why) { qCWarning(lcPipeWire, "%s: %s", logName_.c_str(), why.c_str()); }

bool PipeWireDriver::Open() {
    if (IsOpen()) return true;
    const Steady::time_point deadline = FirstFrameDeadline();
    client_ = std::make_unique<Client>();
    std::string failure;
    if (!client_->Connect()) {
        failure = client_->Error();
    } else {
        Client::Lock lock(*client_);
        registry_ = std::make_unique<pipewire::CameraRegistry>(*client_);
        if (!client_->Sync(deadline)) {
            failure = client_->Broken() ? client_->Error() : "the PipeWire daemon did not answer in time";
        } else {
            const std::vector<pipewire::CameraNode> cameras = registry_->Cameras();
            const std::optional<pipewire::CameraNode> named = name_.empty() ? std::nullopt : pipewire::FindCamera(cameras, name_);
            if (name_.empty() ? cameras.empty() : !named) {
                failure = name_.empty() ? "the session has no camera" : "no camera of that name or serial";
            } else {
                target_ = named ? std::optional(named->id) : std::nullopt;
                targetNode_ = named;
                stream_ = std::make_unique<CameraStream>(*client_, logName_, clock_);
                stream_->ContinueSequence(sequence_);
                stream_->KeepWaiting(frames_.Keeping() ? CameraStream::kMaxWaiting : 1);
                if (!ConnectStream(chosen_, deadline)) failure = failure_;
            }
        }
    }
    if (!failure.empty()) {
        Fail(failure);
        Close();
        return false;
    }
    StartWatchdog();
    return true;
}

// With the lock held: links the stream, offering chosen (or everything), and
// waits until it streams or the deadline. failure_ says why not.
bool PipeWireDriver::ConnectStream(const std::optional<pipewire::StreamFormat>& chosen, Steady::time_point deadline) {
    const pipewire::CameraNode* target = targetNode_ ? &*targetNode_ : nullptr;
    if (!stream_->Connect(target, chosen)) {
        failure_ = stream_->EndReason();
        return false;
    }
    const bool settled =
        client_->WaitUntil([this] { return client_->Broken() || stream_->CurrentState() != CameraStream::State::Connecting; }, deadline);
    if (client_->Broken()) failure_ = client_->Error();
    else if (!settled) failure_ = "no picture format agreed with the camera in time";
    else if (stream_->CurrentState() == CameraStream::State::Ended) failure_ = stream_->EndReason();
    else failure_.clear();
    if (!failure_.empty()) return false;
    // The session's choice: the camera it linked us to, once the link is known.
    if (!target_ && client_->Sync(deadline)) target_ = registry_->SourceOf(stream_->NodeId());
    if (target_) registry_->Watch(*target_);
    return true;
}

void PipeWireDriver::Close() {
    if (client_) {
        {
            Client::Lock lock(*client_);
            stream_.reset();
            registry_.reset();
        }
        client_.reset();  // stops the PipeWire thread
    }
    target_.reset();
    targetNode_.reset();
    taken_.clear();
    if (const auto burst = broken_.Flush()) LogBrokenFrames(*burst);
    if (framesMade_ > 0)
        qCDebug(lcPipeWire, "%s: closed; made %llu frames for the view in %lld ms", logName_.c_str(),
                static_cast<unsigned long long>(framesMade_), static_cast<long long>((clock_.NowNs() - firstMadeNs_) / 1'000'000));
    framesMade_ = 0;
    newest_.Clear();
    wholeAsked_ = false;
    frames_.Forget();
}

void PipeWireDriver::LetGo(const std::string& why) {
    Fail(why);
    Close();
}

std::optional<pipewire::StreamFormat> PipeWireDriver::Format() const {
    if (!IsOpen()) return std::nullopt;
    Client::Lock lock(*client_);
    return stream_->Format();
}

void PipeWireDriver::StartWatchdog() {
    const std::optional<pipewire::StreamFormat> format = Format();
    const double rate = format ? format->Rate() : 0.0;
    watchdog_.Start(clock_.NowNs(), rate > 0 ? static_cast<std::int64_t>(1e9 / rate) : 0);
}

bool PipeWireDriver::Restart() {
    Client::Lock lock(*client_);
    // No wait for it here: the preview's next looks find its frames.
    return stream_->Connect(targetNode_ ? &*targetNode_ : nullptr, chosen_);
}

bool PipeWireDriver::Pump() {
    if (!IsOpen()) return false;
    if (client_->Broken() || stream_->CurrentState() == CameraStream::State::Ended || registry_->WatchedGone()) {
        std::string why;
        {
            Client::Lock lock(*client_);
            // The plainest reason first: a removed camera also unlinks its stream.
            if (client_->Broken()) why = client_->Error();
            else if (registry_->WatchedGone()) why = "the camera was removed";
            else why = stream_->EndReason();
        }
        LetGo(why + "; let go as if unplugged");
        return false;
    }
    if (TakeFrames()) {
        watchdog_.FrameArrived(clock_.NowNs());
        return true;
    }
    switch (watchdog_.Check(clock_.NowNs())) {
        case StallWatchdog::Action::None: return true;
        case StallWatchdog::Action::Restart:
            Fail("no frame for " + std::to_string(watchdog_.LimitNs() / 1'000'000) + " ms; restarting the stream");
            if (Restart()) return true;
            LetGo("cannot restart the stream");
            return false;
        case StallWatchdog::Action::GiveUp: LetGo("still no frame since the restart; let go as if unplugged"); return false;
    }
    return true;
}

WantedPicture PipeWireDriver::Wanted() const {
    WantedPicture wanted = shown_;
    wanted.whole = wholeAsked_ || frames_.Keeping();
    return wanted;
}

// Takes the frames the stream handed over and makes of the newest what the
// looks will ask for; false when no new frame was taken.
bool PipeWireDriver::TakeFrames() {
    stream_->TakeFrames(taken_);
    const WantedPicture wanted = Wanted();
    const std::int64_t now = clock_.NowNs();
    bool took = false;
    // Only the newest is looked at, but by a recording, which takes them all.
    const std::size_t first = frames_.Keeping() || taken_.empty() ? 0 : taken_.size() - 1;
    for (std::size_t i = first; i < taken_.size(); ++i) {
        // Raw pictures that do not fill their buffer are left out without a word, as ever.
        const bool motionJpeg = taken_[i].format == CameraStream::kMotionJpeg;
        if (!newest_.Take(taken_[i], wanted)) {
            if (motionJpeg) broken_.Note(now, newest_.Reason());
            continue;
        }
        if (motionJpeg) broken_.NoteWhole();
        took = true;
        if (framesMade_++ == 0) firstMadeNs_ = now;
        if (frames_.Keeping())
            if (const Frame* whole = newest_.Whole()) frames_.Took(*whole);
    }
    // What the stream fills next: one frame's bytes at most wait beside the
    // newest, the one waiting to be taken and the one being filled.
    stream_->GiveBack(taken_);
    newest_.Make(wanted);
    if (auto reason = newest_.BrokenSinceTaken()) broken_.Note(now, std::move(*reason));
    if (const auto burst = broken_.Ended(now)) LogBrokenFrames(*burst);
    if (const CameraFrame* sent = newest_.Sent()) {
        sequence_ = sent->sequence;
        wholeAsked_ = false;
    }
    return took;
}

void PipeWireDriver::ShowRegion(int width, int height) {
    // Even a view with nothing to show asks for a region, not the whole frame.
    shown_.width = std::max(width, 1);
    shown_.height = std::max(height, 1);
}

void PipeWireDriver::KeepFrames(std::size_t depth) {
    frames_.Keep(depth);
    if (stream_) stream_->KeepWaiting(depth > 0 ? CameraStream::kMaxWaiting : 1);
}

void PipeWireDriver::LogBrokenFrames(const BrokenFrameBursts::Burst& burst) const {
    qCWarning(lcPipeWire, "%s: skipped %d broken Motion JPEG frame%s in %lld ms (the last: %s)", logName_.c_str(), burst.frames,
              burst.frames == 1 ? "" : "s", static_cast<long long>(burst.lengthNs / 1'000'000), burst.lastReason.c_str());
}

std::vector<const Frame*> PipeWireDriver::FramesAfter(std::uint64_t sequence) const {
    if (!IsOpen()) return {};
    return frames_.After(sequence, *this);
}

bool PipeWireDriver::WaitFrame(int timeoutMs) {
    const auto wait = [this](Steady::time_point deadline) {
        stream_->WaitForFrame(deadline);
        return true;
    };
    const auto pump = [this] { return Pump(); };
    const auto haveFrame = [this] { return newest_.Sent() != nullptr; };
    return WaitForFirstFrame(timeoutMs, pump, haveFrame, wait);
}

bool PipeWireDriver::ShowSourceDialog(QWidget* parent) {
    if (!IsOpen()) return false;
    std::vector<pipewire::CameraControl> controls;
    if (target_) {
        Client::Lock lock(*client_);
        controls = pipewire::QueryControls(*client_, *target_, FirstFrameDeadline());
    }
    PipeWireSourceDialog dialog(
        controls,
        [this](const pipewire::CameraControl& control, int value) {
            if (!IsOpen() || !target_) return;
            Client::Lock lock(*client_);
            pipewire::SetControl(*client_, *target_, control, value);
        },
        parent);
    dialog.exec();
    return true;
}

bool PipeWireDriver::ShowFormatDialog(QWidget* parent) {
    if (!IsOpen()) return false;
    std::vector<pipewire::StreamFormat> formats;
    if (target_) {
        Client::Lock lock(*client_);
        formats = pipewire::QueryFormats(*client_, *target_, FirstFrameDeadline());
    }
    const std::optional<pipewire::StreamFormat> current = Format();
    PipeWireFormatDialog dialog(formats, current, parent);
    // The preview keeps running while the dialog is up and may find the camera gone.
    if (dialog.exec() != QDialog::Accepted || !IsOpen() || !dialog.Chosen()) return true;
    const pipewire::StreamFormat wanted = *dialog.Chosen();
    std::string failure;
    {
        // The choice and the way back share one first-frame wait.
        const Steady::time_point deadline = FirstFrameDeadline();
        Client::Lock lock(*client_);
        if (ConnectStream(wanted, deadline)) {
            chosen_ = wanted;
        } else {
            failure = failure_;
            // Back to what worked before.
            if (!ConnectStream(chosen_, deadline)) failure += "; cannot return to the format before";
            else
                Fail("cannot stream " + pipewire::FormatName(wanted) + " at " + std::to_string(wanted.width) + " x " +
                     std::to_string(wanted.height) + ": " + failure);
        }
    }
    if (!failure.empty() && stream_->CurrentState() != CameraStream::State::Streaming) LetGo(failure);
    else StartWatchdog();
    return true;
}

}  // namespace capture

/*
 * Drives one PipeWire camera for the capture layer. Open connects a Client and, under its lock,
 * builds a CameraRegistry, syncs so the registry has heard of the session's nodes, and picks the
 * named camera or leaves the choice to the session. It then links a CameraStream and replays what
 * was remembered for that camera. Pump takes the stream's converted frames into frame_ and the
 * recording's StreamFrames, feeds the StallWatchdog, and lets the camera go through LetGo and
 * Close once the daemon, the stream or the watched node ends. Close hands stream and registry to
 * Dispose before End, so they are freed before the connection they belong to.
 */
#include "capture/drivers/pipewire/PipeWireDriver.h"

#include <map>

#include <QDialog>

#include "capture/CameraChoices.h"
#include "capture/CaptureLog.h"
#include "capture/drivers/pipewire/CameraNodeParams.h"
#include "capture/drivers/pipewire/CameraRegistry.h"
#include "capture/drivers/pipewire/CameraStream.h"
#include "capture/drivers/pipewire/PipeWireClient.h"
#include "capture/drivers/pipewire/PipeWireFormatDialog.h"
#include "capture/drivers/pipewire/PipeWireSourceDialog.h"
#include "capture/drivers/pipewire/RememberedFormats.h"

namespace capture {

using pipewire::CameraStream;
using pipewire::Client;
using Steady = std::chrono::steady_clock;

namespace {

// kFirstFrameWaitMs from now on the steady clock that Client's waits use, not on clock_, which
// stamps the frames.
Steady::time_point FirstFrameDeadline() { return Steady::now() + std::chrono::milliseconds(kFirstFrameWaitMs); }

}  // namespace

PipeWireDriver::PipeWireDriver(std::string nodeName, const Clock& clock)
    : name_(std::move(nodeName)), clock_(clock), logName_("pipewire:" + name_) {}

PipeWireDriver::~PipeWireDriver() { Close(); }

void PipeWireDriver::Fail(const std::string& why) { qCWarning(lcPipeWire, "%s: %s", logName_.c_str(), why.c_str()); }

bool PipeWireDriver::Open() {
    if (IsOpen()) return true;
    // The sync, the link and the recalled choices all share this one deadline, so Open as a whole
    // waits for it at most.
    const Steady::time_point deadline = FirstFrameDeadline();
    client_ = std::make_unique<Client>();
    std::string failure;
    // Each branch only sets failure, so every failure reaches the one Close below, which also
    // frees a client that connected but found no camera.
    if (!client_->Connect()) {
        failure = client_->Error();
    } else if (Client::Lock lock(*client_); !lock) {
        failure = client_->Error();
    } else {
        // Created before the Sync, so that the round trip brings it the nodes the daemon had
        // announced and Cameras() lists them.
        registry_ = std::make_unique<pipewire::CameraRegistry>(*client_);
        if (!client_->Sync(deadline)) {
            // Only a broken or unanswering client has an Error to pass on; a plain timeout gets
            // its own text.
            failure = client_->Broken() || client_->Unanswering() ? client_->Error() : "the PipeWire daemon did not answer in time";
        } else {
            const std::vector<pipewire::CameraNode> cameras = registry_->Cameras();
            const std::optional<pipewire::CameraNode> named = name_.empty() ? std::nullopt : pipewire::FindCamera(cameras, name_);
            // With no name any camera will do and target_ stays empty, leaving the link to the
            // session; with a name FindCamera must match one. An empty name and no cameras gives
            // "the session has no camera".
            if (name_.empty() ? cameras.empty() : !named) {
                failure = name_.empty() ? "the session has no camera" : "no camera of that name or serial";
            } else {
                target_ = named ? std::optional(named->id) : std::nullopt;
                targetNode_ = named;
                stream_ = std::make_unique<CameraStream>(*client_, logName_, clock_);
                // Numbering continues from the last frame Pump took, so a reopened camera never
                // repeats a sequence number.
                stream_->ContinueSequence(sequence_);
                // chosen_ survives Close, so a format picked in the dialog is asked for again
                // here; remembered choices are applied only once the link succeeded.
                Result connected = ConnectStream(chosen_, deadline);
                if (connected.Ok()) connected = RecallChoices(deadline);
                if (!connected.Ok()) failure = connected.Text();
            }
        }
    }
    if (!failure.empty()) {
        // No daemon is an ordinary machine: the connection said so, once.
        if (!client_->NoDaemon() && !client_->Unanswering()) Fail(failure);
        Close();
        return false;
    }
    // Started after the link so its frame interval comes from the agreed rate.
    StartWatchdog();
    return true;
}

// With the lock held: links the stream, offering chosen (or everything), and
// waits until it streams or the deadline.
Result PipeWireDriver::ConnectStream(const std::optional<pipewire::StreamFormat>& chosen, Steady::time_point deadline) {
    const pipewire::CameraNode* target = targetNode_ ? &*targetNode_ : nullptr;
    // A lock that did not come back is no longer held, so nothing of the connection may be
    // touched.
    if (client_->Unanswering()) return Result::Failed(client_->Error());  // the lock is lost
    if (!stream_->Connect(target, chosen)) return Result::Failed(stream_->EndReason());
    const bool settled =
        client_->WaitUntil([this] { return client_->Broken() || stream_->CurrentState() != CameraStream::State::Connecting; }, deadline);
    if (client_->Broken() || client_->Unanswering()) return Result::Failed(client_->Error());
    if (!settled) return Result::Failed("no picture format agreed with the camera in time");
    if (stream_->CurrentState() == CameraStream::State::Ended) return Result::Failed(stream_->EndReason());
    // The session's choice: the camera it linked us to, once the link is known.
    if (!target_ && client_->Sync(deadline)) target_ = registry_->SourceOf(stream_->NodeId());
    // Watching the node is what makes WatchedGone true in Pump once it is removed.
    if (target_) registry_->Watch(*target_);
    return Result::Done();
}

Result PipeWireDriver::RecallChoices(Steady::time_point deadline) {
    // Cleared first, so choices made later are not stored under a camera from an earlier Open.
    identity_.clear();
    if (!target_) return Result::Done();
    // The identity comes from the linked node's name; when that node is not listed it stays empty.
    for (const pipewire::CameraNode& camera : registry_->Cameras())
        if (camera.id == *target_) identity_ = pipewire::CameraIdentity(camera.name);
    const std::optional<RememberedCamera> kept = choices::Recall(identity_);
    if (!kept) return Result::Done();
    // A format chosen during this run takes precedence over the remembered one.
    if (kept->format && !chosen_) {
        const std::optional<pipewire::StreamFormat> offered =
            pipewire::OfferedAs(*kept->format, pipewire::QueryFormats(*client_, *target_, deadline));
        if (!offered) {
            choices::Note(logName_ + ": the format kept for this camera (" + kept->format->pixels + " " +
                          std::to_string(kept->format->width) + " x " + std::to_string(kept->format->height) +
                          ") is no longer offered; skipped");
        } else if (offered == stream_->Format()) {
            chosen_ = offered;
        } else if (const Result connected = ConnectStream(offered, deadline); connected.Ok()) {
            chosen_ = offered;
        } else {
            Fail("cannot stream the format kept for this camera: " + connected.Text());
            if (Result back = ConnectStream(std::nullopt, deadline); !back.Ok()) return back;
        }
    }
    if (kept->controls.empty()) return Result::Done();
    const std::vector<pipewire::CameraControl> controls = pipewire::QueryControls(*client_, *target_, deadline);
    // Each kept value must match a control's key and lie in its range; 300 for a control of 0 to
    // 255 is noted and skipped. The inner loop keeps the last control whose key matches.
    for (const auto& [key, value] : kept->controls) {
        const pipewire::CameraControl* offered = nullptr;
        for (const pipewire::CameraControl& control : controls)
            if (choices::ControlKey(control.id) == key) offered = &control;
        if (!offered || value < offered->min || value > offered->max) {
            choices::Note(logName_ + ": the value kept for control " + key + (offered ? " (" + offered->name + ")" : std::string()) +
                          " is not one this camera offers; skipped");
            continue;
        }
        // Only values that differ from the camera's current one are sent.
        if (value != offered->value) pipewire::SetControl(*client_, *target_, *offered, static_cast<int>(value));
    }
    return Result::Done();
}

void PipeWireDriver::Close() {
    if (client_) {
        {
            // When the lock does not come, depth_ stays zero and Dispose leaves the objects to the
            // still running PipeWire thread.
            Client::Lock lock(*client_);
            client_->Dispose(std::move(stream_));
            client_->Dispose(std::move(registry_));
        }
        // A thread that does not answer keeps what it may be using, and frees it when it gets out.
        const bool unanswering = client_->Unanswering();
        if (!Client::End(std::move(client_)) || unanswering)
            Fail("the PipeWire thread did not answer within " + std::to_string(Client::kAnswerWithin.count()) +
                 " ms; let go as if unplugged, its connection left to end on its own");
    }
    // chosen_, sequence_ and identity_ are not reset, so a reopen keeps the format choice and the
    // numbering.
    target_.reset();
    targetNode_.reset();
    taken_.clear();
    haveFrame_ = false;
    frame_ = Frame{};
    frames_.Forget();
    keepCameraFrames_ = false;
}

void PipeWireDriver::LetGo(const std::string& why) {
    // Close says it for a thread that does not answer.
    if (!client_ || !client_->Unanswering()) Fail(why);
    Close();
}

std::optional<pipewire::StreamFormat> PipeWireDriver::Format() const {
    if (!IsOpen()) return std::nullopt;
    Client::Lock lock(*client_);
    // Empty as well when the lock does not come, not only while closed.
    if (!lock) return std::nullopt;
    return stream_->Format();
}

void PipeWireDriver::StartWatchdog() {
    const std::optional<pipewire::StreamFormat> format = Format();
    const double rate = format ? format->Rate() : 0.0;
    // A rate of 30 gives an interval of 33333333 ns; an unknown rate passes 0.
    watchdog_.Start(clock_.NowNs(), rate > 0 ? static_cast<std::int64_t>(1e9 / rate) : 0);
}

Result PipeWireDriver::Restart() {
    Client::Lock lock(*client_);
    if (!lock) return Result::Failed(client_->Error());
    // No wait for it here: the preview's next looks find its frames.
    if (stream_->Connect(targetNode_ ? &*targetNode_ : nullptr, chosen_)) return Result::Done();
    return Result::Failed("cannot restart the stream");
}

bool PipeWireDriver::Pump() {
    if (!IsOpen()) return false;
    // These tests need no lock; the reason is then read under it.
    if (client_->Broken() || client_->Unanswering() || stream_->CurrentState() == CameraStream::State::Ended || registry_->WatchedGone()) {
        std::string why;
        {
            Client::Lock lock(*client_);
            // The plainest reason first: a removed camera also unlinks its stream.
            if (client_->Broken() || !lock) why = client_->Error();
            else if (registry_->WatchedGone()) why = "the camera was removed";
            else why = stream_->EndReason();
        }
        LetGo(why + "; let go as if unplugged");
        return false;
    }
    // Every frame taken goes to frames_ for recording; the newest is swapped into frame_ rather
    // than copied, and sequence_ follows it.
    stream_->TakeFrames(taken_);
    if (!taken_.empty()) {
        for (const Frame& frame : taken_) frames_.Took(frame);
        std::swap(frame_, taken_.back());
        haveFrame_ = true;
        sequence_ = frame_.sequence;
        watchdog_.FrameArrived(clock_.NowNs());
        return true;
    }
    // Reached only when no frame came this time.
    switch (watchdog_.Check(clock_.NowNs())) {
        case StallWatchdog::Action::None: return true;
        case StallWatchdog::Action::Restart: {
            // The old stream's end first says what frames it refused, if any came.
            const Result restarted = Restart();
            // LimitNs is in nanoseconds; 2000000000 is logged as 2000 ms.
            Fail("no frame for " + std::to_string(watchdog_.LimitNs() / 1'000'000) + " ms; restarting the stream");
            if (!restarted.Ok()) {
                LetGo(restarted.Text());
                return false;
            }
            return true;
        }
        // The watchdog gives up only after a restart that still brought no frame.
        case StallWatchdog::Action::GiveUp: LetGo("still no frame since the restart; let go as if unplugged"); return false;
    }
    return true;
}

void PipeWireDriver::KeepFrames(std::size_t depth) {
    frames_.Keep(depth);
    // Plain keeping turns off the camera's own bytes on the stream as well.
    keepCameraFrames_ = false;
    if (stream_) stream_->KeepCameraBytes(false);
}

bool PipeWireDriver::SendsMotionJpeg() const {
    const std::optional<pipewire::StreamFormat> format = Format();
    return format && format->motionJpeg;
}

bool PipeWireDriver::KeepCameraFrames(std::size_t depth) {
    if (!SendsMotionJpeg()) return false;
    frames_.Keep(depth);
    // A depth of 0 stops keeping the camera's bytes, yet still returns true for a Motion JPEG
    // camera.
    keepCameraFrames_ = depth > 0;
    stream_->KeepCameraBytes(keepCameraFrames_);
    return true;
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
    // Pump is what moves frames into frame_, so the wait for the first frame depends on it.
    const auto pump = [this] { return Pump(); };
    // Kept as the camera sent it, a frame from before the keeping began does not count.
    const auto haveFrame = [this] { return haveFrame_ && (!keepCameraFrames_ || frame_.cameraBytes); };
    return WaitForFirstFrame(timeoutMs, pump, haveFrame, wait);
}

bool PipeWireDriver::ShowSourceDialog(QWidget* parent) {
    if (!IsOpen()) return false;
    std::vector<pipewire::CameraControl> controls;
    // Controls can be asked only of a known node; when the session's choice is unresolved or the
    // lock fails, the dialog shows none.
    if (target_) {
        Client::Lock lock(*client_);
        if (lock) controls = pipewire::QueryControls(*client_, *target_, FirstFrameDeadline());
    }
    std::map<std::string, std::int64_t> set;  // kept once the dialog is closed, not at every step of a slider
    PipeWireSourceDialog dialog(
        controls,
        [this, &set](const pipewire::CameraControl& control, int value) {
            if (!IsOpen() || !target_) return;
            Client::Lock lock(*client_);
            // Only values the camera accepted are recorded, a later value of a control replacing
            // an earlier one.
            if (lock && pipewire::SetControl(*client_, *target_, control, value)) set[choices::ControlKey(control.id)] = value;
        },
        parent);
    dialog.exec();
    // Remembered however the dialog was closed, since the changes were already applied.
    choices::RememberControls(identity_, set);
    return true;
}

bool PipeWireDriver::ShowFormatDialog(QWidget* parent) {
    if (!IsOpen()) return false;
    std::vector<pipewire::StreamFormat> formats;
    if (target_) {
        Client::Lock lock(*client_);
        if (lock) formats = pipewire::QueryFormats(*client_, *target_, FirstFrameDeadline());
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
        // Failed with the client's error unless the lock comes and the link is tried.
        Result connected = Result::Failed(client_->Error());
        if (lock) connected = ConnectStream(wanted, deadline);
        if (connected.Ok()) {
            chosen_ = wanted;
            // Kept and remembered only once the new format streams.
            choices::RememberFormat(identity_, pipewire::Remembered(wanted));
        } else {
            failure = connected.Text();
            // Back to what worked before.
            if (!ConnectStream(chosen_, deadline).Ok()) failure += "; cannot return to the format before";
            else
                Fail("cannot stream " + pipewire::FormatName(wanted) + " at " + std::to_string(wanted.width) + " x " +
                     std::to_string(wanted.height) + ": " + failure);
        }
    }
    // Let go when the thread does not answer or no format streams; a fallback that streams keeps
    // the camera and restarts the watchdog for its rate.
    if (!failure.empty() && (client_->Unanswering() || stream_->CurrentState() != CameraStream::State::Streaming)) LetGo(failure);
    else StartWatchdog();
    return true;
}

}  // namespace capture

#include "capture/drivers/pipewire/PipeWireDriver.h"

#include <QDialog>

#include "capture/CaptureLog.h"
#include "capture/drivers/pipewire/CameraNodeParams.h"
#include "capture/drivers/pipewire/CameraRegistry.h"
#include "capture/drivers/pipewire/CameraStream.h"
#include "capture/drivers/pipewire/PipeWireClient.h"
#include "capture/drivers/pipewire/PipeWireFormatDialog.h"
#include "capture/drivers/pipewire/PipeWireSourceDialog.h"

namespace capture {

using pipewire::CameraStream;
using pipewire::Client;
using Clock = Client::Clock;

namespace {

Clock::time_point FirstFrameDeadline() { return Clock::now() + std::chrono::milliseconds(kFirstFrameWaitMs); }

}  // namespace

PipeWireDriver::PipeWireDriver(std::string nodeName) : m_name(std::move(nodeName)), m_logName("pipewire:" + m_name) {}

PipeWireDriver::~PipeWireDriver() { Close(); }

void PipeWireDriver::Fail(const std::string& why) { qCWarning(lcPipeWire, "%s: %s", m_logName.c_str(), why.c_str()); }

bool PipeWireDriver::Open() {
    if (IsOpen()) return true;
    const Clock::time_point deadline = FirstFrameDeadline();
    m_client = std::make_unique<Client>();
    std::string failure;
    if (!m_client->Connect()) {
        failure = m_client->Error();
    } else {
        Client::Lock lock(*m_client);
        m_registry = std::make_unique<pipewire::CameraRegistry>(*m_client);
        if (!m_client->Sync(deadline)) {
            failure = m_client->Broken() ? m_client->Error() : "the PipeWire daemon did not answer in time";
        } else {
            const std::vector<pipewire::CameraNode> cameras = m_registry->Cameras();
            const std::optional<pipewire::CameraNode> named = m_name.empty() ? std::nullopt : pipewire::FindCamera(cameras, m_name);
            if (m_name.empty() ? cameras.empty() : !named) {
                failure = m_name.empty() ? "the session has no camera" : "no camera of that name or serial";
            } else {
                m_target = named ? std::optional(named->id) : std::nullopt;
                m_targetNode = named;
                m_stream = std::make_unique<CameraStream>(*m_client, m_logName);
                m_stream->ContinueSequence(m_sequence);
                if (!ConnectStream(m_chosen, deadline)) failure = m_failure;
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
// waits until it streams or the deadline. m_failure says why not.
bool PipeWireDriver::ConnectStream(const std::optional<pipewire::StreamFormat>& chosen, Clock::time_point deadline) {
    const pipewire::CameraNode* target = m_targetNode ? &*m_targetNode : nullptr;
    if (!m_stream->Connect(target, chosen)) {
        m_failure = m_stream->EndReason();
        return false;
    }
    const bool settled =
        m_client->WaitUntil([this] { return m_client->Broken() || m_stream->CurrentState() != CameraStream::State::Connecting; }, deadline);
    if (m_client->Broken()) m_failure = m_client->Error();
    else if (!settled) m_failure = "no picture format agreed with the camera in time";
    else if (m_stream->CurrentState() == CameraStream::State::Ended) m_failure = m_stream->EndReason();
    else m_failure.clear();
    if (!m_failure.empty()) return false;
    // The session's choice: the camera it linked us to, once the link is known.
    if (!m_target && m_client->Sync(deadline)) m_target = m_registry->SourceOf(m_stream->NodeId());
    if (m_target) m_registry->Watch(*m_target);
    return true;
}

void PipeWireDriver::Close() {
    if (m_client) {
        {
            Client::Lock lock(*m_client);
            m_stream.reset();
            m_registry.reset();
        }
        m_client.reset();  // stops the PipeWire thread
    }
    m_target.reset();
    m_targetNode.reset();
    m_taken.clear();
    m_haveFrame = false;
    m_frame = Frame{};
    m_history.SetDepth(0);
}

void PipeWireDriver::LetGo(const std::string& why) {
    Fail(why);
    Close();
}

std::optional<pipewire::StreamFormat> PipeWireDriver::Format() const {
    if (!IsOpen()) return std::nullopt;
    Client::Lock lock(*m_client);
    return m_stream->Format();
}

void PipeWireDriver::StartWatchdog() {
    const std::optional<pipewire::StreamFormat> format = Format();
    const double rate = format ? format->Rate() : 0.0;
    m_watchdog.Start(FrameClockNowNs(), rate > 0 ? static_cast<std::int64_t>(1e9 / rate) : 0);
}

bool PipeWireDriver::Restart() {
    Client::Lock lock(*m_client);
    // No wait for it here: the preview's next looks find its frames.
    return m_stream->Connect(m_targetNode ? &*m_targetNode : nullptr, m_chosen);
}

bool PipeWireDriver::Pump() {
    if (!IsOpen()) return false;
    if (m_client->Broken() || m_stream->CurrentState() == CameraStream::State::Ended || m_registry->WatchedGone()) {
        std::string why;
        {
            Client::Lock lock(*m_client);
            // The plainest reason first: a removed camera also unlinks its stream.
            if (m_client->Broken()) why = m_client->Error();
            else if (m_registry->WatchedGone()) why = "the camera was removed";
            else why = m_stream->EndReason();
        }
        LetGo(why + "; let go as if unplugged");
        return false;
    }
    m_stream->TakeFrames(m_taken);
    if (!m_taken.empty()) {
        if (m_history.Keeping())
            for (const Frame& frame : m_taken) m_history.Add(frame);
        std::swap(m_frame, m_taken.back());
        m_haveFrame = true;
        m_sequence = m_frame.sequence;
        m_watchdog.FrameArrived(FrameClockNowNs());
        return true;
    }
    switch (m_watchdog.Check(FrameClockNowNs())) {
        case v4l2::StallWatchdog::Action::None: return true;
        case v4l2::StallWatchdog::Action::Restart:
            Fail("no frame for " + std::to_string(m_watchdog.LimitNs() / 1'000'000) + " ms; restarting the stream");
            if (Restart()) return true;
            LetGo("cannot restart the stream");
            return false;
        case v4l2::StallWatchdog::Action::GiveUp: LetGo("still no frame since the restart; let go as if unplugged"); return false;
    }
    return true;
}

const Frame* PipeWireDriver::CurrentFrame() { return Pump() ? Newest() : nullptr; }

std::vector<const Frame*> PipeWireDriver::FramesAfter(std::uint64_t sequence) {
    if (!m_history.Keeping()) return CaptureDriver::FramesAfter(sequence);
    if (!Pump() || !Newest()) return {};
    return m_history.After(sequence);
}

const Frame* PipeWireDriver::WaitFrame(int timeoutMs) {
    const Frame* frame = CurrentFrame();
    if (frame || timeoutMs <= 0) return frame;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (IsOpen() && Clock::now() < deadline) {
        m_stream->WaitForFrame(deadline);
        if ((frame = CurrentFrame())) return frame;
    }
    return nullptr;
}

bool PipeWireDriver::ShowSourceDialog(QWidget* parent) {
    if (!IsOpen()) return false;
    std::vector<pipewire::CameraControl> controls;
    if (m_target) {
        Client::Lock lock(*m_client);
        controls = pipewire::QueryControls(*m_client, *m_target, FirstFrameDeadline());
    }
    PipeWireSourceDialog dialog(
        controls,
        [this](const pipewire::CameraControl& control, int value) {
            if (!IsOpen() || !m_target) return;
            Client::Lock lock(*m_client);
            pipewire::SetControl(*m_client, *m_target, control, value);
        },
        parent);
    dialog.exec();
    return true;
}

bool PipeWireDriver::ShowFormatDialog(QWidget* parent) {
    if (!IsOpen()) return false;
    std::vector<pipewire::StreamFormat> formats;
    if (m_target) {
        Client::Lock lock(*m_client);
        formats = pipewire::QueryFormats(*m_client, *m_target, FirstFrameDeadline());
    }
    const std::optional<pipewire::StreamFormat> current = Format();
    PipeWireFormatDialog dialog(formats, current, parent);
    // The preview keeps running while the dialog is up and may find the camera gone.
    if (dialog.exec() != QDialog::Accepted || !IsOpen() || !dialog.Chosen()) return true;
    const pipewire::StreamFormat wanted = *dialog.Chosen();
    std::string failure;
    {
        // The choice and the way back share one first-frame wait.
        const Clock::time_point deadline = FirstFrameDeadline();
        Client::Lock lock(*m_client);
        if (ConnectStream(wanted, deadline)) {
            m_chosen = wanted;
        } else {
            failure = m_failure;
            // Back to what worked before.
            if (!ConnectStream(m_chosen, deadline)) failure += "; cannot return to the format before";
            else
                Fail("cannot stream " + pipewire::FormatName(wanted) + " at " + std::to_string(wanted.width) + " x " +
                     std::to_string(wanted.height) + ": " + failure);
        }
    }
    if (!failure.empty() && m_stream->CurrentState() != CameraStream::State::Streaming) LetGo(failure);
    else StartWatchdog();
    return true;
}

}  // namespace capture

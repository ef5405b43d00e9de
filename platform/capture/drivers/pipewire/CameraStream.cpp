#include "capture/drivers/pipewire/CameraStream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>

#include "capture/CaptureLog.h"
#include "capture/drivers/pipewire/CameraRegistry.h"
#include "capture/drivers/pipewire/PipeWireClient.h"
#include "capture/drivers/pipewire/RawConversion.h"

namespace capture::pipewire {
namespace {

// A jump in the producer's frame numbers larger than this is a counter that
// started again, not frames it skipped.
constexpr std::uint32_t kMaxSequenceGap = 1000;

// When the buffer's picture was taken, on the frame clock (PipeWire's graph
// runs on the monotonic clock): its own stamp where it has one that is not in
// the future, else now.
std::int64_t BufferTime(const spa_meta_header* header) {
    const std::int64_t now = FrameClockNowNs();
    if (!header || header->pts <= 0 || header->pts > now) return now;
    return header->pts;
}

// The bytes of one data block that hold the picture, within what is mapped.
Plane PlaneOf(const spa_data& data) {
    if (!data.data || !data.chunk) return {};
    const std::size_t offset = std::min<std::size_t>(data.chunk->offset, data.maxsize);
    const std::size_t size = std::min<std::size_t>(data.chunk->size, data.maxsize - offset);
    return {static_cast<const std::uint8_t*>(data.data) + offset, size, std::max(data.chunk->stride, 0)};
}

const pw_stream_events kEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    return events;
}();

}  // namespace

CameraStream::CameraStream(Client& client, std::string logName) : m_client(client), m_logName(std::move(logName)) {}

CameraStream::~CameraStream() {
    Disconnect();
    if (const auto burst = m_broken.Flush()) LogBrokenFrames(*burst);
}

bool CameraStream::Connect(const CameraNode* target, const std::optional<StreamFormat>& chosen) {
    Disconnect();
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                                             PW_KEY_NODE_NAME, "orvane-camera", nullptr);
    if (target) pw_properties_set(props, PW_KEY_TARGET_OBJECT, !target->serial.empty() ? target->serial.c_str() : target->name.c_str());
    m_stream = pw_stream_new(m_client.Core(), "Orvane camera", props);
    if (!m_stream) {
        m_endReason = "cannot make a stream";
        m_state = State::Ended;
        return false;
    }
    static const pw_stream_events events = [] {
        pw_stream_events e = kEvents;
        e.state_changed = [](void* data, pw_stream_state old, pw_stream_state state, const char* error) {
            OnStateChanged(data, old, state, error);
        };
        e.param_changed = &CameraStream::OnParamChanged;
        e.process = &CameraStream::OnProcess;
        return e;
    }();
    pw_stream_add_listener(m_stream, &m_listener, &events, this);

    std::uint8_t buffer[4096];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    std::vector<const spa_pod*> params = OfferedFormats(builder, chosen);
    m_format.reset();
    m_endReason.clear();
    m_producerSequence.reset();
    m_state = State::Connecting;
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT);
    const int result = pw_stream_connect(m_stream, PW_DIRECTION_INPUT, target ? target->id : PW_ID_ANY, flags, params.data(),
                                         static_cast<std::uint32_t>(params.size()));
    if (result < 0) {
        End(std::string("cannot connect the stream: ") + spa_strerror(result));
        return false;
    }
    return true;
}

void CameraStream::Disconnect() {
    if (!m_stream) return;
    spa_hook_remove(&m_listener);
    pw_stream_destroy(m_stream);
    m_stream = nullptr;
    if (m_state != State::Ended) m_state = State::Idle;
}

std::uint32_t CameraStream::NodeId() const { return m_stream ? pw_stream_get_node_id(m_stream) : PW_ID_ANY; }

void CameraStream::End(std::string reason) {
    if (m_state == State::Ended) return;
    m_endReason = std::move(reason);
    m_state = State::Ended;
    m_client.Wake();
    std::lock_guard lock(m_handoverMutex);
    m_frameCame.notify_all();
}

void CameraStream::OnStateChanged(void* data, int old, int state, const char* error) {
    auto* self = static_cast<CameraStream*>(data);
    qCDebug(lcPipeWire, "%s: stream %s -> %s (%s)", self->m_logName.c_str(), pw_stream_state_as_string(static_cast<pw_stream_state>(old)),
            pw_stream_state_as_string(static_cast<pw_stream_state>(state)), error ? error : "");
    switch (static_cast<pw_stream_state>(state)) {
        case PW_STREAM_STATE_ERROR: self->End(std::string("stream error: ") + (error ? error : "unknown")); break;
        case PW_STREAM_STATE_UNCONNECTED:
            if (old != PW_STREAM_STATE_UNCONNECTED) self->End("the stream was unlinked");
            break;
        case PW_STREAM_STATE_STREAMING:
            if (self->m_state == State::Connecting) self->m_state = State::Streaming;
            self->m_client.Wake();
            break;
        default: break;
    }
}

void CameraStream::OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format && param) static_cast<CameraStream*>(data)->AgreeFormat(param);
}

void CameraStream::AgreeFormat(const spa_pod* param) {
    m_format = ParseFormat(param);
    if (!m_format) {
        pw_stream_set_error(m_stream, -EINVAL, "a picture format this program does not take");
        return;
    }
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                                                       SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                                                                       SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(m_stream, params, 2);
}

void CameraStream::OnProcess(void* data) {
    auto* self = static_cast<CameraStream*>(data);
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->m_stream)) {
        self->Deliver(buffer);
        pw_stream_queue_buffer(self->m_stream, buffer);
    }
    if (const auto burst = self->m_broken.Ended(FrameClockNowNs())) self->LogBrokenFrames(*burst);
}

void CameraStream::Deliver(pw_buffer* buffer) {
    if (!m_format || m_state != State::Streaming) return;
    Frame frame;
    {
        std::lock_guard lock(m_handoverMutex);
        if (!m_spare.empty()) {
            frame = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    if (!Convert(buffer, frame)) {
        std::lock_guard lock(m_handoverMutex);
        m_spare.push_back(std::move(frame));
        return;
    }
    std::lock_guard lock(m_handoverMutex);
    if (m_waiting.size() >= kMaxWaiting) {
        m_spare.push_back(std::move(m_waiting.front()));
        m_waiting.pop_front();
    }
    m_waiting.push_back(std::move(frame));
    m_frameCame.notify_all();
}

bool CameraStream::Convert(pw_buffer* buffer, Frame& frame) {
    spa_buffer* spa = buffer->buffer;
    const auto* header = static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)));
    if (spa->n_datas == 0) return false;
    const bool corrupted = header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0;
    const StreamFormat& format = *m_format;
    if (format.motionJpeg) {
        const Plane data = PlaneOf(spa->datas[0]);
        if (corrupted || !m_decoder.Decode(data.data, data.size, format.width, format.height, frame)) {
            m_broken.Note(FrameClockNowNs(), corrupted ? "marked corrupted by the camera" : m_decoder.Reason());
            return false;
        }
        m_broken.NoteWhole();
    } else {
        if (corrupted) return false;
        Plane planes[3];
        const std::uint32_t count = std::min<std::uint32_t>(spa->n_datas, 3);
        for (std::uint32_t i = 0; i < count; ++i) planes[i] = PlaneOf(spa->datas[i]);
        if (!ConvertRawFrame(format.rawFormat, format.width, format.height, std::span<const Plane>(planes, count), frame, m_scratch))
            return false;
    }
    std::uint64_t step = 1;
    if (header) {
        const std::uint32_t seq = static_cast<std::uint32_t>(header->seq);
        if (m_producerSequence) {
            const std::uint32_t gap = seq - *m_producerSequence;
            if (gap > 0 && gap <= kMaxSequenceGap) step = gap;
        }
        m_producerSequence = seq;
    }
    m_sequence += step;
    frame.sequence = m_sequence;
    frame.timeNs = BufferTime(header);
    return true;
}

void CameraStream::TakeFrames(std::vector<Frame>& frames) {
    std::lock_guard lock(m_handoverMutex);
    for (Frame& frame : frames) m_spare.push_back(std::move(frame));
    frames.clear();
    for (Frame& frame : m_waiting) frames.push_back(std::move(frame));
    m_waiting.clear();
    // Pixels beyond what the stream can ever have in flight are let go.
    while (m_spare.size() > kMaxWaiting + 2) m_spare.pop_back();
}

void CameraStream::WaitForFrame(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_handoverMutex);
    m_frameCame.wait_until(lock, deadline, [this] { return !m_waiting.empty() || m_state == State::Ended; });
}

void CameraStream::LogBrokenFrames(const v4l2::BrokenFrameBursts::Burst& burst) const {
    qCWarning(lcPipeWire, "%s: skipped %d broken Motion JPEG frame%s in %lld ms (the last: %s)", m_logName.c_str(), burst.frames,
              burst.frames == 1 ? "" : "s", static_cast<long long>(burst.lengthNs / 1'000'000), burst.lastReason.c_str());
}

}  // namespace capture::pipewire

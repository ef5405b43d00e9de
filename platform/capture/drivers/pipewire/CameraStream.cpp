/*
 * Receives one camera's pictures through a PipeWire stream and converts each buffer into a Frame
 * on the PipeWire thread. Connect builds the stream, offers formats and registers three callbacks:
 * OnStateChanged tracks the link, OnParamChanged settles the format and asks for buffers with
 * header metadata, and OnProcess drains every ready buffer through Deliver and Convert. Converted
 * frames wait in a bounded queue under handoverMutex_; TakeFrames swaps them for spent frames,
 * whose storage goes back to a spare pool and is reused. End records why the stream stopped and
 * wakes both the client's waiters and WaitForFrame; state_ moves from Idle through Connecting and
 * Streaming to Ended.
 */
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
std::int64_t BufferTime(const spa_meta_header* header, std::int64_t now) {
    // A stamp at or below zero, or later than now, is treated as unusable, so a frame's time never
    // runs ahead of the clock; for example, a stamp 5 s past now falls back to now.
    if (!header || header->pts <= 0 || header->pts > now) return now;
    return header->pts;
}

// The bytes of one data block that hold the picture, within what is mapped.
Plane PlaneOf(const spa_data& data) {
    // Without mapped memory or a chunk header there is nothing to read, and an empty Plane is
    // returned.
    if (!data.data || !data.chunk) return {};
    // The offset is clamped to maxsize first so that the subtraction below cannot wrap: with
    // maxsize 1000, chunk offset 1200 and size 50, offset becomes 1000 and size 0.
    const std::size_t offset = std::min<std::size_t>(data.chunk->offset, data.maxsize);
    const std::size_t size = std::min<std::size_t>(data.chunk->size, data.maxsize - offset);
    // A negative stride is passed on as 0.
    return {static_cast<const std::uint8_t*>(data.data) + offset, size, std::max(data.chunk->stride, 0)};
}

// A base table with only the version set; Connect copies it and fills in the callbacks it uses,
// leaving the rest null.
const pw_stream_events kEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    return events;
}();

}  // namespace

CameraStream::CameraStream(Client& client, std::string logName, const Clock& clock)
    : client_(client), logName_(std::move(logName)), clock_(clock) {}

CameraStream::~CameraStream() { Disconnect(); }

// Any earlier stream is torn down first, so a second Connect replaces the stream. Returns false
// when no stream can be made or the connect call fails; state_ is then Ended with endReason_ set.
bool CameraStream::Connect(const CameraNode* target, const std::optional<StreamFormat>& chosen) {
    Disconnect();
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                                             PW_KEY_NODE_NAME, "orvane-camera", nullptr);
    // The serial is preferred as the target, and the node name is used when the node published no
    // serial.
    if (target) pw_properties_set(props, PW_KEY_TARGET_OBJECT, !target->serial.empty() ? target->serial.c_str() : target->name.c_str());
    stream_ = pw_stream_new(client_.Core(), "Orvane camera", props);
    if (!stream_) {
        endReason_ = "cannot make a stream";
        state_ = State::Ended;
        return false;
    }
    // The table is static, built on the first Connect and shared by every CameraStream; each
    // instance reaches the callbacks through the data pointer given to pw_stream_add_listener. The
    // lambda adapts OnStateChanged's int parameters to the stream's callback signature.
    static const pw_stream_events events = [] {
        pw_stream_events e = kEvents;
        e.state_changed = [](void* data, pw_stream_state old, pw_stream_state state, const char* error) {
            OnStateChanged(data, old, state, error);
        };
        e.param_changed = &CameraStream::OnParamChanged;
        e.process = &CameraStream::OnProcess;
        return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);

    // The offered format pods live in this stack buffer, and params points into it, so
    // pw_stream_connect has to be called while it is still in scope.
    std::uint8_t buffer[4096];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    std::vector<const spa_pod*> params = OfferedFormats(builder, chosen);
    // Per-link state is reset before connecting so the callbacks see a fresh stream: no agreed
    // format, no end reason and no producer sequence to measure a gap from. sequence_ is kept, so
    // frame numbers keep rising across links unless ContinueSequence sets them.
    format_.reset();
    endReason_.clear();
    producerSequence_.reset();
    state_ = State::Connecting;
    // MAP_BUFFERS makes data.data readable memory, which PlaneOf relies on. DONT_RECONNECT makes a
    // lost link end the stream instead of being moved to another node.
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT);
    // With no target, PW_ID_ANY leaves the choice of camera to the session.
    const int result = pw_stream_connect(stream_, PW_DIRECTION_INPUT, target ? target->id : PW_ID_ANY, flags, params.data(),
                                         static_cast<std::uint32_t>(params.size()));
    if (result < 0) {
        End(std::string("cannot connect the stream: ") + spa_strerror(result));
        return false;
    }
    return true;
}

// Pending burst counts are logged before the stream goes. The listener is removed before
// pw_stream_destroy so that no callback reaches this object during destruction. An Ended state is
// kept so its reason stays readable; any other state becomes Idle.
void CameraStream::Disconnect() {
    if (!stream_) return;
    EndBursts();
    spa_hook_remove(&listener_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
    if (state_ != State::Ended) state_ = State::Idle;
}

std::uint32_t CameraStream::NodeId() const { return stream_ ? pw_stream_get_node_id(stream_) : PW_ID_ANY; }

// Only the first reason is kept. Notifying under handoverMutex_ ensures that a WaitForFrame
// caller, whose predicate reads state_, cannot check it and then sleep through this change.
void CameraStream::End(std::string reason) {
    if (state_ == State::Ended) return;
    endReason_ = std::move(reason);
    state_ = State::Ended;
    client_.Wake();
    std::lock_guard lock(handoverMutex_);
    frameCame_.notify_all();
}

void CameraStream::OnStateChanged(void* data, int old, int state, const char* error) {
    auto* self = static_cast<CameraStream*>(data);
    qCDebug(lcPipeWire, "%s: stream %s -> %s (%s)", self->logName_.c_str(), pw_stream_state_as_string(static_cast<pw_stream_state>(old)),
            pw_stream_state_as_string(static_cast<pw_stream_state>(state)), error ? error : "");
    // An error, or a drop to UNCONNECTED from any other state, ends the stream. STREAMING promotes
    // only a Connecting stream, so an Ended one never comes back; the client is woken either way.
    switch (static_cast<pw_stream_state>(state)) {
        case PW_STREAM_STATE_ERROR: self->End(std::string("stream error: ") + (error ? error : "unknown")); break;
        case PW_STREAM_STATE_UNCONNECTED:
            if (old != PW_STREAM_STATE_UNCONNECTED) self->End("the stream was unlinked");
            break;
        case PW_STREAM_STATE_STREAMING:
            if (self->state_ == State::Connecting) self->state_ = State::Streaming;
            self->client_.Wake();
            break;
        default: break;
    }
}

void CameraStream::OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    // Only a non-null Format param is handled; a cleared format leaves format_ as it was.
    if (id == SPA_PARAM_Format && param) static_cast<CameraStream*>(data)->AgreeFormat(param);
}

void CameraStream::AgreeFormat(const spa_pod* param) {
    format_ = ParseFormat(param);
    // The narrow-picture warning is re-armed for each new format.
    toldNarrower_ = false;
    if (!format_) {
        // Failing the stream comes back through OnStateChanged as an error, which ends it.
        pw_stream_set_error(stream_, -EINVAL, "a picture format this program does not take");
        return;
    }
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[2];
    // Asks for 4 buffers, within a range of 2 to 16, as plain memory or memfd. It also asks for
    // header metadata, which Convert reads for timestamps, producer sequence numbers and the
    // corrupted flag.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                                                       SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                                                                       SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(stream_, params, 2);
}

void CameraStream::OnProcess(void* data) {
    auto* self = static_cast<CameraStream*>(data);
    // Each buffer is queued back right after Deliver, whether or not conversion worked, so the
    // producer always gets it back.
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_)) {
        self->Deliver(buffer);
        pw_stream_queue_buffer(self->stream_, buffer);
    }
    const std::int64_t now = self->clock_.NowNs();
    // After draining, any burst of bad frames that the counters report as ended is logged.
    if (const auto burst = self->broken_.Ended(now)) self->LogBrokenFrames(*burst);
    if (const auto burst = self->refused_.Ended(now)) self->LogRefusedFrames(*burst);
}

void CameraStream::Deliver(pw_buffer* buffer) {
    // Frames are dropped until a format is agreed and while the stream is not Streaming.
    if (!format_ || state_ != State::Streaming) return;
    Frame frame;
    {
        std::lock_guard lock(handoverMutex_);
        if (!spare_.empty()) {
            frame = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // Conversion runs outside handoverMutex_, so TakeFrames never waits on it; a failed frame goes
    // back to the pool.
    if (!Convert(buffer, frame)) {
        std::lock_guard lock(handoverMutex_);
        spare_.push_back(std::move(frame));
        return;
    }
    std::lock_guard lock(handoverMutex_);
    // With kMaxWaiting frames already waiting, the oldest one is recycled, so the queue holds the
    // newest 8.
    if (waiting_.size() >= kMaxWaiting) {
        spare_.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    waiting_.push_back(std::move(frame));
    frameCame_.notify_all();
}

bool CameraStream::Convert(pw_buffer* buffer, Frame& frame) {
    spa_buffer* spa = buffer->buffer;
    const auto* header = static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)));
    // A buffer with no data blocks is rejected without being counted in either burst.
    if (spa->n_datas == 0) return false;
    const bool corrupted = header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0;
    const StreamFormat& format = *format_;
    frame.cameraBytes.reset();  // a spare frame's from before
    // Motion JPEG reads only the first block; a frame the camera flagged as corrupted is counted
    // as broken without being decoded.
    if (format.motionJpeg) {
        const Plane data = PlaneOf(spa->datas[0]);
        if (corrupted || !decoder_.Decode(data.data, data.size, format.width, format.height, frame)) {
            broken_.Note(clock_.NowNs(), corrupted ? "marked corrupted by the camera" : decoder_.Reason());
            return false;
        }
        broken_.NoteWhole();
        if (keepCameraBytes_) frame.cameraBytes = std::make_shared<const std::vector<std::uint8_t>>(data.data, data.data + data.size);
    } else {
        if (corrupted) {
            refused_.Note(clock_.NowNs(), "marked corrupted by the camera");
            return false;
        }
        Plane planes[3];
        const std::uint32_t count = std::min<std::uint32_t>(spa->n_datas, 3);
        for (std::uint32_t i = 0; i < count; ++i) planes[i] = PlaneOf(spa->datas[i]);
        // With a single plane the width is derived from the buffer's layout; with several planes
        // the agreed width is used. A mismatch is warned about once per format, and the picture is
        // shown at the width found.
        const int width = count == 1 ? BufferWidth(format.rawFormat, format.width, format.height, planes[0]) : format.width;
        if (width != format.width && !toldNarrower_) {
            toldNarrower_ = true;
            qCWarning(lcPipeWire, "%s: the camera sends %d x %d pictures, not the %d x %d agreed; shown as they come", logName_.c_str(),
                      width, format.height, format.width, format.height);
        }
        const std::span<const Plane> given(planes, count);
        if (!ConvertRawFrame(format.rawFormat, width, format.height, given, frame, scratch_)) {
            refused_.Note(clock_.NowNs(), FormatName(format) + " " + std::to_string(width) + " x " + std::to_string(format.height) + ", " +
                                              RawFrameShortfall(format.rawFormat, width, format.height, given));
            return false;
        }
        refused_.NoteWhole();
    }
    std::uint64_t step = 1;
    if (header) {
        const std::uint32_t seq = static_cast<std::uint32_t>(header->seq);
        if (producerSequence_) {
            // The unsigned difference also handles wraparound: 4294967295 followed by 1 gives a
            // gap of 2. A backwards jump becomes a huge gap, so it counts as 1, as a repeat (gap
            // 0) does.
            const std::uint32_t gap = seq - *producerSequence_;
            if (gap > 0 && gap <= kMaxSequenceGap) step = gap;
        }
        producerSequence_ = seq;
    }
    // Skipped producer frames leave holes in the numbering: seq 100 followed by 103 advances
    // sequence_ by 3.
    sequence_ += step;
    frame.sequence = sequence_;
    frame.timeNs = BufferTime(header, clock_.NowNs());
    return true;
}

void CameraStream::TakeFrames(std::vector<Frame>& frames) {
    // The caller's spent frames join the pool before the waiting ones are moved out, oldest first,
    // and the pool is trimmed to kMaxWaiting + 2, which is 10.
    std::lock_guard lock(handoverMutex_);
    for (Frame& frame : frames) spare_.push_back(std::move(frame));
    frames.clear();
    for (Frame& frame : waiting_) frames.push_back(std::move(frame));
    waiting_.clear();
    // Pixels beyond what the stream can ever have in flight are let go.
    while (spare_.size() > kMaxWaiting + 2) spare_.pop_back();
}

void CameraStream::WaitForFrame(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(handoverMutex_);
    // The predicate makes spurious wakeups harmless and returns at once when a frame is already
    // waiting or the stream has ended.
    frameCame_.wait_until(lock, deadline, [this] { return !waiting_.empty() || state_ == State::Ended; });
}

// The stream stops: what was counted is said now.
void CameraStream::EndBursts() {
    if (const auto burst = broken_.Flush()) LogBrokenFrames(*burst);
    if (const auto burst = refused_.Flush()) LogRefusedFrames(*burst);
}

void CameraStream::LogRefusedFrames(const BrokenFrameBursts::Burst& burst) const {
    // The burst length is shown in whole milliseconds, truncated: 1,999,999 ns logs as 1 ms.
    qCWarning(lcPipeWire, "%s: refused %d raw frame%s in %lld ms, not whole pictures (the last: %s)", logName_.c_str(), burst.frames,
              burst.frames == 1 ? "" : "s", static_cast<long long>(burst.lengthNs / 1'000'000), burst.lastReason.c_str());
}

void CameraStream::LogBrokenFrames(const BrokenFrameBursts::Burst& burst) const {
    qCWarning(lcPipeWire, "%s: skipped %d broken Motion JPEG frame%s in %lld ms (the last: %s)", logName_.c_str(), burst.frames,
              burst.frames == 1 ? "" : "s", static_cast<long long>(burst.lengthNs / 1'000'000), burst.lastReason.c_str());
}

}  // namespace capture::pipewire

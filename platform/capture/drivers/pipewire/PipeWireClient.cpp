#include "capture/drivers/pipewire/PipeWireClient.h"

#include <pipewire/pipewire.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace capture::pipewire {
namespace {

void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    return events;
}();

}  // namespace

Client::Client() = default;

Client::~Client() {
    if (loop_) pw_thread_loop_stop(loop_);
    if (core_) {
        spa_hook_remove(&coreListener_);
        pw_core_disconnect(core_);
    }
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

bool Client::Connect() {
    InitOnce();
    loop_ = pw_thread_loop_new("orvane-camera", nullptr);
    if (!loop_) {
        error_ = std::string("cannot make a PipeWire loop: ") + std::strerror(errno);
        return false;
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client.conf", PW_KEY_APP_NAME, "Orvane", nullptr), 0);
    if (!context_) {
        error_ = std::string("cannot make a PipeWire context: ") + std::strerror(errno);
        return false;
    }
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) {
        error_ = std::string("no PipeWire daemon answers: ") + std::strerror(errno);
        return false;
    }
    static pw_core_events events = [] {
        pw_core_events e = kCoreEvents;
        e.done = &Client::OnDone;
        e.error = &Client::OnError;
        return e;
    }();
    pw_core_add_listener(core_, &coreListener_, &events, this);
    if (pw_thread_loop_start(loop_) != 0) {
        error_ = "cannot start the PipeWire thread";
        return false;
    }
    return true;
}

Client::Lock::Lock(const Client& client) : loop_(client.loop_) {
    if (loop_) pw_thread_loop_lock(loop_);
}

Client::Lock::~Lock() {
    if (loop_) pw_thread_loop_unlock(loop_);
}

bool Client::WaitUntil(const std::function<bool()>& ready, Deadline deadline) {
    while (!ready()) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        timespec until{};
        pw_thread_loop_get_time(loop_, &until, left);
        if (pw_thread_loop_timed_wait_full(loop_, &until) == -ETIMEDOUT) return ready();
    }
    return true;
}

bool Client::Sync(Deadline deadline) {
    if (!core_ || broken_) return false;
    const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
    return WaitUntil([&] { return broken_ || doneSeq_ == seq; }, deadline) && !broken_;
}

void Client::Wake() { pw_thread_loop_signal(loop_, false); }

void Client::OnDone(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<Client*>(data);
    if (id != PW_ID_CORE) return;
    self->doneSeq_ = seq;
    self->Wake();
}

void Client::OnError(void* data, std::uint32_t id, int seq, int res, const char* message) {
    (void)seq;
    auto* self = static_cast<Client*>(data);
    // Only a lost connection ends it: refused requests of single objects reach
    // the core too, and their objects' own listeners say what it means.
    if (id != PW_ID_CORE || res != -EPIPE) return;
    self->broken_ = true;
    self->error_ = std::string("PipeWire: ") + (message ? message : std::strerror(-res));
    self->Wake();
}

}  // namespace capture::pipewire

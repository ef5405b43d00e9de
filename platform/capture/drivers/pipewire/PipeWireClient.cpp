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
    if (m_loop) pw_thread_loop_stop(m_loop);
    if (m_core) {
        spa_hook_remove(&m_coreListener);
        pw_core_disconnect(m_core);
    }
    if (m_context) pw_context_destroy(m_context);
    if (m_loop) pw_thread_loop_destroy(m_loop);
}

bool Client::Connect() {
    InitOnce();
    m_loop = pw_thread_loop_new("orvane-camera", nullptr);
    if (!m_loop) {
        m_error = std::string("cannot make a PipeWire loop: ") + std::strerror(errno);
        return false;
    }
    m_context = pw_context_new(pw_thread_loop_get_loop(m_loop),
                               pw_properties_new(PW_KEY_CONFIG_NAME, "client.conf", PW_KEY_APP_NAME, "Orvane", nullptr), 0);
    if (!m_context) {
        m_error = std::string("cannot make a PipeWire context: ") + std::strerror(errno);
        return false;
    }
    m_core = pw_context_connect(m_context, nullptr, 0);
    if (!m_core) {
        m_error = std::string("no PipeWire daemon answers: ") + std::strerror(errno);
        return false;
    }
    static pw_core_events events = [] {
        pw_core_events e = kCoreEvents;
        e.done = &Client::OnDone;
        e.error = &Client::OnError;
        return e;
    }();
    pw_core_add_listener(m_core, &m_coreListener, &events, this);
    if (pw_thread_loop_start(m_loop) != 0) {
        m_error = "cannot start the PipeWire thread";
        return false;
    }
    return true;
}

Client::Lock::Lock(const Client& client) : m_loop(client.m_loop) {
    if (m_loop) pw_thread_loop_lock(m_loop);
}

Client::Lock::~Lock() {
    if (m_loop) pw_thread_loop_unlock(m_loop);
}

bool Client::WaitUntil(const std::function<bool()>& ready, Clock::time_point deadline) {
    while (!ready()) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        timespec until{};
        pw_thread_loop_get_time(m_loop, &until, left);
        if (pw_thread_loop_timed_wait_full(m_loop, &until) == -ETIMEDOUT) return ready();
    }
    return true;
}

bool Client::Sync(Clock::time_point deadline) {
    if (!m_core || m_broken) return false;
    const int seq = pw_core_sync(m_core, PW_ID_CORE, 0);
    return WaitUntil([&] { return m_broken || m_doneSeq == seq; }, deadline) && !m_broken;
}

void Client::Wake() { pw_thread_loop_signal(m_loop, false); }

void Client::OnDone(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<Client*>(data);
    if (id != PW_ID_CORE) return;
    self->m_doneSeq = seq;
    self->Wake();
}

void Client::OnError(void* data, std::uint32_t id, int seq, int res, const char* message) {
    (void)seq;
    auto* self = static_cast<Client*>(data);
    // Only a lost connection ends it: refused requests of single objects reach
    // the core too, and their objects' own listeners say what it means.
    if (id != PW_ID_CORE || res != -EPIPE) return;
    self->m_broken = true;
    self->m_error = std::string("PipeWire: ") + (message ? message : std::strerror(-res));
    self->Wake();
}

}  // namespace capture::pipewire

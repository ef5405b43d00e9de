/*
 * Owns one PipeWire connection, made of a loop, a context and a core, driven by a thread of its
 * own. That thread holds mutex_ except while the loop polls; other threads take mutex_ through
 * Acquire or Lock to touch PipeWire objects, and AfterPoll holds the loop back while any of them
 * waits. WaitUntil gives up the lock while waiting for Wake, which the core's done and error
 * events and the streams call. End stops the thread, or, when it does not answer in time, leaves
 * the object for the thread to delete.
 */
#include "capture/drivers/pipewire/PipeWireClient.h"

#include <pipewire/pipewire.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "capture/CaptureLog.h"

namespace capture::pipewire {
namespace {

void InitOnce() {
    static std::once_flag once;
    // pw_init runs once per process, however many clients are made.
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    return events;
}();

const std::string kNoAnswer = "the PipeWire thread did not answer within " + std::to_string(Client::kAnswerWithin.count()) + " ms";

// Does nothing; it is queued only so that a blocked poll returns.
int DoNothing(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void*) { return 0; }

}  // namespace

// Counts client threads that were started and have not yet finished.
std::atomic<int> Client::running_ = 0;

Client::Client() = default;

Client::~Client() {
    // The thread is stopped before any loop object is touched. Objects are then released in the
    // reverse order of their creation: leftovers, core, context, loop.
    if (thread_.joinable()) {
        AskToStop();
        thread_.join();
    }
    // The loop runs no more: its objects go first, in the order they were left.
    for (std::shared_ptr<void>& object : leftovers_) object.reset();
    if (core_) {
        spa_hook_remove(&coreListener_);
        pw_core_disconnect(core_);
    }
    if (context_) pw_context_destroy(context_);
    if (loop_) {
        spa_hook_remove(&loopHooks_);
        pw_loop_destroy(loop_);
    }
}

const std::string& Client::Error() const { return unanswering_ ? kNoAnswer : error_; }

bool Client::Connect() {
    InitOnce();
    loop_ = pw_loop_new(nullptr);
    if (!loop_) {
        error_ = std::string("cannot make a PipeWire loop: ") + std::strerror(errno);
        return false;
    }
    static const spa_loop_control_hooks hooks = [] {
        spa_loop_control_hooks h{};
        h.version = SPA_VERSION_LOOP_CONTROL_HOOKS;
        h.before = &Client::BeforePoll;
        h.after = &Client::AfterPoll;
        return h;
    }();
    // BeforePoll and AfterPoll release and retake mutex_ around each poll, which is when other
    // threads can get in.
    pw_loop_add_hook(loop_, &loopHooks_, &hooks, this);
    context_ = pw_context_new(loop_, pw_properties_new(PW_KEY_CONFIG_NAME, "client.conf", PW_KEY_APP_NAME, "Orvane", nullptr), 0);
    if (!context_) {
        error_ = std::string("cannot make a PipeWire context: ") + std::strerror(errno);
        return false;
    }
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) {
        error_ = std::string(kNoDaemon) + ": " + std::strerror(errno);
        // A missing daemon is logged only once per process; the error text begins with kNoDaemon,
        // which OtherCameraNames checks for.
        noDaemon_ = true;
        static std::once_flag said;
        std::call_once(said, [this] { qCDebug(lcPipeWire, "%s", error_.c_str()); });
        return false;
    }
    static pw_core_events events = [] {
        pw_core_events e = kCoreEvents;
        e.done = &Client::OnDone;
        e.error = &Client::OnError;
        return e;
    }();
    pw_core_add_listener(core_, &coreListener_, &events, this);
    try {
        // Counted before the thread starts, and uncounted if starting it throws.
        ++running_;
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        --running_;
        error_ = "cannot start the PipeWire thread";
        return false;
    }
    return true;
}

// The PipeWire thread: the loop, with the lock held but while it polls; and,
// when the connection was left to it, the connection's end.
void Client::Run() {
    mutex_.lock();
    pw_loop_enter(loop_);
    while (!stopping_) pw_loop_iterate(loop_, -1);
    pw_loop_leave(loop_);
    mutex_.unlock();
    bool left = false;
    {
        std::lock_guard lock(endMutex_);
        exited_ = true;
        left = left_;
    }
    ended_.notify_all();
    // When End handed this client to the thread, the thread deletes it; running_ is static, so
    // decrementing it afterwards does not touch the object.
    if (left) delete this;
    --running_;
}

void Client::AskToStop() {
    stopping_ = true;
    // Wakes the loop, wherever it waits; it sees stopping_ at its next turn.
    pw_loop_invoke(loop_, &DoNothing, 0, nullptr, 0, false, nullptr);
}

void Client::BeforePoll(void* data) { static_cast<Client*>(data)->mutex_.unlock(); }

void Client::AfterPoll(void* data) {
    auto* self = static_cast<Client*>(data);
    if (self->waiting_ > 0) {
        std::unique_lock gate(self->gateMutex_);
        // While another thread waits for the lock, the loop waits up to kAnswerWithin for the
        // waiting count to reach 0, so it does not take the lock straight back and starve that
        // thread.
        self->gate_.wait_for(gate, kAnswerWithin, [self] { return self->waiting_ == 0; });
    }
    self->mutex_.lock();
}

// times is the recursion depth to restore, so mutex_ must allow one thread to lock it repeatedly.
// waiting_ is raised before trying so that AfterPoll yields. Once a try times out, unanswering_
// stays true and every later call fails at once.
bool Client::Acquire(int times) {
    if (unanswering_) return false;
    ++waiting_;
    // Asked again and again rather than waited for in try_lock_until, whose
    // pthread_mutex_clocklock the thread sanitizer of Debian 12's compiler does
    // not see: it would take every access under the lock for a race.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWithin;
    bool got = mutex_.try_lock();
    while (!got && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        got = mutex_.try_lock();
    }
    {
        std::lock_guard gate(gateMutex_);
        --waiting_;
    }
    gate_.notify_all();
    if (!got) {
        unanswering_ = true;
        return false;
    }
    for (int i = 1; i < times; ++i) mutex_.lock();  // held already: at once
    depth_ += times;
    return true;
}

void Client::Release() {
    if (depth_ == 0) return;  // lost in WaitUntil
    --depth_;
    mutex_.unlock();
}

Client::Lock::Lock(Client& client) : client_(client), held_(client.Acquire(1)) {}

Client::Lock::~Lock() {
    if (held_) client_.Release();
}

// Every level of the lock held is released, the depth is remembered, and the same depth is taken
// back after the wait. wakes_ is read under signalMutex_ before mutex_ is released, so a Wake that
// comes in between still ends the wait. Returns false past the deadline, when not holding the
// lock, or when the thread stopped answering.
bool Client::WaitUntil(const std::function<bool()>& ready, Deadline deadline) {
    while (!ready()) {
        if (unanswering_ || depth_ == 0 || std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock signal(signalMutex_);
        const std::uint64_t seen = wakes_;
        const int depth = depth_;
        depth_ = 0;
        for (int i = 0; i < depth; ++i) mutex_.unlock();
        signal_.wait_until(signal, deadline, [&] { return wakes_ != seen; });
        signal.unlock();
        if (!Acquire(depth)) return false;
    }
    return true;
}

bool Client::Sync(Deadline deadline) {
    if (!core_ || broken_) return false;
    // The done event echoing this seq means the daemon has handled everything sent before it; a
    // broken connection fails the sync.
    const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
    return WaitUntil([&] { return broken_ || doneSeq_ == seq; }, deadline) && !broken_;
}

void Client::Wake() {
    {
        std::lock_guard signal(signalMutex_);
        ++wakes_;
    }
    signal_.notify_all();
}

bool Client::End(std::unique_ptr<Client> client) {
    if (!client || !client->thread_.joinable()) return true;
    client->AskToStop();
    std::unique_lock lock(client->endMutex_);
    // Joins when the thread exits within kAnswerWithin. Otherwise the thread is detached and given
    // ownership, it deletes the client in Run, and false is returned. A client already known to be
    // unanswering is not waited for.
    if (!client->unanswering_) client->ended_.wait_for(lock, kAnswerWithin, [&] { return client->exited_; });
    if (client->exited_) {
        lock.unlock();
        client->thread_.join();
        return true;
    }
    client->left_ = true;
    client->thread_.detach();
    client.release();  // the thread's now
    return false;
}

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
    self->error_ = std::string("PipeWire: ") + (message ? message : std::strerror(-res));
    self->broken_ = true;
    self->Wake();
}

}  // namespace capture::pipewire

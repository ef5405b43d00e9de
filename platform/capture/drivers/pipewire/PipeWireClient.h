#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spa/utils/hook.h>

struct pw_context;
struct pw_core;
struct pw_loop;

namespace capture::pipewire {

// Connect's reason when no daemon answers begins so.
inline constexpr std::string_view kNoDaemon = "no PipeWire daemon answers";

// When a wait on the daemon gives up: real time, as a wait is, not the
// capture library's Clock, which keeps the frames' and the rules' time.
using Deadline = std::chrono::steady_clock::time_point;

// A connection to the session's PipeWire daemon. Its callbacks run on a
// PipeWire thread of its own, which holds the connection's lock while it runs
// them; every other thread takes the lock (Lock) before touching its objects.
// No wait for that thread is without limit: a thread that keeps the lock
// longer than kAnswerWithin (stuck inside libpipewire, or in a callback) makes
// the connection Unanswering, and End then leaves it to that thread, which
// frees it when it gets out, never under its own feet.
class Client {
public:
    static constexpr std::chrono::milliseconds kAnswerWithin{2000};

    Client();
    // Use End while the thread runs; this waits for it without limit.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connects without waiting for a daemon: false, and Error() says why, when
    // none answers at the session's socket. That is logged here, at debug
    // level, once a process: a machine without PipeWire is an ordinary one.
    bool Connect();
    const std::string& Error() const;
    // True once the daemon reported an error on the connection itself (it ended).
    bool Broken() const { return broken_; }
    bool NoDaemon() const { return noDaemon_; }
    // True once the PipeWire thread did not give the lock up within kAnswerWithin.
    bool Unanswering() const { return unanswering_; }

    pw_core* Core() const { return core_; }

    // The connection's lock, waited for kAnswerWithin at most (at once false
    // when the connection is Unanswering). Test it before touching anything.
    class Lock {
    public:
        explicit Lock(Client& client);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        explicit operator bool() const { return held_; }

    private:
        Client& client_;
        bool held_;
    };

    // With the lock held: waits until ready() (asked with the lock held) or the
    // deadline; true when ready. False as well when the lock does not come back
    // (Unanswering): the caller then holds it no more.
    bool WaitUntil(const std::function<bool()>& ready, Deadline deadline);
    // With the lock held: a round trip, so that every event the daemon had
    // sent before has arrived; false at the deadline or on a broken connection.
    bool Sync(Deadline deadline);
    // From the PipeWire thread: wakes WaitUntil.
    void Wake();

    // Frees an object of this connection (a stream, a proxy) now where this
    // thread holds the lock or the PipeWire thread is not running, and leaves
    // it to that thread otherwise, to be freed before the connection is.
    template <class T>
    void Dispose(std::unique_ptr<T> object) {
        if (!object) return;
        if (depth_ > 0 || !thread_.joinable()) object.reset();
        else leftovers_.push_back(std::shared_ptr<void>(std::move(object)));
    }

    // Stops the PipeWire thread and frees the connection, waiting kAnswerWithin
    // at most; false when the thread did not stop in time, and the connection
    // is left to it, to free when it gets out.
    static bool End(std::unique_ptr<Client> client);
    // Connections whose PipeWire thread still runs, here or left to end on its own.
    static int Running() { return running_; }

private:
    static void OnDone(void* data, std::uint32_t id, int seq);
    static void OnError(void* data, std::uint32_t id, int seq, int res, const char* message);
    static void BeforePoll(void* data);
    static void AfterPoll(void* data);
    void Run();
    void AskToStop();
    bool Acquire(int times);
    void Release();

    pw_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    spa_hook coreListener_{};
    spa_hook loopHooks_{};
    int doneSeq_ = -1;
    std::atomic<bool> broken_ = false;  // read without the lock
    bool noDaemon_ = false;
    std::atomic<bool> unanswering_ = false;
    std::string error_;

    // The lock, held by the PipeWire thread except while it polls; depth_
    // counts the holds of the one other thread that takes it.
    std::recursive_timed_mutex mutex_;
    int depth_ = 0;
    // Others waiting for it: the PipeWire thread lets them in first, so that a
    // busy thread cannot keep it from them.
    std::atomic<int> waiting_ = 0;
    std::mutex gateMutex_;
    std::condition_variable gate_;
    // Wake's signal to WaitUntil.
    std::mutex signalMutex_;
    std::condition_variable signal_;
    std::uint64_t wakes_ = 0;

    std::thread thread_;
    std::atomic<bool> stopping_ = false;
    std::mutex endMutex_;
    std::condition_variable ended_;
    bool exited_ = false;  // the thread is out of its loop
    bool left_ = false;    // the thread frees the connection
    std::vector<std::shared_ptr<void>> leftovers_;
    static std::atomic<int> running_;
};

}  // namespace capture::pipewire

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <spa/utils/hook.h>

struct pw_context;
struct pw_core;
struct pw_thread_loop;

namespace capture::pipewire {

// When a wait on the daemon gives up: real time, as a wait is, not the
// capture library's Clock, which keeps the frames' and the rules' time.
using Deadline = std::chrono::steady_clock::time_point;

// A connection to the session's PipeWire daemon. Its callbacks run on a
// PipeWire thread of its own, which holds the loop's lock while it runs them;
// every other thread takes the lock (Lock) before touching its objects.
class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connects without waiting for a daemon: false, and Error() says why, when
    // none answers at the session's socket.
    bool Connect();
    const std::string& Error() const { return error_; }
    // True once the daemon reported an error on the connection itself (it ended).
    bool Broken() const { return broken_; }

    pw_core* Core() const { return core_; }
    pw_thread_loop* Loop() const { return loop_; }

    class Lock {
    public:
        explicit Lock(const Client& client);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* loop_;
    };

    // With the lock held: waits until ready() (asked with the lock held) or the
    // deadline; true when ready.
    bool WaitUntil(const std::function<bool()>& ready, Deadline deadline);
    // With the lock held: a round trip, so that every event the daemon had
    // sent before has arrived; false at the deadline or on a broken connection.
    bool Sync(Deadline deadline);
    // From the PipeWire thread: wakes WaitUntil.
    void Wake();

private:
    static void OnDone(void* data, std::uint32_t id, int seq);
    static void OnError(void* data, std::uint32_t id, int seq, int res, const char* message);

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    spa_hook coreListener_{};
    int doneSeq_ = -1;
    std::atomic<bool> broken_ = false;  // read without the lock
    std::string error_;
};

}  // namespace capture::pipewire

/*
 * Keeps the window system's single handle table. Each Window registers itself under a fresh handle
 * value together with its parent handle. IsWindow, SendMessageA and DestroyWindow look handles up
 * in that table and, while tracing is on, record a TraceEvent that is stored and passed to the
 * observer. Handle values start at 0x100 and step by 4 (0x100, 0x104, and so on), so a destroyed
 * handle is never found again. DestroyWindow removes a whole subtree, children first.
 */
#include "win/Window.h"

#include <cstdint>
#include <map>

namespace win {
namespace {

// The parent handle is kept so DestroyWindow can find a window's children by scanning the table.
struct Entry {
    Window* window;
    HWND parent;
};

struct HandleTable {
    std::map<std::uintptr_t, Entry> entries;
    std::uintptr_t next = 0x100;  // grows only, so dead handles never come back
};

HandleTable& Table() {
    static HandleTable table;
    return table;
}

struct Trace {
    bool on = false;
    std::vector<TraceEvent> events;
    std::function<void(const TraceEvent&)> observer;
};

Trace& TheTrace() {
    static Trace trace;
    return trace;
}

// When tracing is off, events are dropped; otherwise the observer sees each event after it has
// been stored.
void Record(const TraceEvent& event) {
    Trace& trace = TheTrace();
    if (!trace.on) return;
    trace.events.push_back(event);
    if (trace.observer) trace.observer(event);
}

std::uintptr_t Key(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

}  // namespace

Window::~Window() {
    // A window object that goes without DestroyWindow must not leave a dangling entry.
    if (handle_) Table().entries.erase(Key(handle_));
}

LRESULT Window::HandleMessage(UINT, WPARAM, LPARAM) { return 0; }

HWND Window::Register(HWND parent) {
    HandleTable& table = Table();
    handle_ = reinterpret_cast<HWND>(table.next);
    table.next += 4;
    table.entries[Key(handle_)] = Entry{this, parent};
    return handle_;
}

Window* FromHandle(HWND window) {
    if (!window) return nullptr;
    auto& entries = Table().entries;
    auto it = entries.find(Key(window));
    return it == entries.end() ? nullptr : it->second.window;
}

std::size_t LiveWindowCount() { return Table().entries.size(); }

void StartTrace(std::function<void(const TraceEvent&)> observer) {
    Trace& trace = TheTrace();
    trace.on = true;
    trace.events.clear();
    trace.observer = std::move(observer);
}

// StartTrace clears the list, so the next recording starts empty whatever the moved-from vector
// holds.
std::vector<TraceEvent> StopTrace() {
    Trace& trace = TheTrace();
    trace.on = false;
    trace.observer = nullptr;
    return std::move(trace.events);
}

}  // namespace win

using win::TraceEvent;

BOOL IsWindow(HWND window) {
    const bool exists = win::FromHandle(window) != nullptr;
    win::Record(TraceEvent{TraceEvent::Kind::IsWindowTest, window, exists});
    return exists ? TRUE : FALSE;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    win::Window* target = win::FromHandle(window);
    // A dead or null handle gets the answer 0 and reaches no handler, but it is still traced.
    const LRESULT answer = target ? target->HandleMessage(message, wParam, lParam) : 0;
    win::Record(TraceEvent{TraceEvent::Kind::Message, window, target != nullptr, message, wParam, lParam, answer});
    return answer;
}

BOOL DestroyWindow(HWND window) {
    win::Window* target = win::FromHandle(window);
    win::Record(TraceEvent{TraceEvent::Kind::Destroy, window, target != nullptr});
    if (!target) return FALSE;
    auto& entries = win::Table().entries;
    // Children first, as the window system tears a tree down from the leaves.
    std::vector<HWND> children;
    // Children are collected before any is destroyed because each recursive call erases from the
    // map being walked. Grandchildren go in that child's own call.
    for (const auto& [key, entry] : entries)
        if (entry.parent == window) children.push_back(entry.window->Handle());
    for (HWND child : children) DestroyWindow(child);
    entries.erase(win::Key(window));
    // The handle is cleared before Destroyed, so the destructor does not erase a second time and
    // Handle reads null inside Destroyed.
    target->handle_ = nullptr;
    target->Destroyed();
    return TRUE;
}

#pragma once

// The inside of the window system: every window is an object registered in one
// handle table. Not for the component or the application.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "win/Windows.h"

class QWidget;

namespace win {

class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window();

    HWND Handle() const { return handle_; }
    // The Qt widget that draws this window.
    virtual QWidget* Widget() const = 0;
    // Answers a message sent with SendMessageA; the default knows none.
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // Gives the window its handle, below parent (zero for a top-level window).
    HWND Register(HWND parent);
    // Called by DestroyWindow after the window's children are gone and its handle
    // is dead; the window lets go of its widget or deletes itself.
    virtual void Destroyed() = 0;

private:
    friend BOOL(::DestroyWindow)(HWND);
    HWND handle_ = nullptr;
};

// The live window a handle names, or null.
Window* FromHandle(HWND window);
// How many handles name live windows, for soak tests to see nothing is left behind.
std::size_t LiveWindowCount();

// What the window system did, in order, for tests to see.
struct TraceEvent {
    enum class Kind { IsWindowTest, Message, Destroy };
    Kind kind;
    HWND window;
    bool exists = false;  // IsWindowTest and Destroy: whether the handle named a live window
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT answer = 0;
};

// Starts recording; observer (may be empty) is called for each event as it
// happens, while a message's lParam is still valid.
void StartTrace(std::function<void(const TraceEvent&)> observer = {});
std::vector<TraceEvent> StopTrace();

}  // namespace win

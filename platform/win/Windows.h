#pragma once

// The window-system services the component and the application call, with the
// platform's own names. Handles are opaque; a destroyed window's handle value is
// never given out again, so IsWindow stays false for it.

#include <cstdint>

struct HWND__;
struct HDC__;
using HWND = HWND__*;
using HDC = HDC__*;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

constexpr UINT WM_USER = 0x0400;

constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;

BOOL IsWindow(HWND window);
// Delivers the message at once to the window's own handler, on the calling thread.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Destroys the window and, first, every window below it. FALSE for zero or a dead handle.
BOOL DestroyWindow(HWND window);

// The program's entry routine, called by the platform once its application
// object exists; its answer is the process exit code.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
constexpr int SW_SHOWNORMAL = 1;
int WinMain(HINSTANCE instance, HINSTANCE previous, char* commandLine, int showCommand);

// Device context for the window's client area, whose pixels are what the window
// shows when they are read; zero when the window does not exist.
HDC GetDC(HWND window);
// Gives a device context back; 1 when it was one of the window's, else 0.
int ReleaseDC(HWND window, HDC dc);

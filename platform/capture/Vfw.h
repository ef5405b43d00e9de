#pragma once

// The video capture library: a capture window, driven by the messages below.

#include "win/Windows.h"

constexpr UINT WM_CAP_START = WM_USER;
constexpr UINT WM_CAP_DRIVER_CONNECT = WM_CAP_START + 10;
constexpr UINT WM_CAP_DRIVER_DISCONNECT = WM_CAP_START + 11;
constexpr UINT WM_CAP_FILE_SET_CAPTURE_FILEA = WM_CAP_START + 20;
constexpr UINT WM_CAP_FILE_SAVEASA = WM_CAP_START + 23;
constexpr UINT WM_CAP_FILE_SAVEDIBA = WM_CAP_START + 25;
constexpr UINT WM_CAP_DLG_VIDEOFORMAT = WM_CAP_START + 41;
constexpr UINT WM_CAP_DLG_VIDEOSOURCE = WM_CAP_START + 42;
constexpr UINT WM_CAP_DLG_VIDEOCOMPRESSION = WM_CAP_START + 46;
constexpr UINT WM_CAP_SET_PREVIEW = WM_CAP_START + 50;
constexpr UINT WM_CAP_SET_OVERLAY = WM_CAP_START + 51;
constexpr UINT WM_CAP_SET_PREVIEWRATE = WM_CAP_START + 52;
constexpr UINT WM_CAP_SEQUENCE = WM_CAP_START + 62;
constexpr UINT WM_CAP_SET_SEQUENCE_SETUP = WM_CAP_START + 64;
constexpr UINT WM_CAP_GET_SEQUENCE_SETUP = WM_CAP_START + 65;

// The recording settings of WM_CAP_SET_SEQUENCE_SETUP / WM_CAP_GET_SEQUENCE_SETUP
// (wParam: sizeof the structure, lParam: its address).
struct CAPTUREPARMS {
    DWORD dwRequestMicroSecPerFrame = 66667;  // 15 frames a second
    BOOL fAbortLeftMouse = FALSE;
    BOOL fAbortRightMouse = FALSE;
    BOOL fLimitEnabled = FALSE;  // stop after wTimeLimit seconds
    UINT wTimeLimit = 0;
    BOOL fAbortOnEscape = TRUE;  // the Escape key stops a recording
};

// Creates a capture window as a child of parent; zero when it cannot.
HWND capCreateCaptureWindowA(const char* windowName, DWORD style, int x, int y, int width, int height, HWND parent, int id);

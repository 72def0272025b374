// Window placement beyond moving and sizing: the topmost order, the screen and the taskbar,
// and the mouse for windows that follow it themselves (dragging by their client area).
// GUI-thread work is run there from any thread.
#pragma once

#include "platform/ui/Window.h"

// SetWindowPos: only the topmost order is kept here (with SWP_NOMOVE | SWP_NOSIZE the place
// stays; otherwise the window is moved and sized as MoveWindow does).
constexpr HWND HWND_TOP = 0;
constexpr HWND HWND_TOPMOST = static_cast<HWND>(-1);
constexpr HWND HWND_NOTOPMOST = static_cast<HWND>(-2);
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);

// GetWindowLong(GWL_EXSTYLE): WS_EX_TOPMOST for a window kept above the others.
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
DWORD GetWindowExStyle(HWND hwnd);

// GetSystemMetrics: the primary screen's size (0 without a GUI).
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
int GetSystemMetrics(int index);

// The taskbar's rectangle (FindWindow("Shell_TrayWnd") and GetWindowRect): the widest strip
// along an edge of the primary screen that the desktop's panels keep for themselves (the
// screen outside its work area). FALSE (ERROR_NOT_FOUND) when the screen has none.
BOOL GetTaskbarRect(RECT* rect);

// Mouse messages of a top-level window: WM_LBUTTONDOWN, WM_MOUSEMOVE (while a button is
// held, or while the window has the capture) and WM_LBUTTONUP in client coordinates, where
// none of its controls takes the mouse. Off unless asked for.
constexpr UINT WM_MOUSEMOVE = 0x0200;
BOOL EnableMouseMessages(HWND hwnd);
// SetCapture / ReleaseCapture / GetCapture: the window gets every mouse message.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
// ClientToScreen of a window of this process.
BOOL ClientToScreen(HWND hwnd, POINT* point);

// GET_X_LPARAM / GET_Y_LPARAM of mouse messages (signed 16-bit parts).
constexpr int GET_X_LPARAM(LPARAM lp)
{
    return static_cast<short>(lp & 0xFFFF);
}
constexpr int GET_Y_LPARAM(LPARAM lp)
{
    return static_cast<short>((lp >> 16) & 0xFFFF);
}

// Windows and window messages of the process. A window is a Qt widget registered under a
// 32-bit handle with its message handler; handlers run on the GUI thread only. Handles
// are unique on the machine (see MessageBus.h), so a handle also names its process and
// messages reach windows of other processes through the message bus.
#pragma once

#include "platform/base/Types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

using HWND = DWORD;
using ULONG_PTR = std::uintptr_t;

struct POINT
{
    LONG x = 0;
    LONG y = 0;
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Key and button state bits of mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;

constexpr int VK_SPACE = 0x20;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;

constexpr WORD BN_CLICKED = 0;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// SendMessageTimeout flags (accepted; a send always waits at most the time given).
constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

constexpr WORD LOWORD(WPARAM v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(WPARAM v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD low, WORD high)
{
    return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}

// WM_COPYDATA's block: the bytes travel to other processes intact.
struct COPYDATASTRUCT
{
    ULONG_PTR dwData = 0;
    DWORD cbData = 0;
    const void* lpData = nullptr;
};

// Sizes are window sizes (frame included), as WM_GETMINMAXINFO gives them.
struct MINMAXINFO
{
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

// One message as its handler sees it. A posted object (PostMessageObject) belongs to the
// receiver: the handler takes it with TakeObject, and whatever it leaves is freed after
// the handler returns, or at once when the receiver is gone.
struct CWindowMessage
{
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::shared_ptr<void> object;

    template <class T> std::shared_ptr<T> TakeObject()
    {
        auto taken = std::static_pointer_cast<T>(object);
        object.reset();
        return taken;
    }
};

using WINDOW_HANDLER = std::function<LRESULT(CWindowMessage& msg)>;

// Registers a widget as a window (GUI thread). className is what FindWindow compares;
// parent 0 makes a top-level window. The handle stays valid until DestroyWindow or the
// widget's destruction. 0 (last error set) when the process has no GUI thread.
HWND RegisterWindow(QWidget* widget, const std::string& className, WINDOW_HANDLER handler,
                    HWND parent = 0);
// DefWindowProc: WM_CLOSE destroys the window; everything else gives 0.
LRESULT DefWindowProc(CWindowMessage& msg);
// Replaces a window's handler (GUI thread).
void SetWindowHandler(HWND hwnd, WINDOW_HANDLER handler);
// DestroyWindow: WM_DESTROY to the handler, then the widget is deleted. GUI thread.
BOOL DestroyWindow(HWND hwnd);

// The widget of a window of this process (GUI thread), nullptr when none.
QWidget* GetWindowWidget(HWND hwnd);
// The handle of a registered widget, 0 when it is none.
HWND GetWindowHandle(const QWidget* widget);

// IsWindow: a window of this process or, through the bus, of another one.
BOOL IsWindow(HWND hwnd);
// FindWindow: the first visible or hidden top-level window whose class and title match
// (nullptr matches any); windows of this process first, then those of the other processes
// of the machine that accept us as a sender.
HWND FindWindow(const char* className, const char* title);
// GetWindowThreadProcessId: the owning process id (0 for no window); threadId gets the
// GUI thread's id when the window is ours.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* threadId = nullptr);
HWND GetParent(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
// One window as the bus lists it.
struct CWindowInfo
{
    HWND hwnd = 0;
    HWND parent = 0;
    DWORD pid = 0;
    bool visible = false;
    bool active = false; // the active window of its process
    std::string className;
    std::string title;
};
// EnumWindows over one process's top-level windows (pid 0: this process).
std::vector<CWindowInfo> GetTopLevelWindows(DWORD pid = 0);

// PostMessage: queued for the window's handler; across processes lParam travels as a number.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// PostMessage with an object the receiver owns (same process only). lParam carries the
// raw pointer as well, for handlers that only look.
BOOL PostMessageObject(HWND hwnd, UINT message, WPARAM wParam, std::shared_ptr<void> object);
template <class T>
BOOL PostMessageObject(HWND hwnd, UINT message, WPARAM wParam, std::unique_ptr<T> object)
{
    return PostMessageObject(hwnd, message, wParam, std::shared_ptr<void>(std::move(object)));
}
// SendMessage: waits for the handler's result. A thread that waits (the GUI thread too)
// keeps answering messages sent to its windows meanwhile.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// SendMessageTimeout: 0 with ERROR_TIMEOUT when the result did not come within the time,
// ERROR_INVALID_WINDOW_HANDLE for no window, ERROR_ACCESS_DENIED when the receiver
// refused us; else nonzero and *result.
LRESULT SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                           UINT timeoutMs, LRESULT* result);

// SetTimer / KillTimer: WM_TIMER with the id every elapse milliseconds.
UINT SetTimer(HWND hwnd, UINT id, UINT elapseMs);
BOOL KillTimer(HWND hwnd, UINT id);

// SetForegroundWindow: raises and activates the top-level window; for a window of
// another process it asks its owner to do so. TRUE when the request was made.
BOOL SetForegroundWindow(HWND hwnd);
// GetForegroundWindow: the active window of this process (0 when none).
HWND GetForegroundWindow();
// WaitForInputIdle of a process (a new one too, see InputIdle.cpp): 0 once it has shown a
// top-level window and its GUI thread has worked through its queue, WAIT_TIMEOUT when that
// did not happen within the time, WAIT_FAILED (0xFFFFFFFF) when the process is gone, ends
// meanwhile or does not accept us.
DWORD WaitForInputIdle(DWORD pid, DWORD milliseconds);

// Window geometry: screen coordinates for top-level windows, parent client coordinates
// for children.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
// GetWindowRect of a child followed by ScreenToClient of its parent.
BOOL GetChildRect(HWND hwnd, RECT* rect);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint = TRUE);
// The available area of the screen the window is on (or the primary screen).
BOOL GetWorkArea(HWND hwnd, RECT* rect);

std::string GetWindowText(HWND hwnd);
BOOL SetWindowText(HWND hwnd, const std::string& text);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
BOOL ShowWindow(HWND hwnd, int command);
// UpdateWindow: a visible window is drawn at once.
BOOL UpdateWindow(HWND hwnd);
// GetFocus: the window that has the keyboard focus in the active window of the process
// (0 when none); SetFocus gives it the focus (a disabled or hidden window cannot take it)
// and returns the window that had it.
HWND GetFocus();
HWND SetFocus(HWND hwnd);
// GetWindowStyle (GetWindowLong with GWL_STYLE): the window's own WS_CHILD, WS_VISIBLE and
// WS_DISABLED bits, and BS_DEFPUSHBUTTON for the push button that is a dialog's default.
constexpr LONG WS_CHILD = 0x40000000;
constexpr LONG WS_MINIMIZE = 0x20000000;
constexpr LONG WS_VISIBLE = 0x10000000;
constexpr LONG WS_DISABLED = 0x08000000;
constexpr LONG BS_DEFPUSHBUTTON = 0x00000001;
LONG GetWindowStyle(HWND hwnd);
// The hourglass over every window of the process (counted; BeginWaitCursor/EndWaitCursor).
void BeginWaitCursor();
void EndWaitCursor();
// GetKeyState for VK_SHIFT and VK_CONTROL: negative while the key is held.
SHORT GetKeyState(int virtualKey);

// WaitForInputIdle: a program just started has no bus socket yet; it gets one with its first
// window handle, and is idle for input once a top-level window of it was shown and its GUI
// thread has worked through what was queued before. The waiter looks for the socket, then
// asks the program to answer once that has happened; the program's end ends the wait.
#include "platform/base/Errors.h"
#include "platform/process/ProcessHandle.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBus.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/Window.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

using namespace QvUi;

namespace
{
constexpr DWORD WAIT_FAILED_RESULT = 0xFFFFFFFFu;
// Between two looks for the socket of a program that has no window yet.
constexpr DWORD SOCKET_LOOK_MS = 10;

struct CShownState
{
    std::mutex lock;
    std::condition_variable changed;
    bool shown = false;
};

CShownState& Shown()
{
    static auto* state = new CShownState; // used by detached bus threads up to the end
    return *state;
}

// Waits up to ms for the first shown window: true when one was shown.
bool WaitShown(DWORD ms)
{
    CShownState& s = Shown();
    std::unique_lock<std::mutex> guard(s.lock);
    if (ms == INFINITE)
    {
        s.changed.wait(guard, [&] { return s.shown; });
        return true;
    }
    return s.changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return s.shown; });
}

// The wait is for another program, in real time (as the system's own waits are).
using CSteady = std::chrono::steady_clock;

// Milliseconds left before the deadline (INFINITE for none).
DWORD Remaining(const std::optional<CSteady::time_point>& deadline)
{
    if (!deadline)
        return INFINITE;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - CSteady::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}
} // namespace

namespace QvUi
{
void NoteTopLevelShown()
{
    CShownState& s = Shown();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.shown = true;
    }
    s.changed.notify_all();
}

CBusReply ServeFirstWindow(const CBusRequest& request)
{
    CBusReply reply;
    std::optional<CSteady::time_point> deadline;
    if (request.timeoutMs != INFINITE)
        deadline = CSteady::now() + std::chrono::milliseconds(request.timeoutMs);
    if (!WaitShown(request.timeoutMs))
    {
        reply.status = WAIT_TIMEOUT;
        return reply;
    }
    const DWORD left = Remaining(deadline);
    // What the GUI thread had queued before this is done once this runs.
    if (!RunOnGuiThread([] { return LRESULT(0); }, nullptr, left))
        reply.status = GetLastError() == ERROR_TIMEOUT ? WAIT_TIMEOUT : ERROR_INVALID_STATE;
    return reply;
}
} // namespace QvUi

DWORD WaitForInputIdle(DWORD pid, DWORD milliseconds)
{
    if (pid == static_cast<DWORD>(::getpid()))
        return HasGuiThread() ? 0 : WAIT_FAILED_RESULT;
    const CProcessHandle process = OpenProcess(PROCESS_SYNCHRONIZE, pid);
    if (!process)
        return WAIT_FAILED_RESULT;
    std::optional<CSteady::time_point> deadline;
    if (milliseconds != INFINITE)
        deadline = CSteady::now() + std::chrono::milliseconds(milliseconds);
    for (;;)
    {
        if (process.HasExited())
            return WAIT_FAILED_RESULT;
        CBusRequest request;
        request.op = EBusOp::FirstWindow;
        request.timeoutMs = Remaining(deadline);
        if (BusCall(pid, request, nullptr))
            return 0;
        const DWORD error = GetLastError();
        if (error == WAIT_TIMEOUT || error == ERROR_TIMEOUT)
            return WAIT_TIMEOUT;
        // Anything but "no socket yet" ends the wait: refused, or not our kind of program.
        if (error != ERROR_INVALID_WINDOW_HANDLE)
            return WAIT_FAILED_RESULT;
        const DWORD left = Remaining(deadline);
        if (left == 0)
            return WAIT_TIMEOUT;
        // The program's end wakes the wait at once; its socket is looked for again shortly.
        WaitReadableAnswering(process.PollFd(), std::min(left, SOCKET_LOOK_MS));
    }
}

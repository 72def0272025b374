/*
 * Runs one background thread that polls a session backend and keeps its latest state in a
 * process-wide record. Starting reads a first state and hands the backend to the thread; each pass
 * drains the notices, stores the new state, signals the desktop-switch events and then sends the
 * end-session messages. The record's mutex guards the state, the running flag and the event list,
 * and it is not held while windows are messaged or the thread is joined.
 */
#include "platform/session/SessionWatch.h"

#include "platform/base/Errors.h"
#include "platform/session/SessionWatchState.h"
#include "platform/ui/Window.h"

#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

namespace
{
// A backend that cannot signal its changes is read again this often.
constexpr int REREAD_MS = 1000;

struct CWatch
{
    std::mutex cs;
    std::thread thread;
    bool running = false;
    // Manual-reset, so it stays set until the next start resets it.
    CEvent stop{TRUE, FALSE};
    CSessionState state;
    // Weak, so the callers decide how long an event lives; SignalSwitch drops the dead ones.
    std::vector<std::weak_ptr<CEvent>> switchEvents;
};

CWatch& Watch()
{
    static CWatch* w = new CWatch; // threads of the watch may outlive static destruction
    return *w;
}

void SignalSwitch(CWatch& w)
{
    std::lock_guard<std::mutex> guard(w.cs);
    for (auto it = w.switchEvents.begin(); it != w.switchEvents.end();)
    {
        if (auto e = it->lock())
        {
            e->Set();
            ++it;
        }
        else
            it = w.switchEvents.erase(it);
    }
}

// What the system does at the end of a session: every top-level window is asked, then told.
void DeliverEndSession(ESessionNotice notice)
{
    const LPARAM flags = notice == ESessionNotice::Logoff ? ENDSESSION_LOGOFF : 0;
    const auto windows = GetTopLevelWindows(0);
    LRESULT result = 0;
    for (const auto& w : windows)
        SendMessageTimeout(w.hwnd, WM_QUERYENDSESSION, 0, flags, SMTO_NORMAL,
                           END_SESSION_MESSAGE_TIMEOUT_MS, &result);
    for (const auto& w : windows)
        SendMessageTimeout(w.hwnd, WM_ENDSESSION, TRUE, flags, SMTO_NORMAL,
                           END_SESSION_MESSAGE_TIMEOUT_MS, &result);
}

void Loop(std::unique_ptr<ISessionBackend> backend)
{
    CWatch& w = Watch();
    const int changes = backend->ChangeFd();
    for (;;)
    {
        pollfd fds[2] = {{w.stop.GetWaitFd(), POLLIN, 0}, {changes, POLLIN, 0}};
        // With no change descriptor only the stop event is polled, and the timeout brings the next
        // read. The logind backend gets the timeout even with a descriptor; another backend with a
        // descriptor sleeps until one of the two is readable.
        const int rc =
            ::poll(fds, changes >= 0 ? 2 : 1,
                   changes >= 0 && backend->Name() != std::string("logind") ? -1 : REREAD_MS);
        if (rc < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            break;
        const std::vector<ESessionNotice> notices = backend->Drain();
        const CSessionState now = backend->Read();
        bool switched;
        {
            // Stored before the events are set, so a thread woken by a switch reads the new
            // desktop. The scope also ends the lock, which SignalSwitch takes again.
            std::lock_guard<std::mutex> guard(w.cs);
            switched = now.inputDesktop != w.state.inputDesktop;
            w.state = now;
        }
        if (switched)
            SignalSwitch(w);
        for (const ESessionNotice n : notices)
            DeliverEndSession(n);
        if (!notices.empty())
            backend->NoticesHandled();
    }
}
} // namespace

BOOL StartSessionWatch()
{
    CWatch& w = Watch();
    std::lock_guard<std::mutex> guard(w.cs);
    if (w.running)
    {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    auto backend = CreateSessionBackend();
    // Gives the thread's first comparison a baseline, so starting the watch is not itself reported
    // as a switch.
    w.state = backend->Read();
    w.stop.Reset();
    w.running = true;
    w.thread = std::thread(Loop, std::move(backend));
    return TRUE;
}

void StopSessionWatch()
{
    CWatch& w = Watch();
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(w.cs);
        if (!w.running)
            return;
        w.stop.Set();
        thread = std::move(w.thread);
    }
    // Joined without the mutex, since Loop needs it to finish its pass. The running flag falls
    // only afterwards, so a start made during the join is refused.
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> guard(w.cs);
    w.running = false;
}

bool IsSessionWatchRunning()
{
    CWatch& w = Watch();
    std::lock_guard<std::mutex> guard(w.cs);
    return w.running;
}

std::shared_ptr<CEvent> OpenDesktopSwitchEvent()
{
    auto e = std::make_shared<CEvent>(FALSE, FALSE);
    CWatch& w = Watch();
    std::lock_guard<std::mutex> guard(w.cs);
    w.switchEvents.push_back(e);
    return e;
}

std::optional<CSessionState> GetWatchedSessionState()
{
    CWatch& w = Watch();
    std::lock_guard<std::mutex> guard(w.cs);
    if (!w.running)
        return std::nullopt;
    return w.state;
}

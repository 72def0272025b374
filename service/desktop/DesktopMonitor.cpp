// The "Desktop Monitor" thread, which follows the switches of the input desktop, and the
// "PostLogonThread", which after a logon starts the console for the suspended processes
// while no taskbar has come, and closes it once the taskbar is there.
#include "common/log/Log.h"
#include "common/model/Process.h"
#include "common/threads/MVThread.h"
#include "platform/base/Strings.h"
#include "platform/session/SessionModel.h"
#include "platform/session/SessionWatch.h"
#include "platform/sync/Wait.h"
#include "service/module/ServiceModule.h"
#include "service/monitor/ProcessMonitor.h"

#include <chrono>

namespace
{
std::string InputDesktopNow()
{
    return GetSessionState().inputDesktop;
}

// Waits the time unless one of the stops comes first: TRUE when one did.
BOOL StoppedWithin(CServiceModule& module, const CEvent* other, DWORD ms)
{
    // The module's stop event is in every wait. The caller's extra event and the current thread's
    // own stop event join it when they exist; a thread that is not a CMVThread has no such event.
    std::vector<const CWaitable*> objects = {&module.GetStopEvent()};
    if (other)
        objects.push_back(other);
    if (CMVThread* self = CMVThread::GetCurrent())
        objects.push_back(&self->GetStopEvent());
    const DWORD rc =
        WaitForMultipleObjects(static_cast<DWORD>(objects.size()), objects.data(), FALSE, ms);
    // Anything but a timeout counts as a stop, a failed wait included, so a caller's polling loop
    // cannot spin on an error.
    return rc != WAIT_TIMEOUT;
}

// The first process of the suspended list, 0 when it is empty.
DWORD FirstSuspendedPid()
{
    if (!g_pProcessMonitor || g_pProcessMonitor->GetListCount(LIST_ID_SUSPENDED) <= 0)
        return 0;
    XmlCursor cursor;
    IXmlObj* item = g_pProcessMonitor->GetFirstListItem(LIST_ID_SUSPENDED, cursor);
    if (!item)
        return 0;
    const auto* p = dynamic_cast<const CProcess*>(item);
    // The pid is copied out before Delete, after which the item must not be touched. An item that
    // is not a CProcess gives 0, the same as an empty list.
    const DWORD pid = p ? p->GetPid() : 0;
    item->Delete();
    return pid;
}
} // namespace

// Follows desktop switches until the service stops. Each round waits for the switch event, polls
// until the desktop's name differs from the last known one, publishes the name to the module and,
// on leaving the Winlogon desktop, restarts the post-logon thread.
UINT DesktopMonitorThread(void* param)
{
    auto& module = *static_cast<CServiceModule*>(param);
    const CDesktopTimes times = module.GetDesktopTimes();
    // 1.
    const std::shared_ptr<CEvent> switchEvent = OpenDesktopSwitchEvent();
    module.GetPostLogonStopEvent().Reset();
    // A taskbar that is already there when the thread starts is announced at once.
    if (GetSessionState().taskbar)
        module.GetTaskbarEvent().Set();
    // 2.
    std::string old = InputDesktopNow();
    module.SetInputDesktop(old);
    LogUser(nullptr, 0, "Desktop Monitor: Started.");
    for (;;)
    {
        // 3.
        const DWORD rc =
            WaitForMultipleObjects({&module.GetStopEvent(), switchEvent.get()}, FALSE, INFINITE);
        // Index 1 is the switch event. If both are signalled the wait reports the lower index, so
        // the stop wins; a failed wait ends the loop too.
        if (rc != WAIT_OBJECT_0 + 1)
            break;
        // 4.
        module.BeginDesktopSwitch();
        // Tells a post-logon thread still waiting for the taskbar of the desktop being left to
        // give up.
        module.GetPostLogonStopEvent().Set();
        LogUser(nullptr, 0,
                "Desktop switch initiated. Current=%s. Waiting for actual desktop switch...",
                old.c_str());
        // 5.
        std::string name = InputDesktopNow();
        bool stopped = false;
        // The event can come before the name changes, hence the polling. With 10 polls of 500 ms,
        // for example, it gives up after about 5 seconds; a name that already differs skips the
        // loop.
        for (int polls = 0; name == old && polls < times.switchPolls; ++polls)
        {
            if (StoppedWithin(module, nullptr, times.switchPollMs))
            {
                stopped = true;
                break;
            }
            name = InputDesktopNow();
            if (name.empty())
            {
                LogWarning(nullptr, 0, "Desktop name is empty! Restoring.");
                // An empty reading is treated as no change, so the polling goes on instead of
                // taking it for a new desktop.
                name = old;
            }
        }
        if (stopped)
            break;
        // 6.
        module.SetInputDesktop(name);
        // After a timeout the old name has just been published again, so the module still gets a
        // SetInputDesktop for the BeginDesktopSwitch above.
        const bool changed = name != old;
        if (changed)
            LogUser(nullptr, 0, "New desktop: %s (Old: %s)", name.c_str(), old.c_str());
        else
            LogError(nullptr, 0, "Desktop switch timeout! Current=%s", name.c_str());
        // 7. A user has logged on or unlocked.
        if (changed && EqualNoCase(old, DESKTOP_WINLOGON))
            module.RestartPostLogonThread();
        // 8.
        old = name;
    }
    // 9.
    module.GetPostLogonStopEvent().Set();
    LogUser(nullptr, 0, "Desktop monitor thread stopped.");
    return 0;
}

// Waits in rounds for the taskbar. A round ends when the taskbar appears, a stop comes or the
// limit runs out; in the last case a console may be started for a suspended process and the next
// round begins. Finding the taskbar or being stopped ends the thread.
UINT PostLogonThread(void* param)
{
    auto& module = *static_cast<CServiceModule*>(param);
    const CDesktopTimes times = module.GetDesktopTimes();
    LogUser(nullptr, 0, "Post Logon thread started.");
    DWORD limit = times.taskbarWaitMs;
    for (;;)
    {
        // Restarted for each round, so the time logged below covers the last round and not the
        // whole wait. The steady clock keeps the limit right when the system time is changed.
        const auto start = std::chrono::steady_clock::now();
        bool found = false;
        for (;;)
        {
            // Checked before the limit, so a taskbar that appeared during the last pause is still
            // seen.
            if (GetSessionState().taskbar)
            {
                found = true;
                break;
            }
            const auto waited = std::chrono::steady_clock::now() - start;
            if (waited >= std::chrono::milliseconds(limit))
                break;
            // The limit is tested between pauses, so a round can overrun it: with a limit of 1000
            // ms and pauses of 300 ms it ends at about 1200 ms.
            if (StoppedWithin(module, &module.GetPostLogonStopEvent(), times.taskbarPollMs))
            {
                LogUser(nullptr, 0, "Post logon thread stopped.");
                return 0;
            }
        }
        if (found)
        {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
            LogUser(nullptr, 0, "Task bar created! time=%lu", static_cast<unsigned long>(ms));
            // Signalled before the console is closed, so waiters for the taskbar are not held up
            // by the closing.
            module.GetTaskbarEvent().Set();
            if (module.HasAdminGuiProcess())
                module.CloseAdminGui();
            LogUser(nullptr, 0, "Post logon thread stopped.");
            return 0;
        }
        // The limit came without a taskbar: the held processes get the console.
        if (const DWORD pid = FirstSuspendedPid())
        {
            // A console still running from an earlier round is kept and no second one is started.
            if (!module.IsAdminGuiRunning())
                module.StartAdminGui(pid, module.GetHiddenWindow());
            // Later rounds use the retry time. While no process is suspended, the first limit
            // stays in force.
            limit = times.consoleRetryMs;
        }
    }
}

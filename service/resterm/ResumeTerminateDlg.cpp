// The queue of blocked processes, the worker "ResTermDlg" and the item threads. The dialog's
// own handling is in ResTermDialog.cpp.
#include "service/resterm/ResumeTerminateDlg.h"

#include "common/log/Log.h"
#include "common/log/LogDebug.h"
#include "common/registry/ProductValues.h"
#include "common/threads/ThreadApi.h"
#include "common/threads/TracedLock.h"
#include "common/threads/UiThreadHost.h"
#include "common/ui/UiHost.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/sync/Wait.h"
#include "platform/ui/DesktopLaunch.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/GuiThread.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/resterm/ResTermView.h"

#include <algorithm>

namespace
{
// A pause of the worker after an item that could not be shown.
constexpr DWORD SHOW_RETRY_PAUSE_MS = 100;

bool IsSet(const CEvent& event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}
} // namespace

CResumeTerminateDlg::CResumeTerminateDlg(IResTermProcesses& processes, IResTermDesktop& desktop,
                                         IResTermLauncher& launcher, const CEvent& stopEvent,
                                         std::string applicationFolder)
    : m_processes(processes), m_desktop(desktop), m_launcher(launcher), m_stopEvent(stopEvent),
      m_applicationFolder(std::move(applicationFolder))
{
}

CResumeTerminateDlg::~CResumeTerminateDlg()
{
    Stop();
    // A worker that did not end in time still uses this object: it ends once its dialog has.
    if (m_worker)
    {
        m_worker->WaitForEnd(INFINITE);
        delete m_worker;
    }
}

void CResumeTerminateDlg::RegisterTemplates()
{
    RegisterResTermTemplates();
}

void CResumeTerminateDlg::QueueItem(const CProcess& process)
{
    if (!(ProductValue::MonitorFlags.Get() & MONITOR_FLAG_BLOCK_DIALOG))
        return;
    HWND open = 0;
    {
        MV_TRACED_LOCK(m_cs, "m_cs");
        m_queue.push_front({process.GetPid(), process.GetProcessName(), m_nextOrder++});
        m_itemsWaiting.Set();
        open = m_hwnd;
    }
    // The open dialog puts its item back behind this one and closes; nobody waits for it.
    if (open)
        PostMessage(open, WM_RESTERM_NEW_ITEM, 0, 0);
}

void CResumeTerminateDlg::ProcessHandled(DWORD pid)
{
    if (const HWND open = GetWindow())
        PostMessage(open, WM_RESTERM_PROCESS_HANDLED, pid, 0);
}

void CResumeTerminateDlg::ProcessEnded(DWORD pid)
{
    // Posted: the creation handler that tells it goes on with the next process at once.
    if (const HWND open = GetWindow())
        if (!PostMessage(open, WM_RESTERM_PROCESS_ENDED, pid, 0) &&
            GetLastError() != ERROR_INVALID_WINDOW_HANDLE)
            LogError(__FILE__, __LINE__, "SendMessage failed! error=%lu",
                     static_cast<unsigned long>(GetLastError()));
}

HWND CResumeTerminateDlg::GetWindow()
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    return m_hwnd;
}

std::vector<DWORD> CResumeTerminateDlg::GetQueuedPids()
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    std::vector<DWORD> pids;
    for (const CItem& item : m_queue)
        pids.push_back(item.pid);
    return pids;
}

BOOL CResumeTerminateDlg::WaitForNoDialog(DWORD milliseconds)
{
    return WaitForSingleObject(m_noDialog, milliseconds) == WAIT_OBJECT_0;
}

BOOL CResumeTerminateDlg::PopItem(DWORD& pid, std::string& name, BOOL take)
{
    return PopItemFor(TAKE_WITHOUT_WINDOW, pid, name, take);
}

BOOL CResumeTerminateDlg::PopItemFor(HWND dialog, DWORD& pid, std::string& name, BOOL take)
{
    // The monitor's lists are looked at without m_cs held: the dialog's lock is taken last.
    for (;;)
    {
        CItem head{};
        {
            MV_TRACED_LOCK(m_cs, "m_cs");
            if (m_queue.empty())
            {
                m_itemsWaiting.Reset();
                return FALSE;
            }
            head = m_queue.front();
        }
        CProcess record(INVALID_PID, "");
        const BOOL suspended = m_processes.FindProcess(LIST_ID_SUSPENDED, head.pid, record);
        MV_TRACED_LOCK(m_cs, "m_cs");
        if (m_queue.empty() || m_queue.front().order != head.order)
            continue; // a newer item came meanwhile: it is the head now
        BOOL given = FALSE;
        if (!suspended)
        {
            // Decided or ended meanwhile: nothing to ask.
            m_queue.pop_front();
        }
        else
        {
            pid = head.pid;
            name = head.name;
            given = TRUE;
            if (take)
            {
                m_shownItem = head;
                m_queue.pop_front();
                // From now on a new item finds the dialog and makes it give this one back.
                if (dialog != TAKE_WITHOUT_WINDOW)
                    m_hwnd = dialog;
            }
        }
        if (m_queue.empty())
            m_itemsWaiting.Reset();
        return given;
    }
}

void CResumeTerminateDlg::PutBack(const CItem& item)
{
    auto at = std::find_if(m_queue.begin(), m_queue.end(),
                           [&](const CItem& queued) { return queued.order < item.order; });
    m_queue.insert(at, item);
    m_itemsWaiting.Set();
}

int CResumeTerminateDlg::ShowNextItem()
{
    DWORD pid = 0;
    std::string name;
    if (!PopItem(pid, name, FALSE))
        return 1;
    CMVThread* thread = nullptr;
    {
        MV_TRACED_LOCK(m_cs, "m_cs");
        m_noDialog.Reset();
        m_itemThread = BeginDesktopThread(ShowResTermItemThread, this, "ShowResTermItemThread");
        if (!m_itemThread)
        {
            m_noDialog.Set();
            return 0;
        }
        thread = m_itemThread;
    }
    // The dialog ends by itself within half a second of the stop.
    const BOOL ended = thread->WaitForEnd(INFINITE) == WAIT_OBJECT_0;
    const DWORD exitCode = thread->GetExitCode();
    {
        MV_TRACED_LOCK(m_cs, "m_cs");
        delete m_itemThread;
        m_itemThread = nullptr;
        m_noDialog.Set();
    }
    return ended ? static_cast<int>(exitCode) : 0;
}

BOOL CResumeTerminateDlg::Start()
{
    if (m_worker)
        return FALSE;
    // The dialog's windows live on the process's GUI thread. A service without one yet starts
    // it on the desktop session's display, offscreen when there is none.
    if (!QvUi::HasGuiThread())
        UseDesktopSessionDisplay();
    if (!StartUserInterface(false))
    {
        LogError(__FILE__, __LINE__, "ResumeTerminateDlg: No user interface! error=%lu",
                 static_cast<unsigned long>(GetLastError()));
        return FALSE;
    }
    m_ownStop.Reset();
    m_stopReported = false;
    RegisterTemplates();
    m_worker = BeginWorkerThread(ResTermDlgThread, this, "ResTermDlg");
    return m_worker != nullptr;
}

BOOL CResumeTerminateDlg::Stop(DWORD waitMs)
{
    m_ownStop.Set();
    if (!m_worker)
        return TRUE;
    if (m_stopReported)
        return m_worker->WaitForEnd(0) == WAIT_OBJECT_0;
    if (m_worker->WaitForEnd(waitMs) == WAIT_OBJECT_0)
    {
        LogUser(nullptr, 0, "Main: 'ResTermDlg' thread stopped!");
        delete m_worker;
        m_worker = nullptr;
        return TRUE;
    }
    // No forced end: the thread ends with its dialog, and the object waits for it.
    LogError(nullptr, 0, "Main: 'ResTermDlg' thread not responding -> Terminated! Wait=%lu",
             static_cast<unsigned long>(WAIT_TIMEOUT));
    m_stopReported = true;
    return FALSE;
}

bool CResumeTerminateDlg::IsStopping() const
{
    return IsSet(m_stopEvent) || IsSet(m_ownStop);
}

UINT CResumeTerminateDlg::ResTermDlgThread(void* param)
{
    try
    {
        return static_cast<CResumeTerminateDlg*>(param)->RunWorker();
    }
    catch (...)
    {
        LogError(__FILE__, __LINE__,
                 "ERROR: Exception in 'ResumeTerminateDlg' thread! code=%lu. Thread terminated.",
                 0ul);
        return 0;
    }
}

void CResumeTerminateDlg::OnDesktopSwitch(void* object)
{
    // Called under the session's lock: only a post.
    auto* self = static_cast<CResumeTerminateDlg*>(object);
    if (const HWND open = self->GetWindow())
        PostMessage(open, WM_RESTERM_DESKTOP_SWITCH, 0, 0);
}

UINT CResumeTerminateDlg::RunWorker()
{
    LogUser(nullptr, 0, "ResumeTerminateDlg: Started.");
    m_desktop.AddDesktopSwitchCallback(OnDesktopSwitch, this);
    for (;;)
    {
        const DWORD wait =
            WaitForMultipleObjects({&m_stopEvent, &m_ownStop, &m_itemsWaiting}, FALSE, INFINITE);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_OBJECT_0 + 1)
        {
            LogUser(nullptr, 0, "ResumeTerminateDlg: Stop event (1) -> Exiting thread.");
            return 0;
        }
        if (wait != WAIT_OBJECT_0 + 2)
        {
            LogCritical(nullptr, 0,
                        "Unexpected wait status: %lu. Terminating ResumeTerminateDlg thread.",
                        static_cast<unsigned long>(wait));
            return 0;
        }
        std::string desktop;
        m_desktop.GetInputDesktopName(desktop);
        if (EqualNoCase(desktop, DESKTOP_WINLOGON))
        {
            LogUser(nullptr, 0, "ResumeTerminateDlg: WinLogon desktop! Waiting for switch...");
            m_desktop.WaitForDesktopSwitch();
            continue;
        }
        if (desktop == DESKTOP_DEFAULT && !m_desktop.WaitForTaskbar())
        {
            LogUser(nullptr, 0, "ResumeTerminateDlg: WaitForTaskbar failed. Continuing.");
            continue;
        }
        if (ShowNextItem() == 0)
            WaitForMultipleObjects({&m_stopEvent, &m_ownStop}, FALSE, SHOW_RETRY_PAUSE_MS);
    }
}

UINT CResumeTerminateDlg::ShowResTermItemThread(void* param)
{
    return static_cast<CResumeTerminateDlg*>(param)->RunItem();
}

UINT CResumeTerminateDlg::RunItem()
{
    {
        MV_TRACED_LOCK(m_cs, "m_cs");
        m_shownItem = CItem{0, {}, 0};
    }
    std::string desktop;
    m_desktop.GetInputDesktopName(desktop);
    LogDebug(__FILE__, __LINE__,
             "ResumeTerminateDlg: '%s' desktop. Showing ResumeTerminate dialog...",
             desktop.c_str());
    LRESULT result = -1;
    const BOOL ran = RunOnUiThread(
        [this, desktop]() -> LRESULT
        {
            RegisterTemplates();
            m_desktopName = desktop;
            return DialogBoxHandler(
                IDD_RESUME_TERMINATE, 0, [this](CWindowMessage& msg) { return OnMessage(msg); }, 0);
        },
        &result);
    // The process the dialog showed, as it took it.
    DWORD pid = 0;
    std::string name;
    {
        MV_TRACED_LOCK(m_cs, "m_cs");
        pid = m_shownItem.pid;
        name = m_shownItem.name;
    }
    switch (result)
    {
    case RT_RESULT_NOTHING:
    case RT_RESULT_REQUEUED:
    case RT_RESULT_NONE:
        break;
    case RT_RESULT_RESUME:
        m_processes.ResumeProcess(pid);
        m_processes.BringProcessToFront(pid, RESUMED_FRONT_WAIT_MS);
        break;
    case RT_RESULT_TERMINATE:
        m_processes.TerminateProcess(pid, name);
        break;
    case RT_RESULT_LOGOFF:
        m_desktop.OnLogoff(FALSE);
        break;
    case RT_RESULT_SHUTDOWN:
        m_desktop.OnLogoff(TRUE);
        break;
    default:
        LogError(__FILE__, __LINE__, "Invalid resume/terminate dlg return value: %d",
                 static_cast<int>(result));
        break;
    }
    // A dialog that could not be shown at all: the worker pauses before the next try.
    return ran && result != -1 ? 1 : 0;
}

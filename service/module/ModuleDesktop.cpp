// What the hidden dialog, the desktop monitor and the post-logon thread share in the
// module: the input desktop and its switch callbacks, the taskbar, the console started on
// the user's desktop, and the end of a session.
#include "common/log/Log.h"
#include "common/model/Process.h"
#include "common/threads/ThreadApi.h"
#include "common/threads/TracedLock.h"
#include "platform/process/CreateProcessAsUser.h"
#include "platform/session/SessionModel.h"
#include "platform/sync/Wait.h"
#include "service/module/ServiceModule.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rules/AppFolder.h"

#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
// No user is logged on at the desktop.
constexpr DWORD ERROR_NO_SUCH_LOGON_SESSION = 1312;
// How long the shutdown waits for each of the session's threads.
constexpr DWORD SESSION_THREAD_STOP_MS = 5000;
// A post-logon thread that a new logon replaces.
constexpr DWORD POST_LOGON_REPLACE_MS = 5;

// The console of the application folder, from its full path in quotes.
std::string ConsoleProgram()
{
    return DefaultApplicationFolder() + "\\Quillorvane.exe";
}

// The environment the console needs on the user's display.
CStartupInfo DesktopStartup(const CSessionState& session)
{
    CStartupInfo startup;
    std::vector<std::string> env;
    // A variable the session has no value for is left out and not set to an empty text.
    if (!session.display.empty())
        env.push_back("DISPLAY=" + session.display);
    if (!session.xauthority.empty())
        env.push_back("XAUTHORITY=" + session.xauthority);
    startup.environment = env;
    return startup;
}

// Started as the session's user (never as root), or as the caller when that is the user.
BOOL StartOnUserDesktop(const std::string& commandLine, CProcessHandle& process)
{
    // One snapshot supplies both the user and the display settings, so the two belong to the same
    // session.
    const CSessionState session = GetSessionState();
    if (session.shellUser)
        return CreateProcessAsUser(*session.shellUser, ConsoleProgram(), commandLine,
                                   DesktopStartup(session), process);
    if (::geteuid() != 0)
        return CreateProcess(ConsoleProgram(), commandLine, DesktopStartup(session), process);
    // The callers log GetLastError, so the refusal sets a code of its own.
    SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
    return FALSE;
}

// Ends a thread of the session within the time, or leaves it to end by itself with the
// warning: TRUE when it ended (its record is deleted).
BOOL EndThread(CMVThread*& thread, DWORD waitMs, const char* terminatingText)
{
    // No thread counts as ended, so stopping twice does no harm.
    if (!thread)
        return TRUE;
    // After the time is up, StopOrDetach gets one more try without waiting. If that fails too, the
    // record is not deleted here, but the caller's pointer becomes null in either case, so the
    // member is free for a new thread.
    if (thread->WaitForEnd(waitMs) == WAIT_OBJECT_0 || CMVThread::StopOrDetach(thread, 0))
    {
        delete thread;
        thread = nullptr;
        return TRUE;
    }
    LogWarning(nullptr, 0, "%s", terminatingText);
    thread = nullptr;
    return FALSE;
}
} // namespace

// Works in two passes: it copies the ids and names out of the list, then ends the processes.
// Ending one during the walk could change the list under the cursor.
void CServiceModule::TerminateSuspendedProcesses()
{
    CProcessMonitor* monitor = g_pProcessMonitor;
    if (!monitor)
        return;
    LogUser(nullptr, 0, "Logoff/Shutdown in progress: Terminating suspended processes.");
    // The list as it stands: each process once, in order; the first that cannot be ended
    // ends the round.
    std::vector<std::pair<DWORD, std::string>> suspended;
    XmlCursor cursor;
    for (IXmlObj* item = monitor->GetFirstListItem(LIST_ID_SUSPENDED, cursor); item;
         item = monitor->GetNextListItem(LIST_ID_SUSPENDED, cursor))
    {
        // An item of another type is not collected, but it is deleted below like the rest.
        if (const auto* p = dynamic_cast<const CProcess*>(item))
            suspended.emplace_back(p->GetPid(), p->GetProcessName());
        // Each item the cursor returns is released by this loop, which is why the name was copied
        // into a string.
        item->Delete();
    }
    for (const auto& [pid, name] : suspended)
        if (monitor->TerminateProcess(pid, name.c_str()) != ERROR_SUCCESS)
            break;
}

// Winds up the session in order: the taskbar signal, the post-logon thread, then the console. The
// shutdown flag is set last, so IsShutdownInProgress does not report this shutdown while the steps
// before it still run.
void CServiceModule::OnLogoff(BOOL shutdown)
{
    // A signal left from this session would let WaitForTaskbar return at once in the next.
    m_taskbar.Reset();
    if (HasPostLogonThread())
    {
        LogUser(nullptr, 0, "Stopping post logon thread...");
        StopPostLogonThread(m_times.postLogonJoinMs, "Terminating post logon thread<3>...");
    }
    if (HasAdminGuiProcess())
        CloseAdminGui();
    MV_TRACED_LOCK(m_cs, "m_cs");
    // A plain logoff stores FALSE here.
    m_logoffOrShutdown = shutdown;
}

BOOL CServiceModule::IsShutdownInProgress()
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    return m_logoffOrShutdown;
}

// Fails on a null callback or a full table. Duplicates are not filtered, so a callback added twice
// is called twice for each switch. The object pointer is stored as it is and has to stay valid as
// long as switches may be announced.
BOOL CServiceModule::AddDesktopSwitchCallback(DESKTOP_SWITCH_CALLBACK callback, void* object)
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    if (!callback || m_callbackCount >= MAX_DESKTOP_SWITCH_CALLBACKS)
        return FALSE;
    m_callbacks[m_callbackCount] = callback;
    m_callbackObjects[m_callbackCount] = object;
    ++m_callbackCount;
    return TRUE;
}

int CServiceModule::GetDesktopSwitchCallbackCount()
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    return m_callbackCount;
}

void CServiceModule::BeginDesktopSwitch()
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    // Reset before the switch is announced, so that a thread woken by the switch and asking for
    // the name waits for the new one.
    m_desktopNameValid.Reset();
    m_desktopSwitch.Set();
    // The callbacks run in the order they were added, with m_cs held. One that waits in
    // GetInputDesktopName would block the switch, because SetInputDesktop needs this lock to make
    // the name valid.
    for (int i = 0; i < m_callbackCount; ++i)
        m_callbacks[i](m_callbackObjects[i]);
}

void CServiceModule::SetInputDesktop(const std::string& name)
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    // The event is set before the name is stored, but a reader woken by it must first get m_cs and
    // therefore sees the new name.
    m_desktopNameValid.Set();
    m_desktopSwitch.Reset();
    m_inputDesktop = name;
}

// Waits without holding m_cs, which SetInputDesktop needs in order to end the wait.
BOOL CServiceModule::GetInputDesktopName(std::string& name)
{
    // Until the name is current; a stop ends the wait, so that no shutdown waits here.
    if (WaitForMultipleObjects({&m_desktopNameValid, &m_stop}, FALSE, INFINITE) != WAIT_OBJECT_0)
        return FALSE;
    MV_TRACED_LOCK(m_cs, "m_cs");
    name = m_inputDesktop;
    return TRUE;
}

BOOL CServiceModule::WaitForDesktopSwitch()
{
    // The lowest signalled index is reported, so a stop wins when both events are set. TRUE stands
    // for index 1, the switch.
    return WaitForMultipleObjects({&m_stop, &m_desktopSwitch}, FALSE, INFINITE) ==
           WAIT_OBJECT_0 + 1;
}

BOOL CServiceModule::WaitForTaskbar()
{
    // TRUE only for the taskbar at index 1; a stop or a desktop switch ends the wait with FALSE.
    // When the taskbar and the switch are both signalled, the taskbar wins by its lower index.
    return WaitForMultipleObjects({&m_stop, &m_taskbar, &m_desktopSwitch}, FALSE, INFINITE) ==
           WAIT_OBJECT_0 + 1;
}

// Returns an invalid handle on failure and then leaves the remembered process as it was. On
// success the handle is also kept in m_adminGui, where CloseAdminGui finds it.
CProcessHandle CServiceModule::StartAdminGui(DWORD pid, HWND window)
{
    const std::string program = ConsoleProgram();
    // The program path is quoted because it may hold spaces. For window 12 and process 340 the
    // line ends in "/m 12 /p 340".
    const std::string commandLine = "\"" + program + "\" \"(local host)\" /Y NoTaskbar /m " +
                                    std::to_string(window) + " /p " + std::to_string(pid);
    CProcessHandle process;
    if (!StartOnUserDesktop(commandLine, process))
    {
        LogError(nullptr, 0, "Failed to start process:\n%s\nerror: %lu", commandLine.c_str(),
                 static_cast<unsigned long>(GetLastError()));
        return {};
    }
    std::lock_guard<std::mutex> guard(m_adminGuiCs);
    m_adminGui = process;
    return process;
}

// Tells whether a handle is held, even if the process has exited, so that OnLogoff also releases
// the handle of a console that ended by itself. IsAdminGuiRunning asks for a live process.
BOOL CServiceModule::HasAdminGuiProcess()
{
    std::lock_guard<std::mutex> guard(m_adminGuiCs);
    return m_adminGui.IsValid();
}

BOOL CServiceModule::IsAdminGuiRunning()
{
    std::lock_guard<std::mutex> guard(m_adminGuiCs);
    return m_adminGui.IsValid() && !m_adminGui.HasExited();
}

// Asks the console to close through its window and ends the process if it does not exit in time.
// Without a usable window, a process still running is ended at once. The stored handle is closed
// last in both cases.
void CServiceModule::CloseAdminGui()
{
    LogUser(nullptr, 0, "Closing Admin GUI window...");
    CProcessHandle process;
    {
        std::lock_guard<std::mutex> guard(m_adminGuiCs);
        // Works on a copy, so that the wait below does not hold m_adminGuiCs against the other
        // methods.
        process = m_adminGui;
    }
    // Takes the window handle and clears it in one atomic step, so two calls at once cannot both
    // post to the same window.
    const HWND window = m_adminMainWnd.exchange(0);
    if (window && PostMessage(window, WM_CLOSE, 0, 0))
    {
        if (process.IsValid() && !process.WaitForExit(m_times.adminGuiCloseMs))
        {
            LogWarning(nullptr, 0, "Admin GUI not responding -> Terminated!");
            ::TerminateProcess(process, 0);
        }
    }
    else
    {
        LogError(nullptr, 0, "Invalid Admin GUI window handle: %lu, error=%lu",
                 static_cast<unsigned long>(window), static_cast<unsigned long>(GetLastError()));
        if (process.IsValid() && !process.HasExited())
        {
            LogUser(nullptr, 0, "Admin GUI process terminated.");
            ::TerminateProcess(process, 0);
        }
    }
    if (process.IsValid())
    {
        LogUser(nullptr, 0, "Closing Admin GUI process handle!");
        std::lock_guard<std::mutex> guard(m_adminGuiCs);
        m_adminGui.Close();
    }
}

BOOL CServiceModule::InvokeClient()
{
    std::string commandLine = "\"";
    commandLine += ConsoleProgram();
    commandLine += "\" /NoService";
    // This handle is not remembered, so CloseAdminGui does not act on a console started here.
    CProcessHandle process;
    if (!StartOnUserDesktop(commandLine, process))
    {
        LogError(nullptr, 0, "Failed to start process:\n%s\nerror: %lu", commandLine.c_str(),
                 static_cast<unsigned long>(GetLastError()));
        return FALSE;
    }
    return TRUE;
}

void CServiceModule::SetHiddenWindow(HWND hwnd)
{
    m_hiddenWnd = hwnd;
}

HWND CServiceModule::GetHiddenWindow()
{
    return m_hiddenWnd;
}

void CServiceModule::SetAdminMainWindow(HWND hwnd)
{
    m_adminMainWnd = hwnd;
}

HWND CServiceModule::GetAdminMainWindow()
{
    return m_adminMainWnd;
}

BOOL CServiceModule::HasPostLogonThread()
{
    std::lock_guard<std::mutex> guard(m_postLogonCs);
    return m_postLogonThread != nullptr;
}

// Holds m_postLogonCs during the wait, so HasPostLogonThread and RestartPostLogonThread may block
// for up to waitMs.
void CServiceModule::StopPostLogonThread(DWORD waitMs, const char* terminatingText)
{
    std::lock_guard<std::mutex> guard(m_postLogonCs);
    if (!m_postLogonThread)
        return;
    // Set before the wait, so that the thread can see the request while it is being waited for.
    // The event stays set until RestartPostLogonThread resets it.
    m_postLogonStop.Set();
    EndThread(m_postLogonThread, waitMs, terminatingText);
}

void CServiceModule::RestartPostLogonThread()
{
    std::lock_guard<std::mutex> guard(m_postLogonCs);
    EndThread(m_postLogonThread, POST_LOGON_REPLACE_MS, "Terminating post logon thread<2>...");
    // An earlier StopPostLogonThread leaves the event set, and the new thread would start with a
    // stop already signalled.
    m_postLogonStop.Reset();
    m_postLogonThread = BeginWorkerThread(&PostLogonThread, this, "PostLogonThread");
    if (!m_postLogonThread)
        LogError(nullptr, 0, "Failed to start the post logon thread! error=%lu",
                 static_cast<unsigned long>(GetLastError()));
}

// Returns TRUE once m_startup is signalled. After a time-out the thread stays recorded, so
// StopSessionThreads can still end it.
BOOL CServiceModule::StartShutdownMonitor(DWORD waitMs)
{
    // Reset before the thread exists, so that neither an old signal is taken for the new one nor a
    // quick new one is lost.
    m_startup.Reset();
    m_monitorDlgThread = BeginWorkerThread(&MonitorDlgThread, this, "MonitorDlg");
    if (!m_monitorDlgThread)
    {
        LogError(nullptr, 0, "Failed to start the shutdown monitor thread! error=%lu",
                 static_cast<unsigned long>(GetLastError()));
        return FALSE;
    }
    // The end event is watched as well, so a thread that ends early gives FALSE at once and not
    // after the full waitMs.
    const DWORD rc =
        WaitForMultipleObjects({&m_startup, &m_monitorDlgThread->GetEndEvent()}, FALSE, waitMs);
    if (rc == WAIT_TIMEOUT)
        LogError(nullptr, 0, "Main: The shutdown monitor did not start within %lu ms.",
                 static_cast<unsigned long>(waitMs));
    return rc == WAIT_OBJECT_0;
}

// Reports only that the thread was created; unlike StartShutdownMonitor it does not wait for a
// sign of life.
BOOL CServiceModule::StartDesktopMonitor()
{
    m_desktopThread = BeginWorkerThread(&DesktopMonitorThread, this, "Desktop Monitor");
    if (!m_desktopThread)
        LogError(nullptr, 0, "Failed to start the desktop monitor thread! error=%lu",
                 static_cast<unsigned long>(GetLastError()));
    return m_desktopThread != nullptr;
}

// Ends the three threads one after the other, each with its own limit of 5 seconds, so the waits
// can add up to about 15. It does not set m_stop, so a thread waiting on that event has to be told
// before this call.
BOOL CServiceModule::StopSessionThreads()
{
    // The dialog is told by a message before the first wait, so it can wind down while the other
    // threads are being ended.
    if (const HWND dialog = GetHiddenWindow())
        PostMessage(dialog, WM_MONITORDLG_STOP, 0, 0);
    BOOL ended =
        EndThread(m_desktopThread, SESSION_THREAD_STOP_MS, "Terminating desktop monitor thread...");
    {
        std::lock_guard<std::mutex> guard(m_postLogonCs);
        m_postLogonStop.Set();
        // EndThread stands before the && so that it runs even when an earlier thread did not end.
        // The result is TRUE only if the three of them ended.
        ended = EndThread(m_postLogonThread, SESSION_THREAD_STOP_MS,
                          "Terminating post logon thread...") &&
                ended;
    }
    ended = EndThread(m_monitorDlgThread, SESSION_THREAD_STOP_MS,
                      "Terminating shutdown monitor thread...") &&
            ended;
    return ended;
}

/*
 * Connects the program to the service manager and keeps the service's status, event reports, log
 * window thread and RPC server thread. In service mode Start hands control to the dispatcher,
 * which comes back through ServiceMain into Run; otherwise Start calls Run itself. Control
 * requests arrive in Handler, which marks the stop as pending and wakes the main loop. Status
 * changes are made under m_statusCs and passed on by ReportStatus after the lock is released. The
 * RPC server must be shut down in a fixed order: refuse new work, stop listening, destroy the
 * contexts, unregister, then wait for the thread.
 */
#include "service/module/ServiceModule.h"

#include "common/log/Log.h"
#include "common/threads/ThreadApi.h"
#include "common/threads/UiThreadHost.h"
#include "common/users/UserManager.h"
#include "platform/services/EventLog.h"
#include "platform/ui/Dialog.h"
#include "service/desktop/ResTermDesktop.h"
#include "service/email/EmailNotifier.h"
#include "service/logwindow/LogDlg.h"
#include "service/resterm/ResTermAdapters.h"
#include "service/resterm/ResumeTerminateDlg.h"
#include "service/rpcserver/MonitorEventPublisher.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

CServiceModule* g_pModule = nullptr;

namespace
{
// How long the end of the program waits for the log window's thread.
constexpr DWORD LOG_WINDOW_STOP_MS = 3000;
// Event texts are at most this long.
constexpr size_t EVENT_TEXT_CHARS = 255;
} // namespace

CServiceModule::CServiceModule(CRpcServer& rpc) : m_rpc(rpc), m_exit([](int code) { _exit(code); })
{
    // The four events of the session are made with the members; a failure is the log's.
    if (!m_taskbar.IsOpen())
        LogUser(nullptr, 0, "Failed to create taskbar event! error=%lu",
                static_cast<unsigned long>(GetLastError()));
    if (!m_desktopSwitch.IsOpen())
        LogUser(nullptr, 0, "Failed to create desktop switch event<1>! error=%lu",
                static_cast<unsigned long>(GetLastError()));
    if (!m_desktopNameValid.IsOpen())
        LogUser(nullptr, 0, "Failed to create desktop switch event<2>! error=%lu",
                static_cast<unsigned long>(GetLastError()));
    // The callback captures this, so the destructor takes it back before anything else.
    m_protection.SetLogWindow([this] { return StartLogWindow(); });
}

CServiceModule::~CServiceModule()
{
    m_protection.SetLogWindow(nullptr);
    // A wait of 0 only asks whether the thread has ended. If it has, the unique_ptr frees the
    // record as usual.
    if (m_rpcThread && m_rpcThread->WaitForEnd(0) != WAIT_OBJECT_0)
    {
        // Not stopped by the shutdown sequence: leave the thread to end by itself.
        CMVThread* t = m_rpcThread.release();
        CMVThread::StopOrDetach(t, 0);
        delete t;
    }
}

void CServiceModule::Init()
{
    m_service = TRUE;
    m_name = QV_SERVICE_NAME;
    std::lock_guard<std::mutex> guard(m_statusCs);
    // The zeroed status also means exit code 0 if ServiceMain and Run never get to set one.
    m_status = SERVICE_STATUS{};
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwCurrentState = SERVICE_STOPPED;
    m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
}

namespace
{
// The dispatcher takes plain functions without an object, so these two forward to the module in
// g_pModule, which must be set before the dispatcher starts.
void ServiceMainEntry(DWORD argc, char** argv)
{
    g_pModule->ServiceMain(argc, argv);
}

void HandlerEntry(DWORD control)
{
    g_pModule->Handler(control);
}
} // namespace

void CServiceModule::Start()
{
    if (!m_service)
    {
        Run();
        return;
    }
    g_pModule = this;
    // The pair of null pointers marks the end of the table.
    const SERVICE_TABLE_ENTRY table[] = {{m_name.c_str(), &ServiceMainEntry}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcher(table))
        LogError(nullptr, 0, "StartServiceCtrlDispatcher failed! error=%lu",
                 static_cast<unsigned long>(GetLastError()));
}

void CServiceModule::ServiceMain(DWORD, char**)
{
    {
        std::lock_guard<std::mutex> guard(m_statusCs);
        // Set before the handler is registered, so the first status the manager receives is
        // already a pending start.
        m_status.dwCurrentState = SERVICE_START_PENDING;
    }
    m_hStatus = RegisterServiceCtrlHandler(m_name.c_str(), &HandlerEntry);
    if (!m_hStatus)
    {
        LogErrorEvent("Handler not installed");
        return;
    }
    SetServiceStatus(SERVICE_START_PENDING);
    {
        std::lock_guard<std::mutex> guard(m_statusCs);
        m_status.dwWin32ExitCode = 0;
        m_status.dwCheckPoint = 0;
        m_status.dwWaitHint = 0;
    }
    Run();
}

void CServiceModule::Handler(DWORD control)
{
    switch (control)
    {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        LogUser(nullptr, 0, "'%s' service request received.",
                control == SERVICE_CONTROL_STOP ? "Stop" : "Shutdown");
        // The pending stop is recorded before the main loop is woken, so a late progress report
        // from the start-up can no longer show the service as starting.
        SetServiceStatus(SERVICE_STOP_PENDING);
        m_queue.Post(WM_QUIT);
        m_stop.Set();
        break;
    case SERVICE_CONTROL_INTERROGATE:
        break;
    default:
        LogErrorEvent("Bad service request");
        LogError(nullptr, 0, "Bad service request: %lu", static_cast<unsigned long>(control));
        break;
    }
}

// Works on a copy so that the lock is not held during the call to the manager. Without a status
// handle, as in a plain process run, nothing is sent.
void CServiceModule::ReportStatus()
{
    SERVICE_STATUS status;
    {
        std::lock_guard<std::mutex> guard(m_statusCs);
        status = m_status;
    }
    if (m_hStatus)
        ::SetServiceStatus(m_hStatus, &status);
}

void CServiceModule::SetServiceStatus(DWORD state)
{
    {
        std::lock_guard<std::mutex> guard(m_statusCs);
        // Check point and wait hint belong to one pending state, so a new state starts with both
        // at 0. Setting the same state again keeps them.
        if (state != m_status.dwCurrentState)
        {
            m_status.dwCheckPoint = 0;
            m_status.dwWaitHint = 0;
        }
        m_status.dwCurrentState = state;
    }
    ReportStatus();
}

// Raises the check point on each call, which shows the manager that a slow start or stop is still
// moving. If a stop arrives during start-up, SetServiceStatus puts the check point at 0; the next
// start report then goes out as a pending stop with check point 1.
void CServiceModule::ReportProgress(DWORD state, DWORD waitHint)
{
    {
        std::lock_guard<std::mutex> guard(m_statusCs);
        // A stop that came meanwhile is not turned back into a start.
        if (state == SERVICE_START_PENDING && m_status.dwCurrentState == SERVICE_STOP_PENDING)
            state = SERVICE_STOP_PENDING;
        if (state != m_status.dwCurrentState)
            m_status.dwCheckPoint = 0;
        m_status.dwCurrentState = state;
        ++m_status.dwCheckPoint;
        m_status.dwWaitHint = waitHint;
    }
    ReportStatus();
}

SERVICE_STATUS CServiceModule::GetStatus()
{
    std::lock_guard<std::mutex> guard(m_statusCs);
    return m_status;
}

// A refused start carries ERROR_SERVICE_SPECIFIC_ERROR with the specific code 1, and the program
// then exits with 1. Without that marker the general code is returned as it is.
int CServiceModule::GetExitCode()
{
    const SERVICE_STATUS s = GetStatus();
    return static_cast<int>(s.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                                ? s.dwServiceSpecificExitCode
                                : s.dwWin32ExitCode);
}

void CServiceModule::ReportEventText(WORD type, const char* format, va_list args)
{
    if (!m_service)
        return;
    char text[EVENT_TEXT_CHARS + 1];
    // Longer texts are cut: of 300 characters the first 255 are kept, and the last byte holds the
    // terminator.
    std::vsnprintf(text, sizeof text, format, args);
    CEventSource source = RegisterEventSource(nullptr, m_name.c_str());
    if (source.IsOpen())
    {
        ReportEvent(source, type, 0, QV_EVENT_ID, {text});
        DeregisterEventSource(source);
    }
}

void CServiceModule::LogEvent(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ReportEventText(EVENTLOG_INFORMATION_TYPE, format, args);
    va_end(args);
}

void CServiceModule::LogWarningEvent(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ReportEventText(EVENTLOG_WARNING_TYPE, format, args);
    va_end(args);
}

void CServiceModule::LogErrorEvent(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ReportEventText(EVENTLOG_ERROR_TYPE, format, args);
    va_end(args);
}

BOOL CServiceModule::StartLogWindow()
{
    if (const HWND open = CLogDlg::Get().GetWindow())
    {
        ShowWindow(open, SW_SHOW);
        SetForegroundWindow(open);
        return TRUE;
    }
    // A thread that still runs is bringing its window up.
    if (m_logWindowThread && m_logWindowThread->WaitForEnd(0) != WAIT_OBJECT_0)
        return TRUE;
    // At this point there is either no thread or one that has ended, for instance after its window
    // was closed. This call frees the old record before the pointer is overwritten.
    StopLogWindow();
    m_logWindowThread = BeginDesktopThread(&LogWindowThread, &CLogDlg::Get(), "LogWindow");
    if (!m_logWindowThread)
    {
        LogError(nullptr, 0, "Failed to start the log window thread! error=%lu",
                 static_cast<unsigned long>(GetLastError()));
        return FALSE;
    }
    return TRUE;
}

void CServiceModule::StopLogWindow()
{
    // Posted, not sent, so this thread does not block on the window's thread; the wait below has
    // its own limit.
    if (const HWND open = CLogDlg::Get().GetWindow())
        PostMessage(open, WM_CLOSE, 0, 0);
    if (!m_logWindowThread)
        return;
    if (m_logWindowThread->WaitForEnd(LOG_WINDOW_STOP_MS) != WAIT_OBJECT_0)
    {
        LogError(nullptr, 0, "LogWindow thread not responding.");
        // The record is kept because the thread still runs. A later StartLogWindow finds it there
        // and starts no second thread.
        return;
    }
    delete m_logWindowThread;
    m_logWindowThread = nullptr;
}

BOOL CServiceModule::StartRpcServer()
{
    // One thread per module: the record stays after the thread has ended, so a second start is
    // refused. Only a failed creation clears it and allows another try.
    if (m_rpcThread)
        return FALSE;
    m_rpcThread = std::make_unique<CMVThread>(&RpcServerThread, this, "RPC server");
    if (!m_rpcThread->CreateThread())
    {
        m_rpcThread.reset();
        return FALSE;
    }
    return TRUE;
}

// FALSE can mean that no thread was started or that the thread itself ended with FALSE;
// STILL_ACTIVE means the time ran out first.
DWORD CServiceModule::WaitRpcServerThread(DWORD milliseconds)
{
    if (!m_rpcThread)
        return FALSE;
    if (m_rpcThread->WaitForEnd(milliseconds) != WAIT_OBJECT_0)
        return STILL_ACTIVE;
    return m_rpcThread->GetExitCode();
}

void CServiceModule::StopRpcServer()
{
    // New logins and calls are refused and every long monitor call is woken first, so
    // that listening can stop after the calls have drained and no context is destroyed
    // under a running call.
    m_protection.BeginStop();
    LogUser(nullptr, 0, "Stopping RPC listen.");
    const RPC_STATUS stopped = m_rpc.StopListening();
    LogUser(nullptr, 0, "RpcMgmtStopServerListening returned: %lu",
            static_cast<unsigned long>(stopped));
    if (stopped != RPC_S_OK)
    {
        // The exit handler can be replaced by one that returns. The return after it then keeps the
        // contexts from being destroyed while calls may still be running.
        m_exit(static_cast<int>(stopped));
        return;
    }
    m_protection.DestroyAllContexts();
    LogUser(nullptr, 0, "Unregistering RPC server.");
    const RPC_STATUS unregistered = m_rpc.UnregisterIf(&ProtectionServiceIfId(), false);
    LogUser(nullptr, 0, "RpcServerUnregisterIf returned %lu",
            static_cast<unsigned long>(unregistered));
    if (unregistered != RPC_S_OK)
    {
        m_exit(static_cast<int>(unregistered));
        return;
    }
    // Gives the thread up to 10 seconds to end. If it is still running after that, the destructor
    // detaches it.
    WaitRpcServerThread(10000);
}

// The service module: the service's name, status and shared events; installation and
// removal of the service and its two drivers; the service's main and control routines;
// the event log; the start-up and shutdown sequence (Run); and what the hidden dialog and
// the desktop monitor share (the input desktop, the taskbar, the console started for a
// user whose taskbar does not come).
#pragma once

#include "common/threads/MVThread.h"
#include "common/ui/AdminMessages.h"
#include "platform/process/ProcessHandle.h"
#include "platform/rpc/RpcServer.h"
#include "platform/services/ServiceDispatcher.h"
#include "platform/sync/CriticalSection.h"
#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"
#include "platform/ui/Window.h"
#include "service/module/ThreadMessageQueue.h"
#include "service/rpcserver/ProtectionServer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CDesktopLauncher;
class CEmailNotifier;
class CMonitorEventPublisher;
class CMonitorProcesses;
class CResTermDesktop;
class CResumeTerminateDlg;
class CUserManager;

// The local endpoint of the service ("ncalrpc").
constexpr const char* QV_RPC_LOCAL_ENDPOINT = "QuillorvaneSrv_LPC";
constexpr unsigned QV_RPC_MAX_CALLS = 20;

// The service's name (string resource 501).
constexpr const char* QV_SERVICE_NAME = "QuillorvaneSrv";
constexpr const char* QV_SERVICE_DESCRIPTION =
    "Monitors process activities and optionally suspends disallowed processes.";
constexpr const char* QV_SERVICE_MUTEX = "MV_QUILLORVANESRV_MUTEX";
// The event id of every event the service reports.
constexpr DWORD QV_EVENT_ID = 260;
// The specific exit code of a start that was refused (another instance, the installation,
// the crash guard, the system configuration, the process monitor).
constexpr DWORD QV_EXIT_START_REFUSED = 1;

// Private messages of the hidden dialog (WM_ADMIN_MAINWND is the console's).
constexpr UINT WM_MONITORDLG_201 = 0x0400 + 201;
constexpr UINT WM_MONITORDLG_STOP = 0x0400 + 202;
constexpr UINT WM_MONITORDLG_203 = 0x0400 + 203;
constexpr UINT WM_MONITORDLG_ADD_WINDOW = 0x0400 + 204;
constexpr UINT WM_MONITORDLG_205 = 0x0400 + 205;

constexpr int MAX_DESKTOP_SWITCH_CALLBACKS = 5;

// A desktop-switch callback: called under the module's lock when a switch begins.
using DESKTOP_SWITCH_CALLBACK = void (*)(void* object);

// The waits of the desktop monitor and the post-logon thread (tests shorten them).
struct CDesktopTimes
{
    DWORD taskbarWaitMs = 10000; // after a logon, before the console is started
    DWORD consoleRetryMs = 3000; // then between looks
    DWORD taskbarPollMs = 100;
    DWORD switchPollMs = 500; // while the new desktop's name has not come
    int switchPolls = 42;
    DWORD postLogonJoinMs = 300; // a post-logon thread that is stopped
    DWORD adminGuiCloseMs = 3000;
};

// The crash guard's reading of "status" and "CrashDetect" (see Run).
enum class ECrashGuard
{
    Clean,      // "status" 0: the last run ended in order; the stamp goes
    FirstCrash, // an unclean end, no recent stamp: start with the warning, stamp now
    StaleStamp, // a stamp in the future (the clock was set back): overwritten, start
    Refuse,     // a second unclean end within 300 s of the stamp
};
constexpr LONGLONG CRASH_GUARD_SECONDS = 300;
ECrashGuard JudgeCrashGuard(DWORD status, const FILETIME* stamp, const FILETIME& now);

class CServiceModule
{
  public:
    // rpc: the run time's server to use (the process's own one in the service).
    explicit CServiceModule(CRpcServer& rpc = RpcProcessServer());
    ~CServiceModule();
    CServiceModule(const CServiceModule&) = delete;
    CServiceModule& operator=(const CServiceModule&) = delete;

    // ---- entry and service control
    // Service flag on, the name, a stopped status of an own process accepting stop and
    // shutdown.
    void Init();
    // With the service flag: the service control dispatcher runs ServiceMain; without it,
    // Run at once.
    void Start();
    void ServiceMain(DWORD argc, char** argv);
    void Handler(DWORD control);
    // Sets the state and reports the whole status (with a status handle).
    void SetServiceStatus(DWORD state);
    // A pending state's next check point with its wait hint.
    void ReportProgress(DWORD state, DWORD waitHint);
    SERVICE_STATUS GetStatus();
    // The program's exit code: the status's exit code (its specific code for a refusal).
    int GetExitCode();

    BOOL IsServiceMode() const { return m_service; }
    BOOL IsConsoleMode() const { return m_console; }
    void SetServiceMode(BOOL service) { m_service = service; }
    void SetConsoleMode(BOOL console) { m_console = console; }
    const std::string& GetServiceName() const { return m_name; }

    // ---- installation
    BOOL IsInstalled();
    BOOL Install();
    BOOL Uninstall();
    BOOL RegisterServer(BOOL install);
    BOOL UnregisterServer();
    // The program file the service is installed with (default: the running one).
    void SetModulePath(const std::string& windowsPath) { m_modulePath = windowsPath; }
    std::string GetModulePath() const;

    // ---- event log (service mode only); the formats are the service's own texts
    void LogEvent(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogWarningEvent(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogErrorEvent(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const CEvent& GetStopEvent() const { return m_stop; }
    // The main thread's message queue (WM_QUIT ends the main loop).
    CThreadMessageQueue& GetMessageQueue() { return m_queue; }
    // The stop signals (SIGTERM, SIGINT) of a run without the service control manager.
    void SetStopSignalFd(int fd) { m_stopSignals = fd; }

    // ---- the log window
    BOOL StartLogWindow();
    void StopLogWindow();

    // ---- start-up and shutdown (ServiceRun.cpp)
    void Run();
    BOOL CheckSystemConfiguration(std::string& reason);

    // ---- RPC server
    CRpcServer& GetRpcServer() { return m_rpc; }
    CProtectionServer& GetProtectionServer() { return m_protection; }
    // Set by the "RPC server" thread once it listens.
    CEvent& GetRpcStartedEvent() { return m_rpcStarted; }
    // Starts the "RPC server" thread (RpcServerThread). FALSE when it could not start.
    BOOL StartRpcServer();
    // The thread's result once it has ended (TRUE: listening ended without error);
    // STILL_ACTIVE while it runs, FALSE when it never started.
    DWORD WaitRpcServerThread(DWORD milliseconds);
    // Stops the RPC server: no new logins and calls, the long monitor calls are woken,
    // listening stops once the running calls have drained, then every context is
    // destroyed and the interface unregistered. A failed step ends the process with its
    // code (the exit handler).
    void StopRpcServer();
    // How a failed stop ends the process; the default is _exit(code).
    void SetExitHandler(std::function<void(int)> handler) { m_exit = std::move(handler); }

    // ---- session: hidden dialog and desktop monitor (ModuleDesktop.cpp)
    void TerminateSuspendedProcesses();
    void OnLogoff(BOOL shutdown);
    BOOL IsShutdownInProgress();
    BOOL AddDesktopSwitchCallback(DESKTOP_SWITCH_CALLBACK callback, void* object);
    int GetDesktopSwitchCallbackCount();
    BOOL GetInputDesktopName(std::string& name);
    BOOL WaitForDesktopSwitch();
    BOOL WaitForTaskbar();
    // The console on the user's desktop for the suspended process pid: the handle of its
    // process, invalid on failure.
    CProcessHandle StartAdminGui(DWORD pid, HWND window);
    void CloseAdminGui();
    // Starts the console of "InvokeClient" ("/NoService").
    BOOL InvokeClient();

    // What the desktop monitor, the post-logon thread and the hidden dialog share.
    CEvent& GetTaskbarEvent() { return m_taskbar; }
    CEvent& GetDesktopSwitchEvent() { return m_desktopSwitch; }
    CEvent& GetDesktopNameValidEvent() { return m_desktopNameValid; }
    CEvent& GetPostLogonStopEvent() { return m_postLogonStop; }
    CEvent& GetStartupEvent() { return m_startup; }
    // Under the module's lock: marks a switch begun and runs the callbacks; or stores the
    // name of the desktop now in front.
    void BeginDesktopSwitch();
    void SetInputDesktop(const std::string& name);
    void SetHiddenWindow(HWND hwnd);
    HWND GetHiddenWindow();
    void SetAdminMainWindow(HWND hwnd);
    HWND GetAdminMainWindow();
    BOOL HasAdminGuiProcess();
    BOOL IsAdminGuiRunning();
    // The post-logon thread: started anew after a departure from the logon desktop.
    void RestartPostLogonThread();
    void StopPostLogonThread(DWORD waitMs, const char* terminatingText);
    BOOL HasPostLogonThread();
    CDesktopTimes& GetDesktopTimes() { return m_times; }

    // Threads of the session (started and ended by Run; tests start them alone).
    BOOL StartShutdownMonitor(DWORD waitMs);
    BOOL StartDesktopMonitor();
    // Ends them in order (the dialog by WM_USER+202 once the stop event is set); FALSE when
    // one did not end in its time and was left to end by itself.
    BOOL StopSessionThreads();

    // ---- the service's own threads, for the order of the shutdown
    void SetStopEventForTests() { m_stop.Set(); }

  private:
    void ReportStatus();
    void ReportEventText(WORD type, const char* format, va_list args);
    BOOL WaitForStopOrStartup(const CWaitable& startup, const CMVThread* thread, DWORD waitMs,
                              DWORD* which);
    void MainLoop();
    // Run's steps; FALSE: the start is refused (logged, event reported).
    BOOL RunCrashGuard();
    void LoadManagers();
    BOOL StartProcessMonitor();
    // The blocked-process dialog over the process monitor and the desktop monitor.
    void CreateBlockedProcessDialog();
    // FALSE when its worker did not end in time.
    BOOL StopBlockedProcessDialog();
    void StopAndDestroyManagers(BOOL saved);

    CRpcServer& m_rpc;
    CProtectionServer m_protection;
    CEvent m_rpcStarted{TRUE, FALSE};
    std::unique_ptr<CMVThread> m_rpcThread;
    std::function<void(int)> m_exit;

    BOOL m_service = FALSE;
    BOOL m_console = FALSE;
    std::mutex m_statusCs;
    SERVICE_STATUS m_status;
    std::string m_name = QV_SERVICE_NAME;
    SERVICE_STATUS_HANDLE m_hStatus = 0;
    std::atomic<DWORD> m_mainThreadId{0};
    CEvent m_stop{TRUE, FALSE};
    CThreadMessageQueue m_queue;
    int m_stopSignals = -1;
    std::string m_modulePath;

    // Session (Part of the hidden dialog and the desktop monitor).
    CEvent m_postLogonStop{TRUE, FALSE};
    CEvent m_taskbar{TRUE, FALSE};
    CProcessHandle m_adminGui;
    std::atomic<HWND> m_adminMainWnd{0};
    std::atomic<HWND> m_hiddenWnd{0};
    CEvent m_startup{TRUE, FALSE};
    BOOL m_logoffOrShutdown = FALSE; // under m_cs
    CMVThread* m_postLogonThread = nullptr;
    std::mutex m_postLogonCs; // the post-logon thread's record
    CEvent m_desktopSwitch{TRUE, FALSE};
    CEvent m_desktopNameValid{TRUE, FALSE};
    DESKTOP_SWITCH_CALLBACK m_callbacks[MAX_DESKTOP_SWITCH_CALLBACKS] = {};
    void* m_callbackObjects[MAX_DESKTOP_SWITCH_CALLBACKS] = {};
    int m_callbackCount = 0;
    std::string m_inputDesktop;
    CCriticalSection m_cs;
    std::mutex m_adminGuiCs;
    CDesktopTimes m_times;

    CMVThread* m_monitorDlgThread = nullptr;
    CMVThread* m_desktopThread = nullptr;
    CMVThread* m_logWindowThread = nullptr;

    // The managers of a run (also reachable through their global pointers).
    std::unique_ptr<CUserManager> m_users;
    std::shared_ptr<CEmailNotifier> m_email;
    std::unique_ptr<CMonitorEventPublisher> m_publisher;
    // The blocked-process dialog and what it reaches of the service (they live as long as
    // the process monitor).
    std::unique_ptr<CMonitorProcesses> m_dialogProcesses;
    std::unique_ptr<CResTermDesktop> m_dialogDesktop;
    std::unique_ptr<CDesktopLauncher> m_dialogLauncher;
    std::unique_ptr<CResumeTerminateDlg> m_blockedDialog;
    // Guards the managers against their destruction for the log window's save key.
    std::mutex m_managersCs;
};

// The one module of the service program (set by its entry).
extern CServiceModule* g_pModule;

// Thread "RPC server" (param: the CServiceModule): registers the protocol sequences and the
// interface, sets the started event and listens until listening is stopped.
UINT RpcServerThread(void* param);
// Thread "MonitorDlg" (param: the CServiceModule): runs the hidden dialog.
UINT MonitorDlgThread(void* param);
// Thread "Desktop Monitor" and thread "PostLogonThread" (param: the CServiceModule).
UINT DesktopMonitorThread(void* param);
UINT PostLogonThread(void* param);

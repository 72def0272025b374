// The service's main sequence: start-up in its fixed order, the main loop, the shutdown.
#include "common/log/Log.h"
#include "common/registry/InstallationCheck.h"
#include "common/registry/ProductValues.h"
#include "common/threads/ThreadApi.h"
#include "common/ui/UiHost.h"
#include "common/users/UserManager.h"
#include "platform/base/Clock.h"
#include "platform/base/Strings.h"
#include "platform/files/SystemFolders.h"
#include "platform/session/SessionModel.h"
#include "platform/session/SessionWatch.h"
#include "platform/sync/NamedMutex.h"
#include "platform/ui/DesktopLaunch.h"
#include "platform/ui/GuiThread.h"
#include "service/certs/CertMgr.h"
#include "service/desktop/ResTermDesktop.h"
#include "service/email/EmailNotifier.h"
#include "service/logwindow/LogDlg.h"
#include "service/module/ServiceModule.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/resterm/ResTermAdapters.h"
#include "service/resterm/ResumeTerminateDlg.h"
#include "service/rpcserver/MonitorEventPublisher.h"
#include "service/rules/AppFolder.h"
#include "service/rules/RuleManager.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A new instance gives an earlier one this long to release the service mutex before it refuses to
// start.
constexpr DWORD MUTEX_WAIT_MS = 1000;
// The hidden dialog hands its window over within this time, or the start goes on without.
constexpr DWORD SHUTDOWN_MONITOR_START_MS = 30000;
// Past this limit Run takes the RPC thread out of m_rpcThread and has it stopped or detached.
constexpr DWORD RPC_THREAD_STOP_MS = 5000;
// The blocked-process dialog ends within half a second of the stop event; its worker then.
constexpr DWORD BLOCKED_DIALOG_STOP_MS = 5000;
// Wait hints of the start-up's and the shutdown's long steps.
constexpr DWORD STEP_WAIT_HINT_MS = 5000;
constexpr DWORD LOAD_WAIT_HINT_MS = 60000;
// FILETIME counts in units of 100 nanoseconds, so one second is 10,000,000 of them.
constexpr LONGLONG FILETIME_PER_SECOND = 10000000;

const char* const NOT_STOPPED_REFUSED =
    "QuillorvaneSrv was not stopped properly. Program aborted. Please shut down Windows in a "
    "more controlled manner the next time you turn off your computer.";
const char* const NOT_STOPPED_WARNING =
    "QuillorvaneSrv was not stopped properly. Please shut down Windows in a more controlled "
    "manner the next time you turn off your computer.";

LONGLONG Ticks(const FILETIME& t)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4,294,967,296. The signed result lets a difference of two times go
    // negative, which JudgeCrashGuard relies on.
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) |
                                 t.dwLowDateTime);
}

// The stop signals of a run without the service control manager, as a waitable object.
class CStopSignalObject final : public IWaitObject
{
  public:
    explicit CStopSignalObject(int fd) : m_fd(fd) {}
    // Taking the signal is the acquisition: a non-zero result from TakeStopSignal means one was
    // there, zero means the wait goes on.
    EWaitState TryAcquire() override
    {
        return TakeStopSignal(m_fd) != 0 ? EWaitState::Acquired : EWaitState::NotSignalled;
    }
    int GetWaitFd() const override { return m_fd; }
    // The descriptor is only borrowed. The start-up wait wraps the same m_stopSignals anew on each
    // call and MainLoop wraps it once more, so closing it here would break the later waits.
    void Close() override {}

  private:
    int m_fd;
};

class CStopSignals : public CWaitable
{
  public:
    explicit CStopSignals(int fd) : CWaitable(std::make_shared<CStopSignalObject>(fd)) {}
};

// The programs the service starts on the user's desktop go to the session it follows.
CDesktopSession FollowedDesktopSession()
{
    // One snapshot supplies all three fields, so user, display and authority file belong to the
    // same session even if it changes meanwhile.
    const CSessionState state = GetSessionState();
    CDesktopSession session;
    session.user = state.shellUser;
    session.display = state.display;
    session.xauthority = state.xauthority;
    return session;
}
} // namespace

// Decides from its arguments alone and changes nothing; RunCrashGuard acts on the answer. The
// status is tested first, so after an orderly stop the stamp doesn't matter.
ECrashGuard JudgeCrashGuard(DWORD status, const FILETIME* stamp, const FILETIME& now)
{
    if (status == 0)
        return ECrashGuard::Clean;
    // The last run ended badly but no earlier crash is on record, so there is no interval to
    // measure.
    if (!stamp)
        return ECrashGuard::FirstCrash;
    const LONGLONG elapsed = Ticks(now) - Ticks(*stamp);
    // A stamp in the future is stale: refusing on it would leave a machine whose clock was
    // set back without protection until the clock caught up.
    if (elapsed < 0)
        return ECrashGuard::StaleStamp;
    // The comparison is strict: a stamp exactly CRASH_GUARD_SECONDS old already counts as a first
    // crash again, and one tick less refuses the start.
    return elapsed < CRASH_GUARD_SECONDS * FILETIME_PER_SECOND ? ECrashGuard::Refuse
                                                               : ECrashGuard::FirstCrash;
}

// Succeeds in two ways: the file lists the current system directory on a line of its own, or the
// file doesn't exist and is created with that directory in it. The first start therefore records
// the directory and later starts compare against it. On FALSE, reason holds the text that Run
// logs.
BOOL CServiceModule::CheckSystemConfiguration(std::string& reason)
{
    char system[MAX_PATH + 2] = {};
    const UINT length = GetSystemDirectory(system, sizeof system);
    // Zero means the call failed. A length above MAX_PATH + 1 can't fit the buffer together with
    // its terminating null, so it is the size needed and not the length of a path that was filled
    // in.
    if (length == 0 || length > MAX_PATH + 1)
    {
        reason = "Failed to get system directory.";
        return FALSE;
    }
    const std::string path = ApplicationFile(DefaultApplicationFolder(), "\\Config\\system.dat");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        std::string text;
        char buffer[4096];
        ssize_t n;
        // The whole file is collected before it is split, because a line may straddle two
        // 4096-byte reads. The loop ends with 0 at the end of the file and with a negative value
        // on an error.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        // errno is kept now, since the close that follows may overwrite it.
        const int error = n < 0 ? errno : 0;
        ::close(fd);
        if (error)
        {
            char why[96];
            std::snprintf(why, sizeof why,
                          "Error while reading system configuration file. error=%lu",
                          static_cast<unsigned long>(Win32ErrorFromErrno(error)));
            reason = why;
            return FALSE;
        }
        size_t at = 0;
        // The bound includes text.size(), so an empty file or one ending in a newline still gets a
        // last, empty pass that leaves through the break. For "a\nb" the passes start at 0 and 2,
        // and the second finds no newline and takes the rest.
        while (at <= text.size())
        {
            const size_t end = text.find('\n', at);
            std::string line = text.substr(at, end == std::string::npos ? end : end - at);
            // Stripping '\r' along with blanks lets a file with CRLF line ends match too.
            const size_t first = line.find_first_not_of(" \t\r");
            const size_t last = line.find_last_not_of(" \t\r");
            line = first == std::string::npos ? "" : line.substr(first, last - first + 1);
            // Case is ignored, and a single matching line is enough whatever the others hold. A
            // file with blank lines only falls through to the refusal below.
            if (!line.empty() && EqualNoCase(line, system))
                return TRUE;
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        reason = "System directory not found in system configuration file.";
        return FALSE;
    }
    char why[96];
    // errno still comes from the failed open above, so no call may be put in between. Only a
    // missing file leads on to creating one; a file that exists but can't be opened refuses the
    // start and is left as it is.
    if (errno != ENOENT)
    {
        std::snprintf(why, sizeof why, "Failed to open system configuration file. cause=%lu",
                      static_cast<unsigned long>(Win32ErrorFromErrno(errno)));
        reason = why;
        return FALSE;
    }
    // With O_EXCL the call fails if the file has appeared since the first open, so an existing
    // list is never overwritten.
    const int out =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0)
    {
        std::snprintf(why, sizeof why, "Failed to create system configuration file. cause=%lu",
                      static_cast<unsigned long>(Win32ErrorFromErrno(errno)));
        reason = why;
        return FALSE;
    }
    const size_t size = std::strlen(system);
    // The directory is written without a newline; the reading loop accepts a last line that has
    // none.
    const bool written = ::write(out, system, size) == static_cast<ssize_t>(size);
    const int error = written ? 0 : errno;
    ::close(out);
    if (!written)
    {
        std::snprintf(why, sizeof why, "Error while writing to system configuration. error=%lu",
                      static_cast<unsigned long>(Win32ErrorFromErrno(error)));
        reason = why;
        return FALSE;
    }
    return TRUE;
}

// Run sets Status to 1 once its checks have passed and back to 0 on its orderly way out, so a
// non-zero value here means the previous run never got that far. TRUE lets the start continue.
BOOL CServiceModule::RunCrashGuard()
{
    const DWORD status = ProductValue::Status.Get();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    FILETIME stamp;
    const bool hasStamp = ProductValue::CrashDetect.Get(&stamp) != FALSE;
    switch (JudgeCrashGuard(status, hasStamp ? &stamp : nullptr, now))
    {
    case ECrashGuard::Clean:
        // A clean stop ends the series: without this, an old stamp could make the next single
        // crash look like a second one.
        ProductValue::CrashDetect.Delete();
        return TRUE;
    case ECrashGuard::Refuse:
        // The stamp stays untouched here, so repeated attempts don't prolong the refusal; it still
        // runs from the crash that was recorded.
        LogErrorEvent("%s", NOT_STOPPED_REFUSED);
        LogCritical(nullptr, 0, "%s", NOT_STOPPED_REFUSED);
        return FALSE;
    case ECrashGuard::StaleStamp:
        LogWarning(nullptr, 0, "The crash detection time lies in the future; it is replaced.");
        break;
    case ECrashGuard::FirstCrash:
        break;
    }
    // Reached for a first crash and for a stale stamp. The new time opens the window in which
    // another start after an unclean end is refused.
    ProductValue::CrashDetect.Set(&now);
    LogWarningEvent("%s", NOT_STOPPED_WARNING);
    LogWarning(nullptr, 0, "%s", NOT_STOPPED_WARNING);
    return TRUE;
}

// Loads users, certificates and rules in that order; the rule manager is given the certificate
// manager before its own Load. Each manager reaches m_protection only after it has loaded.
// StopAndDestroyManagers takes them down in reverse.
void CServiceModule::LoadManagers()
{
    const std::string app = DefaultApplicationFolder();
    ReportProgress(SERVICE_START_PENDING, LOAD_WAIT_HINT_MS);
    LogUser(nullptr, 0, "Main: Loading user database.");
    m_users = std::make_unique<CUserManager>(CUserManager::UsersFilePath(app));
    m_users->Load();
    m_protection.SetUserManager(m_users.get());

    ReportProgress(SERVICE_START_PENDING, LOAD_WAIT_HINT_MS);
    LogUser(nullptr, 0, "Main: Loading certificates.");
    g_pCertMgr = new CCertMgr(app);
    g_pCertMgr->Load();
    m_protection.SetCertMgr(g_pCertMgr);

    ReportProgress(SERVICE_START_PENDING, LOAD_WAIT_HINT_MS);
    LogUser(nullptr, 0, "Main: Loading rules.");
    g_pRuleManager = new CRuleManager();
    g_pRuleManager->SetCertMgr(g_pCertMgr);
    g_pRuleManager->Load();
    // Works on the loaded rules, so it has to follow Load.
    g_pRuleManager->CheckPendingAtStartup();
    m_protection.SetRuleManager(g_pRuleManager);
}

// Needs LoadManagers first, as it dereferences the rule manager. The monitor's helpers are created
// and attached before the monitor itself starts. On FALSE the objects made so far stay in place,
// and Run has StopAndDestroyManagers remove them without stopping a monitor that never ran.
BOOL CServiceModule::StartProcessMonitor()
{
    ReportProgress(SERVICE_START_PENDING, LOAD_WAIT_HINT_MS);
    LogUser(nullptr, 0, "Main: Starting the Process Monitor.");
    {
        // The save handler installed below reads this pointer under the same mutex, and so does
        // the teardown when it clears it.
        std::lock_guard<std::mutex> guard(m_managersCs);
        g_pProcessMonitor = new CProcessMonitor(*g_pRuleManager, m_stop);
    }
    // From here on the rule manager refers to the monitor, so this link has to be cut before the
    // monitor is deleted.
    g_pRuleManager->SetAncestry(g_pProcessMonitor);
    CreateBlockedProcessDialog();
    // Blocked processes are mailed from the first one on.
    m_email = CEmailNotifier::Create(m_stop);
    g_pProcessMonitor->SetEmailQueue(m_email.get());
    m_email->StartThread();
    CLogDlg::Get().SetSaveListsHandler(
        [this]
        {
            // The lock is held for the whole save, so the monitor can't be deleted in the middle
            // of it; a handler that gets the lock after the teardown finds null and does nothing.
            std::lock_guard<std::mutex> guard(m_managersCs);
            if (g_pProcessMonitor)
                g_pProcessMonitor->SaveLists();
        });
    // The dialog's worker runs before the first process can be blocked.
    if (m_blockedDialog)
    {
        LogUser(nullptr, 0, "Main: Starting 'ResTermDlg' thread.");
        if (!m_blockedDialog->Start())
        {
            LogError(nullptr, 0, "Failed to start the 'ResTermDlg' thread. error=%lu",
                     static_cast<unsigned long>(GetLastError()));
            // Without its worker the dialog would take blocked processes that nothing handles, so
            // the monitor is detached from it. The start itself goes on.
            g_pProcessMonitor->SetBlockedProcessQueue(nullptr);
        }
    }
    if (!g_pProcessMonitor->Start())
    {
        LogErrorEvent("Failed to start the process monitor. error=%lu",
                      static_cast<unsigned long>(g_pProcessMonitor->GetStartError()));
        return FALSE;
    }
    // Publisher and monitor are handed to m_protection only after the start succeeded, so a
    // monitor that failed to start is not reachable through it.
    m_publisher = std::make_unique<CMonitorEventPublisher>(*g_pProcessMonitor);
    m_protection.SetEventPublisher(m_publisher.get());
    m_protection.SetProcessMonitor(g_pProcessMonitor);
    return TRUE;
}

// Leaves m_blockedDialog null when there is no GUI thread, which is why the start, the stop and
// the teardown cope with a missing dialog.
void CServiceModule::CreateBlockedProcessDialog()
{
    // Its windows live on the service's GUI thread, which the start-up made on the session's
    // display; without one the dialog is left out rather than changing the environment of
    // a process whose threads already run.
    if (!QvUi::HasGuiThread())
    {
        LogError(nullptr, 0, "Main: No user interface: blocked processes are not shown.");
        return;
    }
    m_dialogProcesses = std::make_unique<CMonitorProcesses>(*g_pProcessMonitor, *g_pRuleManager);
    m_dialogDesktop = std::make_unique<CResTermDesktop>(*this);
    m_dialogLauncher = std::make_unique<CDesktopLauncher>();
    // The dialog is built on the three objects created just before it, so they must outlive it;
    // the teardown resets it first.
    m_blockedDialog = std::make_unique<CResumeTerminateDlg>(*m_dialogProcesses, *m_dialogDesktop,
                                                            *m_dialogLauncher, m_stop,
                                                            DefaultApplicationFolder());
    g_pProcessMonitor->SetBlockedProcessQueue(m_blockedDialog.get());
}

// A missing dialog counts as stopped. FALSE means that it did not end in time, and the caller must
// then keep every object its threads may use.
BOOL CServiceModule::StopBlockedProcessDialog()
{
    // Before the monitor stops: an item thread that acts on the user's answer calls into it.
    return !m_blockedDialog || m_blockedDialog->Stop(BLOCKED_DIALOG_STOP_MS);
}

// Returns TRUE when something happened, with which set to 0 for the start-up event, 1 for a stop
// and 2 for the end of the thread, if one was passed. On FALSE, a timeout or a failed wait, which
// holds no usable index.
BOOL CServiceModule::WaitForStopOrStartup(const CWaitable& startup, const CMVThread* thread,
                                          DWORD waitMs, DWORD* which)
{
    std::unique_ptr<CStopSignals> signals;
    std::vector<const CWaitable*> objects = {&startup, &m_stop};
    if (thread)
        objects.push_back(&thread->GetEndEvent());
    // Only a run without the service control manager listens for stop signals; otherwise the stop
    // arrives through m_stop.
    if (!m_service && m_stopSignals >= 0)
    {
        signals = std::make_unique<CStopSignals>(m_stopSignals);
        objects.push_back(signals.get());
    }
    const DWORD rc =
        WaitForMultipleObjects(static_cast<DWORD>(objects.size()), objects.data(), FALSE, waitMs);
    // The signal object is always last, but its index varies: 3 with a thread, 2 without. Left as
    // it is, 2 would read as the end of the thread, so a signal is reported as 1, like the stop
    // event.
    if (signals && rc == WAIT_OBJECT_0 + objects.size() - 1)
    {
        Handler(SERVICE_CONTROL_STOP);
        *which = 1;
        return TRUE;
    }
    *which = rc - WAIT_OBJECT_0;
    return rc != WAIT_TIMEOUT && rc != WAIT_FAILED;
}

// Blocks until WM_QUIT, the stop event or a failed wait. Run carries on with the shutdown
// whichever it was.
void CServiceModule::MainLoop()
{
    std::unique_ptr<CStopSignals> signals;
    // The positions matter: the tests below expect the queue at 0, the stop event at 1 and the
    // signals, if present, at 2.
    std::vector<const CWaitable*> objects = {&m_queue.GetEvent(), &m_stop};
    if (!m_service && m_stopSignals >= 0)
    {
        signals = std::make_unique<CStopSignals>(m_stopSignals);
        objects.push_back(signals.get());
    }
    for (;;)
    {
        const DWORD rc = WaitForMultipleObjects(static_cast<DWORD>(objects.size()), objects.data(),
                                                FALSE, INFINITE);
        if (rc == WAIT_OBJECT_0)
        {
            MSG msg;
            // The queue is emptied before waiting again, because one wake-up can stand for several
            // messages. Messages other than WM_QUIT are dropped.
            while (m_queue.Peek(msg))
                if (msg.message == WM_QUIT)
                    return;
            continue;
        }
        // Index 2 exists only if the signal object was added, so under the control manager this
        // branch is never taken.
        if (rc == WAIT_OBJECT_0 + 2)
        {
            Handler(SERVICE_CONTROL_STOP);
            continue; // WM_QUIT is on its way
        }
        return; // the stop event, or a failed wait
    }
}

// Works in two phases: first the threads are stopped and m_protection is detached, then the
// objects are deleted, but only if every thread has ended. It also serves a start in which the
// monitor failed, so it tests for parts that may be missing.
void CServiceModule::StopAndDestroyManagers(BOOL monitorStarted)
{
    ReportProgress(SERVICE_STOP_PENDING, LOAD_WAIT_HINT_MS);
    LogUser(nullptr, 0, "Shutting down process monitor...");
    const BOOL dialogEnded = StopBlockedProcessDialog();
    if (g_pProcessMonitor && monitorStarted)
        g_pProcessMonitor->Stop();
    if (m_email)
        m_email->StopThread();
    ReportProgress(SERVICE_STOP_PENDING, STEP_WAIT_HINT_MS);
    // Remembered until the detaching below is done; together with dialogEnded it decides whether
    // anything may be deleted.
    const BOOL ended = StopSessionThreads();
    StopSessionWatch();
    // Cut before the deletions below, so m_protection doesn't keep pointers to deleted objects.
    // This also happens when the objects are kept.
    m_protection.SetEventPublisher(nullptr);
    m_protection.SetProcessMonitor(nullptr);
    m_protection.SetRuleManager(nullptr);
    m_protection.SetCertMgr(nullptr);
    // One thread still running is enough to keep everything. release() gives up ownership without
    // running the destructors, so the dialog and its helpers survive even the end of this module.
    if (!ended || !dialogEnded)
    {
        // A thread that reads them still runs: they stay for the rest of the process.
        LogWarning(nullptr, 0, "Threads of the service still run: its objects are kept.");
        (void)m_blockedDialog.release();
        (void)m_dialogProcesses.release();
        (void)m_dialogDesktop.release();
        (void)m_dialogLauncher.release();
        return;
    }
    // Removed before the lock is taken. A handler already under way either finishes its save
    // before the lock is free for this thread, or gets it afterwards and finds the null pointer.
    CLogDlg::Get().SetSaveListsHandler(nullptr);
    std::lock_guard<std::mutex> guard(m_managersCs);
    // The publisher was built on the monitor, so it goes before it.
    m_publisher.reset();
    CProcessMonitor* monitor = g_pProcessMonitor;
    g_pProcessMonitor = nullptr;
    if (g_pRuleManager)
        g_pRuleManager->SetAncestry(nullptr);
    // The monitor lets go of the dialog before the dialog is destroyed, as it would otherwise hold
    // a dangling queue pointer.
    if (monitor)
        monitor->SetBlockedProcessQueue(nullptr);
    m_blockedDialog.reset();
    m_dialogProcesses.reset();
    m_dialogDesktop.reset();
    m_dialogLauncher.reset();
    // Deleted after the dialog objects that refer to it, and before the mail queue and the rule
    // manager that it refers to.
    delete monitor;
    m_email.reset();
    CRuleManager* rules = g_pRuleManager;
    g_pRuleManager = nullptr;
    // The rule manager holds a pointer to the certificate manager, so it goes first.
    delete rules;
    CCertMgr* certs = g_pCertMgr;
    g_pCertMgr = nullptr;
    delete certs;
    m_protection.SetUserManager(nullptr);
    m_users.reset();
}

// A refusal before step 5 leaves Status as it was. Once Status is 1 there is no early return: a
// failed monitor, a failed RPC server and a stop during the start all run through the same
// shutdown, which sets it back to 0 and releases the mutex.
void CServiceModule::Run()
{
    BOOL refused = FALSE;
    CNamedMutex mutex;
    // 1. One instance at a time.
    if (!mutex.Create(FALSE, QV_SERVICE_MUTEX))
    {
        LogError(nullptr, 0, "Failed to create QuillorvaneSrv mutex! error=%lu",
                 static_cast<unsigned long>(GetLastError()));
        refused = TRUE;
    }
    else if (mutex.Wait(MUTEX_WAIT_MS) == WAIT_TIMEOUT)
    {
        LogError(nullptr, 0, "Quillorvane server is already started!");
        // Closed here because step 23, which releases and closes the mutex, is skipped for an
        // instance that never got it.
        mutex.Close();
        refused = TRUE;
    }
    if (!refused)
    {
        std::string reason;
        ReportProgress(SERVICE_START_PENDING, STEP_WAIT_HINT_MS);
        // 2. The installation.
        LogUser(nullptr, 0, "Main: Verifying installation.");
        if (!CheckApplicationPath(OWNER_LOG_ONLY, nullptr, &reason))
        {
            LogErrorEvent("%s", reason.c_str());
            refused = TRUE;
        }
        // 3. The crash guard.
        else if (!RunCrashGuard())
            refused = TRUE;
        else
        {
            // 4. The system configuration.
            LogUser(nullptr, 0, "Main: Checking system configuration.");
            if (!CheckSystemConfiguration(reason))
            {
                LogErrorEvent("System configuration check failed: %s", reason.c_str());
                LogCritical(nullptr, 0, "System configuration check failed: %s", reason.c_str());
                refused = TRUE;
            }
        }
        if (!refused)
        {
            // 5. Running from here to the orderly stop.
            ProductValue::Status.Set(1);
            m_mainThreadId = static_cast<DWORD>(::gettid());
            // 6 to 8.
            LoadManagers();
            // The windows of the service go to the session's display where it can reach one.
            const CSessionState session = GetSessionState();
            // The display has to be chosen before StartUserInterface creates the GUI thread. With
            // an empty name nothing is set.
            if (!session.display.empty())
                QvUi::SetGuiDisplay(session.display, session.xauthority);
            SetDesktopSessionSource(&FollowedDesktopSession);
            if (!StartUserInterface(false))
                LogError(nullptr, 0, "Main: The service has no windows. error=%lu",
                         static_cast<unsigned long>(GetLastError()));
            else
                LogUser(nullptr, 0, "Main: Windows are shown on %s.",
                        QvUi::GetGuiPlatformName() == "offscreen"
                            ? "no display (offscreen)"
                            : ("display " + session.display).c_str());
            // 9. The hidden dialog.
            ReportProgress(SERVICE_START_PENDING, SHUTDOWN_MONITOR_START_MS);
            LogUser(nullptr, 0, "Main: Starting the shutdown monitor.");
            StartShutdownMonitor(SHUTDOWN_MONITOR_START_MS);
            // 10. The desktop monitor.
            ReportProgress(SERVICE_START_PENDING, STEP_WAIT_HINT_MS);
            LogUser(nullptr, 0, "Main: Starting the desktop monitor.");
            StartSessionWatch();
            StartDesktopMonitor();
            // 11. The process monitor.
            const BOOL monitorStarted = StartProcessMonitor();
            BOOL rpcStarted = FALSE;
            BOOL stopAsked = FALSE;
            if (monitorStarted)
            {
                // 12. The RPC server.
                ReportProgress(SERVICE_START_PENDING, STEP_WAIT_HINT_MS);
                LogUser(nullptr, 0, "Main: Starting the RPC server thread.");
                // Reset before the thread starts; done later, it could wipe out the signal of a
                // server that came up quickly.
                m_rpcStarted.Reset();
                StartRpcServer();
                LogUser(nullptr, 0, "Main: Waiting for RPC server to start...");
                DWORD which = 2;
                // FALSE from the wait normally means that five seconds passed, so progress is
                // reported again and the control manager doesn't take a slow start for a hung one.
                // The loop also ends if there is no thread to wait for.
                while (!WaitForStopOrStartup(m_rpcStarted, m_rpcThread.get(), STEP_WAIT_HINT_MS,
                                             &which) &&
                       m_rpcThread)
                    ReportProgress(SERVICE_START_PENDING, STEP_WAIT_HINT_MS);
                // Without a thread, which may hold the remainder of a timeout instead of an index,
                // so it is set to the failure case.
                if (!m_rpcThread)
                    which = 2;
                rpcStarted = which == 0;
                stopAsked = which == 1;
                if (which == 2)
                {
                    // 13.
                    LogUser(nullptr, 0, "Failed to start RPC server. Aborting...");
                    if (m_service)
                        SetServiceStatus(SERVICE_STOP_PENDING);
                    m_stop.Set();
                }
            }
            else
            {
                m_stop.Set();
                std::lock_guard<std::mutex> guard(m_statusCs);
                // The specific code counts only when the general one is
                // ERROR_SERVICE_SPECIFIC_ERROR, so both are set together.
                m_status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
                m_status.dwServiceSpecificExitCode = QV_EXIT_START_REFUSED;
            }
            // 14. Running, unless a stop came during the start.
            if (rpcStarted && WaitForSingleObject(m_stop, 0) != WAIT_OBJECT_0)
            {
                if (m_service)
                {
                    LogEvent("Service started");
                    SetServiceStatus(SERVICE_RUNNING);
                }
                LogUser(nullptr, 0, "Main: Entering main message loop.");
                MainLoop();
            }
            else if (stopAsked || rpcStarted)
                LogUser(nullptr, 0, "Main: The service was stopped while it started.");
            // 15.
            ReportProgress(SERVICE_STOP_PENDING, STEP_WAIT_HINT_MS);
            if (rpcStarted)
                StopRpcServer();
            if (m_rpcThread && WaitRpcServerThread(RPC_THREAD_STOP_MS) == STILL_ACTIVE)
            {
                LogError(nullptr, 0, "RPC thread not responding => Terminated");
                // Ownership leaves m_rpcThread first, so nothing later in the shutdown finds the
                // thread there.
                CMVThread* t = m_rpcThread.release();
                CMVThread::StopOrDetach(t, 0);
                delete t;
            }
            // 16. What changed is saved while the monitor still runs and no edit can come.
            if (rpcStarted || stopAsked)
            {
                // A start that failed saves nothing. If a stop was asked for during the start, the
                // monitor is already running, so all four objects exist.
                ReportProgress(SERVICE_STOP_PENDING, LOAD_WAIT_HINT_MS);
                LogUser(nullptr, 0, "Saving configuration.");
                g_pRuleManager->Save();
                g_pCertMgr->Save();
                m_users->Save();
                g_pProcessMonitor->SaveLists();
            }
            // 17.
            m_stop.Set();
            // Posted and not sent, so the shutdown doesn't wait for the dialog to handle it.
            if (const HWND dialog = GetHiddenWindow())
                PostMessage(dialog, WM_MONITORDLG_STOP, 0, 0);
            // 18.
            ProductValue::Status.Set(0);
            // 19 to 21.
            StopAndDestroyManagers(monitorStarted);
            SetDesktopSessionSource(nullptr);
            // 22.
            LogUser(nullptr, 0, "Done. Exiting program.");
        }
        // 23.
        mutex.Release();
        mutex.Close();
    }
    if (refused)
    {
        // The exit codes must be in place before SERVICE_STOPPED is reported below, as that is the
        // last status of this run.
        std::lock_guard<std::mutex> guard(m_statusCs);
        m_status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        m_status.dwServiceSpecificExitCode = QV_EXIT_START_REFUSED;
    }
    // 24.
    if (m_service)
    {
        SetServiceStatus(SERVICE_STOPPED);
        LogEvent("Service stopped");
    }
}

// The monitor threads and the work of the server's callbacks.
#include "common/log/Log.h"
#include "common/threads/ThreadApi.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/DocumentCallbacks.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Strings.h"
#include "platform/rpc/RpcBinding.h"
#include "platform/sync/Wait.h"
#include "platform/ui/MessageBox.h"

#include <chrono>
#include <cstdio>

namespace
{
// Runs two worker threads that sit in long RPC calls, and turns the process and file texts coming
// from the server into list entries and window messages. A starting method hands its thread a
// private CMonitorStart, and the closing flag in the shared link then decides whether an ended
// call is a lost connection or a normal close. EndMonitor ends such a thread by waiting, then by
// cancelling its call, and at last by letting go of it. Process events are filed by status, logged
// and perhaps recorded under separate locks before a copy is posted to the main window.
constexpr const char* CAPTION = "Quillorvane";
// Serves both as the pause between two cancels and as the wait for the thread to end after one.
constexpr DWORD CANCEL_RETRY_MS = 50;

// What a monitor thread needs of its session: taken at its start, so that the thread never
// reaches back into the document.
struct CMonitorStart
{
    // Shared ownership keeps the lock and the closing flag alive for a thread that outlasts its
    // session, even after the document has taken a new link.
    std::shared_ptr<CSessionLink> link;
    CLIENT_CONTEXT_HANDLE context;
    LONG cookie = 0;
    HWND mainWnd = 0;
    LONG mode = 0;
    DWORD pid = 0;
    std::string path;
};

// Marks the session lost unless it is being closed; TRUE when this call marked it.
bool MarkLost(CSessionLink& link)
{
    // Test and mark happen under one lock, so a Disconnect and a dying monitor cannot both claim
    // the end. If Disconnect came first, the result is false and no loss is announced.
    CCriticalSectionLock guard(link.cs);
    if (link.closing)
        return false;
    link.closing = TRUE;
    // Without a context IsConnected() turns FALSE, and a later Disconnect skips its
    // RPC_Disconnect.
    link.context.reset();
    return true;
}

bool IsClosing(CSessionLink& link)
{
    CCriticalSectionLock guard(link.cs);
    return link.closing != FALSE;
}

// Subscribes first, then stays in RPC_MonitorProcesses for the life of the session. It returns 1
// only when the subscription is refused while the session is open.
UINT ProcessMonitorThread(void* param)
{
    // Takes over the pointer the starter released, so the data is freed on whichever path the
    // thread leaves.
    std::unique_ptr<CMonitorStart> start(static_cast<CMonitorStart*>(param));
    try
    {
        const LONG status = RPC_ProcMonConnect(start->context);
        // A session closed before its monitor got going ends quietly: nothing was lost.
        if (status != ERROR_SUCCESS && IsClosing(*start->link))
            return 0;
        if (status != ERROR_SUCCESS)
        {
            MessageBox(start->mainWnd,
                       "The connection to the server is lost. The program will be terminated.\n",
                       CAPTION, MB_OK | MB_ICONSTOP);
            if (start->mainWnd)
                PostMessage(start->mainWnd, WM_QUIT_CONSOLE, 0, 0);
            return 1;
        }
        // A plain return means the call ended without an exception. That is a loss only if nobody
        // is closing the session, which MarkLost decides.
        RPC_MonitorProcesses(start->context, start->cookie);
        if (MarkLost(*start->link))
        {
            LogError(nullptr, 0, "Process monitor: Connection to host lost.");
            if (start->mainWnd)
                PostMessage(start->mainWnd, WM_CONNECTION_LOST, 0, 0);
        }
    }
    catch (const CRpcException& e)
    {
        // A call cancelled by the disconnect is the normal end of a closing session.
        if (IsClosing(*start->link) && e.Code() == RPC_S_CALL_CANCELLED)
            return 0;
        LogError(nullptr, 0, "PRC error in process monitor: %lu",
                 static_cast<unsigned long>(e.Code()));
        // MarkLost stands first in the test, so the session is marked even when there is no window
        // to tell.
        if (MarkLost(*start->link) && start->mainWnd)
            PostMessage(start->mainWnd, WM_CONNECTION_LOST, 0, 0);
    }
    return 0;
}

// Leaves the session alone when it fails: the link is not marked lost, and the failure ends in a
// log line and a message box. A subscription that ends without an exception returns 0 quietly.
UINT FileMonitorThread(void* param)
{
    std::unique_ptr<CMonitorStart> start(static_cast<CMonitorStart*>(param));
    // Declared outside the try block because both failure paths fill it for the common report at
    // the end.
    char text[256];
    try
    {
        const LONG status = RPC_FileMonConnect(start->context, start->mode,
                                               static_cast<LONG>(start->pid), start->path.c_str());
        if (status == ERROR_SUCCESS)
        {
            RPC_MonitorFS(start->context);
            return 0;
        }
        // In the text, <1> stands for a refused subscription and <2> for an RPC exception, which
        // tells the two apart in a log.
        std::snprintf(text, sizeof text,
                      "RPC error!<1> Return code %lu. File monitor is disconnected\n",
                      static_cast<unsigned long>(status));
    }
    catch (const CRpcException& e)
    {
        if (IsClosing(*start->link) && e.Code() == RPC_S_CALL_CANCELLED)
            return 0;
        std::snprintf(text, sizeof text,
                      "RPC error!<2> Error code %lu. File monitor is disconnected\n",
                      static_cast<unsigned long>(e.Code()));
    }
    LogError(nullptr, 0, "%s", text);
    MessageBox(start->mainWnd, text, CAPTION, MB_OK | MB_ICONSTOP);
    return 1;
}
} // namespace

// Needs the context that Login stored. A thread that cannot be started is only logged and the
// result is still TRUE, so Connect does not fail for want of a monitor.
BOOL CQuillorvaneDoc::StartProcessMonitor()
{
    MvxThreadApiInit();
    auto start = std::make_unique<CMonitorStart>();
    start->link = m_link;
    start->context = Context();
    // The document is attached before the thread exists, because the thread passes this cookie to
    // RPC_MonitorProcesses.
    start->cookie = m_lCookie = CDocumentCallbacks::Instance().Attach(*this);
    start->mainWnd = m_hMainWnd;
    // Ownership is given up before the start, since the new thread may run and free the data
    // before BeginWorkerThread returns.
    CMonitorStart* param = start.release();
    m_pProcessMonitor.reset(BeginWorkerThread(ProcessMonitorThread, param, "ProcessMonitor"));
    if (!m_pProcessMonitor)
    {
        // No thread took the data over, so it is freed here.
        delete param;
        LogError(nullptr, 0, "Process monitor: the thread could not be started. error=%lu",
                 static_cast<unsigned long>(GetLastError()));
    }
    return TRUE;
}

// TRUE means that the thread has ended or never was. The caller's pointer is empty afterwards in
// either case, so a new monitor can take its place.
BOOL CQuillorvaneDoc::EndMonitor(std::unique_ptr<CMVThread>& thread, DWORD waitMs,
                                 const char* message, BOOL quiet)
{
    if (!thread)
        return TRUE;
    if (thread->WaitForEnd(waitMs) != WAIT_OBJECT_0)
    {
        // No thread is killed: its long call is cancelled, which the server sees as the
        // client hanging up, and the thread ends by itself.
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(CANCELLED_CALL_END_MS);
        // The first cancel is sent without looking at the deadline; further ones follow until the
        // thread ends or the time is up.
        do
            RpcCancelThread(static_cast<pthread_t>(thread->GetHandle()));
        while (thread->WaitForEnd(CANCEL_RETRY_MS) != WAIT_OBJECT_0 &&
               std::chrono::steady_clock::now() < end);
    }
    if (thread->WaitForEnd(0) != WAIT_OBJECT_0)
    {
        if (!quiet)
            Message(message, MB_OK | MB_ICONEXCLAMATION);
        LogError(nullptr, 0, "%s", message);
        // Released first, because a detached thread may still use its object: it is deleted only
        // if StopOrDetach reports that it may be.
        CMVThread* left = thread.release();
        if (CMVThread::StopOrDetach(left, 0))
            delete left;
        return FALSE;
    }
    thread.reset();
    return TRUE;
}

BOOL CQuillorvaneDoc::StartFileMonitor(LONG mode, DWORD pid, const std::string& path)
{
    // A thread that ended by itself (its subscription failed) leaves room for a new one.
    if (m_pFileMonitor && m_pFileMonitor->WaitForEnd(0) == WAIT_OBJECT_0)
        m_pFileMonitor.reset();
    if (m_pFileMonitor || !IsConnected())
        return FALSE;
    m_nFileMonMode = mode;
    // With FILE_MONITOR_ALL the given pid is ignored: 1234 becomes 4294967295 here, and the
    // thread's cast to LONG sends it as -1.
    m_dwFileMonPid = mode == FILE_MONITOR_ALL ? static_cast<DWORD>(-1) : pid;
    m_strFileMonPath = path;
    auto start = std::make_unique<CMonitorStart>();
    start->link = m_link;
    start->context = Context();
    start->mainWnd = m_hMainWnd;
    start->mode = m_nFileMonMode;
    start->pid = m_dwFileMonPid;
    start->path = m_strFileMonPath;
    CMonitorStart* param = start.release();
    m_pFileMonitor.reset(BeginWorkerThread(FileMonitorThread, param, "FileMonitor"));
    if (!m_pFileMonitor)
    {
        delete param;
        return FALSE;
    }
    return TRUE;
}

BOOL CQuillorvaneDoc::StopFileMonitor()
{
    if (!m_pFileMonitor)
        return FALSE;
    // The server is asked to end the subscription before the wait, so that the thread can leave
    // its call without a cancel. An RPC error is only noted, and the thread is ended all the same.
    if (const CLIENT_CONTEXT_HANDLE context = Context())
    {
        try
        {
            RPC_FileMonDisconnect(context);
        }
        catch (const CRpcException& e)
        {
            m_dwLastError = e.Code();
        }
    }
    return EndMonitor(m_pFileMonitor, FILE_MONITOR_STOP_WAIT_MS,
                      "File monitor not responding. Terminating thread.", FALSE);
}

// The mode is filled in even when nothing runs, and is then the last one started, or 0 after
// ResetSession. The wait of zero tells a live thread from one that ended by itself.
BOOL CQuillorvaneDoc::IsFileMonitorRunning(LONG* mode) const
{
    if (mode)
        *mode = m_nFileMonMode;
    return m_pFileMonitor != nullptr && m_pFileMonitor->WaitForEnd(0) != WAIT_OBJECT_0;
}

void CQuillorvaneDoc::Post(HWND hwnd, UINT message, std::shared_ptr<void> object)
{
    if (hwnd)
        PostMessageObject(hwnd, message, 0, std::move(object));
}

// A pid is taken out of both lists before it is filed, so it stands in at most one of them. A
// process with another status, such as one that ended, just disappears.
void CQuillorvaneDoc::FileProcess(const ProcessRecord& process)
{
    // The order is current, then suspended. Other code that needs both locks must take them in
    // this order, or two threads can block each other.
    CCriticalSectionLock current(m_csCurrent);
    CCriticalSectionLock suspended(m_csSuspended);
    const DWORD pid = process->GetPid();
    const auto samePid = [pid](const ProcessRecord& p) { return p->GetPid() == pid; };
    std::erase_if(m_current, samePid);
    std::erase_if(m_suspended, samePid);
    switch (process->GetStatus())
    {
    case PROCESS_STATUS_RUNNING:
        m_current.push_back(process);
        break;
    case PROCESS_STATUS_BLOCKED:
    case PROCESS_STATUS_SUSPENDED:
        m_suspended.push_back(process);
        break;
    default:
        break;
    }
}

void CQuillorvaneDoc::OnProcessEvent(const char* text)
{
    if (IsClosing() || m_bQuiet)
        return;
    auto parsed = std::make_shared<CProcess>(INVALID_PID, "");
    if (!parsed->FromString(text))
        return;
    // One record for every list; the window gets a copy of its own.
    const ProcessRecord process = parsed;
    FileProcess(process);
    {
        CCriticalSectionLock guard(m_csLog);
        // Room is made before the new record goes in, so the log never grows past its limit.
        while (m_log.size() >= MAX_LOGGED_PROCESSES)
            m_log.pop_front();
        m_log.push_back(process);
    }
    if (m_nMonitorTask == 20)
    {
        // Held over both the test and the insertion, so two equal events cannot both pass.
        // IsRecordCandidate takes the same lock again on this thread, so it must be re-enterable.
        CCriticalSectionLock guard(m_csRecorded);
        if (IsRecordCandidate(*process))
        {
            while (m_recorded.size() >= MAX_RECORDED_PROCESSES)
                m_recorded.pop_front();
            m_recorded.push_back(process);
        }
    }
    if (const HWND main = m_hMainWnd)
        Post(main, WM_PROCESS_NOTIFY, std::make_shared<CProcess>(*process));
}

BOOL CQuillorvaneDoc::IsRecordCandidate(const CProcess& process, BOOL* flag)
{
    if (process.GetStatus() != PROCESS_STATUS_RUNNING || !process.GetAllowedBy().empty())
        return FALSE;
    // A caller that passes a flag skips the search for duplicates and gets its answer from status
    // and rule alone.
    if (flag)
    {
        *flag = TRUE;
        return TRUE;
    }
    CCriticalSectionLock guard(m_csRecorded);
    // The path is compared without regard to case, the command line exactly: C:\A.EXE with -x
    // repeats c:\a.exe with -x, but not with -X.
    for (const auto& p : m_recorded)
        if (EqualNoCase(p->GetFullPath(), process.GetFullPath()) &&
            p->GetCommandLine() == process.GetCommandLine())
            return FALSE;
    return TRUE;
}

// File events are not kept in a list: one that parses goes to the file activity window, and is
// dropped if there is none.
void CQuillorvaneDoc::OnFileEvent(const char* text)
{
    if (IsClosing())
        return;
    auto event = std::make_shared<CFileEvent>();
    if (!event->FromString(text))
        return;
    Post(m_hFileActivityWnd, WM_FILE_EVENT, std::move(event));
}

// The road of a new process: the "CreateHandler" thread, which reads the device's notices
// itself (holds at the image load), judges (on the path alone, or once the details are read)
// and only then records: one hand-off between the device's event and the verdict. Start and
// Stop are in ProcessMonitorPipelineStart.cpp; publication follows on "ProcessPublish"
// (ProcessMonitorPublish.cpp).
#include "service/monitor/ProcessMonitor.h"

#include "common/log/Log.h"
#include "common/model/Rule.h"
#include "common/model/SystemChecks.h"
#include "common/registry/ProductRegistry.h"
#include "common/threads/ThreadApi.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/ExecVerdictCache.h"
#include "platform/devices/ProcDet.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessHold.h"
#include "platform/process/ProcessTable.h"
#include "platform/sync/Wait.h"
#include "service/logwindow/LogDlg.h"
#include "service/monitor/FlushBuffer.h"
#include "service/monitor/HoldsAhead.h"
#include "service/monitor/MonitorLocks.h"
#include "service/monitor/ProcessQueue.h"
#include "service/rules/ImageUtil.h"
#include "service/rules/RuleManager.h"

#include <chrono>
#include <thread>

namespace
{
// How often CreateHandler looks again at held processes whose details were unreadable.
constexpr DWORD HELD_RETRY_MS = 5;
constexpr DWORD MAX_PATH_CHARS = 260;
// The block action "suspend" of a rule; anything else terminates.
constexpr int BLOCK_ACTION_SUSPEND = 1;

// Whether an allowed record was allowed for what its file is: not for its ancestry or its
// pid, which another exec of the same file need not share.
bool IsAllowedForItsFile(const CProcess& p)
{
    const std::string& reason = p.GetAllowedBy();
    return reason != REASON_ADMIN && reason != REASON_QVSRV &&
           !(reason == REASON_SYSTEM && IsSystemPid(p.GetPid()));
}
} // namespace

// ---- CreateHandler: the device's notices

void CProcessMonitor::HandleNotices()
{
    std::vector<CProcessQueue::CRecord> records;
    if (!m_processQueue || !m_processQueue->TakeRecords(records))
        return;
    if (records.size() > 1000)
        QueueLogWarning(__FILE__, __LINE__, "More than 1000 process events!!");
    for (const auto& r : records)
        if (CMonitoredProcess* p = RecordOfNotice(r.text, r.kind))
            HandleNewRecord(p);
}

CMonitoredProcess* CProcessMonitor::RecordOfNotice(const std::string& text, DWORD kind)
{
    auto notice = std::make_unique<CMonitoredProcess>(INVALID_PID, "");
    if (!notice->FromString(text))
        return nullptr;
    const int status = notice->GetStatus();
    const DWORD pid = notice->GetPid();
    if (status < PROCESS_STATUS_RUNNING || status > PROCESS_STATUS_BLOCKTERM || pid == m_ownPid)
        return nullptr;

    if (status != PROCESS_STATUS_RUNNING)
    {
        // A process that forked and never ran a program of its own leaves only its
        // creation notice behind: its end removes that.
        if (status == PROCESS_STATUS_TERMINATED)
            m_pending.erase(pid);
        return notice.release();
    }
    if (!notice->GetProcessName().empty())
    {
        if (CProcessHandle opened = m_holdsAhead ? m_holdsAhead->TakeOpened(pid) : CProcessHandle())
            notice->SetHandle(std::move(opened));
        else
            notice->OpenProcessHandle();
        m_pending[pid] = std::move(notice);
        return nullptr;
    }

    // The image load: the moment to hold the process.
    std::unique_ptr<CMonitoredProcess> record;
    auto it = m_pending.find(pid);
    if (it != m_pending.end())
    {
        record = std::move(it->second);
        m_pending.erase(it);
    }
    else
    {
        // No creation notice (lost, or the device reported only the program start): the
        // record is made from the process itself and judged like any other.
        QueueLogWarning(__FILE__, __LINE__,
                        "Image load notification without creation notice. pid=%lu",
                        static_cast<unsigned long>(pid));
        record = std::make_unique<CMonitoredProcess>(pid, "");
        record->SetStatus(PROCESS_STATUS_RUNNING);
        record->SetCreateTime(notice->GetCreateTime());
        record->SetProcessName(GetProcessFileName(pid));
        if (auto stat = ReadProcStat(pid))
            record->SetPPid(static_cast<LONG>(stat->ppid));
        record->OpenProcessHandle();
    }
    WORD state = PROCESS_MONITOR_PENDING;
    BOOL suspended = FALSE;
    // Let go by the device's verdict cache: it runs already, and a hold now would stop it.
    const BOOL answered = kind == PROCDET_NOTICE_IMAGE_ANSWERED;
    const CProcessHandle& handle = record->GetHandle();
    if (handle.IsValid())
    {
        DWORD previous = 0;
        if (!answered)
        {
            record->m_heldAhead = m_holdsAhead && m_holdsAhead->TakeOver(pid, handle);
            suspended = record->m_heldAhead || SuspendThreads(handle, pid, "???", TRUE, &previous);
        }
        const FILETIME created = ProcessCreationTime(handle);
        // The pidfd answers without reading /proc; the handle learns of an end only then.
        if (created == FILETIME{} || (PidfdHasEnded(handle.PollFd()) && handle.HasExited()))
            state = PROCESS_MONITOR_GONE;
        else if (!(created == notice->GetCreateTime()) && !(notice->GetCreateTime() == FILETIME{}))
        {
            state = PROCESS_MONITOR_GONE;
            if (suspended)
                AddInvalidSuspend(pid);
        }
        if (record->GetCreateTime() == FILETIME{})
            record->SetCreateTime(created);
    }
    else
    {
        state = PROCESS_MONITOR_GONE;
        // A hold taken ahead for this pid names no process of this record: it goes.
        if (!answered && m_holdsAhead)
            m_holdsAhead->TakeOver(pid, handle);
    }

    record->SetFullPath(notice->GetFullPath());
    std::string path = record->GetFullPath();
    if (!path.empty() && path.size() <= MAX_PATH_CHARS && path.find('~') != std::string::npos)
    {
        // The device may give a short form ("PROGRA~1"); records carry the long one.
        std::u16string wide = Utf8ToUtf16(path);
        char16_t buffer[MAX_PATH_CHARS + 1];
        const DWORD n = GetLongPath(wide.c_str(), buffer, MAX_PATH_CHARS + 1, FALSE);
        if (n > MAX_PATH_CHARS)
            QueueLogError(__FILE__, __LINE__, "Buffer overflow<4>! pid=<unknown>, buf='%s'",
                          path.c_str());
        else if (n > 0)
            record->SetFullPath(Utf16ToUtf8(std::u16string_view(buffer, n)));
    }
    record->m_suspended = suspended;
    record->m_answered = answered;
    record->m_readAttempts = 0;
    record->SetMonitorState(state);
    return record.release();
}

// ---- CreateHandler

void CProcessMonitor::RunProcCreateHandler()
{
    for (;;)
    {
        const DWORD timeout = m_held.empty() ? INFINITE : HELD_RETRY_MS;
        const DWORD rc = WaitForMultipleObjects(
            {&m_stopEvent, &m_ownStop, &m_processQueue->ReadEvent()}, FALSE, timeout);
        if (rc == WAIT_OBJECT_0 || rc == WAIT_OBJECT_0 + 1)
        {
            // Nothing the service took hold of stays held without a verdict: what the device
            // has handed over already is judged too.
            HandleNotices();
            RetryHeldRecords(true);
            LogDebug(__FILE__, __LINE__, "CreateHandler: Stop event -> Exiting thread.");
            return;
        }
        if (rc == WAIT_TIMEOUT)
        {
            RetryHeldRecords(false);
            continue;
        }
        if (rc != WAIT_OBJECT_0 + 2)
        {
            LogCritical(__FILE__, __LINE__, "Internal error in RunProcCreateHandler! ret=%lu",
                        static_cast<unsigned long>(rc));
            Fatal(1);
            return;
        }
        HandleNotices();
        RetryHeldRecords(false);
    }
}

void CProcessMonitor::HandleNewRecord(CMonitoredProcess* p)
{
    const DWORD pid = p->GetPid();
    // A held record of the same pid is over: the process ended or ran another program.
    for (auto it = m_held.begin(); it != m_held.end();)
    {
        if ((*it)->GetPid() != pid)
        {
            ++it;
            continue;
        }
        CMonitoredProcess* old = *it;
        it = m_held.erase(it);
        if (old->m_suspended)
            ResumeHeld(*old);
        LogDebug(__FILE__, __LINE__, "CreateHandler: Held record replaced. pid=%lu",
                 static_cast<unsigned long>(pid));
        old->Delete();
    }
    if (p->GetStatus() == PROCESS_STATUS_TERMINATED)
    {
        TerminateHandler(p);
        return;
    }
    if (p->GetMonitorState() == PROCESS_MONITOR_GONE)
    {
        // Holds counted on a pid that turned out to name another process are undone first.
        if (p->m_suspended)
            ClearMultiSuspend(pid, p->GetProcessName().c_str());
        HandleCreatedProcess(p, FALSE, FALSE);
        if (p)
            p->Delete();
        return;
    }
    if (p->m_suspended)
        ClearMultiSuspend(pid, p->GetProcessName().c_str());
    if (HandleOnNotice(p))
        return;
    // Held ahead without waiting: its details are read, and a verdict keeps it, only once it
    // has stopped (an allowed one on its path alone may run at once).
    if (p->m_heldAhead)
    {
        WaitProcessStopped(p->GetHandle());
        p->m_heldAhead = FALSE;
    }
    if (HandleCreatedProcess(p, FALSE, FALSE))
        return;
    // The details are not readable yet: the process stays held and the next records go on.
    p->m_detailsDeadline = GetTickCount64() + m_setup.detailsDeadlineMs;
    m_held.push_back(p);
}

void CProcessMonitor::RetryHeldRecords(bool force)
{
    const ULONGLONG now = GetTickCount64();
    for (size_t n = m_held.size(); n > 0; --n)
    {
        CMonitoredProcess* p = m_held.front();
        m_held.pop_front();
        if (HandleCreatedProcess(p, FALSE, FALSE))
            continue;
        if (!force && now < p->m_detailsDeadline)
        {
            m_held.push_back(p);
            continue;
        }
        QueueLogWarning(__FILE__, __LINE__,
                        "CreateHandler: Process details unreadable, judged without them. pid=%lu, "
                        "name=%s, attempts=%lu",
                        static_cast<unsigned long>(p->GetPid()), p->GetProcessName().c_str(),
                        static_cast<unsigned long>(p->m_readAttempts));
        p->SetMonitorState(PROCESS_MONITOR_READ);
        if (!HandleCreatedProcess(p, FALSE, TRUE))
        {
            LogError(__FILE__, __LINE__, "Internal error. Please report.");
            if (p)
                p->Delete();
        }
    }
}

BOOL CProcessMonitor::HandleCreatedProcess(CMonitoredProcess*& p, BOOL early, BOOL last)
{
    CheckProcessIdentity(*p);
    CRule rule("");
    if (p->GetMonitorState() != PROCESS_MONITOR_GONE)
    {
        BOOL details = FALSE;
        if (!early)
        {
            details = ReadProcessDetails(*p);
            const BOOL user = details && GetProcessUser(*p);
            if ((!details || !user) && !last && p->GetMonitorState() != PROCESS_MONITOR_GONE)
                return FALSE;
        }
        if (p->GetMonitorState() != PROCESS_MONITOR_GONE)
        {
            if (!early)
                p->SetMonitorState(PROCESS_MONITOR_READ);
            if (details || early)
                JudgeRecord(*p, rule);
            const int task = GetMonitorTask();
            if (p->m_verdict || task != MONITOR_AND_SUSPEND)
            {
                if (!LetRecordRun(*p))
                    return FALSE;
                if (early)
                    return FALSE;
            }
            else if (!rule.GetName().empty() && rule.GetBlockAction() != BLOCK_ACTION_SUSPEND)
            {
                if (::TerminateProcess(p->GetHandle(), 0))
                {
                    p->SetStatus(PROCESS_STATUS_BLOCKTERM);
                    LogUser(__FILE__, __LINE__, "KILLED {%lu, %s}",
                            static_cast<unsigned long>(p->GetPid()), p->GetFullPath().c_str());
                    // A frozen process dies only once it may run again.
                    if (p->m_suspended)
                        ResumeHeld(*p);
                    p->m_suspended = FALSE;
                }
                else
                {
                    // Not ended: it stays held and BLOCKED, never recorded as BLOCKTERM.
                    LogError(__FILE__, __LINE__,
                             "HandleCreatedProcess: Kill failed. error=%lu, pid=%lu, name=%s",
                             static_cast<unsigned long>(GetLastError()),
                             static_cast<unsigned long>(p->GetPid()), p->GetProcessName().c_str());
                    DWORD previous = 0;
                    if (!p->m_suspended)
                        p->m_suspended =
                            SuspendThreads(p->GetHandle(), p->GetPid(), p->GetProcessName().c_str(),
                                           TRUE, &previous);
                    if (p->m_suspended)
                        p->SetStatus(PROCESS_STATUS_BLOCKED);
                }
            }
            else
            {
                DWORD previous = 0;
                if (!p->m_suspended)
                {
                    p->m_suspended = SuspendThreads(p->GetHandle(), p->GetPid(),
                                                    p->GetProcessName().c_str(), TRUE, &previous);
                    if (!p->m_suspended)
                        LogError(__FILE__, __LINE__,
                                 "HandleCreatedProcess: Suspend failed! pid=%lu, name=%s, image=%s",
                                 static_cast<unsigned long>(p->GetPid()),
                                 p->GetProcessName().c_str(), p->GetFullPath().c_str());
                }
                if (p->m_suspended)
                {
                    p->SetStatus(PROCESS_STATUS_BLOCKED);
                    LogUser(__FILE__, __LINE__, "SUSPENDED {%lu, %s}",
                            static_cast<unsigned long>(p->GetPid()), p->GetFullPath().c_str());
                }
            }
        }
    }
    StoreAndPublish(p, early);
    return TRUE;
}

BOOL CProcessMonitor::HandleOnNotice(CMonitoredProcess*& p)
{
    // Read before anything is judged: a change meanwhile keeps this verdict out of the cache.
    const ULONGLONG generation = m_verdictCache->Generation();
    if (p->GetFullPath().empty() || !m_rules.IsJudgedOnPathAlone(*p))
        return FALSE;
    CheckProcessIdentity(*p);
    if (p->GetMonitorState() == PROCESS_MONITOR_GONE)
        return FALSE;
    CRule rule("");
    const BOOL allowed = JudgeRecord(*p, rule);
    // A block in shield mode 10 takes the full road: the process stays held meanwhile.
    if (!allowed && GetMonitorTask() == MONITOR_AND_SUSPEND)
        return FALSE;
    // Its exec still waits at the device: later execs of the unchanged file may go at once.
    if (allowed && p->m_suspended && !p->m_answered && IsAllowedForItsFile(*p))
        RememberExecVerdict(p->GetHandle(), generation);
    // Held ahead, past its exec already: its release waits on "ProcessPublish" (just before
    // its publication) rather than on the judge, and its details are read still held.
    if (!LetRecordRun(*p, p->m_heldAhead))
        return FALSE;
    // Read once past its exec (at the live device only once it runs, so of its new image);
    // what cannot be read is published as the notice gave it.
    if (ReadProcessDetails(*p))
        GetProcessUser(*p);
    if (p->GetMonitorState() != PROCESS_MONITOR_GONE)
        p->SetMonitorState(PROCESS_MONITOR_READ);
    StoreAndPublish(p, FALSE);
    return TRUE;
}

BOOL CProcessMonitor::JudgeRecord(CMonitoredProcess& p, CRule& rule)
{
    std::string reason;
    const BOOL allowed = m_rules.CheckProcess(p, reason, &rule, FALSE);
    p.m_verdict = allowed;
    if (allowed)
        p.SetAllowedBy(reason);
    else
        p.SetBlockedBy(reason);
    return allowed;
}

BOOL CProcessMonitor::LetRecordRun(CMonitoredProcess& p, BOOL onPublish)
{
    if (p.m_guard1 != MONITORED_PROCESS_GUARD || p.m_guard2 != MONITORED_PROCESS_GUARD)
    {
        LogError(__FILE__, __LINE__, "Corrupted process item! res1=0x%X, res2=0x%X", p.m_guard1,
                 p.m_guard2);
        Fatal(1);
        return FALSE;
    }
    if (p.m_suspended && onPublish)
        p.m_releaseOnPublish = TRUE;
    else if (p.m_suspended && !ResumeHeld(p))
    {
        DWORD code = 0;
        if (GetExitCodeProcess(p.GetHandle(), &code) && code == STILL_ACTIVE)
        {
            LogError(__FILE__, __LINE__,
                     "Failed to resume process! Exiting program. pid=%lu, name=%s",
                     static_cast<unsigned long>(p.GetPid()), p.GetProcessName().c_str());
            Fatal(1);
            return FALSE;
        }
    }
    p.m_suspended = FALSE;
    p.m_verdict = TRUE;
    return TRUE;
}

void CProcessMonitor::StoreAndPublish(CMonitoredProcess*& p, BOOL early)
{
    p->SetTimestamp(p->GetCreateTime());
    // Held by the verdict: the hold outlives this program, for the next start to take over.
    if (p->GetStatus() == PROCESS_STATUS_BLOCKED && p->m_suspended)
        KeepProcessHold(p->GetHandle());

    std::unique_ptr<CProcess> copy;
    CProcessHandle release;
    const DWORD pid = p->GetPid();
    if (p->m_releaseOnPublish)
    {
        release = p->GetHandle();
        p->m_releaseOnPublish = FALSE;
    }
    {
        MV_TRACED_LOCK(m_csFlusherEx, "m_csFlusherEx");
        CFlushBuffer* fresh = nullptr;
        std::vector<CFlushBuffer*> released;
        try
        {
            PM_LIST_LOCKS(*this);
            if (!early && p->GetMonitorState() != PROCESS_MONITOR_GONE)
                p->SetMonitorState(PROCESS_MONITOR_READ);
            const int status = p->GetStatus();
            // The program's buffer first: a record it replaces may share it.
            if (status == PROCESS_STATUS_RUNNING || status == PROCESS_STATUS_BLOCKED)
                fresh = PrepareFlushBuffer(*p);
            const CPid key(p->GetPid());
            for (CMonitoredProcess* old : {m_current.Find(key), m_suspended.Find(key)})
                if (old)
                    released.push_back(ReleaseFlushBuffer(*old));
            m_current.Remove(key, TRUE);
            m_suspended.Remove(key, TRUE);
            switch (status)
            {
            case PROCESS_STATUS_RUNNING:
                copy = std::make_unique<CProcess>(*p);
                m_current.Add(p);
                break;
            case PROCESS_STATUS_BLOCKED:
            case PROCESS_STATUS_BLOCKTERM:
                copy = std::make_unique<CProcess>(*p);
                m_suspended.Add(p);
                break;
            default:
                p->Delete();
                break;
            }
            p = nullptr;
        }
        catch (...)
        {
            LogError(__FILE__, __LINE__, "Unexpected error in CreateHandler!");
        }
        for (CFlushBuffer* b : released)
            DisposeFlushBuffer(b, FALSE);
        StartFlushBuffer(fresh);
    }
    if (copy)
    {
        CPublication pub;
        pub.started = std::move(copy);
        pub.release = std::move(release);
        QueuePublication(std::move(pub));
    }
    else if (release)
        ReleaseHeld(release, pid);
}

void CProcessMonitor::TerminateHandler(CMonitoredProcess* notice)
{
    std::unique_ptr<CMonitoredProcess> p(notice);
    bool found = false;
    CProcessHandle handle;
    CFlushBuffer* released = nullptr;
    try
    {
        PM_LIST_LOCKS(*this);
        const CPid key(p->GetPid());
        CMonitoredProcess* record = m_current.Find(key);
        if (!record)
            record = m_suspended.Find(key);
        // An end notice that names another creation time ends another process of the pid.
        if (record && !(p->GetCreateTime() == FILETIME{}) &&
            !(record->GetCreateTime() == FILETIME{}) &&
            !(record->GetCreateTime() == p->GetCreateTime()))
            record = nullptr;
        if (record)
        {
            found = true;
            const int status = record->GetStatus();
            p->Copy(*record);
            p->SetStatus(status == PROCESS_STATUS_BLOCKTERM ? PROCESS_STATUS_BLOCKTERM
                                                            : PROCESS_STATUS_TERMINATED);
            handle = record->GetHandle();
            released = ReleaseFlushBuffer(*record);
            m_current.Remove(key, TRUE);
            m_suspended.Remove(key, TRUE);
        }
    }
    catch (...)
    {
        LogError(__FILE__, __LINE__, "Unexpected error in TerminateHandler!");
    }
    if (!found)
    {
        // Not a process the monitor knew (a fork that never ran a program, or one
        // settled already): nothing to publish.
        LogDebug(__FILE__, __LINE__, "Process end of an unknown process. pid=%lu",
                 static_cast<unsigned long>(p->GetPid()));
        return;
    }
    p->SetHandle(handle);
    BOOL recursive = FALSE;
    if (m_rules.MatchRecursiveResume(*p, &recursive))
        m_rules.RemoveRecursiveResume(*p);
    // Its log's last lines, its exit time and the publication follow on "ProcessPublish".
    CPublication pub;
    pub.ended = std::move(p);
    pub.released = released;
    QueuePublication(std::move(pub));
}

// ---- holds

BOOL CProcessMonitor::SuspendThreads(const CProcessHandle& process, DWORD pid, const char* name,
                                     BOOL suspend, DWORD* previous)
{
    const char* word = suspend ? "SUSPENDED" : "RESUMED";
    if (!process.IsValid())
    {
        LogDebug(__FILE__, __LINE__, "NOT %s {%lu, %s}: Snapshot failed, error=%lu", word,
                 static_cast<unsigned long>(pid), name ? name : "",
                 static_cast<unsigned long>(ERROR_INVALID_HANDLE));
        return FALSE;
    }
    const DWORD result = suspend ? SuspendProcessThreads(process) : ResumeProcessThreads(process);
    if (result == HOLD_FAILED)
    {
        LogDebug(__FILE__, __LINE__, "%s failed! error=%lu, previous=0x%X, {%lu, %s}",
                 suspend ? "SuspendThread" : "ResumeThread",
                 static_cast<unsigned long>(GetLastError()), result,
                 static_cast<unsigned long>(pid), name ? name : "");
        return FALSE;
    }
    if (previous)
        *previous = result;
    return TRUE;
}

BOOL CProcessMonitor::ResumeHeld(CMonitoredProcess& p)
{
    if (!ResumeWithRetries(p.GetHandle(), p.GetPid(), p.GetProcessName().c_str()))
        return FALSE;
    p.m_suspended = FALSE;
    return TRUE;
}

BOOL CProcessMonitor::ResumeWithRetries(const CProcessHandle& handle, DWORD pid, const char* name)
{
    for (int attempt = 0; attempt <= 10; ++attempt)
    {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        DWORD previous = 0;
        if (SuspendThreads(handle, pid, name, FALSE, &previous))
            return TRUE;
        if (handle.HasExited())
            break;
    }
    return FALSE;
}

void CProcessMonitor::ReleaseHeld(const CProcessHandle& handle, DWORD pid)
{
    if (ResumeWithRetries(handle, pid, ""))
        return;
    DWORD code = 0;
    if (GetExitCodeProcess(handle, &code) && code == STILL_ACTIVE)
    {
        LogError(__FILE__, __LINE__, "Failed to resume process! Exiting program. pid=%lu",
                 static_cast<unsigned long>(pid));
        Fatal(1);
    }
}

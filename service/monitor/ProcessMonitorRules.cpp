// Re-evaluation and loading of the monitor's lists: ApplyRules, the refreshes, Current and
// Suspended at start-up, the ancestry walk, and the administrator's process control.
#include "service/monitor/ProcessMonitor.h"

#include "common/log/Log.h"
#include "common/model/Rule.h"
#include "common/model/SystemChecks.h"
#include "common/util/TimeUtil.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/process/ProcessHold.h"
#include "platform/process/ProcessTable.h"
#include "service/logwindow/LogDlg.h"
#include "service/monitor/MonitorLocks.h"
#include "service/rules/RuleManager.h"

#include <chrono>
#include <thread>

namespace
{
constexpr int BLOCK_ACTION_SUSPEND = 1;
// Upper bound for the walk in GetAncestors. Reaching it is taken as a cycle of parent pids, and
// the result is emptied rather than returned with repeated entries.
constexpr size_t MAX_ANCESTORS = 1001;

FILETIME LocalNow()
{
    FILETIME utc, local;
    GetSystemTimeAsFileTime(&utc);
    FileTimeToLocalFileTime(&utc, &local);
    return local;
}

// Called after the list locks are released, so that other threads can take them while a long list
// is being worked through.
void PauseBetweenItems()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Copies the pids so that a caller can drop the locks between items. A pid may be gone by the time
// it is used, so each caller looks it up again and skips it when absent.
std::vector<DWORD> PidsOf(const CSafeHashTable<CMonitoredProcess>& table)
{
    std::vector<DWORD> pids;
    XmlCursor c;
    for (auto* p = table.First(c); p; p = table.Next(c))
        pids.push_back(p->GetPid());
    return pids;
}
} // namespace

// Test that SuspendProcess makes before touching any thread: the monitor's own process could not
// release itself once held.
BOOL CProcessMonitor::IsOwnOrSystem(const CProcess& p) const
{
    return p.GetPid() == m_ownPid || m_rules.IsSystemProcess(p);
}

// ---- ApplyRules

DWORD CProcessMonitor::ApplyRules(const char* image, const char* processText, DWORD* flags,
                                  std::string* out)
{
    // Only the pid of the parsed text selects the process below; its name is just logged. Without
    // processText the whole snapshot is covered, narrowed by image when one is given.
    std::unique_ptr<CProcess> given;
    if (processText)
    {
        given = std::make_unique<CProcess>(INVALID_PID, "");
        given->FromString(processText);
    }
    if (out)
        out->clear();
    DWORD localFlags = 0;
    if (!flags)
        flags = &localFlags;
    *flags = 0;
    if (given)
        LogDebug(__FILE__, __LINE__, "Applying rules to process: {%lu, %s}.",
                 static_cast<unsigned long>(given->GetPid()), given->GetProcessName().c_str());
    else if (image)
        LogDebug(__FILE__, __LINE__, "Applying rules to image: %s.", image);
    else
        LogDebug(__FILE__, __LINE__, "Applying rules.");

    std::vector<CProcessEntry> snapshot;
    if (!CreateProcessSnapshot(snapshot))
        return GetLastError();
    for (const auto& entry : snapshot)
    {
        if (IsSystemPid(entry.pid) || (given && entry.pid != given->GetPid()))
            continue;
        bool done = false;
        {
            // Held through the check and the change of lists for one process, then released before
            // the next one. SuspendProcess takes the list locks again on this thread, so they have
            // to allow re-entry.
            PM_LIST_LOCKS(*this);
            const CPid key(entry.pid);
            CMonitoredProcess* record = m_current.Find(key);
            const bool inCurrent = record != nullptr;
            if (!record)
                record = m_suspended.Find(key);
            if (!record || (image && !EqualNoCase(record->GetFullPath(), image)))
                continue;
            if (record->GetMonitorState() != PROCESS_MONITOR_PENDING)
                *flags |= PM_FLAG_DETAILS_READ;
            std::string reason;
            // The empty name shows afterwards whether CheckProcess filled in a rule; a refusal
            // with no named rule leads to a suspend, not a kill.
            CRule rule("");
            const BOOL allowed = m_rules.CheckProcess(*record, reason, &rule, given != nullptr);
            const int task = GetMonitorTask();
            // A refusal is acted on only in the suspending mode. In other modes the else branch
            // treats it like a permission with an empty reason, which also releases a process held
            // until now.
            if (!allowed && task == MONITOR_AND_SUSPEND)
            {
                if (!rule.GetName().empty() && rule.GetBlockAction() != BLOCK_ACTION_SUSPEND)
                {
                    record->SetBlockedBy(reason);
                    if (!record->OpenProcessHandle())
                        LogError(__FILE__, __LINE__,
                                 "ApplyRules: Open failed. error=%lu, pid=%lu, name=%s",
                                 static_cast<unsigned long>(GetLastError()),
                                 static_cast<unsigned long>(entry.pid),
                                 record->GetProcessName().c_str());
                    else if (::TerminateProcess(record->GetHandle(), 0))
                    {
                        // Moves the same record object: FALSE takes it out of the table without
                        // deleting it, since the other table holds it next.
                        if (inCurrent)
                        {
                            m_current.Remove(key, FALSE);
                            m_suspended.Add(record);
                        }
                        record->SetStatus(PROCESS_STATUS_BLOCKTERM);
                        LogUser(__FILE__, __LINE__, "KILLED {%lu, %s}",
                                static_cast<unsigned long>(entry.pid),
                                record->GetFullPath().c_str());
                        if (record->m_suspended)
                            SuspendThreads(record->GetHandle(), entry.pid, "", FALSE, nullptr);
                        record->m_suspended = FALSE;
                    }
                    else
                    {
                        LogError(__FILE__, __LINE__,
                                 "ApplyRules: Kill failed. error=%lu, pid=%lu, name=%s",
                                 static_cast<unsigned long>(GetLastError()),
                                 static_cast<unsigned long>(entry.pid),
                                 record->GetProcessName().c_str());
                        // Not ended: held as BLOCKED rather than let run.
                        if (inCurrent)
                            SuspendProcess(entry.pid, TRUE, reason.c_str(), nullptr, nullptr);
                    }
                }
                else if (!inCurrent)
                    record->SetBlockedBy(reason);
                else
                    SuspendProcess(entry.pid, TRUE, reason.c_str(), nullptr, nullptr);
            }
            else
            {
                // The text explains a refusal, so it must not end up in the allowed-by field. An
                // empty string is passed on, not null, because SuspendProcess reads null as the
                // administrator's own action.
                if (!allowed)
                    reason.clear();
                if (!inCurrent)
                {
                    // Saved before the call, which can change the state to read. Example: a
                    // pending record sets no flag above; if the resume then reads its details,
                    // resumeFlags holds PM_FLAG_DETAILS_READ and out can be filled below.
                    const WORD state = record->GetMonitorState();
                    DWORD resumeFlags = 0;
                    SuspendProcess(entry.pid, FALSE, reason.c_str(), &resumeFlags, nullptr);
                    if (state == PROCESS_MONITOR_PENDING)
                        *flags = resumeFlags;
                }
                else
                    record->SetAllowedBy(reason);
            }
            if (given)
            {
                if ((*flags & PM_FLAG_DETAILS_READ) && out)
                {
                    CMonitoredProcess* now = m_current.Find(key);
                    if (!now)
                        now = m_suspended.Find(key);
                    if (now)
                        now->ToString(*out);
                }
                done = true;
            }
        }
        if (done)
            break;
    }
    return ERROR_SUCCESS;
}

// ---- refreshes

void CProcessMonitor::RefreshCurrent()
{
    // Updates only the reasons on the running records; a refused process keeps running here, while
    // ApplyRules is what suspends or ends it.
    for (DWORD pid : PidsOf(m_current))
    {
        {
            // Both list locks in the service's order: the ancestry test takes them again.
            MV_TRACED_LOCK(m_csCurrent, "m_csCurrent");
            MV_TRACED_LOCK(m_csSuspended, "m_csSuspended");
            CMonitoredProcess* p = m_current.Find(CPid(pid));
            if (!p)
                continue;
            std::string reason;
            if (m_rules.CheckProcess(*p, reason, nullptr, FALSE))
            {
                p->SetAllowedBy(reason);
                p->SetBlockedBy("");
            }
            else
            {
                p->SetBlockedBy(reason);
                if (p->GetAllowedBy() != REASON_ADMIN)
                    p->SetAllowedBy("");
            }
        }
        PauseBetweenItems();
    }
}

// Counterpart of RefreshCurrent for held records: a rule that now allows the process does not
// resume it, and REASON_ADMIN in the blocked-by field survives both outcomes.
void CProcessMonitor::RefreshSuspended()
{
    for (DWORD pid : PidsOf(m_suspended))
    {
        {
            MV_TRACED_LOCK(m_csCurrent, "m_csCurrent");
            MV_TRACED_LOCK(m_csSuspended, "m_csSuspended");
            CMonitoredProcess* p = m_suspended.Find(CPid(pid));
            if (!p)
                continue;
            std::string reason;
            if (m_rules.CheckProcess(*p, reason, nullptr, FALSE))
            {
                p->SetAllowedBy(reason);
                if (p->GetBlockedBy() != REASON_ADMIN)
                    p->SetBlockedBy("");
            }
            else
            {
                if (p->GetBlockedBy() != REASON_ADMIN)
                    p->SetBlockedBy(reason);
                p->SetAllowedBy("");
            }
        }
        PauseBetweenItems();
    }
}

// ---- start-up loading

BOOL CProcessMonitor::LoadCurrent()
{
    // Two passes: the first builds a record for each listed process not yet known, the second
    // fills in parent names, which needs the complete table because a child can come before its
    // parent in the snapshot.
    std::vector<CProcessEntry> snapshot;
    if (!CreateProcessSnapshot(snapshot))
    {
        LogError(__FILE__, __LINE__, "Failed to get processes snapshot. error=%lu",
                 static_cast<unsigned long>(GetLastError()));
        return FALSE;
    }
    if (snapshot.empty())
    {
        LogError(__FILE__, __LINE__, "Processes snapshot is empty! error=%lu",
                 static_cast<unsigned long>(GetLastError()));
        return FALSE;
    }
    try
    {
        for (const auto& entry : snapshot)
        {
            // Owned by the unique_ptr until release() passes it to m_current, so a skipped or
            // throwing iteration frees it.
            auto record = std::make_unique<CMonitoredProcess>(entry.pid, "");
            record->SetProcessName(entry.exeFile);
            record->SetStatus(PROCESS_STATUS_RUNNING);
            record->SetPPid(static_cast<LONG>(entry.parentPid));
            PM_LIST_LOCKS(*this);
            const CPid key(entry.pid);
            // Keeps the existing record, so a process held in m_suspended does not get a second
            // one in m_current.
            if (m_suspended.Find(key) || m_current.Find(key))
                continue;
            record->OpenProcessHandle();
            // Together with the pid this identifies the process, as pids are reused. GetAncestors
            // and LoadSuspended both depend on it.
            record->SetCreateTime(ProcessCreationTime(record->GetHandle()));
            if (!IsSystemPid(entry.pid))
            {
                const BOOL details = ReadProcessDetails(*record);
                if (details)
                    GetProcessUser(*record);
                // A process that ended meanwhile gets no warning. Failed details leave the record
                // without verdict or reason, yet it is still added.
                if (!details && record->GetMonitorState() != PROCESS_MONITOR_GONE)
                    LogWarning(__FILE__, __LINE__, "LoadCurrent: Failed to read process {%lu, %s}",
                               static_cast<unsigned long>(entry.pid), entry.exeFile.c_str());
                else if (details)
                {
                    std::string reason;
                    record->m_verdict = m_rules.CheckProcess(*record, reason, nullptr, FALSE);
                    if (record->m_verdict)
                        record->SetAllowedBy(reason);
                    else
                        record->SetBlockedBy(reason);
                    // Started under the locks: no release can come between.
                    StartFlushBuffer(PrepareFlushBuffer(*record));
                }
            }
            record->SetTimestamp(record->GetCreateTime());
            m_current.Add(record.release());
        }
    }
    catch (...)
    {
        LogError(__FILE__, __LINE__, "Unexpected error. LoadCurrent <2>");
        return FALSE;
    }
    try
    {
        MV_TRACED_LOCK(m_csCurrent, "m_csCurrent");
        MV_TRACED_LOCK(m_csSuspended, "m_csSuspended");
        XmlCursor c;
        for (auto* p = m_current.First(c); p; p = m_current.Next(c))
        {
            const CPid parent(static_cast<DWORD>(p->GetPPid()));
            CMonitoredProcess* found = m_current.Find(parent);
            if (!found)
                found = m_suspended.Find(parent);
            if (found)
                p->SetParent(found->GetProcessName());
        }
    }
    catch (...)
    {
        LogError(__FILE__, __LINE__, "Unexpected error.");
        return FALSE;
    }
    return TRUE;
}

BOOL CProcessMonitor::ClearCurrent()
{
    try
    {
        // The processes themselves are left running. Flush buffers are detached under the locks,
        // before RemoveAll deletes the records that refer to them, and disposed of after the locks
        // are released.
        std::vector<CFlushBuffer*> released;
        {
            PM_LIST_LOCKS(*this);
            XmlCursor c;
            for (auto* p = m_current.First(c); p; p = m_current.Next(c))
            {
                p->CloseProcessHandle();
                released.push_back(ReleaseFlushBuffer(*p));
            }
            m_current.RemoveAll(TRUE);
        }
        for (CFlushBuffer* b : released)
            DisposeFlushBuffer(b, FALSE);
        return TRUE;
    }
    catch (...)
    {
        LogError(__FILE__, __LINE__, "Unexpected error. ClearCurrent <2>");
        return FALSE;
    }
}

void CProcessMonitor::LoadSuspended()
{
    // Reconciles the recorded holds with the processes that exist now. The pids were copied, so
    // removing a record inside the loop does not disturb the iteration.
    for (DWORD pid : PidsOf(m_suspended))
    {
        {
            MV_TRACED_LOCK(m_csFlusherEx, "m_csFlusherEx");
            MV_TRACED_LOCK(m_csFlusher, "m_csFlusher");
            MV_TRACED_LOCK(m_csSuspended, "m_csSuspended");
            CMonitoredProcess* p = m_suspended.Find(CPid(pid));
            if (!p)
                continue;
            // On failure, ERROR_INVALID_PARAMETER means that no process has this pid, and the
            // record goes. Other errors, such as denied access, keep it, since the process may
            // still be there.
            if (p->OpenProcessHandle())
            {
                // A pid may have been given to a new process since. Example: the record says pid
                // 500 was created at 10:00; if pid 500 now reports 11:30, it is another process,
                // and the old record is dropped without touching it.
                if (ProcessCreationTime(p->GetHandle()) == p->GetCreateTime())
                {
                    // Still the process the last run held.
                    p->m_suspended = GetProcessHoldCount(p->GetHandle()) > 0;
                    StartFlushBuffer(PrepareFlushBuffer(*p));
                }
                else
                {
                    LogDebug(__FILE__, __LINE__, "LoadSuspended: pid reused, dropped. pid=%lu",
                             static_cast<unsigned long>(pid));
                    m_suspended.Remove(CPid(pid), TRUE);
                }
            }
            else if (GetLastError() == ERROR_INVALID_PARAMETER)
                m_suspended.Remove(CPid(pid), TRUE);
        }
        PauseBetweenItems();
    }
}

// ---- ancestry

std::vector<CProcessId> CProcessMonitor::GetAncestors(const CProcess& process)
{
    // Collects ancestors nearest first by following parent pids through m_current, until a parent
    // is not found there or fails a test below. Each entry pairs the pid with its creation time,
    // so a reused pid can be told apart.
    std::vector<CProcessId> out;
    bool deadlock = false;
    try
    {
        MV_TRACED_LOCK(m_csCurrent, "m_csCurrent");
        MV_TRACED_LOCK(m_csSuspended, "m_csSuspended");
        const FILETIME start = process.GetCreateTime();
        LONG next = process.GetPPid();
        while (next >= 0)
        {
            const DWORD pid = static_cast<DWORD>(next);
            CMonitoredProcess* found = m_current.Find(CPid(pid));
            if (!found)
                break;
            // Without a creation time the age test cannot be made, so the walk ends here; a system
            // pid is still listed as the last ancestor.
            if (found->GetCreateTime() == FILETIME{})
            {
                if (IsSystemPid(pid))
                    out.emplace_back(pid, found->GetCreateTime(), 0);
                break;
            }
            // A parent pid may have been reused: something created after the starting process
            // cannot be its ancestor. A process that names itself as parent also stops the climb,
            // and neither is added.
            if (found->GetPPid() == next || FileTimeDiff(found->GetCreateTime(), start) > 0)
                break;
            // Both tests can pass in a loop. Example: the start has parent 20, 20 has parent 30
            // and 30 has parent 20, both older than the start. The walk collects 20, 30, 20 and so
            // on up to 1001 entries and then gives up.
            if (out.size() >= MAX_ANCESTORS)
            {
                deadlock = true;
                break;
            }
            out.emplace_back(pid, found->GetCreateTime(), 0);
            next = found->GetPPid();
        }
    }
    catch (...)
    {
        LogError(__FILE__, __LINE__, "Unexpected error.");
    }
    if (deadlock && out.size() >= 2)
    {
        const CProcessId& a = out[out.size() - 1];
        const CProcessId& b = out[out.size() - 2];
        LogError(__FILE__, __LINE__, "Deadlock: id1={%lu, %lu:%lu}, id2={%lu, %lu:%lu}",
                 static_cast<unsigned long>(a.m_pid),
                 static_cast<unsigned long>(a.m_createTime.dwLowDateTime),
                 static_cast<unsigned long>(a.m_createTime.dwHighDateTime),
                 static_cast<unsigned long>(b.m_pid),
                 static_cast<unsigned long>(b.m_createTime.dwLowDateTime),
                 static_cast<unsigned long>(b.m_createTime.dwHighDateTime));
        out.clear();
    }
    return out;
}

// ---- administrator's control

DWORD CProcessMonitor::SuspendProcess(DWORD pid, BOOL suspend, const char* reason, DWORD* flags,
                                      CProcess* out)
{
    // Suspends or resumes a process and moves its record between the tables. The pid has to be in
    // the table being left, so suspending a process that is already held gives
    // ERROR_INVALID_HANDLE. On the early returns flags is 0 and out is untouched.
    if (flags)
        *flags = 0;
    std::string copyText;
    try
    {
        MV_TRACED_LOCK(m_csCurrent, "m_csCurrent");
        MV_TRACED_LOCK(m_csSuspended, "m_csSuspended");
        CurrentTable& from = suspend ? m_current : m_suspended;
        CurrentTable& to = suspend ? m_suspended : m_current;
        const CPid key(pid);
        CMonitoredProcess* record = from.Find(key);
        if (!record)
            return ERROR_INVALID_HANDLE;
        // Changes are collected in a copy and written back near the end, so a refusal or a failed
        // suspend leaves the record's reasons, status and timestamp as they were.
        CMonitoredProcess copy(*record);
        if (IsOwnOrSystem(copy))
            return ERROR_ACCESS_DENIED;
        copy.SetTimestamp(LocalNow());
        record->OpenProcessHandle();
        DWORD previous = 0;
        if (!SuspendThreads(record->GetHandle(), pid, copy.GetProcessName().c_str(), suspend,
                            &previous))
            return ERROR_INVALID_HANDLE;
        record->m_suspended = suspend;
        // The administrator's hold outlives this program, for the next start to take over.
        if (suspend)
            KeepProcessHold(record->GetHandle());
        // The read comes after the resume, when the threads may run again. The locks stay held
        // meanwhile, so detailsDeadlineMs also limits how long other threads wait here for the
        // lists.
        if (!suspend && copy.GetMonitorState() != PROCESS_MONITOR_READ)
        {
            // Details never read: read them now, for a bounded time.
            const ULONGLONG until = GetTickCount64() + m_setup.detailsDeadlineMs;
            copy.SetHandle(record->GetHandle());
            for (;;)
            {
                if (ReadProcessDetails(copy) && GetProcessUser(copy))
                {
                    copy.SetMonitorState(PROCESS_MONITOR_READ);
                    if (flags)
                        *flags |= PM_FLAG_DETAILS_READ;
                    if (out)
                        out->Copy(copy);
                    break;
                }
                // Gives up when the process has ended or the time is over. The resume still
                // counts: the record moves to m_current, with no details flag and out not filled.
                if (copy.GetMonitorState() == PROCESS_MONITOR_GONE || GetTickCount64() >= until)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        else
        {
            if (flags)
                *flags |= PM_FLAG_DETAILS_READ;
            if (out)
                out->Copy(copy);
        }
        LogUser(__FILE__, __LINE__, "%s {%lu, %s}", suspend ? "SUSPENDED" : "RESUMED",
                static_cast<unsigned long>(pid), copy.GetFullPath().c_str());
        // No reason: the administrator's own suspend or resume.
        const std::string why = reason ? reason : REASON_ADMIN;
        if (suspend)
        {
            // The same change of lists has two meanings: REASON_ADMIN gives SUSPENDED, a reason
            // from the rules gives BLOCKED.
            copy.SetStatus(why == REASON_ADMIN ? PROCESS_STATUS_SUSPENDED : PROCESS_STATUS_BLOCKED);
            copy.SetBlockedBy(why);
        }
        else
        {
            copy.SetStatus(PROCESS_STATUS_RUNNING);
            copy.SetAllowedBy(why);
        }
        record->Copy(copy);
        // Both locks are still held, so no other thread that takes them can find the record
        // missing from both tables between the removal and the add.
        from.Remove(key, FALSE);
        to.Add(record);
        copy.ToString(copyText);
        BroadcastProcessEvent(copyText);
        AppendLogged(copy);
    }
    catch (...)
    {
        LogError(__FILE__, __LINE__, "Unexpected error in 'SuspendProcess'!");
    }
    if (m_blockedDialog)
        m_blockedDialog->ProcessHandled(pid);
    return ERROR_SUCCESS;
}

DWORD CProcessMonitor::TerminateProcess(DWORD pid, const char* name)
{
    // Checked first by pid alone, so that a protected process is not even opened; the check is
    // repeated below once its name is known.
    if (pid == m_ownPid || m_rules.IsSystemProcessId(pid, ""))
        return ERROR_ACCESS_DENIED;
    const std::string wanted = name ? name : "";
    CProcessHandle handle;
    {
        MV_TRACED_LOCK(m_csCurrent, "m_csCurrent");
        MV_TRACED_LOCK(m_csSuspended, "m_csSuspended");
        CMonitoredProcess* record = m_current.Find(CPid(pid));
        if (!record)
            record = m_suspended.Find(CPid(pid));
        // A kept handle is used only while it still belongs to this pid; otherwise the pid is
        // opened afresh and the name test below decides.
        if (record && record->GetHandle().IsValid() && record->GetHandle().StillOwnsPid())
            handle = record->GetHandle();
    }
    if (!handle.IsValid())
        handle = OpenProcess(PROCESS_MAXIMUM_ALLOWED, pid);
    if (!handle.IsValid())
    {
        const DWORD error = GetLastError();
        LogError(__FILE__, __LINE__, "TerminateProcess: Open failed. error=%lu, pid=%lu, name=%s",
                 static_cast<unsigned long>(error), static_cast<unsigned long>(pid),
                 wanted.c_str());
        // This error from OpenProcess means that the pid no longer exists, so its records are
        // removed as well.
        if (error == ERROR_INVALID_PARAMETER)
            DropProcess(pid);
        return error;
    }
    std::string found;
    DWORD status = 0;
    // When the path cannot be read from the process, the recorded name takes its place, so that
    // the name test can still be made.
    if (GetImagePath(handle, found, &status, TRUE) == std::string::npos)
    {
        MV_TRACED_LOCK(m_csCurrent, "m_csCurrent");
        MV_TRACED_LOCK(m_csSuspended, "m_csSuspended");
        CMonitoredProcess* record = m_current.Find(CPid(pid));
        if (!record)
            record = m_suspended.Find(CPid(pid));
        if (record)
            found = record->GetProcessName().substr(0, 260);
    }
    if (found.empty())
    {
        LogWarning(__FILE__, __LINE__,
                   "TerminateProcess: Failed to get process name. error=0x%08X, pid=%lu, name=%s",
                   status, static_cast<unsigned long>(pid), wanted.c_str());
        // Never 0 here, as the caller would read that as success.
        return status ? status : ERROR_INVALID_PARAMETER;
    }
    // Guards against ending a different process that took over the pid. The test is a substring
    // search that ignores case: a wanted name of NOTE matches a path ending in notepad.exe, and a
    // null or empty name matches every process.
    if (CaseFold(found).find(CaseFold(wanted)) == std::string::npos)
    {
        LogError(__FILE__, __LINE__,
                 "TerminateProcess: Process name mismatch. pid=%lu, input_name=%s, process_name=%s",
                 static_cast<unsigned long>(pid), wanted.c_str(), found.c_str());
        return ERROR_INVALID_PARAMETER;
    }
    if (m_rules.IsSystemProcessId(pid, found.c_str()))
        return ERROR_ACCESS_DENIED;
    if (!::TerminateProcess(handle, 0))
    {
        const DWORD error = GetLastError();
        LogError(__FILE__, __LINE__, "TerminateProcess failed. error=%lu, pid=%lu, name=%s",
                 static_cast<unsigned long>(error), static_cast<unsigned long>(pid),
                 wanted.c_str());
        return error;
    }
    LogUser(__FILE__, __LINE__, "TERMINATED {%lu, %s}", static_cast<unsigned long>(pid),
            found.c_str());
    // A held process ends only once it may run again.
    for (DWORD previous = GetProcessHoldCount(handle); previous > 0 && previous != HOLD_FAILED;)
        previous = ResumeProcessThreads(handle) == HOLD_FAILED ? 0 : GetProcessHoldCount(handle);
    return ERROR_SUCCESS;
}

void CProcessMonitor::DropProcess(DWORD pid)
{
    // Forgets a pid in both tables. The buffers have to be detached before Remove with TRUE
    // deletes the records, and they are disposed of outside the locks.
    std::vector<CFlushBuffer*> released;
    {
        PM_LIST_LOCKS(*this);
        const CPid key(pid);
        for (CMonitoredProcess* p : {m_current.Find(key), m_suspended.Find(key)})
            if (p)
                released.push_back(ReleaseFlushBuffer(*p));
        m_current.Remove(key, TRUE);
        m_suspended.Remove(key, TRUE);
    }
    for (CFlushBuffer* b : released)
        DisposeFlushBuffer(b, FALSE);
}

void CProcessMonitor::CleanupSuspendList()
{
    // Ends each held process it can open, then empties the list. The flusher locks come before
    // m_csSuspended, in the same order as in LoadSuspended, since two threads taking them in
    // opposite orders could deadlock.
    std::vector<CFlushBuffer*> released;
    try
    {
        MV_TRACED_LOCK(m_csFlusherEx, "m_csFlusherEx");
        MV_TRACED_LOCK(m_csFlusher, "m_csFlusher");
        MV_TRACED_LOCK(m_csSuspended, "m_csSuspended");
        if (m_suspended.GetCount() > 0)
            LogUser(__FILE__, __LINE__, "Terminating blocked processes.");
        XmlCursor c;
        for (auto* p = m_suspended.First(c); p; p = m_suspended.Next(c))
        {
            if (!p->OpenProcessHandle())
            {
                LogError(__FILE__, __LINE__, "Failed to open process. error=%lu, pid=%lu, name=%s",
                         static_cast<unsigned long>(GetLastError()),
                         static_cast<unsigned long>(p->GetPid()), p->GetProcessName().c_str());
                continue;
            }
            if (::TerminateProcess(p->GetHandle(), 0))
            {
                LogUser(__FILE__, __LINE__, "TERMINATED {%lu, %s}",
                        static_cast<unsigned long>(p->GetPid()), p->GetFullPath().c_str());
                // The terminated process can still have suspended threads, so holds are lifted
                // until none is left; a failed resume ends the loop, which otherwise might not
                // finish.
                while (GetProcessHoldCount(p->GetHandle()) > 0 &&
                       ResumeProcessThreads(p->GetHandle()) != HOLD_FAILED)
                {
                }
            }
            else
                LogError(__FILE__, __LINE__, "TerminateProcess failed. error=%lu, pid=%lu, name=%s",
                         static_cast<unsigned long>(GetLastError()),
                         static_cast<unsigned long>(p->GetPid()), p->GetProcessName().c_str());
        }
        // A separate pass, so that records skipped by the continue above also give up their
        // buffers before RemoveAll deletes them.
        for (auto* p = m_suspended.First(c); p; p = m_suspended.Next(c))
            released.push_back(ReleaseFlushBuffer(*p));
        m_suspended.RemoveAll(TRUE);
    }
    catch (...)
    {
        LogError(__FILE__, __LINE__, "Unexpected error in CleanupSuspendList");
    }
    for (CFlushBuffer* b : released)
        DisposeFlushBuffer(b, FALSE);
}

void CProcessMonitor::RefreshImageProcesses(const char* path)
{
    // Marks the running records of one image as having a valid checksum and broadcasts each of
    // them. The text is made under the lock because the record may be deleted once it is released;
    // the broadcast then works from the text alone.
    const std::string wanted = path ? path : "";
    for (DWORD pid : PidsOf(m_current))
    {
        std::string text;
        {
            MV_TRACED_LOCK(m_csCurrent, "m_csCurrent");
            CMonitoredProcess* p = m_current.Find(CPid(pid));
            if (!p || p->GetFullPath() != wanted)
                continue;
            p->SetValidChecksum(TRUE);
            p->ToString(text);
        }
        BroadcastProcessEvent(text);
    }
}

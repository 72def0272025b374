// Construction, persistence, shield mode, list access, subscribers and the queued log
// writer of the process monitor.
#include "service/monitor/ProcessMonitor.h"

#include "common/log/Log.h"
#include "common/registry/ProductRegistry.h"
#include "common/util/TimeUtil.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/ExecVerdictCache.h"
#include "platform/devices/ProcessHelperLib.h"
#include "platform/files/SystemFolders.h"
#include "platform/process/ProcessTimes.h"
#include "platform/sync/Wait.h"
#include "service/drivers/NtDriverController.h"
#include "service/logwindow/LogDlg.h"
#include "service/monitor/FileQueue.h"
#include "service/monitor/FlushBuffer.h"
#include "service/monitor/HoldsAhead.h"
#include "service/monitor/MonitorLocks.h"
#include "service/monitor/ProcessQueue.h"
#include "service/rules/AppFolder.h"
#include "service/rules/RuleManager.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

CProcessMonitor* g_pProcessMonitor = nullptr;

namespace
{
// One bit for each saved list, combined in m_modified. If Suspended and Logged fail to save, the
// mask is 1 + 4 = 5.
constexpr DWORD MODIFIED_SUSPENDED = 1;
constexpr DWORD MODIFIED_RECORDED = 2;
constexpr DWORD MODIFIED_LOGGED = 4;
constexpr DWORD MODIFIED_MONTARGET = 8;

// Takes the trace text of the platform code. The text is formatted here and handed on as an
// argument of "%s", so a percent sign in it is not read as a format again. Text beyond 4095
// characters is cut.
void DebugTrace(const char* file, int line, const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LogDebug(file, line, "%s", text);
}
} // namespace

CProcessMonitor::CProcessMonitor(CRuleManager& rules, const CEvent& stopEvent,
                                 const CProcessMonitorSetup& setup)
    : m_rules(rules), m_stopEvent(stopEvent), m_setup(setup),
      m_verdictCache(std::make_shared<CExecVerdictCache>())
{
    // The default fatal action ends the process at once: _exit runs no destructors and no exit
    // handlers.
    m_fatal = [](int code) { ::_exit(code); };
    m_modulePath = setup.modulePath.empty() ? GetModuleFileNameString() : setup.modulePath;
    m_applicationPath = setup.applicationFolder;
    if (m_applicationPath.empty())
        GetApplicationPath(m_applicationPath);
    // The paths below add their own backslash, so "C:\App\" must become "C:\App" first.
    while (!m_applicationPath.empty() && m_applicationPath.back() == '\\')
        m_applicationPath.pop_back();
    m_ownPid = setup.ownPid ? setup.ownPid : ::GetCurrentProcessId();
    SetTraceCallback(&DebugTrace);

    m_writeLogEvent.Create(TRUE, FALSE);
    m_publishEvent.Create(TRUE, FALSE);
    m_fileQueueEvent.Create(TRUE, FALSE);

    m_suspended.Load(m_applicationPath + "\\Config\\QVSuspended.xml", "Suspended");
    m_recorded.Load(m_applicationPath + "\\Config\\QVRecorded.xml", "Recorded");
    m_logged.Load(m_applicationPath + "\\Config\\QVLogged.xml", "Logged");
    m_monitorTarget.Load(m_applicationPath + "\\Config\\QVMonTarget.xml", "MonitorTarget");

    std::error_code ec;
    const std::string logFolder = ApplicationFile(m_applicationPath, "\\ProcessLog");
    // create_directories also returns false when the folder is already there, so only the error
    // code tells a failure.
    if (!std::filesystem::create_directories(logFolder, ec) && ec)
        LogError(__FILE__, __LINE__, "Failed to create directory (error=%lu): %s",
                 static_cast<unsigned long>(ec.value()), logFolder.c_str());

    // A stored value outside the known modes is logged and replaced by MONITOR_ONLY in memory; the
    // stored value itself is not changed here.
    const DWORD task = ProductValue::MonitorTask.Get();
    switch (task)
    {
    case MONITOR_AND_SUSPEND:
    case MONITOR_AND_RECORD:
    case MONITOR_ONLY:
    case MONITOR_NOT_CONFIGURED:
        m_monitorTask = static_cast<int>(task);
        break;
    default:
        LogError(__FILE__, __LINE__, "Invalid monitor task value: %lu",
                 static_cast<unsigned long>(task));
        m_monitorTask = MONITOR_ONLY;
    }
    // The rule manager keeps a pointer to this object from here on; the destructor takes it back.
    m_rules.SetAncestry(this);
}

CProcessMonitor::~CProcessMonitor()
{
    // Must come first: the monitor's threads use the members that are freed below.
    Stop();
    // Buffers of lists loaded without a start.
    StopFlushBuffers(FALSE);
    // The rule manager is only referred to and may live longer than the monitor, so it must not
    // keep the pointer. The trace callback is withdrawn likewise.
    m_rules.SetAncestry(nullptr);
    SetTraceCallback(nullptr);
    m_pending.clear();
    // This container holds bare pointers, so each record is deleted before the container is
    // emptied.
    for (CMonitoredProcess* p : m_held)
        p->Delete();
    m_held.clear();
    m_invalidSuspend.RemoveAll(TRUE);
    m_current.RemoveAll(TRUE);
    m_suspended.RemoveAll(TRUE);
    m_monitorTarget.RemoveAll(TRUE);
}

// ---- persistence

BOOL CProcessMonitor::SaveLists()
{
    LogDebug(__FILE__, __LINE__, "ProcessMonitor: Saving process lists.");
    DWORD failed = 0;
    // Saves one list under its own lock. A failure or an exception sets the list's bit and the
    // next list is still tried, so one bad file does not cost the others. No two list locks are
    // held together here.
    auto save = [&](CXmlCollection& list, CCriticalSection* lock, const char* lockName, DWORD bit)
    {
        // Stays FALSE when Save throws, so an exception counts as a failed save.
        BOOL ok = FALSE;
        try
        {
            if (lock)
            {
                MV_TRACED_LOCK(*lock, lockName);
                ok = list.Save();
            }
            else
                ok = list.Save();
        }
        catch (...)
        {
            LogCritical(__FILE__, __LINE__, "Unexpected error while saving!");
        }
        if (!ok)
        {
            failed |= bit;
            LogError(__FILE__, __LINE__, "ProcessMonitor: Failed to save %s. error=%lu",
                     list.GetFilePath().c_str(), static_cast<unsigned long>(GetLastError()));
        }
    };
    save(m_suspended, &m_csSuspended, "m_csSuspended", MODIFIED_SUSPENDED);
    save(m_recorded, &m_csRecorded, "m_csRecorded", MODIFIED_RECORDED);
    save(m_logged, &m_csLogged, "m_csLogged", MODIFIED_LOGGED);
    save(m_monitorTarget, &m_monitorTarget.Lock(), "CMonTargetList::m_cs", MODIFIED_MONTARGET);
    {
        MV_TRACED_LOCK(m_csPM, "m_csPM");
        // Assigned, not combined: the lists that were saved lose their bits and those that failed
        // have theirs set, so IsModified then answers TRUE after a partial failure.
        m_modified = failed;
    }
    if (failed)
        return FALSE;
    LogDebug(__FILE__, __LINE__, "ProcessMonitor: Pocess lists saved!");
    return TRUE;
}

BOOL CProcessMonitor::IsModified()
{
    BOOL modified;
    {
        MV_TRACED_LOCK(m_csPM, "m_csPM");
        modified = m_modified != 0;
    }
    LogDebug(__FILE__, __LINE__, "ProcessMonitor: IsModified=%s", modified ? "YES" : "NO");
    return modified;
}

// ---- shield mode

int CProcessMonitor::GetMonitorTask()
{
    MV_TRACED_LOCK(m_csPM, "m_csPM");
    return m_monitorTask;
}

// Only the three working modes can be set. MONITOR_NOT_CONFIGURED, which the constructor accepts
// from the stored settings, is refused here like an unknown value, before anything is changed.
BOOL CProcessMonitor::SetMonitorTask(int task)
{
    const char* text = nullptr;
    switch (task)
    {
    case MONITOR_AND_SUSPEND:
        text = "MONITOR AND SUSPEND";
        break;
    case MONITOR_AND_RECORD:
        text = "MONITOR AND RECORD";
        break;
    case MONITOR_ONLY:
        text = "MONITOR ONLY";
        break;
    default:
        return FALSE;
    }
    LogUser(__FILE__, __LINE__, "%s", text);
    // Recording starts with an empty list, even when this mode was already set. The block ends
    // before m_csPM is taken, so the two locks are not nested.
    if (task == MONITOR_AND_RECORD)
    {
        MV_TRACED_LOCK(m_csRecorded, "m_csRecorded");
        m_recorded.RemoveAll(TRUE);
    }
    MV_TRACED_LOCK(m_csPM, "m_csPM");
    m_monitorTask = task;
    ProductValue::MonitorTask.Set(static_cast<DWORD>(task));
    // Verdicts cached under the former mode may not hold under the new one, so they are dropped
    // together with the change.
    m_verdictCache->Invalidate();
    return TRUE;
}

// ---- list access

BOOL CProcessMonitor::SelectList(int id, CXmlCollection*& collection, CCriticalSection*& lock,
                                 const char** lockName)
{
    // Cleared first, so an unknown id leaves null pointers and gives FALSE. The lock is only
    // named, not taken: the caller must take it before touching the list.
    collection = nullptr;
    lock = nullptr;
    const char* name = nullptr;
    switch (id)
    {
    case LIST_ID_RECORDED:
        collection = &m_recorded;
        lock = &m_csRecorded;
        name = "m_csRecorded";
        break;
    case LIST_ID_SUSPENDED:
        collection = &m_suspended;
        lock = &m_csSuspended;
        name = "m_csSuspended";
        break;
    case LIST_ID_CURRENT:
        collection = &m_current;
        lock = &m_csCurrent;
        name = "m_csCurrent";
        break;
    case LIST_ID_LOGGED:
        collection = &m_logged;
        lock = &m_csLogged;
        name = "m_csLogged";
        break;
    case LIST_ID_PROGRAM_FILES:
    case LIST_ID_RULES:
        // These two tables belong to the rule manager and come with its own lock. When it gives no
        // table, the collection stays null and the result is FALSE.
        if (auto table = m_rules.GetListTable(id))
        {
            collection = table->table;
            lock = table->lock;
            name = id == LIST_ID_PROGRAM_FILES ? "m_csProcImages" : "m_csRules";
        }
        break;
    default:
        break;
    }
    if (lockName)
        *lockName = name;
    return collection != nullptr;
}

int CProcessMonitor::GetListCount(int id)
{
    CXmlCollection* list;
    CCriticalSection* lock;
    const char* lockName;
    if (!SelectList(id, list, lock, &lockName))
        return 0;
    // Held until the count has been read, as other threads add and remove items.
    CTracedLock hold(*lock, lockName, __FILE__, __LINE__);
    return list->GetCount();
}

IXmlObj* CProcessMonitor::GetFirstListItem(int id, XmlCursor& cursor)
{
    CXmlCollection* list;
    CCriticalSection* lock;
    const char* lockName;
    if (!SelectList(id, list, lock, &lockName))
        return nullptr;
    CTracedLock hold(*lock, lockName, __FILE__, __LINE__);
    IXmlObj* item = list->GetFirst(cursor);
    // The caller gets a copy to free, because the list's own item may be removed as soon as the
    // lock is left. Null stands for both an unknown id and an empty list.
    return item ? item->Clone() : nullptr;
}

IXmlObj* CProcessMonitor::GetNextListItem(int id, XmlCursor& cursor)
{
    CXmlCollection* list;
    CCriticalSection* lock;
    const char* lockName;
    if (!SelectList(id, list, lock, &lockName))
        return nullptr;
    // Taken anew for each step, so other threads can change the list between two calls: a walk is
    // no snapshot of it.
    CTracedLock hold(*lock, lockName, __FILE__, __LINE__);
    IXmlObj* item = list->GetNext(cursor);
    return item ? item->Clone() : nullptr;
}

BOOL CProcessMonitor::FindProcess(int id, DWORD pid, CProcess& out)
{
    // Only Current and Suspended can be searched here; any other id gives FALSE.
    CurrentTable* table = id == LIST_ID_CURRENT     ? &m_current
                          : id == LIST_ID_SUSPENDED ? &m_suspended
                                                    : nullptr;
    if (!table)
        return FALSE;
    CCriticalSection& lock = id == LIST_ID_CURRENT ? m_csCurrent : m_csSuspended;
    MV_TRACED_LOCK(lock, id == LIST_ID_CURRENT ? "m_csCurrent" : "m_csSuspended");
    CMonitoredProcess* p = table->Find(CPid(pid));
    if (!p)
        return FALSE;
    // Copied while the lock is held, since the record stays the table's. When nothing is found,
    // the caller's object is left as it was.
    out.Copy(*p);
    return TRUE;
}

BOOL CProcessMonitor::SetProcessFlags(DWORD pid, DWORD mask, DWORD value)
{
    try
    {
        // Current before Suspended, the order CListLocks uses; taking them the other way round
        // could deadlock with it. With both held, a record cannot slip from one list to the other
        // between the two lookups.
        MV_TRACED_LOCK(m_csCurrent, "m_csCurrent");
        MV_TRACED_LOCK(m_csSuspended, "m_csSuspended");
        CMonitoredProcess* p = m_current.Find(CPid(pid));
        if (!p)
            p = m_suspended.Find(CPid(pid));
        if (!p)
            return FALSE;
        // Only the bits of the mask change. Flags 5 with mask 3 and value 2 become 2 + 4 = 6: bit
        // 2 is outside the mask and is kept.
        p->m_processFlags = (value & mask) | (p->m_processFlags & ~mask);
        return TRUE;
    }
    catch (...)
    {
        LogError(__FILE__, __LINE__, "Unexpected error.");
        return FALSE;
    }
}

BOOL CProcessMonitor::GetProcessFlags(DWORD pid, DWORD& flags)
{
    MV_TRACED_LOCK(m_csCurrent, "m_csCurrent");
    MV_TRACED_LOCK(m_csSuspended, "m_csSuspended");
    const CMonitoredProcess* p = m_current.Find(CPid(pid));
    if (!p)
        p = m_suspended.Find(CPid(pid));
    if (!p)
        return FALSE;
    // Written only when a record was found; otherwise the caller's value is untouched.
    flags = p->m_processFlags;
    return TRUE;
}

// Only a wrong list id is an error for the caller. No match and several matches are logged, and
// both return ERROR_SUCCESS.
DWORD CProcessMonitor::RemoveFromList(int id, DWORD pid, const char* name, const FILETIME& time)
{
    if (id != LIST_ID_RECORDED)
    {
        LogError(__FILE__, __LINE__, "RPC_RemoveFromList: Invalid list id! %d", id);
        return ERROR_INVALID_PARAMETER;
    }
    std::string timeText;
    FileTimeToText(time, timeText);
    // A null name is taken as an empty one and so matches only records without a name.
    const std::string wanted = name ? name : "";
    int removed = 0;
    {
        MV_TRACED_LOCK(m_csRecorded, "m_csRecorded");
        // Runs from the end, so that a removal does not shift the items still to be visited.
        for (int i = m_recorded.GetCount() - 1; i >= 0; --i)
        {
            CProcess* p = m_recorded.GetAt(i);
            // A pid can be used again by a later process, so the name and the timestamp, compared
            // in milliseconds, must match too.
            if (p->GetPid() == pid && EqualNoCase(p->GetProcessName(), wanted) &&
                FileTimeDiffMs(p->GetTimestamp(), time) == 0)
            {
                m_recorded.RemoveAt(i, TRUE);
                ++removed;
            }
        }
    }
    if (removed == 0)
        LogWarning(__FILE__, __LINE__,
                   "RPC_RemoveFromList: Item not found. pid=%lu, name=%s, time=%s",
                   static_cast<unsigned long>(pid), wanted.c_str(), timeText.c_str());
    else if (removed > 1)
        LogError(__FILE__, __LINE__,
                 "RPC_RemoveFromList: Multiple matches! pid=%lu, name=%s, time=%s",
                 static_cast<unsigned long>(pid), wanted.c_str(), timeText.c_str());
    return ERROR_SUCCESS;
}

int CProcessMonitor::GetHashDispersion(int id, std::vector<UINT>& out)
{
    CXmlCollection* list;
    CCriticalSection* lock;
    const char* lockName;
    if (!SelectList(id, list, lock, &lockName))
        return 0;
    // Bucket lengths exist only for hash tables. A list of another kind gives 0 and leaves the
    // output untouched.
    auto* table = dynamic_cast<CHashTable*>(list);
    if (!table)
        return 0;
    CTracedLock hold(*lock, lockName, __FILE__, __LINE__);
    return table->GetBucketLengths(out);
}

// ---- subscribers

void CProcessMonitor::AddPmClient(IProcessEventSubscriber* client)
{
    MV_TRACED_LOCK(m_csPmClients, "m_csPmClients");
    // The pointer is kept as it is and not owned, so a subscriber must be removed before it is
    // destroyed. One added twice gets each text twice.
    m_pmClients.push_back(client);
}

BOOL CProcessMonitor::RemovePmClient(IProcessEventSubscriber* client)
{
    MV_TRACED_LOCK(m_csPmClients, "m_csPmClients");
    for (auto it = m_pmClients.begin(); it != m_pmClients.end(); ++it)
        if (*it == client)
        {
            // Takes out one entry and leaves the loop at once, as the erase makes the iterator
            // invalid.
            m_pmClients.erase(it);
            return TRUE;
        }
    return FALSE;
}

int CProcessMonitor::BroadcastProcessEvent(const std::string& text)
{
    // One hold for the whole text, so that every subscriber sees the texts of concurrent
    // publishers in the same order. Subscribers only queue.
    MV_TRACED_LOCK(m_csPmClients, "m_csPmClients");
    // Counts the subscribers tried, including those dropped: of three with one failing, the result
    // is 3 and two remain.
    int visited = 0;
    for (size_t i = 0; i < m_pmClients.size();)
    {
        ++visited;
        if (!m_pmClients[i]->AppendProcessEvent(text))
        {
            // Queued rather than written, so that the client lock is not held during a write to
            // the log file.
            QueueLogError(__FILE__, __LINE__, "Append failed. Removing process monitor client: %d",
                          static_cast<int>(i));
            m_pmClients.erase(m_pmClients.begin() + static_cast<long>(i));
            // The next subscriber has moved into slot i, so the index must not advance.
            continue;
        }
        ++i;
    }
    return visited;
}

// ---- invalid suspends

void CProcessMonitor::AddInvalidSuspend(DWORD pid)
{
    {
        CCriticalSectionLock lock(m_csInvalidSuspend);
        auto* item = dynamic_cast<CInvalidSuspendItem*>(m_invalidSuspend.Lookup(CPid(pid)));
        if (!item)
        {
            item = new CInvalidSuspendItem(pid);
            m_invalidSuspend.Add(item);
        }
        // One item per pid, counting how often it was added: a second call for the pid makes it 2,
        // and ClearMultiSuspend then works off both.
        ++item->m_count;
    }
    LogDebug(__FILE__, __LINE__, "Image load notification: Invalid suspend added! pid=%lu",
             static_cast<unsigned long>(pid));
}

void CProcessMonitor::ClearMultiSuspend(DWORD pid, const char* name)
{
    CInvalidSuspendItem* item = nullptr;
    {
        CCriticalSectionLock lock(m_csInvalidSuspend);
        item = dynamic_cast<CInvalidSuspendItem*>(m_invalidSuspend.Lookup(CPid(pid)));
        // Taken out of the list without being deleted, so this call alone owns the item and can
        // work on it after leaving the lock. An AddInvalidSuspend that comes meanwhile starts a
        // new item.
        if (item)
            m_invalidSuspend.Remove(CPid(pid), FALSE);
    }
    if (!item)
        return;
    LogWarning(__FILE__, __LINE__, "Clearing invalid suspend list. pid=%lu, name=%s",
               static_cast<unsigned long>(pid), name ? name : "");
    const CProcessHandle handle = OpenProcess(PROCESS_MAXIMUM_ALLOWED, pid);
    // One call for each counted suspend, so a count of 3 makes three calls. The count goes down
    // whatever the call achieves, so the loop ends even if the process is gone.
    while (item->m_count > 0)
    {
        DWORD previous = 0;
        SuspendThreads(handle, pid, name, FALSE, &previous);
        --item->m_count;
        LogDebug(__FILE__, __LINE__,
                 "ClearMultiSuspend: PreviousSuspendCount=%lu, Remaining=%d, pid=%lu",
                 static_cast<unsigned long>(previous), static_cast<int>(item->m_count),
                 static_cast<unsigned long>(pid));
    }
    item->Delete();
}

// ---- queued log writer

void CProcessMonitor::QueueLog(int level, const char* file, int line, const char* format,
                               va_list args)
{
    // Leaves before any formatting when nothing would be logged.
    if (!IsLogEnabled())
        return;
    char text[4096];
    int used = 0;
    if (file)
    {
        const char* base = std::strrchr(file, '/');
        const char* back = std::strrchr(file, '\\');
        if (back && (!base || back > base))
            base = back;
        used = std::snprintf(text, sizeof text, "%s<%d> : ", base ? base + 1 : file, line);
        // A prefix that failed or did not fit is given up and the message starts at 0. This keeps
        // the remaining size below from reaching zero or wrapping.
        if (used < 0 || used >= static_cast<int>(sizeof text))
            used = 0;
    }
    // Prefix and message share the 4096 bytes; what does not fit is cut off.
    std::vsnprintf(text + used, sizeof text - static_cast<size_t>(used), format, args);
    std::string formatted;
    // Nothing is queued when the formatter refuses the line.
    if (LogFormatLine(level, text, formatted))
        QueueLogLine(formatted);
}

void CProcessMonitor::QueueLogError(const char* file, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    QueueLog(LOG_LEVEL_ERROR, file, line, format, args);
    va_end(args);
}

void CProcessMonitor::QueueLogWarning(const char* file, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    QueueLog(LOG_LEVEL_WARNING, file, line, format, args);
    va_end(args);
}

BOOL CProcessMonitor::QueueLogLine(const std::string& line)
{
    CCriticalSectionLock lock(m_csWriteLog);
    BOOL result = TRUE;
    if (m_writeLog.size() >= static_cast<size_t>(WRITE_LOG_QUEUE_SIZE))
    {
        // A full queue gives up its newest waiting line for the new one, so the oldest lines
        // survive. FALSE therefore means that an earlier line was lost; the new one is queued all
        // the same.
        m_writeLog.pop_back();
        result = FALSE;
    }
    m_writeLog.push_back(line);
    // Set inside the lock, as is the reset in the writer thread, so the event and the queue
    // content always change together.
    m_writeLogEvent.Set();
    return result;
}

size_t CProcessMonitor::GetQueuedLogLineCount()
{
    CCriticalSectionLock lock(m_csWriteLog);
    return m_writeLog.size();
}

void CProcessMonitor::WriteLogThread()
{
    auto writeQueued = [this]
    {
        std::deque<std::string> lines;
        {
            CCriticalSectionLock lock(m_csWriteLog);
            // Swapping takes the whole queue in one short hold, however many lines wait.
            lines.swap(m_writeLog);
            // Must happen in the same hold as the swap. Reset after leaving the lock, it could
            // wipe out the signal of a line queued in between, which would then lie unwritten
            // until the next one.
            m_writeLogEvent.Reset();
        }
        // Written outside the lock so that the pipeline never waits for the file.
        for (const auto& line : lines)
            LogOutput(line);
    };
    for (;;)
    {
        // The monitor's own stop as well: a Stop without the service's stop event (after a
        // failed Start, in the destructor) must end this thread before the monitor goes.
        const DWORD rc =
            WaitForMultipleObjects({&m_stopEvent, &m_ownStop, &m_writeLogEvent}, FALSE, INFINITE);
        // When several objects are signalled the lowest index is reported, so a stop wins over
        // waiting lines; hence the last write before leaving.
        if (rc == WAIT_OBJECT_0 || rc == WAIT_OBJECT_0 + 1)
        {
            writeQueued(); // the last lines are not lost with the thread
            LogDebug(__FILE__, __LINE__, "WriteLog: Stop event -> Exiting thread.");
            return;
        }
        // Anything but the three events, such as a failed wait, ends the thread, since waiting
        // again could fail at once and spin.
        if (rc != WAIT_OBJECT_0 + 2)
        {
            LogCritical(__FILE__, __LINE__,
                        "Unexpected wait status: %lu. Terminating WriteLog thread.",
                        static_cast<unsigned long>(rc));
            return;
        }
        writeQueued();
    }
}

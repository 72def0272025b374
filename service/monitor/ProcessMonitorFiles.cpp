// File activity in the process monitor: the file-activity driver and its device client,
// the "FileMonitor" thread that matches each line with its running process, hands it to
// the program's flush buffer and broadcasts it to the file clients, the monitor targets
// and the records read back for the console.
//
// Locks: "FileMonitor" takes m_csFlusher, then m_csCurrent, for one event, and broadcasts
// after leaving them. m_csFlusher guards the buffer array and every record's reference to
// its buffer; m_csFlusherEx spans an operation that creates, starts, stops or deletes
// buffers. A buffer is used only under m_csFlusher, so one taken out of the array may be
// stopped and deleted once the lock is left.
#include "service/monitor/ProcessMonitor.h"

#include "common/log/Log.h"
#include "common/model/SystemChecks.h"
#include "common/threads/ThreadApi.h"
#include "common/threads/TracedLock.h"
#include "common/util/TimeUtil.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/process/ProcFs.h"
#include "platform/sync/Wait.h"
#include "service/drivers/NtDriverController.h"
#include "service/logwindow/LogDlg.h"
#include "service/monitor/FileQueue.h"
#include "service/monitor/FlushBuffer.h"
#include "service/monitor/MonitorLocks.h"
#include "service/rules/RuleManager.h"

#include <algorithm>
#include <new>

namespace
{
// Takes file-activity lines from the driver's queue, ties each to the process that caused it,
// writes it to that program's log and sends it to the subscribed clients. FileEventLoop drains the
// queue through OnFileEvents, which parses, matches and logs a batch and broadcasts only what was
// not dropped. Records hold counted uses of shared buffers: PrepareFlushBuffer adds a use and
// returns a buffer only if the caller has to start it, and ReleaseFlushBuffer returns one only if
// the caller has to dispose of it. GetFmRecords reads from a live buffer if there is one,
// otherwise from the log file.
constexpr const char* REQUEST_READ = "IRP_MJ_READ";
constexpr const char* REQUEST_WRITE = "IRP_MJ_WRITE";
// Lines the "FileMonitor" thread takes under one hold of its locks: few enough that a new
// process never waits long for m_csCurrent.
constexpr size_t FILE_EVENT_BATCH = 64;
} // namespace

// ---- start and stop

BOOL CProcessMonitor::StartFileMonitor()
{
    LogUser(__FILE__, __LINE__, "Main: Starting '%s'.", "MVFileSv2");
    m_fileDriver = std::make_unique<CMVFileSvDriver>(m_modulePath);
    if (!m_fileDriver->StartDriver())
    {
        // Falls back to a fixed error, so that m_startError is never 0 after a failed start.
        m_startError = GetLastError() ? GetLastError() : ERROR_SERVICE_NOT_ACTIVE;
        LogCritical(__FILE__, __LINE__, "Failed to start 'MVFileSv'. Exiting program.");
        m_fileDriver.reset();
        return FALSE;
    }
    m_fileQueue = std::make_unique<CFileQueue>(m_fileQueueEvent, m_ownStop, m_ownPid);
    // Both are needed: without the event the loop would never be woken for the lines of an open
    // device.
    if (!m_fileQueue->IsDeviceOpen() || !m_fileQueue->IsEventOpen())
    {
        m_startError = m_fileQueue->GetOpenError();
        LogCritical(__FILE__, __LINE__,
                    "Failed to open the file activity device. error=%lu. Exiting program.",
                    static_cast<unsigned long>(m_startError));
        // Undone in reverse order of creation, the queue before the driver it reads from;
        // StopFileMonitor keeps the same order.
        m_fileQueue.reset();
        m_fileDriver.reset();
        return FALSE;
    }
    return TRUE;
}

void CProcessMonitor::StopFileMonitor()
{
    LogUser(__FILE__, __LINE__, "Main: Shutting down file monitor queue...");
    // The queue is missing after a failed start or an earlier stop, and then only the resets run,
    // which do no harm when repeated.
    if (m_fileQueue)
        m_fileQueue->Shutdown();
    m_fileQueue.reset();
    m_fileDriver.reset();
}

UINT CProcessMonitor::FileEventThread(void* param)
{
    return RunLoopThread(param, &CProcessMonitor::FileEventLoop, "FileMonitor");
}

void CProcessMonitor::FileEventLoop()
{
    LogUser(__FILE__, __LINE__, "FileMonitor: Started.");
    int empty = 0;
    for (;;)
    {
        // The result is an index into this list: 0 and 1 are the stop events, 2 is the file queue.
        const DWORD rc =
            WaitForMultipleObjects({&m_stopEvent, &m_ownStop, &m_fileQueueEvent}, FALSE, INFINITE);
        if (rc == WAIT_OBJECT_0 || rc == WAIT_OBJECT_0 + 1)
        {
            LogDebug(__FILE__, __LINE__, "FileMonitor: Stop event -> Exiting thread.");
            return;
        }
        // Ends the thread, since going round again on a failing wait could spin without pause.
        if (rc != WAIT_OBJECT_0 + 2)
        {
            LogCritical(__FILE__, __LINE__,
                        "Unexpected wait status: %lu. Terminating FileMonitor thread.",
                        static_cast<unsigned long>(rc));
            return;
        }
        // As many as wait, a batch at a time.
        int lines = 0;
        // Counts lines taken, not events kept, so a batch whose lines were all discarded does not
        // end the drain. With 150 lines waiting and full batches the calls give 64, 64, 22 and
        // then 0.
        for (int n; (n = OnFileEvents(FILE_EVENT_BATCH)) > 0;)
            lines += n;
        // One wake-up without lines is tolerated; from the second in a row each is logged, until a
        // wake-up brings lines again.
        if (lines > 0)
            empty = 0;
        else if (++empty >= 2)
            LogError(__FILE__, __LINE__, "Empty file queue event! %d", empty);
    }
}

// ---- lines

int CProcessMonitor::OnFileEvent()
{
    return OnFileEvents(1);
}

// Returns the number of lines popped, whatever became of them. 0 means a stop, an empty queue or a
// batch given up for lack of memory, and ends the caller's drain.
int CProcessMonitor::OnFileEvents(size_t most)
{
    // Asked before each batch, because the drain does not return to the loop's own wait while
    // lines keep coming.
    if (WaitForSingleObject(m_ownStop, 0) == WAIT_OBJECT_0 ||
        WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0)
        return 0;
    std::vector<std::string> lines;
    if (!m_fileQueue || !m_fileQueue->Pop(lines, most))
        return 0;
    // What goes out, in the order the lines came: system processes' events, and the matched
    // ones that are no repeats.
    struct COut
    {
        CFileEvent event;
        // Written once by ToString, then used for both the log and the broadcast.
        std::string text;
        CFlushBuffer* buffer = nullptr; // its program's log
        bool logged = false;            // taken by the log
        bool drop = false;              // no process, or a repeat
    };
    std::vector<COut> out;
    try
    {
        // Made in place: a file event is copied, never moved.
        out.reserve(lines.size());
        // At most one entry is made per line, so the reserved space suffices and the entries never
        // move. The pointers into them taken further down depend on that.
        for (const auto& line : lines)
        {
            // Parsed in its final place and taken out again if it is malformed, comes from the
            // service itself or is neither a read nor a write.
            CFileEvent& e = out.emplace_back().event;
            if (!e.FromString(line))
            {
                LogError(__FILE__, __LINE__, "FileMonitor: Invalid file event!");
                out.pop_back();
            }
            else if (e.m_pid == m_ownPid ||
                     (e.m_request != REQUEST_READ && e.m_request != REQUEST_WRITE))
                out.pop_back();
        }
        if (!out.empty())
        {
            MV_TRACED_LOCK(m_csFlusher, "m_csFlusher");
            {
                // This inner scope closes before the logs are written: AddEvents runs without
                // m_csCurrent, while m_csFlusher, still held, keeps the buffers collected here
                // alive.
                MV_TRACED_LOCK(m_csCurrent, "m_csCurrent");
                // A process found running is not asked again within the batch.
                const CMonitoredProcess* running = nullptr;
                for (COut& o : out)
                {
                    CFileEvent& e = o.event;
                    // System processes have no program to match: their events go out at once.
                    if (IsSystemPid(e.m_pid))
                        continue;
                    const CMonitoredProcess* p = m_current.Find(CPid(e.m_pid));
                    // Only the last process found running is remembered. For events of A, A, B, A
                    // the second A needs just the time comparison, while the last one is matched
                    // in full again because B took the place.
                    const bool matched = p && p == running
                                             ? FileTimeDiff(p->GetCreateTime(), e.m_time) <= 0
                                             : MatchFileEventToProcess(e, p, &running);
                    // Without a buffer the process belongs to no monitored program, so its event
                    // is neither logged nor broadcast.
                    if (!matched || !p->m_flushBuffer.buffer)
                    {
                        // Not kept, so not broadcast.
                        o.drop = true;
                        continue;
                    }
                    // Copied into the event now, as the record may be removed once m_csCurrent is
                    // left.
                    e.m_processName = p->GetProcessName();
                    e.m_imagePath.Assign(p->GetName());
                    e.m_processCreateTime = p->GetCreateTime();
                    o.buffer = p->m_flushBuffer.buffer;
                }
            }
            // Each program's log takes its events of the batch at once.
            for (size_t i = 0; i < out.size(); ++i)
            {
                // The first event not yet logged collects all later ones of its buffer. With
                // buffers X, Y, X the pass at 0 takes events 0 and 2, the pass at 1 takes event 1,
                // and 2 is skipped as logged. System processes have no buffer and are passed over.
                CFlushBuffer* buffer = out[i].buffer;
                if (!buffer || out[i].logged)
                    continue;
                std::vector<CFlushBuffer::CItem> items;
                std::vector<COut*> of;
                for (size_t j = i; j < out.size(); ++j)
                    if (out[j].buffer == buffer)
                    {
                        out[j].event.ToString(out[j].text);
                        out[j].logged = true;
                        items.push_back({&out[j].event, &out[j].text});
                        of.push_back(&out[j]);
                    }
                buffer->AddEvents(items);
                // items and of run in parallel: the repeat mark that AddEvents leaves on item k
                // decides whether event k is broadcast.
                for (size_t k = 0; k < items.size(); ++k)
                    of[k]->drop = items[k].repeat != FALSE;
            }
        }
        // What is neither logged nor dropped by now comes from system processes; their text is
        // still missing and is made without holding the locks.
        for (COut& o : out)
            if (!o.logged && !o.drop)
                o.event.ToString(o.text);
    }
    catch (const std::bad_alloc&)
    {
        // Nothing of this batch is broadcast, and the 0 ends the drain until the next queue event.
        LogError(__FILE__, __LINE__, "Out of memory!");
        return 0;
    }
    // Avoids taking the clients' lock for a batch with nothing to send.
    if (std::any_of(out.begin(), out.end(), [](const COut& o) { return !o.drop; }))
    {
        MV_TRACED_LOCK(m_csFsClients, "m_csFsClients");
        for (const COut& o : out)
            if (!o.drop)
                BroadcastLocked(o.text, o.event);
    }
    return static_cast<int>(lines.size());
}

// An event belongs to the record only if it falls within the life of the process, both ends
// included. For one that ran from 10:00:00 to 10:00:05, an event at 10:00:03 matches, while one at
// 10:00:07 must come from a later user of the pid. The caller holds m_csCurrent, so that p stays
// valid.
BOOL CProcessMonitor::MatchFileEventToProcess(const CFileEvent& e, const CMonitoredProcess* p,
                                              const CMonitoredProcess** running)
{
    if (!p || !p->GetHandle().IsValid())
        return FALSE;
    // The pidfd tells at once whether the process still runs; its end is read only then.
    if (!PidfdHasEnded(p->GetHandle().PollFd()))
    {
        // Set even if this event is too old to match: it says only that the process runs, and
        // later events of the batch still have their times compared.
        if (running)
            *running = p;
        return FileTimeDiff(p->GetCreateTime(), e.m_time) <= 0 ? TRUE : CreateTimeMismatch(*p);
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(p->GetHandle(), &code))
    {
        LogDebug(__FILE__, __LINE__,
                 "MatchFileEventToProcess: Invalid process handle!<1> pid=%lu, error=%lu",
                 static_cast<unsigned long>(p->GetPid()),
                 static_cast<unsigned long>(GetLastError()));
        return FALSE;
    }
    // With STILL_ACTIVE there is no exit time to compare, and the creation time alone decides.
    if (code != STILL_ACTIVE)
    {
        FILETIME created, exited, kernel, user;
        if (!GetProcessTimes(p->GetHandle(), &created, &exited, &kernel, &user))
        {
            LogDebug(__FILE__, __LINE__,
                     "MatchFileEventToProcess: Invalid process handle!<2> pid=%lu, error=%lu",
                     static_cast<unsigned long>(p->GetPid()),
                     static_cast<unsigned long>(GetLastError()));
            return FALSE;
        }
        // Record times are local, so the exit time is converted before it is compared.
        FILETIME localExit{};
        FileTimeToLocalFileTime(&exited, &localExit);
        if (FileTimeDiff(localExit, e.m_time) < 0)
        {
            LogDebug(__FILE__, __LINE__,
                     "MatchFileEventToProcess: Process exit time mismatch! pid=%lu",
                     static_cast<unsigned long>(p->GetPid()));
            return FALSE;
        }
    }
    return FileTimeDiff(p->GetCreateTime(), e.m_time) <= 0 ? TRUE : CreateTimeMismatch(*p);
}

// Returns FALSE in every case, so a caller can log the mismatch and give its answer in one
// expression.
BOOL CProcessMonitor::CreateTimeMismatch(const CMonitoredProcess& p)
{
    LogDebug(__FILE__, __LINE__, "OnFileEvent: Process create time mismatch! pid=%lu",
             static_cast<unsigned long>(p.GetPid()));
    return FALSE;
}

// ---- file clients

DWORD CProcessMonitor::AddFsClient(DWORD pid, const char* path, int type,
                                   IFileEventSubscriber* client)
{
    try
    {
        // Compared with the events' normalised image paths.
        const CFullName name(path ? path : "");
        MV_TRACED_LOCK(m_csFsClients, "m_csFsClients");
        // The list keeps the bare pointer and deletes nothing: the client must stay alive until
        // RemoveFsClient returns or a failed append has dropped it.
        m_fsClients.push_back({type, pid, name.GetPath(), client});
        return ERROR_SUCCESS;
    }
    catch (const std::bad_alloc&)
    {
        return ERROR_OUTOFMEMORY;
    }
}

// Takes the lock that broadcasts hold, so after it returns no broadcast on another thread is still
// using the client. FALSE is normal for a client that a failed append has already removed.
BOOL CProcessMonitor::RemoveFsClient(IFileEventSubscriber* client)
{
    try
    {
        MV_TRACED_LOCK(m_csFsClients, "m_csFsClients");
        // Finds the first entry only; a client added twice has to be removed twice.
        const auto it = std::find_if(m_fsClients.begin(), m_fsClients.end(),
                                     [&](const CFsClient& c) { return c.client == client; });
        if (it == m_fsClients.end())
            return FALSE;
        m_fsClients.erase(it);
        return TRUE;
    }
    catch (...)
    {
        LogCritical(__FILE__, __LINE__, "Unexpected error!");
        return FALSE;
    }
}

int CProcessMonitor::BroadcastFileEvent(const std::string& text, const CFileEvent& e)
{
    // One hold for the whole text: a client that unsubscribes meanwhile waits until every
    // other one has it, and none is skipped.
    MV_TRACED_LOCK(m_csFsClients, "m_csFsClients");
    return BroadcastLocked(text, e);
}

// The caller must hold m_csFsClients. The result counts the clients looked at, including those
// that did not want the event or were dropped.
int CProcessMonitor::BroadcastLocked(const std::string& text, const CFileEvent& e)
{
    int visited = 0;
    // The index moves on only past an entry that stays. If B of A, B, C fails at index 1, C slides
    // to 1 and is visited next, and the result is still 3.
    for (size_t i = 0; i < m_fsClients.size();)
    {
        ++visited;
        // A reference into the vector, not to be used after either erase below.
        const CFsClient& c = m_fsClients[i];
        const bool wanted =
            c.type == FS_CLIENT_ALL || (c.type == FS_CLIENT_PID && c.pid == e.m_pid) ||
            (c.type == FS_CLIENT_IMAGE && EqualNoCase(c.path, e.m_imagePath.GetPath()));
        if (!wanted)
        {
            ++i;
            continue;
        }
        BOOL appended = FALSE;
        try
        {
            // A client that throws is treated like one that refuses the text: it alone is removed,
            // and the others still get the event.
            appended = c.client->AppendFileEvent(text);
        }
        catch (...)
        {
            QueueLogError(__FILE__, __LINE__, "ERROR! Closing FM context: %d", static_cast<int>(i));
            m_fsClients.erase(m_fsClients.begin() + static_cast<long>(i));
            continue;
        }
        if (!appended)
        {
            QueueLogError(__FILE__, __LINE__, "Append failed. Removing file monitor client: %d",
                          static_cast<int>(i));
            m_fsClients.erase(m_fsClients.begin() + static_cast<long>(i));
            continue;
        }
        ++i;
    }
    return visited;
}

// ---- targets and buffers

std::string CProcessMonitor::GetMonitorTargetName(const CProcessImage& image)
{
    return m_monitorTarget.GetTargetName(image.GetFullPath());
}

// The path doubles as the key of a buffer, since both lookups compare it. Application path
// "C:\App" and name "tool" give "C:\App\ProcessLog\tool_FS".
std::string CProcessMonitor::FlushBasePath(const std::string& displayName) const
{
    return m_applicationPath + "\\ProcessLog\\" + displayName + "_FS";
}

// Call with m_csFlusher held. Only a newly made buffer is returned, for the caller to pass to
// StartFlushBuffer after leaving the list locks; null covers both a shared buffer and no buffer at
// all.
CFlushBuffer* CProcessMonitor::PrepareFlushBuffer(CMonitoredProcess& p)
{
    if (p.m_flushBuffer.buffer || IsSystemPid(p.GetPid()) || p.GetPid() == m_ownPid ||
        m_rules.IsOwnProgram(p.GetFullPath()))
        return nullptr;
    const std::string name = GetMonitorTargetName(p);
    if (name.empty())
        return nullptr;
    const std::string base = FlushBasePath(name);
    // Processes whose target name is the same write to one log, so a second one joins the existing
    // buffer and adds a use.
    for (CFlushBuffer* b : m_flushBuffers)
        if (b->GetBasePath() == base)
        {
            p.m_flushBuffer.buffer = b;
            b->AddUse();
            return nullptr;
        }
    auto* b = new CFlushBuffer(p.GetFullPath(), base);
    m_flushBuffers.push_back(b);
    p.m_flushBuffer.buffer = b;
    b->AddUse();
    return b;
}

// Call with m_csFlusher held. A returned buffer is out of the array and belongs to the caller, who
// passes it to DisposeFlushBuffer once the lock is left. When two records share a buffer, the
// first release gives null and the second gives the buffer.
CFlushBuffer* CProcessMonitor::ReleaseFlushBuffer(CMonitoredProcess& p)
{
    CFlushBuffer* b = p.m_flushBuffer.buffer;
    if (!b)
        return nullptr;
    // Cleared first, so on every path out the record no longer points to a buffer it has given up.
    p.m_flushBuffer.buffer = nullptr;
    const auto it = std::find(m_flushBuffers.begin(), m_flushBuffers.end(), b);
    // A buffer missing from the array may already be deleted, so the pointer is not followed, not
    // even to count down its uses.
    if (it == m_flushBuffers.end())
    {
        LogError(__FILE__, __LINE__, "Flush buffer not found: %lu:%s",
                 static_cast<unsigned long>(p.GetPid()), p.GetProcessName().c_str());
        return nullptr;
    }
    if (b->ReleaseUse() > 0)
        return nullptr;
    m_flushBuffers.erase(it);
    return b;
}

// Accepts null, so the result of ReleaseFlushBuffer can be passed on unchecked. The buffer has to
// be stopped before it is deleted.
void CProcessMonitor::DisposeFlushBuffer(CFlushBuffer* buffer, BOOL wait)
{
    if (!buffer)
        return;
    buffer->Stop(wait);
    delete buffer;
}

// Null and a buffer already running are left alone, which lets callers pass on whatever
// PrepareFlushBuffer returned.
void CProcessMonitor::StartFlushBuffer(CFlushBuffer* buffer)
{
    if (buffer && !buffer->IsRunning())
        buffer->Start();
}

void CProcessMonitor::StopFlushBuffers(BOOL closeHandles)
{
    MV_TRACED_LOCK(m_csFlusherEx, "m_csFlusherEx");
    std::vector<CFlushBuffer*> buffers;
    {
        PM_LIST_LOCKS(*this);
        // Empties the array in one step, so whoever takes the lock next finds no buffer that is
        // about to be deleted.
        buffers.swap(m_flushBuffers);
        XmlCursor c;
        // Blocked records live in m_suspended and have buffers too, so both tables are cleared.
        for (CurrentTable* table : {&m_current, &m_suspended})
            for (auto* p = table->First(c); p; p = table->Next(c))
            {
                // The uses are not counted down: all references go at once and every buffer is
                // deleted below.
                p->m_flushBuffer.buffer = nullptr;
                if (closeHandles)
                    p->CloseProcessHandle();
            }
    }
    for (CFlushBuffer* b : buffers)
        DisposeFlushBuffer(b, FALSE);
}

size_t CProcessMonitor::GetFlushBufferCount()
{
    MV_TRACED_LOCK(m_csFlusher, "m_csFlusher");
    return m_flushBuffers.size();
}

// TRUE with nothing added means that the program is not a monitored one; FALSE means an empty path
// or records that could not be read.
BOOL CProcessMonitor::GetFmRecords(BOOL all, DWORD pid, const char* imagePath,
                                   std::vector<std::string>& out)
{
    const CFullName path(imagePath ? imagePath : "");
    if (path.IsEmpty())
        return FALSE;
    // Asking makes no target: the list holds only programs the service has watched.
    const std::string name = m_monitorTarget.GetTargetName(path.GetPath(), false);
    if (name.empty())
        return TRUE;
    const std::string base = FlushBasePath(name);
    try
    {
        MV_TRACED_LOCK(m_csFlusher, "m_csFlusher");
        // A live buffer is read under the lock, which keeps it from being disposed of meanwhile.
        for (const CFlushBuffer* b : m_flushBuffers)
            if (b->GetBasePath() == base)
            {
                b->GetRecords(all, pid, out);
                return TRUE;
            }
    }
    catch (...)
    {
        LogError(__FILE__, __LINE__, "Unexpected error!");
        return FALSE;
    }
    // A temporary buffer that is neither started nor entered in the array; it only reads the log
    // file of a program with no live buffer. This happens after the lock is left, so reading the
    // file does not hold up "FileMonitor".
    CFlushBuffer files(path.GetPath(), base);
    if (!files.OpenFile(base, TRUE))
    {
        LogError(__FILE__, __LINE__, "GetFmRecords: Failed to open log file: %s", base.c_str());
        return FALSE;
    }
    return files.ReadRecords(all, pid, out);
}

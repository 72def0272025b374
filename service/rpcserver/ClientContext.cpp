/*
 * Serialises the calls on one connection and passes event texts from the monitor to that
 * connection's waiting loops. Publishers append to one of two queues, each with its own mutex, and
 * a loop blocks in GetEvent until a text arrives, the subscription closes or the loop is
 * cancelled. A loop-end object is created for a loop, set when it ends and then forgotten, which
 * allows the next one. The context lock is a flag under m_lockCs, so destruction can leave it
 * taken for good and still release the waiters. No function here holds two of these mutexes at
 * once.
 */
#include "service/rpcserver/ClientContext.h"

#include "common/log/Log.h"
#include "common/log/LogDebug.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/sync/Wait.h"

#include <chrono>

namespace
{
ULONGLONG NowSeconds()
{
    return GetClock().Now() / 10000000ull;
}
} // namespace

CClientContext::CClientContext(DWORD id, std::string user, std::string application,
                               std::string host, LONG level)
    : m_id(id), m_user(std::move(user)), m_application(std::move(application)),
      m_host(std::move(host)), m_level(level)
{
    // With 0 here, a file client would count as stale the first time its queue overflows, before
    // it had a chance to fetch.
    m_proc.LastFetch = m_file.LastFetch = NowSeconds();
}

// Not recursive: a thread that already holds the context would wait for itself. The wait also
// tests m_destroyed because m_locked stays true after destruction.
bool CClientContext::Lock()
{
    std::unique_lock<std::mutex> lock(m_lockCs);
    m_lockCv.wait(lock, [&] { return !m_locked || m_destroyed; });
    if (m_destroyed)
        return false;
    m_locked = true;
    return true;
}

void CClientContext::Unlock()
{
    {
        std::lock_guard<std::mutex> guard(m_lockCs);
        // The flag must stay set after LockForDestroy, so an Unlock that comes later changes
        // nothing.
        if (m_destroyed)
            return;
        m_locked = false;
    }
    m_lockCv.notify_one();
}

bool CClientContext::LockForDestroy()
{
    std::unique_lock<std::mutex> lock(m_lockCs);
    // The current holder finishes first. Of two destroyers the second gets false, so only one is
    // told to go on.
    m_lockCv.wait(lock, [&] { return !m_locked || m_destroyed; });
    if (m_destroyed)
        return false;
    m_locked = true;
    m_destroyed = true;
    lock.unlock();
    // Everyone still waiting learns that the context is gone.
    m_lockCv.notify_all();
    return true;
}

bool CClientContext::IsDestroyed() const
{
    std::lock_guard<std::mutex> guard(m_lockCs);
    return m_destroyed;
}

bool CClientContext::CreateLoopEnd(std::shared_ptr<CLoopEnd>& slot, std::mutex& cs)
{
    // Test and creation share one hold of cs, so of two loops starting together only one gets
    // true.
    std::lock_guard<std::mutex> guard(cs);
    if (slot)
        return false;
    slot = std::make_shared<CLoopEnd>();
    return true;
}

void CClientContext::SetLoopEnd(const std::shared_ptr<CLoopEnd>& end)
{
    if (!end)
        return;
    {
        std::lock_guard<std::mutex> guard(end->Cs);
        // Never reset, so a wait that begins after the loop's end returns at once.
        end->Set = true;
    }
    end->Cv.notify_all();
}

bool CClientContext::WaitLoopEnd(const std::shared_ptr<CLoopEnd>& end, DWORD ms)
{
    if (!end)
        return true;
    std::unique_lock<std::mutex> lock(end->Cs);
    // On a timeout the result is the value of Set at that moment, so 0 ms is a plain query.
    return end->Cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return end->Set; });
}

bool CClientContext::CreateProcLoopEnd()
{
    if (!CreateLoopEnd(m_procLoopEnd, m_loopCs))
        return false;
    // A new loop starts with a live client.
    std::lock_guard<std::mutex> guard(m_proc.Cs);
    // A cancel left from the previous loop would make the first GetProcessEvent return FALSE.
    m_proc.Cancelled = false;
    return true;
}

bool CClientContext::HasProcLoopEnd() const
{
    std::lock_guard<std::mutex> guard(m_loopCs);
    return m_procLoopEnd != nullptr;
}

void CClientContext::SetProcLoopEnd()
{
    std::shared_ptr<CLoopEnd> end;
    {
        std::lock_guard<std::mutex> guard(m_loopCs);
        // The copy keeps the object alive if ForgetProcLoopEnd empties the slot meanwhile.
        end = m_procLoopEnd;
    }
    SetLoopEnd(end);
}

bool CClientContext::WaitProcLoopEnd(DWORD ms)
{
    std::shared_ptr<CLoopEnd> end;
    {
        std::lock_guard<std::mutex> guard(m_loopCs);
        end = m_procLoopEnd;
    }
    // Waits without m_loopCs; otherwise SetProcLoopEnd could not reach the object and the wait
    // would run into its time limit.
    return WaitLoopEnd(end, ms);
}

void CClientContext::ForgetProcLoopEnd()
{
    std::lock_guard<std::mutex> guard(m_loopCs);
    m_procLoopEnd.reset();
}

bool CClientContext::CreateFileLoopEnd()
{
    // The file loop has its own slot, so it can run beside a process loop on the same context.
    if (!CreateLoopEnd(m_fileLoopEnd, m_loopCs))
        return false;
    // A new loop starts with a live client.
    std::lock_guard<std::mutex> guard(m_file.Cs);
    m_file.Cancelled = false;
    return true;
}

bool CClientContext::HasFileLoopEnd() const
{
    std::lock_guard<std::mutex> guard(m_loopCs);
    return m_fileLoopEnd != nullptr;
}

void CClientContext::SetFileLoopEnd()
{
    std::shared_ptr<CLoopEnd> end;
    {
        std::lock_guard<std::mutex> guard(m_loopCs);
        end = m_fileLoopEnd;
    }
    SetLoopEnd(end);
}

bool CClientContext::WaitFileLoopEnd(DWORD ms)
{
    std::shared_ptr<CLoopEnd> end;
    {
        std::lock_guard<std::mutex> guard(m_loopCs);
        end = m_fileLoopEnd;
    }
    return WaitLoopEnd(end, ms);
}

void CClientContext::ForgetFileLoopEnd()
{
    std::lock_guard<std::mutex> guard(m_loopCs);
    m_fileLoopEnd.reset();
}

void CClientContext::Open(CQueue& q)
{
    std::lock_guard<std::mutex> guard(q.Cs);
    q.Subscribed = true;
    // Close empties the queue, so texts are found here only when an open subscription is opened
    // again: with 3 waiting, the signal stays set and the next GetEvent does not block.
    q.Signal = !q.Texts.empty();
    q.Cancelled = false;
}

void CClientContext::Close(CQueue& q)
{
    {
        std::lock_guard<std::mutex> guard(q.Cs);
        if (!q.Subscribed)
            return;
        q.Subscribed = false;
        // Texts nobody will fetch any more.
        q.Texts.clear();
        q.Signal = true;
    }
    q.Cv.notify_all();
}

void CClientContext::OpenProcMon()
{
    Open(m_proc);
}

void CClientContext::OpenFileMon()
{
    Open(m_file);
}

void CClientContext::CloseProcMon()
{
    Close(m_proc);
}

void CClientContext::CloseFileMon()
{
    Close(m_file);
}

bool CClientContext::IsProcSubscribed() const
{
    std::lock_guard<std::mutex> guard(m_proc.Cs);
    return m_proc.Subscribed;
}

bool CClientContext::IsFileSubscribed() const
{
    std::lock_guard<std::mutex> guard(m_file.Cs);
    return m_file.Subscribed;
}

// FALSE means there is no subscription. A full queue still gives TRUE, however long ago the client
// last fetched.
BOOL CClientContext::AppendProcessEvent(const std::string& text)
{
    {
        std::lock_guard<std::mutex> guard(m_proc.Cs);
        if (!m_proc.Subscribed)
        {
            LogError(nullptr, 0, "Wait on process monitor lock: ret=%lu, error=%lu",
                     static_cast<unsigned long>(WAIT_FAILED),
                     static_cast<unsigned long>(ERROR_INVALID_HANDLE));
            return FALSE;
        }
        // A full queue drops the newest text: the client sees the older ones first.
        if (m_proc.Texts.size() >= CLIENT_QUEUE_LIMIT)
            return TRUE;
        m_proc.Texts.push_back(text);
        m_proc.Signal = true;
    }
    m_proc.Cv.notify_all();
    return TRUE;
}

BOOL CClientContext::AppendFileEvent(const std::string& text)
{
    {
        std::lock_guard<std::mutex> guard(m_file.Cs);
        if (!m_file.Subscribed)
        {
            LogError(nullptr, 0, "Wait on file monitor lock: ret=%lu, error=%lu",
                     static_cast<unsigned long>(WAIT_FAILED),
                     static_cast<unsigned long>(ERROR_INVALID_HANDLE));
            return FALSE;
        }
        // Added first and trimmed afterwards, so here the oldest text gives way: with 50 waiting,
        // the 51st goes in, the first goes out and 50 remain.
        m_file.Texts.push_back(text);
        if (m_file.Texts.size() > CLIENT_QUEUE_LIMIT)
        {
            LogDebug(nullptr, 0,
                     "AppendFileEvent: Client context full! Discarding record(s): context=%lu",
                     static_cast<unsigned long>(m_id));
            m_file.Texts.pop_front();
            // Age counts only on overflow: after a fetch at second 1000, an overflow at 1060 still
            // gives TRUE, one at 1061 FALSE.
            if (NowSeconds() > m_file.LastFetch + FILE_CLIENT_STALE_SECONDS)
                return FALSE;
        }
        m_file.Signal = true;
    }
    m_file.Cv.notify_all();
    return TRUE;
}

BOOL CClientContext::GetEvent(CQueue& q, std::string& text, const char* emptyLine)
{
    text.clear();
    std::unique_lock<std::mutex> lock(q.Cs);
    q.Cv.wait(lock, [&] { return q.Signal || q.Cancelled || !q.Subscribed; });
    // Closing and cancelling win over texts still waiting; those are not delivered.
    if (!q.Subscribed || q.Cancelled)
        return FALSE;
    if (q.Texts.empty())
        LogDebug(nullptr, 0, "%s", emptyLine);
    else
    {
        text = std::move(q.Texts.front());
        q.Texts.pop_front();
    }
    q.LastFetch = NowSeconds();
    // The signal goes down only with the last text: of 3 queued, the first two fetches leave it
    // set, so the next call returns at once.
    if (q.Texts.empty())
        q.Signal = false;
    return TRUE;
}

BOOL CClientContext::GetProcessEvent(std::string& text)
{
    return GetEvent(m_proc, text, "RPC_MonitorProcesses: ERROR: Empty event!!");
}

BOOL CClientContext::GetFileEvent(std::string& text)
{
    return GetEvent(m_file, text, "RPC_MonitorFS: ERROR: Empty event!!");
}

void CClientContext::CancelProcLoop()
{
    {
        std::lock_guard<std::mutex> guard(m_proc.Cs);
        // Stays set until the next Open or CreateProcLoopEnd, so a cancel that comes before the
        // loop waits still ends it. The subscription and its texts remain.
        m_proc.Cancelled = true;
    }
    m_proc.Cv.notify_all();
}

void CClientContext::CancelFileLoop()
{
    {
        std::lock_guard<std::mutex> guard(m_file.Cs);
        m_file.Cancelled = true;
    }
    m_file.Cv.notify_all();
}

size_t CClientContext::QueuedProcessEvents() const
{
    std::lock_guard<std::mutex> guard(m_proc.Cs);
    return m_proc.Texts.size();
}

size_t CClientContext::QueuedFileEvents() const
{
    std::lock_guard<std::mutex> guard(m_file.Cs);
    return m_file.Texts.size();
}

/*
 * Keeps the list of thread records, the calling thread's own record pointer and the mark that a
 * thread has attached. The first trace call on a thread attaches it, and the guard's destructor
 * reports the detach when the thread ends. Access to the list takes a traced lock, so using the
 * list also writes to the caller's own record.
 */
#include "common/threads/ThreadRegistry.h"

#include "common/threads/TracedLock.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace
{
std::atomic<MV_THREAD_NOTIFY> g_notify{nullptr};

struct CAttachGuard
{
    bool m_attached = false;
    ~CAttachGuard()
    {
        if (m_attached)
            if (const MV_THREAD_NOTIFY notify = g_notify.load())
                notify(MV_THREAD_DETACH);
    }
};
thread_local CAttachGuard t_attach;
// A plain pointer without a destructor, so the detach callback can still use it while t_attach is
// being destroyed.
thread_local CMVThread* t_current = nullptr;
} // namespace

void QVUtilRegisterThreadNotify(MV_THREAD_NOTIFY notify)
{
    g_notify.store(notify);
}

void EnsureThreadAttached()
{
    if (t_attach.m_attached)
        return;
    // Set before the callback runs: the record it creates joins the list under a traced lock,
    // which comes back here and would otherwise recurse without end.
    t_attach.m_attached = true;
    if (const MV_THREAD_NOTIFY notify = g_notify.load())
        notify(MV_THREAD_ATTACH);
}

CMVThread*& CurrentThreadSlot()
{
    return t_current;
}

DWORD CurrentThreadId()
{
    static thread_local const DWORD tid = static_cast<DWORD>(::gettid());
    return tid;
}

CThreadRegistry& CThreadRegistry::Get()
{
    static CThreadRegistry* registry = new CThreadRegistry;
    return *registry;
}

void CThreadRegistry::Add(CMVThread* thread)
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    m_threads.push_back(thread);
}

void CThreadRegistry::Remove(CMVThread* thread)
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    const auto it = std::find(m_threads.begin(), m_threads.end(), thread);
    if (it != m_threads.end())
        m_threads.erase(it);
}

int CThreadRegistry::GetCount()
{
    MV_TRACED_LOCK(m_cs, "m_cs");
    return static_cast<int>(m_threads.size());
}

BOOL CThreadRegistry::GetInfo(int index, MV_THREAD_HANDLE* handle, DWORD* threadId,
                              std::string* name, std::string* state,
                              MV_LOCK_ENTRY (*locks)[MV_MAX_HELD_LOCKS])
{
    // Held for the whole copy, so the record cannot leave the list while its fields are read.
    MV_TRACED_LOCK(m_cs, "m_cs");
    if (index < 0 || index >= static_cast<int>(m_threads.size()))
        return FALSE;
    const CMVThread* thread = m_threads[static_cast<size_t>(index)];
    const bool self = thread == CurrentThreadSlot();
    if (handle)
        *handle = thread->GetHandle();
    if (threadId)
        *threadId = thread->GetThreadId();
    if (name)
        *name = thread->GetName();
    if (state)
        *state = self ? std::string() : thread->GetState();
    if (locks)
    {
        thread->GetHeldLocks(*locks);
        // A thread listing itself does not show the lock it took to do so.
        if (self)
            for (auto& entry : *locks)
                if (entry.lock == &m_cs)
                {
                    // This can leave a gap in the table, so readers have to skip free entries, not
                    // stop at the first.
                    entry = MV_LOCK_ENTRY{};
                    break;
                }
    }
    return TRUE;
}

CThreadApiState& CThreadApiState::Get()
{
    static CThreadApiState* state = new CThreadApiState;
    return *state;
}

bool CThreadApiState::IsStarted()
{
    // Waits for a MvxThreadApiInit in progress on another thread, so that a half-finished start is
    // not taken for a complete one.
    CCriticalSectionLock lock(m_startupLock);
    return m_started;
}

/*
 * Makes a plain mutex re-entrant by keeping the owner's thread id and a count of its entries next
 * to it. Entering takes the mutex only for the first level, and leaving releases it with the last.
 */
#include "platform/sync/CriticalSection.h"

#include <unistd.h>

namespace
{
pid_t CurrentThread()
{
    static thread_local const pid_t tid = ::gettid();
    return tid;
}
} // namespace

void CCriticalSection::Enter()
{
    const pid_t self = CurrentThread();
    // Relaxed order is enough: only this thread stores its own id, so a match is certain, and the
    // mutex orders the guarded data.
    if (m_owner.load(std::memory_order_relaxed) == self)
    {
        ++m_count;
        return;
    }
    m_mutex.lock();
    m_owner.store(self, std::memory_order_relaxed);
    m_count = 1;
}

BOOL CCriticalSection::TryEnter()
{
    const pid_t self = CurrentThread();
    if (m_owner.load(std::memory_order_relaxed) == self)
    {
        ++m_count;
        return TRUE;
    }
    if (!m_mutex.try_lock())
        return FALSE;
    m_owner.store(self, std::memory_order_relaxed);
    m_count = 1;
    return TRUE;
}

BOOL CCriticalSection::Leave()
{
    if (m_owner.load(std::memory_order_relaxed) != CurrentThread())
        return FALSE;
    if (--m_count == 0)
    {
        // Cleared while the mutex is still held; done later, it could wipe out the next owner's
        // id.
        m_owner.store(0, std::memory_order_relaxed);
        m_mutex.unlock();
    }
    return TRUE;
}

bool CCriticalSection::IsOwnedByCurrentThread() const
{
    return m_owner.load(std::memory_order_relaxed) == CurrentThread();
}

LONG CCriticalSection::GetRecursionCount() const
{
    return IsOwnedByCurrentThread() ? m_count : 0;
}

void EnterCriticalSection(CCriticalSection* section)
{
    section->Enter();
}

BOOL TryEnterCriticalSection(CCriticalSection* section)
{
    return section->TryEnter();
}

void LeaveCriticalSection(CCriticalSection* section)
{
    section->Leave();
}

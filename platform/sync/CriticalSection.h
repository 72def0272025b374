// Critical sections: process-local locks that the owning thread may enter again.
#pragma once

#include "platform/base/Types.h"

#include <atomic>
#include <mutex>
#include <sys/types.h>

class CCriticalSection
{
  public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    // EnterCriticalSection: blocks until the section is free or already the caller's.
    void Enter();
    // TryEnterCriticalSection.
    BOOL TryEnter();
    // LeaveCriticalSection: one level of the caller's entries; a thread that does not own
    // the section leaves nothing (FALSE).
    BOOL Leave();

    // The section's owner is the calling thread.
    bool IsOwnedByCurrentThread() const;
    // The calling thread's entries still to leave (0 when it does not own the section).
    LONG GetRecursionCount() const;

  private:
    std::mutex m_mutex;
    std::atomic<pid_t> m_owner{0};
    LONG m_count = 0; // written by the owner only
};

// The Win32 function forms.
void EnterCriticalSection(CCriticalSection* section);
BOOL TryEnterCriticalSection(CCriticalSection* section);
void LeaveCriticalSection(CCriticalSection* section);

// Holds a critical section for a scope.
class CCriticalSectionLock
{
  public:
    explicit CCriticalSectionLock(CCriticalSection& section) : m_section(section)
    {
        m_section.Enter();
    }
    ~CCriticalSectionLock() { m_section.Leave(); }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

  private:
    CCriticalSection& m_section;
};

// Entering and leaving a critical section with the lock trace: "Waiting" before, the held
// lock and "Inside" after entering, an empty state and the released lock after leaving.
#pragma once

#include "common/threads/ThreadApi.h"
#include "platform/sync/CriticalSection.h"

void TracedEnter(CCriticalSection& section, const char* lockName, const char* file, int line);
void TracedLeave(CCriticalSection& section);

// Holds a traced critical section for a scope.
class CTracedLock
{
  public:
    CTracedLock(CCriticalSection& section, const char* lockName, const char* file, int line)
        : m_section(section)
    {
        TracedEnter(m_section, lockName, file, line);
    }
    ~CTracedLock() { TracedLeave(m_section); }
    CTracedLock(const CTracedLock&) = delete;
    CTracedLock& operator=(const CTracedLock&) = delete;

  private:
    CCriticalSection& m_section;
};

#define MV_TRACE_CONCAT2(a, b) a##b
#define MV_TRACE_CONCAT(a, b) MV_TRACE_CONCAT2(a, b)
// MV_TRACED_LOCK(m_cs, "m_cs"); guards the rest of the scope.
#define MV_TRACED_LOCK(section, lockName)                                                          \
    CTracedLock MV_TRACE_CONCAT(mvTracedLock, __LINE__)(section, lockName, __FILE__, __LINE__)

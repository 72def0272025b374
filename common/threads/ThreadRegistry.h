// The process-wide list of thread records and the thread API's state (internal to the
// thread library).
#pragma once

#include "common/threads/MVThread.h"
#include "platform/sync/CriticalSection.h"

#include <thread>
#include <vector>

class CThreadRegistry
{
  public:
    // The one registry; it lives for the whole process (never destroyed, so that threads
    // ending after main still find it).
    static CThreadRegistry& Get();

    void Add(CMVThread* thread);
    void Remove(CMVThread* thread);
    int GetCount();
    BOOL GetInfo(int index, MV_THREAD_HANDLE* handle, DWORD* threadId, std::string* name,
                 std::string* state, MV_LOCK_ENTRY (*locks)[MV_MAX_HELD_LOCKS]);

    // Traced as "m_cs".
    CCriticalSection m_cs;

  private:
    std::vector<CMVThread*> m_threads;
};

// Thread API state.
struct CThreadApiState
{
    static CThreadApiState& Get();

    bool IsStarted();

    CCriticalSection m_startupLock;
    bool m_started = false;
};

// The framework's stand-in for the helper library's thread notifications: the first call
// on a thread reports it attached (2); its end reports it detached (3).
void EnsureThreadAttached();

// The calling thread's record (the thread-local slot).
CMVThread*& CurrentThreadSlot();

DWORD CurrentThreadId();

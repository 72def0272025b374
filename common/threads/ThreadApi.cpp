/*
 * Starts threads that carry a record, gives records to threads already running, and lets a thread
 * note in its record what it waits for and holds. The trace calls share one path:
 * EnsureThreadAttached may first call back into ThreadAttachCallback, which creates a record, and
 * the thread-local slot then tells where to write. MvxThreadApiInit has to run first, since
 * starting and listing threads are refused before it.
 */
#include "common/threads/ThreadApi.h"

#include "common/threads/ThreadRegistry.h"

#include <cstdio>
#include <cstring>

BOOL MvxThreadApiInit()
{
    CThreadApiState& api = CThreadApiState::Get();
    CCriticalSectionLock lock(api.m_startupLock);
    if (api.m_started)
        return FALSE;
    RegisterCurrentThread("Main");
    QVUtilRegisterThreadNotify(&ThreadAttachCallback);
    api.m_started = true;
    return TRUE;
}

CMVThread* BeginNamedThread(MV_THREAD_PROC proc, void* param, const char* name, BOOL autoDelete,
                            BOOL switchDesktop)
{
    if (!CThreadApiState::Get().IsStarted())
        return nullptr;
    auto* thread = new CMVThread(proc, param, name);
    thread->SetAutoDelete(autoDelete);
    thread->SetSwitchDesktop(switchDesktop);
    // Thread priorities stay the system's normal one, so the thread need not be created
    // suspended to set one: it starts at once, with no extra hand-over.
    if (!thread->CreateThread())
    {
        // No thread took the record over, so it is deleted here even when autoDelete is set.
        delete thread;
        return nullptr;
    }
    return thread;
}

CMVThread* BeginWorkerThread(MV_THREAD_PROC proc, void* param, const char* name)
{
    return BeginNamedThread(proc, param, name, FALSE, FALSE);
}

CMVThread* BeginDesktopThread(MV_THREAD_PROC proc, void* param, const char* name)
{
    return BeginNamedThread(proc, param, name, FALSE, TRUE);
}

BOOL BeginAutoDeleteThread(MV_THREAD_PROC proc, void* param, const char* name)
{
    // The pointer is only compared with nullptr, as the thread may already have ended and deleted
    // its record.
    return BeginNamedThread(proc, param, name, TRUE, FALSE) != nullptr;
}

CMVThread* RegisterCurrentThread(const char* name)
{
    EnsureThreadAttached();
    if (CurrentThreadSlot())
        return nullptr;
    auto* thread = new CMVThread(nullptr, nullptr, name);
    thread->AdoptCallingThread();
    return thread;
}

BOOL TraceThreadState(const char* file, int line, const char* state, const char* lockName)
{
    EnsureThreadAttached();
    CMVThread* thread = CurrentThreadSlot();
    if (!thread)
        return FALSE;
    if (!file)
    {
        thread->SetState(state ? state : "");
        return TRUE;
    }
    const char* slash = std::strrchr(file, '/');
    const char* backslash = std::strrchr(file, '\\');
    const char* base = slash > backslash ? slash : backslash;
    base = base ? base + 1 : file;
    char text[MV_THREAD_STATE_CHARS + 1];
    // For example, "Waiting", "m_cs", "src/a/List.cpp" and 12 give "Waiting: m_cs, List.cpp<12>";
    // a text over 128 characters loses its end.
    std::snprintf(text, sizeof text, "%s: %s, %s<%d>", state ? state : "", lockName ? lockName : "",
                  base, line);
    thread->SetState(text);
    return TRUE;
}

BOOL TraceLockAcquired(const void* lock, const char* lockName)
{
    EnsureThreadAttached();
    CMVThread* thread = CurrentThreadSlot();
    return thread ? thread->AddHeldLock(lock, lockName) : FALSE;
}

BOOL TraceLockReleased(const void* lock)
{
    EnsureThreadAttached();
    CMVThread* thread = CurrentThreadSlot();
    return thread ? thread->RemoveHeldLock(lock) : FALSE;
}

// The count can be out of date at once: when a record is removed, later ones move down an index,
// so a loop over GetThreadInfo can miss one and must expect FALSE.
int GetThreadCount()
{
    if (!CThreadApiState::Get().IsStarted())
        return 0;
    return CThreadRegistry::Get().GetCount();
}

BOOL GetThreadInfo(int index, MV_THREAD_HANDLE* handle, DWORD* threadId, std::string* name,
                   std::string* state, MV_LOCK_ENTRY (*locks)[MV_MAX_HELD_LOCKS])
{
    if (!CThreadApiState::Get().IsStarted())
        return FALSE;
    return CThreadRegistry::Get().GetInfo(index, handle, threadId, name, state, locks);
}

void ThreadAttachCallback(DWORD reason)
{
    if (reason == MV_THREAD_ATTACH)
    {
        // A named thread has its record before it attaches.
        if (CurrentThreadSlot())
            return;
        auto* thread = new CMVThread(nullptr, nullptr, "[???]");
        thread->SetAutoDelete(TRUE);
        thread->AdoptCallingThread();
    }
    else if (reason == MV_THREAD_DETACH)
    {
        CMVThread* thread = CurrentThreadSlot();
        if (thread && thread->IsAutoDelete())
        {
            // Emptied first, so that trace calls made during the deletion find no record instead
            // of one half destroyed.
            CurrentThreadSlot() = nullptr;
            delete thread;
        }
    }
}

void TracedEnter(CCriticalSection& section, const char* lockName, const char* file, int line)
{
    // Written before Enter, because a blocked thread could no longer report which lock it waits
    // for.
    TraceThreadState(file, line, "Waiting", lockName);
    section.Enter();
    TraceLockAcquired(&section, lockName);
    TraceThreadState(file, line, "Inside", lockName);
}

void TracedLeave(CCriticalSection& section)
{
    section.Leave();
    // The state is emptied even when an outer lock is still held; that one stays visible in the
    // held-lock table.
    TraceThreadState(nullptr, 0, "", "");
    TraceLockReleased(&section);
}

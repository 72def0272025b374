// Named threads: every thread of the service carries a record with its name, the lock it
// waits for or is inside, and the locks it holds, so that a listing of all threads shows
// where a deadlock sits.
#pragma once

#include "platform/base/Errors.h"
#include "platform/base/Types.h"
#include "platform/sync/CriticalSection.h"
#include "platform/sync/Event.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

constexpr size_t MV_THREAD_NAME_CHARS = 64;   // without the terminator
constexpr size_t MV_THREAD_STATE_CHARS = 128; // without the terminator
constexpr size_t MV_LOCK_NAME_CHARS = 63;     // kept of a lock name
constexpr int MV_MAX_HELD_LOCKS = 30;

constexpr DWORD CREATE_SUSPENDED = 0x4;

// A thread's own number for listings (its pthread handle).
using MV_THREAD_HANDLE = std::uintptr_t;

// One lock a thread has entered and not yet left; lock nullptr = a free entry.
struct MV_LOCK_ENTRY
{
    const void* lock = nullptr;
    char name[MV_LOCK_NAME_CHARS + 1] = {};
};

// A thread procedure: its result is the thread's exit code.
using MV_THREAD_PROC = UINT (*)(void* param);

class CMVThread
{
  public:
    // A thread for proc(param), or, with proc nullptr, a thread object that runs
    // InitInstance and Run. The record joins the thread list at once.
    CMVThread(MV_THREAD_PROC proc, void* param, const char* name);
    virtual ~CMVThread();
    CMVThread(const CMVThread&) = delete;
    CMVThread& operator=(const CMVThread&) = delete;

    // Starts the thread and waits until it has come up (see ThreadEntry). With
    // CREATE_SUSPENDED it waits before its procedure until ResumeThread. stackSize 0 =
    // the default. FALSE (last error set) when it could not be started.
    BOOL CreateThread(DWORD flags = 0, UINT stackSize = 0);
    // ResumeThread of a suspended start: the previous suspend count (1), 0 when it was
    // not suspended.
    DWORD ResumeThread();

    // For thread objects without a procedure (user-interface threads): InitInstance
    // creates the thread's windows (see UiThreadHost.h); Run waits until the thread is
    // asked to stop and returns ExitInstance.
    virtual BOOL InitInstance();
    virtual int Run();
    virtual int ExitInstance();

    const char* GetName() const { return m_name; }
    // The thread's id; for a thread still coming up, once it is up.
    DWORD GetThreadId() const;
    MV_THREAD_HANDLE GetHandle() const { return m_handle.load(); }
    BOOL IsAutoDelete() const { return m_autoDelete; }
    void SetAutoDelete(BOOL autoDelete) { m_autoDelete = autoDelete; }
    BOOL IsSwitchDesktop() const { return m_switchDesktop; }
    void SetSwitchDesktop(BOOL switchDesktop) { m_switchDesktop = switchDesktop; }

    // Cooperative stop: the stop event is manual-reset; the procedure waits for it (with
    // its other objects) or polls IsStopRequested.
    void RequestStop();
    BOOL IsStopRequested() const;
    const CEvent& GetStopEvent() const { return m_stopEvent; }

    // Signalled when the thread has ended, for WaitForSingleObject/-MultipleObjects.
    const CEvent& GetEndEvent() const { return m_endEvent; }
    // Waits for the end: WAIT_OBJECT_0 or WAIT_TIMEOUT.
    DWORD WaitForEnd(DWORD milliseconds) const;
    // GetExitCodeThread: STILL_ACTIVE while the thread runs.
    DWORD GetExitCode() const;

    // In place of TerminateThread: asks the thread to stop and waits up to milliseconds.
    // TRUE when it ended (the caller still owns the record). Otherwise the thread is left
    // to end by itself and deletes its own record then; thread is set to nullptr and the
    // result is FALSE.
    static BOOL StopOrDetach(CMVThread*& thread, DWORD milliseconds);

    // The record of the calling thread, nullptr when it has none.
    static CMVThread* GetCurrent();

    // Trace fields (see ThreadApi.h); written by the thread itself only.
    void SetState(const std::string& text);
    BOOL AddHeldLock(const void* lock, const char* name);
    BOOL RemoveHeldLock(const void* lock);
    // Consistent copies for listings.
    std::string GetState() const;
    void GetHeldLocks(MV_LOCK_ENTRY (&locks)[MV_MAX_HELD_LOCKS]) const;

  private:
    friend CMVThread* RegisterCurrentThread(const char* name);
    friend void ThreadAttachCallback(DWORD reason);

    void ThreadStart();
    UINT ThreadEntry();
    void ThreadExit(UINT exitCode);
    void AdoptCallingThread();

    MV_THREAD_PROC m_proc;
    void* m_param;
    char m_name[MV_THREAD_NAME_CHARS + 1] = {};
    BOOL m_autoDelete = FALSE;
    BOOL m_switchDesktop = FALSE;
    std::uintptr_t m_savedDesktop = 0;
    std::uintptr_t m_inputDesktop = 0;
    bool m_desktopSwitched = false;

    std::atomic<DWORD> m_threadId{0};
    std::atomic<MV_THREAD_HANDLE> m_handle{0};
    std::thread m_thread;

    // Start-up protocol: the thread is resumed, reports that it came up, then waits for "go on"
    // (and, for a suspended start, for ResumeThread).
    CEvent m_resumeEvent; // stands for the system's suspended creation
    CEvent m_startedEvent;
    CEvent m_goOnEvent;
    CEvent m_userResumeEvent;
    bool m_suspended = false;

    CEvent m_stopEvent;
    CEvent m_endEvent;
    mutable std::mutex m_lifeLock; // auto-delete hand-over against the thread's end
    bool m_ended = false;
    DWORD m_exitCode = STILL_ACTIVE;

    mutable std::mutex m_traceLock; // the trace fields are read by other threads' listings
    char m_state[MV_THREAD_STATE_CHARS + 1] = {};
    MV_LOCK_ENTRY m_held[MV_MAX_HELD_LOCKS];
};

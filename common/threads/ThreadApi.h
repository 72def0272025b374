// The thread API: named threads, records for the main thread and for threads other code
// starts, the lock trace, and the thread list of the diagnostics.
#pragma once

#include "common/threads/MVThread.h"
#include "platform/base/Types.h"

#include <string>

// Starts the API once per process: gives the calling thread the record "Main" and
// registers ThreadAttachCallback for thread attach (2) and detach (3). 0 when already
// started, else 1.
BOOL MvxThreadApiInit();

// A new running thread for proc(param) with the name; nullptr before MvxThreadApiInit or
// when it cannot be started.
CMVThread* BeginNamedThread(MV_THREAD_PROC proc, void* param, const char* name, BOOL autoDelete,
                            BOOL switchDesktop);
// A long-running worker; its owner waits for its end and deletes it.
CMVThread* BeginWorkerThread(MV_THREAD_PROC proc, void* param, const char* name);
// A worker that shows windows on the user's input desktop.
CMVThread* BeginDesktopThread(MV_THREAD_PROC proc, void* param, const char* name);
// A one-shot thread that deletes its own record at its end.
BOOL BeginAutoDeleteThread(MV_THREAD_PROC proc, void* param, const char* name);

// Gives the calling thread a record (not auto-deleting) unless it has one; the new record,
// or nullptr when it had one already.
CMVThread* RegisterCurrentThread(const char* name);

// The lock trace of the calling thread; FALSE (and nothing done) on a thread without a
// record. With a file the state becomes "<state>: <lock>, <file name><<line>>", without
// one the state word itself (so "" empties it).
BOOL TraceThreadState(const char* file, int line, const char* state, const char* lockName);
BOOL TraceLockAcquired(const void* lock, const char* lockName);
BOOL TraceLockReleased(const void* lock);

// The thread list: the number of records, and one record's fields (FALSE before
// MvxThreadApiInit or for an index outside the list). For the calling thread the state
// comes back empty and the list's own lock is left out of the copied lock table.
int GetThreadCount();
BOOL GetThreadInfo(int index, MV_THREAD_HANDLE* handle, DWORD* threadId, std::string* name,
                   std::string* state, MV_LOCK_ENTRY (*locks)[MV_MAX_HELD_LOCKS] = nullptr);

// The attach/detach notification: reason 2 gives a thread started by other code an
// auto-deleting record "[???]", reason 3 deletes such a record when its thread ends.
constexpr DWORD MV_THREAD_ATTACH = 2;
constexpr DWORD MV_THREAD_DETACH = 3;
void ThreadAttachCallback(DWORD reason);

// The helper library's registration routine: the function is called with 2 when a thread
// first meets the thread API (or starts as a named thread) and with 3 when it ends. The
// thread API does this itself; there is no separate helper library. nullptr unregisters.
using MV_THREAD_NOTIFY = void (*)(DWORD reason);
void QVUtilRegisterThreadNotify(MV_THREAD_NOTIFY notify);

// Win32 mutexes: owned by a thread, recursive for their owner, abandoned when the owner
// ends holding them; a named one is shared by the processes of the machine root that its
// creator gives access to.
#pragma once

#include "platform/base/Types.h"
#include "platform/files/RunFolder.h"
#include "platform/sync/Wait.h"
#include "platform/sync/Waitable.h"

// Access rights of OpenMutex (accepted; every opener may wait and release).
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;

// A handle to a mutex. Waits take it (WaitForSingleObject / WaitForMultipleObjects of
// Wait.h, or Wait below); Release gives one level of ownership back. Closing the handle
// does not release a mutex the caller owns: when the process's last handle to it closes,
// or the process ends, while a thread owns it, the next waiter gets WAIT_ABANDONED_0.
class CNamedMutex : public CWaitable
{
  public:
    CNamedMutex() = default;
    CNamedMutex(CNamedMutex&&) noexcept = default;
    CNamedMutex& operator=(CNamedMutex&&) noexcept = default;

    // CreateMutex into this handle (a previous one is closed first). name nullptr or ""
    // makes a mutex of this process only. access: the creator's user alone (with root), or
    // every program of the installation (the installation group); mutexes of the two
    // accesses are apart even when their names are the same. TRUE on success; the last
    // error is then ERROR_ALREADY_EXISTS when a named mutex existed already (initialOwner
    // is then ignored), else ERROR_SUCCESS. Failure: ERROR_ACCESS_DENIED, ...
    BOOL Create(BOOL initialOwner, const char* name, EObjectAccess access = EObjectAccess::Creator);
    // OpenMutex: the caller's own mutex of the name, else the installation's;
    // ERROR_FILE_NOT_FOUND when no process has either open.
    BOOL Open(const char* name);
    // ReleaseMutex: FALSE with ERROR_NOT_OWNER when the calling thread does not own it,
    // ERROR_INVALID_HANDLE when the handle is closed.
    BOOL Release();
    // WaitForSingleObject on this mutex, with a prompter wake-up than the generic wait:
    // WAIT_OBJECT_0, WAIT_ABANDONED_0, WAIT_TIMEOUT or WAIT_FAILED.
    DWORD Wait(DWORD milliseconds) const;
};

// CreateMutex / OpenMutex: the handle, open on success; GetLastError as above.
CNamedMutex CreateMutex(BOOL initialOwner, const char* name,
                        EObjectAccess access = EObjectAccess::Creator);
CNamedMutex OpenMutex(DWORD desiredAccess, BOOL inheritHandle, const char* name);
// ReleaseMutex.
BOOL ReleaseMutex(CNamedMutex& mutex);
// WaitForSingleObject on a mutex handle (CNamedMutex::Wait).
DWORD WaitForSingleObject(const CNamedMutex& mutex, DWORD milliseconds);

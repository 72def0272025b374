// Named semaphores (CreateSemaphore and OpenSemaphore with a name), shared by every process
// of the machine root. A wait (Wait.h) takes one count; a release in another process is
// seen within a few milliseconds.
#pragma once

#include "platform/base/Types.h"
#include "platform/sync/NamedObjects.h"

constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003;

class CNamedSemaphore : public CNamedCounterHandle
{
  public:
    // CreateSemaphore with a name: ERROR_INVALID_PARAMETER unless 0 <= initial <= maximum
    // and maximum > 0; the last error ERROR_ALREADY_EXISTS when it existed (its counts
    // stay as they were).
    BOOL Create(LONG initialCount, LONG maximumCount, const char* name,
                ENamedObjectAccess access = ENamedObjectAccess::CreatorOnly);
    // OpenSemaphore: ERROR_FILE_NOT_FOUND when no process has it open.
    BOOL Open(const char* name);
    // ReleaseSemaphore: adds count (> 0); FALSE with ERROR_TOO_MANY_POSTS when the count
    // would pass the maximum (nothing is added). previous receives the count before.
    BOOL Release(LONG count = 1, LONG* previous = nullptr);
};

CNamedSemaphore CreateSemaphore(LONG initialCount, LONG maximumCount, const char* name,
                                ENamedObjectAccess access = ENamedObjectAccess::CreatorOnly);
CNamedSemaphore OpenSemaphore(DWORD desiredAccess, BOOL inheritHandle, const char* name);
BOOL ReleaseSemaphore(CNamedSemaphore& semaphore, LONG count, LONG* previous);

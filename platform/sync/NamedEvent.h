// Named events (CreateEvent and OpenEvent with a name), shared by every process of the
// machine root. Waits go through WaitForSingleObject / WaitForMultipleObjects of Wait.h;
// a change made by another process is seen within a few milliseconds.
#pragma once

#include "platform/base/Types.h"
#include "platform/sync/NamedObjects.h"

constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

class CNamedEvent : public CNamedCounterHandle
{
  public:
    // CreateEvent with a name into this handle (a previous one is closed first). TRUE on
    // success, the last error then ERROR_ALREADY_EXISTS when the event existed (its kind
    // and state stay as they were), else ERROR_SUCCESS. access: who else may open it.
    BOOL Create(BOOL manualReset, BOOL initialState, const char* name,
                ENamedObjectAccess access = ENamedObjectAccess::CreatorOnly);
    // OpenEvent: ERROR_FILE_NOT_FOUND when no process has the event open,
    // ERROR_ACCESS_DENIED when its creator did not share it with us.
    BOOL Open(const char* name);
    // SetEvent / ResetEvent: FALSE with ERROR_INVALID_HANDLE on a closed handle.
    BOOL Set();
    BOOL Reset();
    // Whether the event is signalled, without taking it (an auto-reset event stays set).
    bool IsSignalled() const;
};

// CreateEvent / OpenEvent with a name: the handle, open on success; GetLastError as above.
CNamedEvent CreateNamedEvent(BOOL manualReset, BOOL initialState, const char* name,
                             ENamedObjectAccess access = ENamedObjectAccess::CreatorOnly);
CNamedEvent OpenEvent(DWORD desiredAccess, BOOL inheritHandle, const char* name);
BOOL SetEvent(CNamedEvent& event);
BOOL ResetEvent(CNamedEvent& event);

// Manual- and auto-reset events. Waits of this layer need no descriptor; one asked for
// (CWaitable::GetWaitFd) is an eventfd readable exactly while the event is signalled, so a
// poll loop can wait for events and sockets at once.
#pragma once

#include "platform/base/Types.h"
#include "platform/sync/Waitable.h"

class CEvent : public CWaitable
{
  public:
    // A closed handle; Create opens it.
    CEvent() = default;
    // CreateEvent (unnamed); IsOpen() tells whether it succeeded (GetLastError then says
    // why not).
    CEvent(BOOL manualReset, BOOL initialState);
    CEvent(CEvent&&) noexcept = default;
    CEvent& operator=(CEvent&&) noexcept = default;

    // CreateEvent into this handle (a previous event is closed first).
    BOOL Create(BOOL manualReset, BOOL initialState);
    // SetEvent / ResetEvent: FALSE with ERROR_INVALID_HANDLE on a closed handle.
    BOOL Set();
    BOOL Reset();
};

// CreateEvent without a name: the event, open or (on failure) closed with the last error.
CEvent CreateEvent(BOOL manualReset, BOOL initialState);
// SetEvent / ResetEvent.
BOOL SetEvent(CEvent& event);
BOOL ResetEvent(CEvent& event);

/*
 * Expresses named events as named counters with a maximum of 1: count 1 is signalled, 0 is not.
 * Creating and opening go through OpenCounter under the kind "event", while setting, resetting and
 * querying run a small callback on the counter's state through Update. The free functions at the
 * end only wrap the class in Win32 style.
 */
#include "platform/sync/NamedEvent.h"

#include "platform/base/Errors.h"

namespace
{
BOOL SetCount(const CNamedEvent& event, LONG count)
{
    const auto counter = GetNamedCounter(event);
    if (!counter)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!counter->Update(
            [count](CNamedCounter::SState& s)
            {
                // Assigned, not added: two Set calls in a row still leave 1, so a single Reset
                // clears them.
                s.count = count;
                return true;
            }))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}
} // namespace

BOOL CNamedEvent::Create(BOOL manualReset, BOOL initialState, const char* name,
                         ENamedObjectAccess access)
{
    CNamedCounter::SState initial;
    initial.count = initialState ? 1 : 0;
    initial.maximum = 1;
    // Without this flag the event is auto-reset.
    initial.flags = manualReset ? NAMED_COUNTER_MANUAL : 0;
    return OpenCounter("event", name, true, initial, access);
}

BOOL CNamedEvent::Open(const char* name)
{
    return OpenCounter("event", name, false, {}, ENamedObjectAccess::CreatorOnly);
}

BOOL CNamedEvent::Set()
{
    return SetCount(*this, 1);
}

BOOL CNamedEvent::Reset()
{
    return SetCount(*this, 0);
}

bool CNamedEvent::IsSignalled() const
{
    const auto counter = GetNamedCounter(*this);
    bool signalled = false;
    // Without a counter the answer stays false, and no last error is set here.
    if (counter)
        counter->Update(
            [&](CNamedCounter::SState& s)
            {
                signalled = s.count > 0;
                return true;
            });
    return signalled;
}

CNamedEvent CreateNamedEvent(BOOL manualReset, BOOL initialState, const char* name,
                             ENamedObjectAccess access)
{
    CNamedEvent event;
    // The result is dropped, so callers must check the returned handle.
    event.Create(manualReset, initialState, name, access);
    return event;
}

// Both unnamed arguments are ignored.
CNamedEvent OpenEvent(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, const char* name)
{
    CNamedEvent event;
    event.Open(name);
    return event;
}

BOOL SetEvent(CNamedEvent& event)
{
    return event.Set();
}

BOOL ResetEvent(CNamedEvent& event)
{
    return event.Reset();
}

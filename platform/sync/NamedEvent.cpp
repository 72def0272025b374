#include "platform/sync/NamedEvent.h"

#include "platform/base/Errors.h"

namespace
{
BOOL OpenInto(const char* name, bool create, BOOL manualReset, BOOL initialState,
              ENamedObjectAccess access, std::shared_ptr<IWaitObject>& object)
{
    CNamedCounter::SState initial;
    initial.count = initialState ? 1 : 0;
    initial.maximum = 1;
    initial.flags = manualReset ? NAMED_COUNTER_MANUAL : 0;
    std::shared_ptr<CNamedCounter> counter;
    bool existed = false;
    const DWORD error =
        CNamedCounter::Open("event", name ? name : "", create, initial, access, counter, existed);
    if (error != ERROR_SUCCESS)
    {
        SetLastError(error);
        return FALSE;
    }
    object = MakeNamedWaitObject(std::move(counter));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return TRUE;
}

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
    CWaitable::Reset(nullptr);
    std::shared_ptr<IWaitObject> object;
    if (!OpenInto(name, true, manualReset, initialState, access, object))
        return FALSE;
    const DWORD error = GetLastError();
    CWaitable::Reset(std::move(object));
    SetLastError(error);
    return TRUE;
}

BOOL CNamedEvent::Open(const char* name)
{
    CWaitable::Reset(nullptr);
    std::shared_ptr<IWaitObject> object;
    if (!OpenInto(name, false, FALSE, FALSE, ENamedObjectAccess::CreatorOnly, object))
        return FALSE;
    CWaitable::Reset(std::move(object));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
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
    event.Create(manualReset, initialState, name, access);
    return event;
}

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

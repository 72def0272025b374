#include "platform/sync/NamedSemaphore.h"

#include "platform/base/Errors.h"

namespace
{
BOOL OpenInto(const char* name, bool create, LONG initialCount, LONG maximumCount,
              ENamedObjectAccess access, std::shared_ptr<IWaitObject>& object)
{
    CNamedCounter::SState initial;
    initial.count = initialCount;
    initial.maximum = maximumCount;
    std::shared_ptr<CNamedCounter> counter;
    bool existed = false;
    const DWORD error = CNamedCounter::Open("semaphore", name ? name : "", create, initial, access,
                                            counter, existed);
    if (error != ERROR_SUCCESS)
    {
        SetLastError(error);
        return FALSE;
    }
    object = MakeNamedWaitObject(std::move(counter));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return TRUE;
}
} // namespace

BOOL CNamedSemaphore::Create(LONG initialCount, LONG maximumCount, const char* name,
                             ENamedObjectAccess access)
{
    CWaitable::Reset(nullptr);
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<IWaitObject> object;
    if (!OpenInto(name, true, initialCount, maximumCount, access, object))
        return FALSE;
    const DWORD error = GetLastError();
    CWaitable::Reset(std::move(object));
    SetLastError(error);
    return TRUE;
}

BOOL CNamedSemaphore::Open(const char* name)
{
    CWaitable::Reset(nullptr);
    std::shared_ptr<IWaitObject> object;
    if (!OpenInto(name, false, 0, 1, ENamedObjectAccess::CreatorOnly, object))
        return FALSE;
    CWaitable::Reset(std::move(object));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CNamedSemaphore::Release(LONG count, LONG* previous)
{
    const auto counter = GetNamedCounter(*this);
    if (!counter)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (count <= 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool tooMany = false;
    const bool done = counter->Update(
        [&](CNamedCounter::SState& s)
        {
            if (previous)
                *previous = s.count;
            if (count > s.maximum - s.count)
            {
                tooMany = true;
                return false;
            }
            s.count += count;
            return true;
        });
    if (!done)
    {
        SetLastError(tooMany ? ERROR_TOO_MANY_POSTS : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

CNamedSemaphore CreateSemaphore(LONG initialCount, LONG maximumCount, const char* name,
                                ENamedObjectAccess access)
{
    CNamedSemaphore semaphore;
    semaphore.Create(initialCount, maximumCount, name, access);
    return semaphore;
}

CNamedSemaphore OpenSemaphore(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, const char* name)
{
    CNamedSemaphore semaphore;
    semaphore.Open(name);
    return semaphore;
}

BOOL ReleaseSemaphore(CNamedSemaphore& semaphore, LONG count, LONG* previous)
{
    return semaphore.Release(count, previous);
}

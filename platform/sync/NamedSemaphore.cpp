/*
 * Keeps a semaphore as the count and maximum of a shared named counter. Create and Open attach the
 * handle through OpenCounter, and Release then changes the count inside one Update, so the check
 * and the addition cannot be split by another process. The free functions forward to these
 * methods, and failures are told through the last error.
 */
#include "platform/sync/NamedSemaphore.h"

#include "platform/base/Errors.h"

BOOL CNamedSemaphore::Create(LONG initialCount, LONG maximumCount, const char* name,
                             ENamedObjectAccess access)
{
    // Done before the checks, so that a call refused for its arguments also leaves the handle
    // without its former object.
    CWaitable::Reset(nullptr);
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CNamedCounter::SState initial;
    initial.count = initialCount;
    initial.maximum = maximumCount;
    return OpenCounter("semaphore", name, true, initial, access);
}

BOOL CNamedSemaphore::Open(const char* name)
{
    // The access only matters when an object is made, so shared objects are found here too.
    return OpenCounter("semaphore", name, false, {}, ENamedObjectAccess::CreatorOnly);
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
            // Written as a subtraction because s.count + count could overflow LONG. With count 3
            // of maximum 5, releasing 3 is refused (3 > 2) and releasing 2 is accepted.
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
        // Update returns false both for a refusal and for a file error; tooMany tells them apart.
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

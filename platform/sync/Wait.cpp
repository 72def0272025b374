/*
 * Waits until one of several objects can be acquired and reports which one by its index.
 * WaitForMultipleObjects checks the handles and collects their objects, then WaitAny sleeps either
 * on one waker shared by all of them or, if an object takes no waker, in poll. Both ways go back
 * to TryObjects after each sleep, since a wake-up is no proof that an object is still free. Only a
 * successful TryAcquire ends the wait with an object.
 */
#include "platform/sync/Wait.h"

#include "platform/base/Errors.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <poll.h>
#include <vector>

namespace
{
// Objects without a descriptor are looked at again after this many milliseconds.
constexpr int POLL_SLICE_MS = 10;

DWORD Fail(DWORD error)
{
    SetLastError(error);
    return WAIT_FAILED;
}

using Clock = std::chrono::steady_clock;

// One look at the objects in index order: a result, or nullopt when none is signalled.
std::optional<DWORD> TryObjects(const std::vector<std::shared_ptr<IWaitObject>>& objects)
{
    // The look stops at the first object that is not NotSignalled, so later ones are neither taken
    // nor checked. If object 0 is not signalled and object 1 is, the result is WAIT_OBJECT_0 + 1
    // and object 2 keeps its state.
    for (size_t i = 0; i < objects.size(); ++i)
    {
        switch (objects[i]->TryAcquire())
        {
        case EWaitState::Acquired:
            return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        case EWaitState::Abandoned:
            return WAIT_ABANDONED_0 + static_cast<DWORD>(i);
        case EWaitState::Closed:
            return Fail(ERROR_INVALID_HANDLE);
        case EWaitState::NotSignalled:
            break;
        }
    }
    return std::nullopt;
}

// Every object wakes the waker itself: no descriptor, no poll.
DWORD WaitWoken(const std::vector<std::shared_ptr<IWaitObject>>& objects, CWaitWaker& waker,
                DWORD milliseconds)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;)
    {
        // Read before the look: a wake that comes between the look and the sleep then shows as a
        // count different from seen. Read afterwards, it would be missed.
        const std::uint64_t seen = waker.Count();
        if (const auto result = TryObjects(objects))
            return *result;
        if (milliseconds == 0)
            return WAIT_TIMEOUT;
        // One last look after the time-out, so that an object signalled just at the deadline is
        // still taken.
        if (!waker.SleepUntil(seen, milliseconds == INFINITE ? nullptr : &deadline))
            return TryObjects(objects).value_or(WAIT_TIMEOUT);
    }
}

DWORD WaitAny(const std::vector<std::shared_ptr<IWaitObject>>& objects, DWORD milliseconds)
{
    // A zero time-out is a single look, without registering a waker or polling.
    if (milliseconds == 0)
        return TryObjects(objects).value_or(WAIT_TIMEOUT);
    {
        const auto waker = std::make_shared<CWaitWaker>();
        size_t added = 0;
        // Stops at the first object that refuses the waker; added then counts exactly those that
        // must be unregistered below.
        while (added < objects.size() && objects[added]->AddWaiter(waker))
            ++added;
        const bool woken = added == objects.size();
        const DWORD result = woken ? WaitWoken(objects, *waker, milliseconds) : 0;
        // Saved because a WAIT_FAILED result is explained by the last error, which the clean-up
        // could overwrite.
        const DWORD error = GetLastError();
        for (size_t i = 0; i < added; ++i)
            objects[i]->RemoveWaiter(waker);
        if (woken)
        {
            SetLastError(error);
            return result;
        }
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::vector<pollfd> fds;
    bool anyWithoutFd = false;
    for (const auto& o : objects)
    {
        const int fd = o->GetWaitFd();
        if (fd >= 0)
            fds.push_back(pollfd{fd, POLLIN, 0});
        else
            anyWithoutFd = true;
    }
    for (;;)
    {
        if (const auto result = TryObjects(objects))
            return *result;
        int timeout = -1;
        if (milliseconds != INFINITE)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            // The remainder is cut to whole milliseconds, so less than one left counts as timed
            // out.
            if (left <= 0)
                return WAIT_TIMEOUT;
            timeout = static_cast<int>(left);
        }
        // An object without a descriptor cannot end the poll, so the sleep is cut short: with 250
        // ms left it lasts 10, with 4 left it lasts 4. If no object has a descriptor, poll serves
        // as a plain sleep.
        if (anyWithoutFd && (timeout < 0 || timeout > POLL_SLICE_MS))
            timeout = POLL_SLICE_MS;
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            return Fail(Win32ErrorFromErrno(errno));
        // Readiness is only a hint: another waiter may take the object first, so the
        // objects are tried again in index order.
    }
}
} // namespace

DWORD WaitForSingleObject(const CWaitable& handle, DWORD milliseconds)
{
    const CWaitable* one = &handle;
    return WaitForMultipleObjects(1, &one, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const CWaitable* const* handles, BOOL waitAll,
                             DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles)
        return Fail(ERROR_INVALID_PARAMETER);
    if (waitAll)
        return Fail(ERROR_NOT_SUPPORTED);
    // These shared pointers keep the objects alive for the whole wait, even if a handle lets go of
    // its own meanwhile.
    std::vector<std::shared_ptr<IWaitObject>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i)
    {
        if (!handles[i])
            return Fail(ERROR_INVALID_PARAMETER);
        auto object = handles[i]->GetObject();
        if (!object)
            return Fail(ERROR_INVALID_HANDLE);
        objects.push_back(std::move(object));
    }
    return WaitAny(objects, milliseconds);
}

DWORD WaitForMultipleObjects(std::initializer_list<const CWaitable*> handles, BOOL waitAll,
                             DWORD milliseconds)
{
    return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.begin(), waitAll,
                                  milliseconds);
}

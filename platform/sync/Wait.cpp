#include "platform/sync/Wait.h"

#include "platform/base/Errors.h"

#include <cerrno>
#include <chrono>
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

DWORD WaitAny(const std::vector<std::shared_ptr<IWaitObject>>& objects, DWORD milliseconds)
{
    using Clock = std::chrono::steady_clock;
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
        int timeout = -1;
        if (milliseconds != INFINITE)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0)
                return WAIT_TIMEOUT;
            timeout = static_cast<int>(left);
        }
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

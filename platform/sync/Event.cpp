/*
 * Implements events as a flag under a mutex, with an optional eventfd that follows it for poll
 * loops. Set raises the flag, fills the descriptor and wakes the registered wakers; a waiter
 * claims the signal through TryAcquire, which lowers the flag again for an auto-reset event.
 * Closing is a lasting state of its own that also wakes the waiters and leaves the descriptor
 * readable. CEvent is the handle in front: it creates the shared object, and setting or resetting
 * a closed handle gives ERROR_INVALID_HANDLE.
 */
#include "platform/sync/Event.h"

#include "platform/base/Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace
{
// The event's state is a flag under a mutex; waits of this layer sleep on their waker, so
// setting, resetting and waiting cost no system call while nobody sleeps. A descriptor is
// made only when someone asks for one (a poll loop over sockets and events): from then on
// the eventfd's counter mirrors the flag (1 = signalled, 0 = not).
class CEventObject final : public IWaitObject
{
  public:
    CEventObject(bool manualReset, bool initialState)
        : m_manual(manualReset), m_signalled(initialState)
    {
    }
    ~CEventObject() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Test and reset happen under one lock, so of several threads woken by an auto-reset event
    // just one gets the signal. A closed object answers Closed even while signalled.
    EWaitState TryAcquire() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_closed)
            return EWaitState::Closed;
        if (!m_signalled)
            return EWaitState::NotSignalled;
        if (!m_manual)
            Clear();
        return EWaitState::Acquired;
    }

    int GetWaitFd() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Starts from the present state, so a signal set earlier is not lost to a poller.
        // Non-blocking, because Clear reads it under the lock. If eventfd fails, m_fd stays -1 and
        // the next call tries again.
        if (m_fd < 0)
            m_fd = ::eventfd(m_signalled || m_closed ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
        return m_fd;
    }

    void Close() override
    {
        Wakers wake;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_closed = true;
            // Pollers see the close as readiness and find the object closed.
            if (!m_signalled)
                WriteFd();
            // Copied so that Wake runs without m_lock; a woken thread can then call TryAcquire or
            // RemoveWaiter at once.
            wake = m_waiters;
        }
        for (const auto& waker : wake)
            waker->Wake();
    }

    bool AddWaiter(const std::shared_ptr<CWaitWaker>& waker) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_waiters.push_back(waker);
        return true;
    }

    void RemoveWaiter(const std::shared_ptr<CWaitWaker>& waker) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = std::find(m_waiters.begin(), m_waiters.end(), waker);
        if (it != m_waiters.end())
            m_waiters.erase(it);
    }

    void Set()
    {
        Wakers wake;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // A second Set adds nothing, which keeps the counter at 1.
            if (m_signalled)
                return;
            m_signalled = true;
            // After Close the descriptor is readable already.
            if (!m_closed)
                WriteFd();
            wake = m_waiters;
        }
        for (const auto& waker : wake)
            waker->Wake();
    }

    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_signalled)
            Clear();
    }

  private:
    using Wakers = std::vector<std::shared_ptr<CWaitWaker>>;

    // Both under m_lock.
    void Clear()
    {
        m_signalled = false;
        // One read takes an eventfd's counter back to 0. After Close it is left readable, so
        // pollers keep noticing the close.
        if (m_fd >= 0 && !m_closed)
        {
            std::uint64_t value = 0;
            while (::read(m_fd, &value, sizeof value) < 0 && errno == EINTR)
            {
            }
        }
    }
    void WriteFd()
    {
        if (m_fd < 0)
            return;
        const std::uint64_t one = 1;
        while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR)
        {
        }
    }
    const bool m_manual;
    mutable std::mutex m_lock;
    bool m_signalled;
    bool m_closed = false;
    mutable int m_fd = -1;
    Wakers m_waiters;
};
} // namespace

CEvent::CEvent(BOOL manualReset, BOOL initialState)
{
    Create(manualReset, initialState);
}

BOOL CEvent::Create(BOOL manualReset, BOOL initialState)
{
    try
    {
        // Qualified, since CEvent's own Reset hides the one of the base.
        CWaitable::Reset(
            std::make_shared<CEventObject>(manualReset != FALSE, initialState != FALSE));
    }
    catch (const std::bad_alloc&)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        // The allocation failed before the old event was replaced, so it is dropped here and the
        // handle ends closed.
        CWaitable::Reset(nullptr);
        return FALSE;
    }
    return TRUE;
}

BOOL CEvent::Set()
{
    auto object = GetObject();
    if (!object)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    static_cast<CEventObject*>(object.get())->Set();
    return TRUE;
}

BOOL CEvent::Reset()
{
    auto object = GetObject();
    if (!object)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    static_cast<CEventObject*>(object.get())->Reset();
    return TRUE;
}

CEvent CreateEvent(BOOL manualReset, BOOL initialState)
{
    return CEvent(manualReset, initialState);
}

BOOL SetEvent(CEvent& event)
{
    return event.Set();
}

BOOL ResetEvent(CEvent& event)
{
    return event.Reset();
}

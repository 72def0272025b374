#include "platform/sync/Event.h"

#include "platform/base/Errors.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
// The eventfd counter is the event's state: non-zero = signalled. Setting adds 1 (a
// signalled event stays signalled), resetting reads the counter back to 0. An auto-reset
// waiter takes the event by that same read, which the kernel grants to one reader only.
class CEventObject final : public IWaitObject
{
  public:
    CEventObject(int fd, bool manualReset) : m_fd(fd), m_manual(manualReset) {}
    ~CEventObject() override { ::close(m_fd); }

    EWaitState TryAcquire() override
    {
        if (m_closed.load())
            return EWaitState::Closed;
        if (m_manual)
        {
            pollfd p{m_fd, POLLIN, 0};
            return ::poll(&p, 1, 0) == 1 ? EWaitState::Acquired : EWaitState::NotSignalled;
        }
        if (!Drain())
            return EWaitState::NotSignalled;
        // A close that happened meanwhile woke the waiters through the counter just
        // taken; give the wake back so that they see the close too.
        if (m_closed.load())
            Signal();
        return EWaitState::Acquired;
    }

    int GetWaitFd() const override { return m_fd; }

    void Close() override
    {
        m_closed.store(true);
        Signal();
    }

    void Signal()
    {
        const std::uint64_t one = 1;
        while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR)
        {
        }
    }

    // true when the counter was non-zero.
    bool Drain()
    {
        std::uint64_t value = 0;
        ssize_t n;
        while ((n = ::read(m_fd, &value, sizeof value)) < 0 && errno == EINTR)
        {
        }
        return n == sizeof value;
    }

  private:
    const int m_fd;
    const bool m_manual;
    std::atomic<bool> m_closed{false};
};
} // namespace

CEvent::CEvent(BOOL manualReset, BOOL initialState)
{
    Create(manualReset, initialState);
}

BOOL CEvent::Create(BOOL manualReset, BOOL initialState)
{
    const int fd = ::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        CWaitable::Reset(nullptr);
        return FALSE;
    }
    CWaitable::Reset(std::make_shared<CEventObject>(fd, manualReset != FALSE));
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
    static_cast<CEventObject*>(object.get())->Signal();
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
    static_cast<CEventObject*>(object.get())->Drain();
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

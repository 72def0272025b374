#include "platform/devices/DeviceEvent.h"

#include "platform/base/Errors.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace
{
void Poke(int fd)
{
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR)
    {
    }
}

void Drain(int fd)
{
    std::uint64_t value = 0;
    while (::read(fd, &value, sizeof value) < 0 && errno == EINTR)
    {
    }
}
} // namespace

// The state of the event, and the wake-up descriptor of every open handle.
struct CDeviceEvent::CCore
{
    std::mutex cs;
    bool manualReset = false;
    bool signalled = false;
    std::vector<int> wakeFds;

    void Set()
    {
        std::lock_guard lock(cs);
        // Every handle was poked when it became signalled, and a handle is drained only
        // right before it takes the event: nothing more to wake until it is taken or reset.
        if (signalled)
            return;
        signalled = true;
        for (const int fd : wakeFds)
            Poke(fd);
    }
    void Reset()
    {
        std::lock_guard lock(cs);
        signalled = false;
    }
    bool Take()
    {
        std::lock_guard lock(cs);
        const bool was = signalled;
        if (!manualReset)
            signalled = false;
        return was;
    }
};

namespace
{
// One handle: its own descriptor, poked whenever the event may have become signalled, so
// that closing this handle wakes only its own waiters.
class CEventView final : public IWaitObject
{
  public:
    CEventView(std::shared_ptr<CDeviceEvent::CCore> core, int fd)
        : m_core(std::move(core)), m_fd(fd)
    {
        std::lock_guard lock(m_core->cs);
        m_core->wakeFds.push_back(m_fd);
        if (m_core->signalled)
            Poke(m_fd);
    }
    ~CEventView() override
    {
        {
            std::lock_guard lock(m_core->cs);
            std::erase(m_core->wakeFds, m_fd);
        }
        ::close(m_fd);
    }

    EWaitState TryAcquire() override
    {
        if (m_closed.load())
            return EWaitState::Closed;
        // Drain first: a set that comes after the look below pokes the descriptor again.
        Drain(m_fd);
        return m_core->Take() ? EWaitState::Acquired : EWaitState::NotSignalled;
    }
    int GetWaitFd() const override { return m_fd; }
    void Close() override
    {
        m_closed.store(true);
        Poke(m_fd);
    }

  private:
    std::shared_ptr<CDeviceEvent::CCore> m_core;
    const int m_fd;
    std::atomic<bool> m_closed{false};
};

struct CEventNames
{
    std::mutex cs;
    std::map<std::string, std::weak_ptr<CDeviceEvent::CCore>, std::less<>> names;
};
CEventNames& Names()
{
    static CEventNames n;
    return n;
}

CWaitable MakeHandle(std::shared_ptr<CDeviceEvent::CCore> core)
{
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return CWaitable();
    }
    return CWaitable(std::make_shared<CEventView>(std::move(core), fd));
}
} // namespace

CDeviceEvent::CDeviceEvent(std::string_view name, bool manualReset)
    : m_name(name), m_core(std::make_shared<CCore>())
{
    m_core->manualReset = manualReset;
    auto& n = Names();
    std::lock_guard lock(n.cs);
    n.names[m_name] = m_core;
}

CDeviceEvent::~CDeviceEvent()
{
    auto& n = Names();
    std::lock_guard lock(n.cs);
    auto it = n.names.find(m_name);
    if (it != n.names.end() && it->second.lock() == m_core)
        n.names.erase(it);
}

void CDeviceEvent::Set()
{
    m_core->Set();
}

void CDeviceEvent::Reset()
{
    m_core->Reset();
}

CWaitable CDeviceEvent::OpenHandle() const
{
    return MakeHandle(m_core);
}

CWaitable OpenDeviceEvent(std::string_view name)
{
    std::shared_ptr<CDeviceEvent::CCore> core;
    {
        auto& n = Names();
        std::lock_guard lock(n.cs);
        if (auto it = n.names.find(name); it != n.names.end())
            core = it->second.lock();
    }
    if (!core)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return CWaitable();
    }
    return MakeHandle(std::move(core));
}

#include "platform/rpc/RpcWatchers.h"

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

void CCancelState::Fire()
{
    std::lock_guard<std::mutex> guard(m_cs);
    m_gone = true;
    if (m_handler)
    {
        auto h = std::move(m_handler);
        m_handler = nullptr;
        h();
    }
}

void CCancelState::Set(std::function<void()> handler)
{
    std::lock_guard<std::mutex> guard(m_cs);
    if (m_gone)
    {
        if (handler)
            handler();
        return;
    }
    m_handler = std::move(handler);
}

bool CCancelState::Gone()
{
    std::lock_guard<std::mutex> guard(m_cs);
    return m_gone;
}

CHangupWatcher::CHangupWatcher()
{
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { Run(); });
}

CHangupWatcher::~CHangupWatcher()
{
    Stop();
    close(m_wake);
}

void CHangupWatcher::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_quit = true;
    }
    Wake();
    if (m_thread.joinable())
        m_thread.join();
    std::map<unsigned long long, std::pair<int, std::shared_ptr<CCancelState>>> left;
    {
        std::lock_guard<std::mutex> guard(m_cs);
        left.swap(m_items);
    }
    for (auto& [id, item] : left)
        item.second->Fire();
}

unsigned long long CHangupWatcher::Add(int fd, std::shared_ptr<CCancelState> state)
{
    unsigned long long id;
    bool stopped;
    {
        std::lock_guard<std::mutex> guard(m_cs);
        id = ++m_next;
        stopped = m_quit;
        if (!stopped)
            m_items[id] = {fd, state};
    }
    if (stopped)
        state->Fire();
    else
        Wake();
    return id;
}

void CHangupWatcher::Remove(unsigned long long id)
{
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_items.erase(id);
    }
    Wake();
}

void CHangupWatcher::Wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wake, &one, sizeof one);
}

void CHangupWatcher::Run()
{
    for (;;)
    {
        std::vector<pollfd> fds{{m_wake, POLLIN, 0}};
        std::vector<unsigned long long> ids;
        {
            std::lock_guard<std::mutex> guard(m_cs);
            if (m_quit)
                return;
            for (const auto& [id, item] : m_items)
            {
                fds.push_back({item.first, POLLRDHUP, 0});
                ids.push_back(id);
            }
        }
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents)
        {
            uint64_t v;
            [[maybe_unused]] ssize_t n = read(m_wake, &v, sizeof v);
        }
        for (size_t i = 1; i < fds.size(); ++i)
        {
            if (!(fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
                continue;
            std::shared_ptr<CCancelState> state;
            {
                std::lock_guard<std::mutex> guard(m_cs);
                const auto it = m_items.find(ids[i - 1]);
                if (it == m_items.end())
                    continue;
                state = it->second.second;
                m_items.erase(it);
            }
            state->Fire();
        }
    }
}

CDeadlineWatcher::CDeadlineWatcher()
{
    m_thread = std::thread([this] { Run(); });
}

CDeadlineWatcher::~CDeadlineWatcher()
{
    Stop();
}

void CDeadlineWatcher::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_quit = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CDeadlineWatcher::Arm(unsigned long long id, int fd, std::chrono::milliseconds in,
                           bool (*mayEnd)(const void*), const void* arg)
{
    const CClock::time_point at = CClock::now() + in;
    bool sooner;
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_armed[id] = CArmed{at, fd, in, mayEnd, arg};
        m_passed.erase(id);
        // The thread is woken only when it would look too late: arming and disarming a
        // deadline per frame must stay cheap.
        sooner = at < m_wakeAt;
        if (sooner)
            m_wakeAt = at;
    }
    if (sooner)
        m_cv.notify_one();
}

bool CDeadlineWatcher::Disarm(unsigned long long id)
{
    std::lock_guard<std::mutex> guard(m_cs);
    m_armed.erase(id);
    const auto it = m_passed.find(id);
    if (it == m_passed.end())
        return false;
    m_passed.erase(it);
    return true;
}

void CDeadlineWatcher::Run()
{
    std::unique_lock<std::mutex> lock(m_cs);
    while (!m_quit)
    {
        const CClock::time_point now = CClock::now();
        CClock::time_point next = CClock::time_point::max();
        for (auto it = m_armed.begin(); it != m_armed.end();)
        {
            if (it->second.At <= now && it->second.MayEnd && !it->second.MayEnd(it->second.Arg))
                it->second.At = now + it->second.In;
            if (it->second.At <= now)
            {
                // Still armed, so its socket is still open: the owner closes it only after
                // disarming, which waits for this lock.
                shutdown(it->second.Fd, SHUT_RDWR);
                m_passed[it->first] = true;
                it = m_armed.erase(it);
                continue;
            }
            next = std::min(next, it->second.At);
            ++it;
        }
        m_wakeAt = next;
        if (next == CClock::time_point::max())
            m_cv.wait(lock, [&] { return m_quit || m_wakeAt != CClock::time_point::max(); });
        else
            m_cv.wait_until(lock, next);
    }
}

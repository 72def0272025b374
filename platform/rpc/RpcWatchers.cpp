/*
 * Runs two background threads that watch sockets on behalf of the threads serving them. One polls
 * for hang-ups and fires the CCancelState registered with the socket; the other shuts down sockets
 * whose armed deadline has passed. The hang-up thread takes a fresh list from the map in each
 * round and is woken through an eventfd when the map changes. The deadline thread sleeps until the
 * earliest deadline it saw, and the slots' atomics settle races between it and the owners. Both
 * Stop methods set m_quit under the lock, wake the thread and join it.
 */
#include "platform/rpc/RpcWatchers.h"

#include <algorithm>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The handler runs with m_cs held, so it must not call back into the same state. In return, a Set
// from another thread waits for a running handler to finish, after which the old handler cannot
// start any more.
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

// Replaces an earlier handler; an empty one just clears it. After the hang-up nothing is stored,
// so a handler cannot be left waiting for a Fire that has already happened.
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
    // Non-blocking, so neither Wake nor the thread's read can get stuck on the descriptor.
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { Run(); });
}

CHangupWatcher::~CHangupWatcher()
{
    // The thread polls m_wake, so it must have ended before the descriptor is closed.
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
        // Taken out under the lock but fired without it, so a handler that calls Remove does not
        // deadlock. An Add that comes later sees m_quit and fires its state itself.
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
    // Makes the thread drop the descriptor from its poll list. Remove does not wait for a Fire in
    // progress: Run may already have taken the state out, and its shared_ptr keeps the state
    // alive.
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
        // Entry 0 is the wake descriptor, so fds[i] belongs to ids[i - 1].
        std::vector<pollfd> fds{{m_wake, POLLIN, 0}};
        std::vector<unsigned long long> ids;
        {
            std::lock_guard<std::mutex> guard(m_cs);
            if (m_quit)
                return;
            for (const auto& [id, item] : m_items)
            {
                // Input is not asked for, so ordinary data from the client does not wake the
                // thread. poll reports POLLHUP, POLLERR and POLLNVAL unasked.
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
                // The call may have been removed during the poll. Looking it up by id, not by
                // descriptor, avoids hitting a newer connection that was given the same descriptor
                // number.
                const auto it = m_items.find(ids[i - 1]);
                if (it == m_items.end())
                    continue;
                state = it->second.second;
                // Without this the next poll would report the same hang-up again at once.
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

long long CDeadlineWatcher::Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(CClock::now().time_since_epoch())
        .count();
}

void CDeadlineWatcher::Add(CSlot& slot, int fd)
{
    std::lock_guard<std::mutex> guard(m_cs);
    slot.m_fd = fd;
    m_slots.push_back(&slot);
}

void CDeadlineWatcher::Remove(CSlot& slot)
{
    // Run holds m_cs except while it sleeps, so once Remove returns the thread no longer uses the
    // slot and its owner may destroy it. The order of m_slots does not matter, so the last entry
    // fills the gap.
    std::lock_guard<std::mutex> guard(m_cs);
    const auto it = std::find(m_slots.begin(), m_slots.end(), &slot);
    if (it == m_slots.end())
        return;
    *it = m_slots.back();
    m_slots.pop_back();
}

void CDeadlineWatcher::Arm(CSlot& slot, std::chrono::milliseconds in, bool (*mayEnd)(const void*),
                           const void* arg)
{
    const long long span = std::chrono::duration_cast<std::chrono::nanoseconds>(in).count();
    // These relaxed stores are published by the store to m_at below; Run reads them only after it
    // has claimed that deadline.
    slot.m_in.store(span, std::memory_order_relaxed);
    slot.m_mayEnd.store(mayEnd, std::memory_order_relaxed);
    slot.m_arg.store(arg, std::memory_order_relaxed);
    const long long at = Now() + span;
    slot.m_at.store(at);
    // Either the thread's look at the slots sees this deadline, or this sees the thread
    // looking (or when it looks next) and wakes it.
    const long long wake = m_wakeAt.load();
    // If the thread looks next at 500, a deadline of 800 returns here without the lock, while one
    // of 300 wakes it. SCANNING is the smallest value and would pass the comparison, so it is
    // tested separately.
    if (wake != SCANNING && at >= wake)
        return;
    std::lock_guard<std::mutex> guard(m_cs);
    if (at < m_wakeAt.load())
        m_wakeAt.store(at);
    // The wait's predicate tests this flag; a notify alone would send the thread back to sleep.
    m_kicked = true;
    m_cv.notify_one();
}

bool CDeadlineWatcher::Disarm(CSlot& slot)
{
    long long at = slot.m_at.load();
    for (;;)
    {
        if (at == FIRING)
        {
            // The thread is shutting the socket down or asking mayEnd: a moment.
            std::this_thread::yield();
            at = slot.m_at.load();
            continue;
        }
        // On failure the exchange reloads at, and the loop checks again for FIRING. Once it
        // succeeds, the thread leaves the socket alone until the next Arm, so the owner may close
        // it.
        if (slot.m_at.compare_exchange_weak(at, DISARMED))
            return at == PASSED;
    }
}

void CDeadlineWatcher::Run()
{
    std::unique_lock<std::mutex> lock(m_cs);
    while (!m_quit)
    {
        m_kicked = false;
        // Must come before the slots are read: an Arm that stores its deadline too late for this
        // pass then sees SCANNING and kicks the thread.
        m_wakeAt.store(SCANNING);
        const long long now = Now();
        long long next = DISARMED;
        for (CSlot* slot : m_slots)
        {
            long long at = slot->m_at.load();
            if (at == DISARMED || at == PASSED || at == FIRING)
                continue;
            if (at > now)
            {
                next = std::min(next, at);
                continue;
            }
            // The owner cannot disarm (and close the socket) while this decides; one that
            // disarmed or armed again first has woken this thread for its new deadline.
            if (!slot->m_at.compare_exchange_strong(at, FIRING))
                continue;
            // mayEnd runs with m_cs held and the owner possibly spinning in Disarm, so it must be
            // quick and must not call Add, Remove, Arm or Stop.
            const auto mayEnd = slot->m_mayEnd.load(std::memory_order_relaxed);
            if (mayEnd && !mayEnd(slot->m_arg.load(std::memory_order_relaxed)))
            {
                // Counted from this pass, not from the missed deadline: with a span of 5, a
                // deadline of 100 seen at 101 moves to 106.
                const long long again = now + slot->m_in.load(std::memory_order_relaxed);
                slot->m_at.store(again);
                next = std::min(next, again);
                continue;
            }
            shutdown(slot->m_fd, SHUT_RDWR);
            // Stored after the shutdown, so a Disarm that returns true means the socket is already
            // shut down.
            slot->m_at.store(PASSED);
        }
        m_wakeAt.store(next);
        if (next == DISARMED)
            m_cv.wait(lock, [&] { return m_quit || m_kicked; });
        else
            m_cv.wait_until(lock, CClock::time_point(std::chrono::nanoseconds(next)),
                            [&] { return m_quit || m_kicked; });
    }
}

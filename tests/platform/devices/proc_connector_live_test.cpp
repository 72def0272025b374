// The netlink process connector as the live device reads it: execs and ends of processes
// only (the kernel's filter drops forks and ends of other threads), read in batches.
#include "ChildProcess.h"

#include "platform/base/Errors.h"
#include "platform/devices/ProcConnector.h"

#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
class ProcConnectorLive : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the process connector needs root";
        const DWORD rc = m_connector.Open();
        if (rc == ERROR_NOT_SUPPORTED)
            GTEST_SKIP() << "the kernel has no process connector";
        ASSERT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
    }

    // Reads until `done` holds, events were lost (m_lost) or the deadline passes; counts the
    // reads that left more behind.
    template <class F> bool ReadUntil(F done, int ms = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && !m_lost)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return false;
            pollfd p{m_connector.Fd(), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            size_t n = 0;
            if (!m_connector.ReadEvents(
                    [&](const CProcConnectorEvent& ev)
                    {
                        ++n;
                        m_events.push_back(ev);
                    }))
                m_lost = true;
            EXPECT_LE(n, static_cast<size_t>(CProcConnector::BATCH));
            pollfd again{m_connector.Fd(), POLLIN, 0};
            if (n == CProcConnector::BATCH && poll(&again, 1, 0) == 1)
                ++m_fullReads;
        }
        return true;
    }
    // The connector tells of every process of the machine, and a busy machine gives a pid
    // again soon after its child was reaped. An event is of this test's child only when it
    // falls between the pid's end before it (of an earlier owner) and the end that names this
    // process as the parent.
    static bool IsOurEnd(const CProcConnectorEvent& ev, pid_t pid)
    {
        return ev.kind == CProcConnectorEvent::Exit && ev.pid == static_cast<DWORD>(pid) &&
               ev.ppid == static_cast<DWORD>(getpid());
    }
    std::vector<CProcConnectorEvent> OfChild(pid_t pid) const
    {
        size_t end = 0;
        while (end < m_events.size() && !IsOurEnd(m_events[end], pid))
            ++end;
        if (end == m_events.size())
            return {};
        size_t begin = end;
        while (begin > 0 && !(m_events[begin - 1].kind == CProcConnectorEvent::Exit &&
                              m_events[begin - 1].pid == static_cast<DWORD>(pid)))
            --begin;
        std::vector<CProcConnectorEvent> of;
        for (size_t i = begin; i <= end; ++i)
            if (m_events[i].pid == static_cast<DWORD>(pid))
                of.push_back(m_events[i]);
        return of;
    }
    bool Ended(pid_t pid) const { return !OfChild(pid).empty(); }
    bool Execd(pid_t pid) const
    {
        for (const auto& ev : OfChild(pid))
            if (ev.kind == CProcConnectorEvent::Exec)
                return true;
        return false;
    }

    // A fresh start for another attempt: what the kernel dropped cannot be told apart.
    void Again()
    {
        ASSERT_EQ(m_connector.Open(), static_cast<DWORD>(ERROR_SUCCESS));
        m_events.clear();
        m_fullReads = 0;
        m_lost = false;
    }

    static constexpr int ATTEMPTS = 3;
    CProcConnector m_connector;
    std::vector<CProcConnectorEvent> m_events;
    int m_fullReads = 0;
    bool m_lost = false; // the kernel dropped events (its buffer for them was full)
};

TEST_F(ProcConnectorLive, OnlyExecsAndEndsOfProcessesComeThrough)
{
    EXPECT_TRUE(m_connector.IsFiltered());
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt)
    {
        if (attempt > 0)
        {
            ASSERT_NO_FATAL_FAILURE(Again());
        }
        // A thread of this process that ends: not the end of a process.
        pid_t threadId = 0;
        std::thread([&] { threadId = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
        struct CCase
        {
            const char* what;
            pid_t pid;
            bool execs;
        };
        const CCase cases[] = {
            {"a fork that never execs", ForkChild([] { return 0; }), false},
            {"a fork that execs", ForkExec(CExecSpec("/bin/true")), true},
        };
        for (const auto& c : cases)
            ASSERT_EQ(WaitChild(c.pid), 0) << c.what;
        // Each child's end names this process as its parent, or it is not found.
        const bool read = ReadUntil(
            [&]
            {
                for (const auto& c : cases)
                    if (!Ended(c.pid))
                        return false;
                return true;
            });
        if (m_lost)
            continue;
        ASSERT_TRUE(read);
        for (const auto& c : cases)
            EXPECT_EQ(Execd(c.pid), c.execs) << c.what;
        const DWORD self = static_cast<DWORD>(getpid());
        for (const auto& ev : m_events)
        {
            if (ev.kind == CProcConnectorEvent::Exit)
            {
                EXPECT_EQ(ev.tid, ev.pid) << "the end of thread " << ev.tid << " of " << ev.pid;
            }
            EXPECT_NE(ev.pid, self)
                << "this process neither execs nor ends; its thread " << threadId << " ended";
        }
        return;
    }
    GTEST_SKIP() << "the machine's events overflowed the connector's buffer in every attempt";
}

TEST_F(ProcConnectorLive, AReadTakesOneBatchAndLeavesTheRestReadable)
{
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt)
    {
        if (attempt > 0)
        {
            ASSERT_NO_FATAL_FAILURE(Again());
        }
        // More execs and ends than one batch holds, queued before anything is read.
        std::vector<pid_t> children;
        for (unsigned i = 0; i < CProcConnector::BATCH; ++i)
            children.push_back(ForkExec(CExecSpec("/bin/true")));
        for (const pid_t c : children)
            ASSERT_EQ(WaitChild(c), 0);
        const bool read = ReadUntil(
            [&]
            {
                for (const pid_t c : children)
                    if (!Ended(c) || !Execd(c))
                        return false;
                return true;
            });
        if (m_lost)
            continue;
        ASSERT_TRUE(read);
        EXPECT_GE(m_fullReads, 1);
        // Each child's end comes once: no datagram is read twice or skipped between batches.
        std::multiset<DWORD> ended;
        for (const auto& ev : m_events)
            if (IsOurEnd(ev, static_cast<pid_t>(ev.pid)))
                ended.insert(ev.pid);
        for (const pid_t c : children)
            EXPECT_EQ(ended.count(static_cast<DWORD>(c)), 1u) << "pid " << c;
        return;
    }
    GTEST_SKIP() << "the machine's events overflowed the connector's buffer in every attempt";
}
} // namespace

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

    // Reads until `done` holds or the deadline passes; counts the reads that left more behind.
    template <class F> bool ReadUntil(F done, int ms = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done())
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
            m_connector.ReadEvents(
                [&](const CProcConnectorEvent& ev)
                {
                    ++n;
                    m_events.push_back(ev);
                });
            EXPECT_LE(n, static_cast<size_t>(CProcConnector::BATCH));
            pollfd again{m_connector.Fd(), POLLIN, 0};
            if (n == CProcConnector::BATCH && poll(&again, 1, 0) == 1)
                ++m_fullReads;
        }
        return true;
    }
    bool Ended(pid_t pid) const
    {
        for (const auto& ev : m_events)
            if (ev.kind == CProcConnectorEvent::Exit && ev.pid == static_cast<DWORD>(pid))
                return true;
        return false;
    }
    bool Execd(pid_t pid) const
    {
        for (const auto& ev : m_events)
            if (ev.kind == CProcConnectorEvent::Exec && ev.pid == static_cast<DWORD>(pid))
                return true;
        return false;
    }

    CProcConnector m_connector;
    std::vector<CProcConnectorEvent> m_events;
    int m_fullReads = 0;
};

TEST_F(ProcConnectorLive, OnlyExecsAndEndsOfProcessesComeThrough)
{
    EXPECT_TRUE(m_connector.IsFiltered());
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
    ASSERT_TRUE(ReadUntil(
        [&]
        {
            for (const auto& c : cases)
                if (!Ended(c.pid))
                    return false;
            return true;
        }));
    for (const auto& c : cases)
        EXPECT_EQ(Execd(c.pid), c.execs) << c.what;
    for (const auto& ev : m_events)
    {
        if (ev.kind == CProcConnectorEvent::Exit)
        {
            EXPECT_EQ(ev.tid, ev.pid) << "the end of thread " << ev.tid << " of " << ev.pid;
        }
        EXPECT_NE(ev.tid, static_cast<DWORD>(threadId));
    }
    const DWORD self = static_cast<DWORD>(getpid());
    for (const auto& c : cases)
        for (const auto& ev : m_events)
        {
            if (ev.kind == CProcConnectorEvent::Exit && ev.pid == static_cast<DWORD>(c.pid))
            {
                EXPECT_EQ(ev.ppid, self) << c.what;
            }
        }
}

TEST_F(ProcConnectorLive, AReadTakesOneBatchAndLeavesTheRestReadable)
{
    // More execs and ends than one batch holds, queued before anything is read.
    std::vector<pid_t> children;
    for (unsigned i = 0; i < CProcConnector::BATCH; ++i)
        children.push_back(ForkExec(CExecSpec("/bin/true")));
    for (const pid_t c : children)
        ASSERT_EQ(WaitChild(c), 0);
    ASSERT_TRUE(ReadUntil(
        [&]
        {
            for (const pid_t c : children)
                if (!Ended(c) || !Execd(c))
                    return false;
            return true;
        }));
    EXPECT_GE(m_fullReads, 1);
    // Each child's end comes once: no datagram is read twice or skipped between batches.
    const std::set<DWORD> ours(children.begin(), children.end());
    std::multiset<DWORD> ended;
    for (const auto& ev : m_events)
        if (ev.kind == CProcConnectorEvent::Exit && ours.count(ev.pid))
            ended.insert(ev.pid);
    for (const pid_t c : children)
        EXPECT_EQ(ended.count(static_cast<DWORD>(c)), 1u) << "pid " << c;
}
} // namespace

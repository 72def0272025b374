// The deadlines of the server's connections: a deadline that passes shuts its socket down,
// one disarmed in time leaves it alone, and neither is lost while many connections arm and
// disarm theirs at once.
#include "WaitUntil.h"

#include "platform/rpc/RpcWatchers.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// A connected pair: the watched end and the peer that sees the shut-down.
struct CPair
{
    CPair()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            fds[0] = fds[1] = -1;
    }
    ~CPair()
    {
        close(fds[0]);
        close(fds[1]);
    }
    // The watched end was shut down: the peer reads the end of the stream.
    bool ShutDown() const
    {
        pollfd p{fds[1], POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            return false;
        char c;
        return recv(fds[1], &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
    int fds[2] = {-1, -1};
};

bool Never(const void*)
{
    return false;
}

bool WhenAllowed(const void* arg)
{
    return static_cast<const std::atomic<bool>*>(arg)->load();
}

TEST(DeadlineWatcher, APassedDeadlineShutsItsSocketDownAndADisarmedOneDoesNot)
{
    struct CCase
    {
        const char* name;
        std::chrono::milliseconds in;
        bool passes;
    };
    const CCase cases[] = {
        {"short deadline", 20ms, true},
        {"deadline far away", 60000ms, false},
    };
    CDeadlineWatcher watcher;
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CPair pair;
        CDeadlineWatcher::CSlot slot;
        watcher.Add(slot, pair.fds[0]);
        watcher.Arm(slot, c.in);
        if (c.passes)
        {
            EXPECT_TRUE(WaitUntil([&] { return pair.ShutDown(); }));
        }
        EXPECT_EQ(c.passes, watcher.Disarm(slot));
        EXPECT_EQ(c.passes, pair.ShutDown());
        // A second disarm finds nothing armed.
        EXPECT_FALSE(watcher.Disarm(slot));
        watcher.Remove(slot);
    }
}

TEST(DeadlineWatcher, ADeadlineThatMayNotEndTheConnectionIsArmedAgain)
{
    CDeadlineWatcher watcher;
    CPair pair;
    CDeadlineWatcher::CSlot slot;
    watcher.Add(slot, pair.fds[0]);
    std::atomic<bool> allowed{false};
    watcher.Arm(slot, 10ms, WhenAllowed, &allowed);
    // It passes again and again while it may not end the connection; a slot armed beside
    // it that never may end stays too.
    CPair other;
    CDeadlineWatcher::CSlot kept;
    watcher.Add(kept, other.fds[0]);
    watcher.Arm(kept, 10ms, Never, nullptr);
    EXPECT_FALSE(WaitUntil([&] { return pair.ShutDown() || other.ShutDown(); }, 200));
    allowed = true;
    EXPECT_TRUE(WaitUntil([&] { return pair.ShutDown(); }));
    EXPECT_TRUE(watcher.Disarm(slot));
    EXPECT_FALSE(watcher.Disarm(kept));
    EXPECT_FALSE(other.ShutDown());
    watcher.Remove(slot);
    watcher.Remove(kept);
}

// Threads arm and disarm long deadlines as fast as they can while short ones are armed
// among them: each short one must still pass, whenever the watching thread happens to look.
TEST(DeadlineWatcher, ShortDeadlinesPassWhileManyConnectionsArmAndDisarmTheirs)
{
    CDeadlineWatcher watcher;
    constexpr int BUSY = 8;
    constexpr int SHORT_ONES = 20;
    std::atomic<bool> quit{false};
    std::vector<std::unique_ptr<CPair>> busyPairs;
    std::vector<std::unique_ptr<CDeadlineWatcher::CSlot>> busySlots;
    for (int i = 0; i < BUSY; ++i)
    {
        busyPairs.push_back(std::make_unique<CPair>());
        busySlots.push_back(std::make_unique<CDeadlineWatcher::CSlot>());
        watcher.Add(*busySlots.back(), busyPairs.back()->fds[0]);
    }
    std::atomic<int> busyPassed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < BUSY; ++i)
        threads.emplace_back(
            [&, i]
            {
                while (!quit)
                {
                    watcher.Arm(*busySlots[i], 30000ms);
                    busyPassed += watcher.Disarm(*busySlots[i]);
                }
            });
    for (int n = 0; n < SHORT_ONES; ++n)
    {
        SCOPED_TRACE(n);
        CPair pair;
        CDeadlineWatcher::CSlot slot;
        watcher.Add(slot, pair.fds[0]);
        watcher.Arm(slot, std::chrono::milliseconds(1 + n % 5));
        EXPECT_TRUE(WaitUntil([&] { return pair.ShutDown(); }));
        EXPECT_TRUE(watcher.Disarm(slot));
        watcher.Remove(slot);
    }
    quit = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, busyPassed.load());
    for (int i = 0; i < BUSY; ++i)
    {
        EXPECT_FALSE(busyPairs[i]->ShutDown());
        watcher.Remove(*busySlots[i]);
    }
}

TEST(DeadlineWatcher, AfterTheStopNoDeadlinePasses)
{
    CDeadlineWatcher watcher;
    watcher.Stop();
    CPair pair;
    CDeadlineWatcher::CSlot slot;
    watcher.Add(slot, pair.fds[0]);
    watcher.Arm(slot, 1ms);
    EXPECT_FALSE(WaitUntil([&] { return pair.ShutDown(); }, 100));
    EXPECT_FALSE(watcher.Disarm(slot));
    watcher.Remove(slot);
}
} // namespace

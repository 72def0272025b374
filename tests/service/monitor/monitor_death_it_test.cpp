// A service killed while it holds processes: what waits for a verdict runs on, what a
// verdict holds stays held for the next start.
#include "ChildProcess.h"
#include "MonitorFixture.h"
#include "WaitUntil.h"

#include <csignal>

namespace
{
class MonitorDeathTest : public CMonitorTest
{
  protected:
    // cat of a user the account database does not know: its details cannot be read, so it
    // waits for its verdict.
    CChild& StartStranger()
    {
        const std::string cat =
            *ProgramPathToWindows(std::filesystem::canonical("/bin/cat").string());
        const std::string setpriv = *ProgramPathToWindows("/usr/bin/setpriv");
        return StartCommand(cat, setpriv,
                            "\"" + setpriv +
                                "\" --reuid=12345 --regid=12345 --clear-groups /bin/cat");
    }
};

TEST_F(MonitorDeathTest, AKilledServiceLeavesHeldOnlyWhatItsVerdictsHold)
{
    m_deadlineMs = 600000;
    CChild& stranger = StartStranger();
    CChild& blocked = StartChild("blocked-cat");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The service's monitor in a program of its own, which tells when it runs and when its
    // verdict has blocked the unregistered program.
    const pid_t service = ForkChild(
        [&]
        {
            close(ready[0]);
            StartMonitor(MONITOR_AND_SUSPEND);
            if (!m_monitor || write(ready[1], "r", 1) != 1)
                return 1;
            if (!m_subscriber.WaitFor(blocked.pid, PROCESS_STATUS_BLOCKED))
                return 2;
            if (write(ready[1], "b", 1) != 1)
                return 3;
            for (;;)
                pause();
        });
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << WaitChild(service);
    CProcDetPusher pusher;
    ASSERT_EQ(pusher.Connect(), ERROR_SUCCESS);
    for (const CChild* child : {&stranger, &blocked})
    {
        ASSERT_EQ(pusher.Push(CreationNotice(*child), PROCDET_NOTICE_CREATED), ERROR_SUCCESS);
        ASSERT_EQ(pusher.Push(ImageNotice(*child), PROCDET_NOTICE_IMAGE_LOADED), ERROR_SUCCESS);
    }
    ASSERT_EQ(read(ready[0], &c, 1), 1) << WaitChild(service);
    close(ready[0]);
    ASSERT_TRUE(WaitUntil([&] { return GetProcessHoldCount(stranger.handle) > 0; }));
    EXPECT_FALSE(stranger.Echo('s', 200));

    kill(service, SIGKILL);
    EXPECT_EQ(WaitChild(service), 128 + SIGKILL);
    // The process that waited for its verdict runs on.
    EXPECT_TRUE(stranger.Collect('s', 20000));
    EXPECT_EQ(GetProcessHoldCount(stranger.handle), 0u);
    // The blocked one stays held until the next start lets it go.
    EXPECT_GT(GetProcessHoldCount(blocked.handle), 0u);
    EXPECT_FALSE(blocked.Echo('k', 300));
    while (GetProcessHoldCount(blocked.handle) > 0)
        ASSERT_NE(ResumeProcessThreads(blocked.handle), HOLD_FAILED);
    EXPECT_TRUE(blocked.Collect('k', 10000));
}
} // namespace

// Holds made without waiting for the process to stop (a burst of them), waited on
// afterwards: once the wait returns, the process runs no further instruction.
#include "ChildProcess.h"
#include "FileText.h"
#include "HoldMethodFixture.h"

#include "platform/process/ProcFs.h"
#include "platform/process/ProcessHold.h"
#include "platform/process/ProcessHoldGroups.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// The process has stopped as the method stops it: its threads in the stopped state, or its
// hold group frozen (every task in it trapped).
bool SeenStopped(const char* method, DWORD pid)
{
    if (std::string(method) == "signal")
    {
        const auto st = ReadProcStat(pid);
        return st && (st->state == 'T' || st->state == 't');
    }
    const auto hold = FindFreezerHold(pid);
    return hold && ReadFileText(Cgroup2Mount() + hold->group + "/" + hold->leaf + "/cgroup.events")
                           .find("frozen 1") != std::string::npos;
}
} // namespace

class ProcessHoldWaitTest : public CHoldMethodTest
{
};

TEST_P(ProcessHoldWaitTest, ABurstOfHoldsMadeWithoutWaitingIsStoppedOnceWaitedOn)
{
    // Spinning on other processors: each needs a moment to stop after its hold is made.
    constexpr int SPINNERS = 6;
    std::vector<pid_t> pids;
    std::vector<CProcessHandle> handles;
    for (int i = 0; i < SPINNERS; ++i)
    {
        pids.push_back(ForkChild(
            []
            {
                volatile unsigned long n = 0;
                for (;;)
                    n = n + 1;
                return 0;
            }));
        ASSERT_GT(pids.back(), 0);
        handles.push_back(OpenProcess(PROCESS_ALL_ACCESS, static_cast<DWORD>(pids.back())));
        ASSERT_TRUE(handles.back());
    }
    for (const auto& h : handles)
        ASSERT_EQ(SuspendProcessThreads(h, HOLD_NO_WAIT), 0u);
    for (const auto& h : handles)
    {
        EXPECT_TRUE(WaitProcessStopped(h));
        EXPECT_TRUE(SeenStopped(GetParam(), h.Pid()));
    }
    // One that ended while held has stopped for good.
    kill(pids.back(), SIGKILL);
    ASSERT_TRUE(handles.back().WaitForExit(10000));
    EXPECT_TRUE(WaitProcessStopped(handles.back()));
    // (The count of the ended one goes with the next sweep.)
    handles.pop_back();
    for (const auto& h : handles)
        EXPECT_EQ(ResumeProcessThreads(h), 1u);
    // Not held: there is nothing to wait for.
    EXPECT_FALSE(WaitProcessStopped(handles.front()));
    EXPECT_FALSE(WaitProcessStopped(CProcessHandle()));
    for (pid_t pid : pids)
    {
        kill(pid, SIGKILL);
        WaitChild(pid);
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, ProcessHoldWaitTest, ::testing::Values("signal", "freezer"));

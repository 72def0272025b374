// A program never holds its own hold guardian, not even from a thread that holds every process
// the program starts as soon as it runs its image (as a monitor of the machine's processes in
// the program does): frozen, the guardian could release nothing once the program ends.
#include "ChildFixture.h"
#include "HoldGuardians.h"
#include "HoldMethodFixture.h"
#include "WaitUntil.h"

#include "platform/process/ProcessHold.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr const char* CAT = "C:\\bin\\cat";

enum EOutcome
{
    NOT_SEEN,
    REFUSED,
    HELD,
    FAILED_OTHERWISE,
};
} // namespace

class HoldGuardianTest : public CHoldMethodTest
{
};

TEST_P(HoldGuardianTest, AProgramNeverHoldsItsOwnGuardian)
{
    // A program of its own, which has no guardian yet: its first hold starts one.
    const int rc = InChild(
        []
        {
            CPipedChild target(CAT);
            if (!target.Started())
                return 10;
            std::atomic<int> outcome{NOT_SEEN};
            std::atomic<bool> stop{false};
            std::thread watcher(
                [&]
                {
                    while (!stop && outcome == NOT_SEEN)
                        for (DWORD pid : RunningHoldGuardians())
                        {
                            CProcessHandle h = OpenProcess(PROCESS_ALL_ACCESS, pid);
                            if (!h)
                                continue;
                            if (SuspendProcessThreads(h) != HOLD_FAILED)
                            {
                                outcome = HELD;
                                ResumeProcessThreads(h);
                            }
                            else
                                outcome = GetLastError() == ERROR_ACCESS_DENIED ? REFUSED
                                                                                : FAILED_OTHERWISE;
                            break;
                        }
                });
            const bool held = SuspendProcessThreads(target.Process()) == 0;
            const bool seen = WaitUntil([&] { return outcome != NOT_SEEN; });
            stop = true;
            watcher.join();
            if (!held)
                return 11;
            // Its guardian is the program's own: still refused once it runs.
            const std::vector<DWORD> guardians = RunningHoldGuardians();
            if (guardians.size() != 1)
                return 12;
            CProcessHandle guardian = OpenProcess(PROCESS_ALL_ACCESS, guardians[0]);
            const bool refusedLater = guardian && SuspendProcessThreads(guardian) == HOLD_FAILED &&
                                      GetLastError() == ERROR_ACCESS_DENIED &&
                                      GetProcessHoldCount(guardian) == 0;
            ResumeProcessThreads(target.Process());
            if (!seen)
                return 13;
            if (outcome != REFUSED)
                return 20 + outcome;
            return refusedLater ? 0 : 14;
        });
    EXPECT_EQ(rc, 0) << "20 + 2: the program held its own guardian";
}

INSTANTIATE_TEST_SUITE_P(Methods, HoldGuardianTest, ::testing::Values("signal", "freezer"));

// The monitor is told of every program the machine starts, the hold guardian of its own
// program among them. A verdict that blocks the guardian must not hold it: frozen in its
// holder's hold group, it could release nothing once the monitor's program ends.
#include "HoldGuardians.h"
#include "MonitorFixture.h"
#include "WaitUntil.h"

#include "platform/files/DriveMap.h"
#include "platform/process/ProcFs.h"
#include "platform/process/ProcessHoldGroups.h"

class MonitorHoldGuardianTest : public CMonitorTest
{
};

TEST_F(MonitorHoldGuardianTest, TheGuardianOfTheMonitorsOwnProgramIsNeverHeld)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor(MONITOR_AND_SUSPEND));
    // A hold of this program's: its guardian runs from then on.
    CChild& c = StartChild("guardian-trigger-cat");
    ASSERT_EQ(SuspendProcessThreads(c.handle), 0u);
    ASSERT_EQ(ResumeProcessThreads(c.handle), 1u);
    std::vector<DWORD> guardians;
    ASSERT_TRUE(WaitUntil([&] { return !(guardians = RunningHoldGuardians()).empty(); }));
    ASSERT_EQ(guardians.size(), 1u);
    CChild told; // the guardian, as the notices name it
    told.pid = guardians[0];
    const DWORD pid = told.pid;
    const CProcessHandle guardian = OpenProcess(PROCESS_ALL_ACCESS, pid);
    ASSERT_TRUE(guardian);
    const auto path = ProgramPathToWindows(ReadProcExe(pid));
    ASSERT_TRUE(path);
    const FILETIME created = CProcessMonitor::ProcessCreationTime(guardian);

    // Told of it as of any new program: not registered, so blocked.
    Push(Notice(told, PROCESS_STATUS_RUNNING, "qv-hold-guard", "", created),
         PROCDET_NOTICE_CREATED);
    Push(Notice(told, PROCESS_STATUS_RUNNING, "", *path, created), PROCDET_NOTICE_IMAGE_LOADED);
    const auto published = m_subscriber.WaitFor(pid, PROCESS_STATUS_RUNNING, 10000);
    const DWORD held = GetProcessHoldCount(guardian);
    const bool frozen = FindFreezerHold(pid).has_value();
    // What an older build left held is let go, so that the test's own holds stay guarded.
    while (GetProcessHoldCount(guardian) > 0 && ResumeProcessThreads(guardian) != HOLD_FAILED)
    {
    }
    EXPECT_TRUE(published) << "published held (blocked) instead";
    EXPECT_EQ(held, 0u);
    EXPECT_FALSE(frozen);
    EXPECT_FALSE(guardian.HasExited());
}

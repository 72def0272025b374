// The service's process monitor on the live process-creation device: real execs from a
// tmpfs of the test's own are held at the gate until the monitor's verdict, in shield mode
// 10; what runs elsewhere is never touched.
#include "LiveMonitorFixture.h"

#include "platform/devices/ProcDetBackends.h"
#include "platform/services/ServiceControl.h"

// Five tests start the monitor, run a child and follow it by pid through the statuses the
// subscriber records, using the pipes to check whether the program ran or stayed silent. Programs
// of the mount that are meant to run are registered before they start, since they are judged at
// the exec. The last test starts no child: it drives the driver service by hand, first with a
// missing watched path, then with the real mount.
TEST_F(CLiveMonitorTest, AnUnregisteredProgramNeverReachesItsFirstOutputUntilResumed)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    CLiveChild& c = StartOnMount("cat");
    auto blocked = m_subscriber.WaitFor(c.pid, PROCESS_STATUS_BLOCKED);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->GetBlockedBy(), REASON_NOTFOUND);
    EXPECT_TRUE(EqualNoCase(blocked->GetFullPath(), WindowsProgram("cat")))
        << blocked->GetFullPath();
    EXPECT_GT(GetProcessHoldCount(c.handle), 0u);
    // The byte is written although nothing comes back; it waits in the pipe and is what cat
    // answers with after the resume.
    EXPECT_FALSE(c.Echo('x', 300));

    DWORD flags = 0;
    CProcess out(INVALID_PID, "");
    // With FALSE the call lets the process go instead of suspending it.
    ASSERT_EQ(m_monitor->SuspendProcess(c.pid, FALSE, nullptr, &flags, &out), 0u);
    ASSERT_TRUE(m_subscriber.WaitFor(c.pid, PROCESS_STATUS_RUNNING));
    // Resumed, it finishes what it was given.
    EXPECT_EQ(c.Read(1, 10000), "x");
    // End of input is what makes cat exit; without it the wait below would run out.
    close(c.in);
    c.in = -1;
    EXPECT_TRUE(c.handle.WaitForExit(10000));
    // Its end notice comes from the process connector.
    EXPECT_TRUE(m_subscriber.WaitFor(c.pid, PROCESS_STATUS_TERMINATED));
}

TEST_F(CLiveMonitorTest, ARegisteredProgramRunsAndItsEndIsPublished)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    // The monitor is already running, so the new entry has to count at the next exec without a
    // restart.
    Register(WindowsProgram("cat"), {"LetRun"});
    CLiveChild& c = StartOnMount("cat");
    auto running = m_subscriber.WaitFor(c.pid, PROCESS_STATUS_RUNNING);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->GetAllowedBy(), "LetRun");
    EXPECT_TRUE(c.Echo('y', 10000));
    EXPECT_EQ(GetProcessHoldCount(c.handle), 0u);
    close(c.in);
    c.in = -1;
    EXPECT_TRUE(c.handle.WaitForExit(10000));
    EXPECT_TRUE(m_subscriber.WaitFor(c.pid, PROCESS_STATUS_TERMINATED));
}

TEST_F(CLiveMonitorTest, AProcessThatExecsAnUnregisteredProgramIsStoppedAtThatExec)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    Register(WindowsProgram("sh"), {"LetRun"});
    // The exec keeps the pid, so one child is published first as sh running and then as cat
    // blocked. The shell needs cat's Linux path, while the published one is the Windows path.
    CLiveChild& c = StartOnMount("sh", "-c \"echo first; exec " + Program("cat") + "\"");
    ASSERT_TRUE(m_subscriber.WaitFor(c.pid, PROCESS_STATUS_RUNNING));
    EXPECT_EQ(c.Read(6, 10000), "first\n");
    auto blocked = m_subscriber.WaitFor(c.pid, PROCESS_STATUS_BLOCKED);
    ASSERT_TRUE(blocked) << ::testing::PrintToString(m_subscriber.Texts());
    EXPECT_TRUE(EqualNoCase(blocked->GetFullPath(), WindowsProgram("cat")))
        << blocked->GetFullPath();
    EXPECT_FALSE(c.Echo('z', 300));
    // Terminated by the administrator, it ends, and its end is published.
    ASSERT_EQ(m_monitor->TerminateProcess(c.pid, "CAT"), 0u);
    EXPECT_TRUE(c.handle.WaitForExit(10000));
    EXPECT_TRUE(m_subscriber.WaitFor(c.pid, PROCESS_STATUS_TERMINATED));
}

TEST_F(CLiveMonitorTest, ATerminatingRuleEndsTheProgramAtItsExec)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    // LetRun alone lets cat run, as an earlier test shows; with both rules the terminating one
    // decides, though it is named second.
    Register(WindowsProgram("cat"), {"LetRun", "EndIt"});
    CLiveChild& c = StartOnMount("cat");
    ASSERT_TRUE(c.handle.WaitForExit(20000));
    EXPECT_EQ(c.Read(1, 100), "");
    auto ended = m_subscriber.WaitFor(c.pid, PROCESS_STATUS_BLOCKTERM);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->GetBlockedBy(), "EndIt");
}

TEST_F(CLiveMonitorTest, ProgramsOutsideTheMountAreNeverAffected)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    const std::string cat = *ProgramPathToWindows("/bin/cat");
    CLiveChild& c = Start(cat, "\"" + cat + "\"");
    // The answer proves that cat is past its exec, so a short wait of 200 ms is enough below to
    // see that no block is published.
    EXPECT_TRUE(c.Echo('o', 10000));
    EXPECT_EQ(GetProcessHoldCount(c.handle), 0u);
    EXPECT_FALSE(m_subscriber.WaitFor(c.pid, PROCESS_STATUS_BLOCKED, 200));
}

TEST_F(CLiveMonitorTest, TheDriverStartsOnlyWhenTheKernelOffersTheLiveDevice)
{
    CServiceHandle scm =
        OpenSCManager(nullptr, nullptr, DELETE | READ_CONTROL | SC_MANAGER_ALL_ACCESS);
    ASSERT_TRUE(scm);
    CServiceHandle driver =
        CreateService(scm, PROCDET_DRIVER_NAME, "MVObSrvr1: Process creation detector.",
                      DELETE | READ_CONTROL | SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\QV\\mvobsrvr.sys");
    ASSERT_TRUE(driver) << GetLastError();
    // A watched mount that is not there: the platform's error, and the reason.
    SetMachineSetting(PROCDET_WATCH_SETTING, m_mount + "/gone");
    EXPECT_FALSE(StartService(driver));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_NE(GetProcDetBackendProblem().find("/gone"), std::string::npos);
    // And the monitor refuses to run unprotected (its controller removes the driver
    // service whose start failed, so that the next start makes it anew).
    auto monitor = std::make_unique<CProcessMonitor>(*m_rules, m_stop);
    // Start has to refuse by returning false; a fatal exit would fail the test here.
    monitor->SetFatalFunction([](int code) { ADD_FAILURE() << "fatal exit " << code; });
    EXPECT_FALSE(monitor->Start());
    monitor.reset();
    // The service may be gone or still there, so it is opened first and created again only if that
    // fails.
    driver = OpenService(scm, PROCDET_DRIVER_NAME, DELETE | READ_CONTROL | SERVICE_ALL_ACCESS);
    if (!driver)
        driver = CreateService(scm, PROCDET_DRIVER_NAME, "MVObSrvr1: Process creation detector.",
                               DELETE | READ_CONTROL | SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                               SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\QV\\mvobsrvr.sys");
    ASSERT_TRUE(driver) << GetLastError();

    SetMachineSetting(PROCDET_WATCH_SETTING, m_mount);
    // The service was opened or created while the setting still named the missing path, so this
    // start succeeds only if the path is read at the start.
    EXPECT_TRUE(StartService(driver)) << GetLastError();
    SERVICE_STATUS st;
    ASSERT_TRUE(QueryServiceStatus(driver, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
}

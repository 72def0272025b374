// The service's process monitor on the live process-creation device: real execs from a
// tmpfs of the test's own are held at the gate until the monitor's verdict, in shield mode
// 10; what runs elsewhere is never touched.
#include "../../platform/devices/live_gate_fixture.h"
#include "../monitor/MonitorFixture.h"

#include "platform/devices/ProcDetBackends.h"
#include "platform/services/ServiceControl.h"

namespace
{
const char* ALLOW_RULE = "LetRun\t0\t0\t0\t\t\t\t0\t0";
const char* KILL_RULE = "EndIt\t1\t2\t0\t\t\t\t0\t0";

// A child started through the layer, its standard input and output on pipes.
struct CLiveChild
{
    ~CLiveChild()
    {
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
        if (handle && !handle.HasExited())
            TerminateProcess(handle, 0);
        for (int i = 0; i < 16 && handle && GetProcessHoldCount(handle) > 0; ++i)
            ResumeProcessThreads(handle);
        if (handle)
            handle.WaitForExit(10000);
    }
    // What comes out within `ms`, up to `n` bytes.
    std::string Read(size_t n, int ms)
    {
        std::string text;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (text.size() < n)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  limit - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{out, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1)
                break;
            char buf[64];
            const ssize_t got = read(out, buf, std::min(sizeof buf, n - text.size()));
            if (got <= 0)
                break;
            text.append(buf, static_cast<size_t>(got));
        }
        return text;
    }
    bool Echo(char c, int ms) { return write(in, &c, 1) == 1 && Read(1, ms) == std::string(1, c); }

    CProcessHandle handle;
    DWORD pid = 0;
    int in = -1;
    int out = -1;
};
} // namespace

class CLiveMonitorTest : public CLiveGateTest
{
  protected:
    void SetUp() override
    {
        CLiveGateTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        MvxThreadApiInit();
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        std::filesystem::create_directories(m_machine.Path("app/Config"));
        m_app = *LinuxPathToWindows(m_machine.Path("app"));
        CRuleManagerSetup setup;
        setup.applicationFolder = m_app;
        setup.systemFolder = "C:\\Windows\\system32";
        setup.modulePath = m_app + "\\QuillorvaneSrv.exe";
        m_rules = std::make_unique<CRuleManager>(setup);
        m_rules->SetChecksumFunction(
            [](const char*, DWORD* sum) -> DWORD
            {
                *sum = 0;
                return 0;
            });
        for (const char* rule : {ALLOW_RULE, KILL_RULE})
            ASSERT_EQ(m_rules->AddRule(rule), 0u);
    }
    void TearDown() override
    {
        StopMonitor();
        m_children.clear();
        CLiveGateTest::TearDown();
    }

    void StartMonitor()
    {
        CProcessMonitorSetup setup;
        setup.applicationFolder = m_app;
        setup.modulePath = m_app + "\\QuillorvaneSrv.exe";
        setup.applyRulesAtStart = FALSE;
        m_monitor = std::make_unique<CProcessMonitor>(*m_rules, m_stop, setup);
        m_monitor->SetFatalFunction([](int code) { ADD_FAILURE() << "fatal exit " << code; });
        ASSERT_TRUE(m_monitor->Start()) << m_monitor->GetStartError();
        ASSERT_TRUE(m_monitor->SetMonitorTask(MONITOR_AND_SUSPEND));
        m_monitor->AddPmClient(&m_subscriber);
    }
    void StopMonitor()
    {
        if (!m_monitor)
            return;
        m_stop.Set();
        m_monitor->Stop();
        m_monitor.reset();
        m_stop.Reset();
    }

    void Register(const std::string& windowsPath, const std::vector<std::string>& rules)
    {
        const std::string text = windowsPath + "\t0\t1\t0\t0\t0:0\t\v";
        ASSERT_EQ(m_rules->AddProcImage(text.c_str(), nullptr), 0u) << windowsPath;
        for (const auto& rule : rules)
            ASSERT_EQ(m_rules->AddRuleToImage(rule.c_str(), windowsPath.c_str()), 0u) << rule;
    }

    // Starts a Windows command line (program path first) with pipes.
    CLiveChild& Start(const std::string& program, const std::string& commandLine)
    {
        auto c = std::make_unique<CLiveChild>();
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        CStartupInfo startup;
        startup.stdInput = in[0];
        startup.stdOutput = out[1];
        EXPECT_TRUE(CreateProcess(program, commandLine, startup, c->handle)) << GetLastError();
        close(in[0]);
        close(out[1]);
        c->in = in[1];
        c->out = out[0];
        c->pid = c->handle.Pid();
        m_children.push_back(std::move(c));
        return *m_children.back();
    }
    CLiveChild& StartOnMount(const char* name, const std::string& arguments = {})
    {
        const std::string p = WindowsProgram(name);
        return Start(p, "\"" + p + "\"" + (arguments.empty() ? "" : " " + arguments));
    }

    std::string m_app;
    CEvent m_stop{TRUE, FALSE};
    std::unique_ptr<CRuleManager> m_rules;
    std::unique_ptr<CProcessMonitor> m_monitor;
    CFakeSubscriber m_subscriber;
    std::vector<std::unique_ptr<CLiveChild>> m_children;
};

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
    EXPECT_FALSE(c.Echo('x', 300));

    DWORD flags = 0;
    CProcess out(INVALID_PID, "");
    ASSERT_EQ(m_monitor->SuspendProcess(c.pid, FALSE, nullptr, &flags, &out), 0u);
    ASSERT_TRUE(m_subscriber.WaitFor(c.pid, PROCESS_STATUS_RUNNING));
    // Resumed, it finishes what it was given.
    EXPECT_EQ(c.Read(1, 10000), "x");
    close(c.in);
    c.in = -1;
    EXPECT_TRUE(c.handle.WaitForExit(10000));
    // Its end notice comes from the process connector.
    EXPECT_TRUE(m_subscriber.WaitFor(c.pid, PROCESS_STATUS_TERMINATED));
}

TEST_F(CLiveMonitorTest, ARegisteredProgramRunsAndItsEndIsPublished)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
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
    CLiveChild& c = StartOnMount("sh", "-c \"echo first; exec " + Program("cat") + "\"");
    ASSERT_TRUE(m_subscriber.WaitFor(c.pid, PROCESS_STATUS_RUNNING));
    EXPECT_EQ(c.Read(6, 10000), "first\n");
    auto blocked = m_subscriber.WaitFor(c.pid, PROCESS_STATUS_BLOCKED);
    ASSERT_TRUE(blocked);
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
    monitor->SetFatalFunction([](int code) { ADD_FAILURE() << "fatal exit " << code; });
    EXPECT_FALSE(monitor->Start());
    monitor.reset();
    driver = OpenService(scm, PROCDET_DRIVER_NAME, DELETE | READ_CONTROL | SERVICE_ALL_ACCESS);
    if (!driver)
        driver = CreateService(scm, PROCDET_DRIVER_NAME, "MVObSrvr1: Process creation detector.",
                               DELETE | READ_CONTROL | SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                               SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\QV\\mvobsrvr.sys");
    ASSERT_TRUE(driver) << GetLastError();

    SetMachineSetting(PROCDET_WATCH_SETTING, m_mount);
    EXPECT_TRUE(StartService(driver)) << GetLastError();
    SERVICE_STATUS st;
    ASSERT_TRUE(QueryServiceStatus(driver, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
}

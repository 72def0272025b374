// The service's process monitor on the live process-creation device, for the live tests:
// a rule manager with an Allow and a terminating Block rule, the monitor in shield mode 10
// watching the tmpfs of the test, a subscriber recording what it publishes, and children
// started from the tmpfs with their standard input and output on pipes.
#pragma once

#include "../../platform/devices/live_gate_fixture.h"
#include "../monitor/MonitorFixture.h"

// SetUp makes the rule manager with both rules, StartMonitor builds a monitor on it, Register adds
// programs and the Start methods run children. What the monitor decides about a child reaches the
// test through the subscriber, looked up by pid, while the child's pipes show whether it really
// ran. TearDown stops the monitor before it ends the children.
constexpr const char* LIVE_ALLOW_RULE = "LetRun\t0\t0\t0\t\t\t\t0\t0";
constexpr const char* LIVE_KILL_RULE = "EndIt\t1\t2\t0\t\t\t\t0\t0";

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
        // A child may carry more than one hold, so it is resumed until the count is zero; the
        // limit of 16 keeps a count that never falls from hanging the test.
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
            // Asking only for what is still missing leaves later output in the pipe for the next
            // Read: with n = 6 and 4 bytes collected, at most 2 are read.
            const ssize_t got = read(out, buf, std::min(sizeof buf, n - text.size()));
            if (got <= 0)
                break;
            text.append(buf, static_cast<size_t>(got));
        }
        return text;
    }
    // When only the answer is missing, the byte stays in the pipe: a held program finds it once
    // resumed, and a later Read gets the answer.
    bool Echo(char c, int ms) { return write(in, &c, 1) == 1 && Read(1, ms) == std::string(1, c); }

    CProcessHandle handle;
    DWORD pid = 0;
    // -1 means no open end. A test that closes one itself sets it back to -1, or the destructor
    // would close a number that may be in use again.
    int in = -1;
    int out = -1;
};

class CLiveMonitorTest : public CLiveGateTest
{
  protected:
    void SetUp() override
    {
        CLiveGateTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that method, so it has to be
        // checked here.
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
        // Each file gets checksum 0 and a success code, so verdicts do not depend on file contents
        // unless a derived fixture sets another function.
        m_rules->SetChecksumFunction(
            [](const char*, DWORD* sum) -> DWORD
            {
                *sum = 0;
                return 0;
            });
        for (const char* rule : {LIVE_ALLOW_RULE, LIVE_KILL_RULE})
            ASSERT_EQ(m_rules->AddRule(rule), 0u);
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, the subscriber before the monitor, so the
        // monitor is stopped here while its subscriber still exists.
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
        // The event is manual-reset, so a monitor started later would otherwise find it already
        // set.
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
        // The child has its own copies. Left open here, out[1] would keep Read from seeing end of
        // file after the child ends.
        close(in[0]);
        close(out[1]);
        c->in = in[1];
        c->out = out[0];
        c->pid = c->handle.Pid();
        m_children.push_back(std::move(c));
        // The vector holds pointers, so this reference stays valid when later children make it
        // grow.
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

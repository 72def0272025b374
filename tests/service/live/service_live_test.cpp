// The service as an administrator runs it: installed, started by qvsc, watching a tmpfs of
// the test's own with the live process-creation device in shield mode 10. An unregistered
// program started from the mount is held, a registered one runs; and once the service is
// killed no exec waits at the gate.
#include "../../platform/devices/live_gate_fixture.h"
#include "ChildProcess.h"
#include "RpcFault.h"
#include "ServiceRunFixture.h"

#include "common/rpc/ProtectionService.h"
#include "platform/process/ProcessHold.h"
#include "service/module/ServiceModule.h"
#include "service/rules/RuleManager.h"

namespace
{
const char* ALLOW_RULE = "LetRun\t0\t0\t0\t\t\t\t0\t0";

int Qvsc(const std::vector<std::string>& args)
{
    const std::string tool = std::string(QV_BIN_DIR) + "/qvsc";
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    CExecSpec run{tool, args};
    run.dups = {{null, 1}};
    const int code = WaitChild(ForkExec(run));
    ::close(null);
    return code;
}
} // namespace

class ServiceLiveTest : public CServiceRunFixture<CLiveGateTest>
{
  protected:
    void SetUp() override
    {
        CServiceRunFixture<CLiveGateTest>::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Only the service's end may let an exec go, never the device's own time limit.
        SetMachineSetting("ProcDetClaimTimeout", "600000");
        AddAdministrator();
    }
    void TearDown() override
    {
        // A held program ends with its test.
        for (const pid_t pid : m_held)
        {
            CProcessHandle h = OpenProcess(PROCESS_ALL_ACCESS, static_cast<DWORD>(pid));
            if (h)
            {
                TerminateProcess(h, 0);
                for (int i = 0; i < 16 && GetProcessHoldCount(h) > 0; ++i)
                    ResumeProcessThreads(h);
            }
        }
        CServiceRunFixture<CLiveGateTest>::TearDown();
    }

    // Program files and rules as the setup leaves them: the mount's echo is allowed with its
    // real checksum.
    void RegisterEcho()
    {
        CRuleManagerSetup setup;
        setup.applicationFolder = m_windowsApp;
        CRuleManager rules(setup);
        ASSERT_EQ(rules.AddRule(ALLOW_RULE), 0u);
        const std::string echo = WindowsProgram("echo");
        ASSERT_EQ(rules.AddProcImage((echo + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr), 0u);
        DWORD sum = 0;
        ASSERT_EQ(rules.UpdateChecksum(echo.c_str(), &sum), 0u);
        ASSERT_EQ(rules.AddRuleToImage("LetRun", echo.c_str()), 0u);
        ASSERT_TRUE(rules.Save());
    }

    // Shield mode 10 through procedure 18, as the console sets it: the service starts in
    // monitoring only, so that it holds nothing of the machine's other processes.
    void SetShieldMode(LONG mode)
    {
        AsAdministrator(
            [&](CLIENT_CONTEXT_HANDLE& context)
            {
                LONG rc = -1;
                EXPECT_EQ(CodeOf([&] { rc = RPC_MonitorSetTask(context, mode); }), RPC_S_OK);
                EXPECT_EQ(rc, 0);
            });
    }

    std::vector<pid_t> m_held;
};

TEST_F(ServiceLiveTest, StartedByQvscItHoldsUnregisteredProgramsOfTheMountAndLetsRegisteredOnesRun)
{
    Install();
    RegisterEcho();
    ASSERT_TRUE(ProductValue::MonitorTask.Set(MONITOR_ONLY));
    ASSERT_EQ(Qvsc({"start", SERVICE_NAME, "/w", "120"}), 0) << LogText();
    ASSERT_EQ(Status().dwCurrentState, SERVICE_RUNNING);
    SetShieldMode(MONITOR_AND_SUSPEND);

    // The registered program runs and says what it was given.
    auto allowed = CGateChild::Start({Program("echo"), "allowed"});
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->OutputUntil("allowed\n", 30000), "allowed\n");
    EXPECT_EQ(allowed->Wait(30000), 0);

    // An unregistered one is held by its verdict, and says nothing.
    auto held = CGateChild::Start({Program("sh"), "-c", "echo held"});
    ASSERT_TRUE(held);
    m_held.push_back(held->pid);
    CProcessHandle handle = OpenProcess(PROCESS_QUERY_INFORMATION, static_cast<DWORD>(held->pid));
    ASSERT_TRUE(handle);
    ASSERT_TRUE(WaitUntil([&] { return GetProcessHoldCount(handle) > 0; }, 30000)) << LogText();
    EXPECT_EQ(held->Output(0), "");

    // The service stops answering: an exec of the mount now waits at the gate.
    const DWORD service = Status().dwProcessId;
    ASSERT_EQ(::kill(static_cast<pid_t>(service), SIGSTOP), 0);
    auto waiting = CGateChild::Start({Program("echo"), "after"});
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            // Asleep in its exec, at the gate's permission wait.
            const auto st = ReadProcStat(static_cast<DWORD>(waiting->pid));
            return st && (st->state == 'S' || st->state == 'D');
        }));
    EXPECT_NE(ReadProcExe(static_cast<DWORD>(waiting->pid)), Program("echo"));
    EXPECT_EQ(waiting->Output(0), "");
    // Killed, the service lets it go: nothing waits at the gate after its end.
    ASSERT_EQ(::kill(static_cast<pid_t>(service), SIGKILL), 0);
    EXPECT_EQ(waiting->OutputUntil("after\n", 30000), "after\n");
    EXPECT_EQ(waiting->Wait(30000), 0);
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
    SERVICE_STATUS st;
    ASSERT_TRUE(QueryServiceStatus(Service(), &st));
    EXPECT_EQ(st.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    EXPECT_EQ(st.dwServiceSpecificExitCode, 128u + SIGKILL);
    // A new program of the mount runs at once.
    auto later = CGateChild::Start({Program("sh"), "-c", "echo later"});
    ASSERT_TRUE(later);
    EXPECT_EQ(later->OutputUntil("later\n", 30000), "later\n");
}

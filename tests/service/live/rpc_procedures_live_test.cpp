// The administrator's procedures on the live process-creation device: in shield mode 10 a
// program started from the test's tmpfs is held at its exec; an administrator's client in
// another process registers it and applies the rules to it, and it runs; the same client
// ends another program.
#include "../rpcserver/ClientChild.h"
#include "LiveMonitorFixture.h"

#include "common/users/UserManager.h"
#include "platform/rpc/RpcServer.h"
#include "service/module/ServiceModule.h"

#include <sys/stat.h>

namespace
{
// Every registered program with a valid checksum may run.
const char* ALLOW_REGISTERED = "Everyone\t0\t0\t1\t\t\t\t0\t0";

class CLiveProceduresTest : public CLiveMonitorTest
{
  protected:
    void SetUp() override
    {
        CLiveMonitorTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(0u, m_rules->AddRule(ALLOW_REGISTERED));
        SetMachineSetting("PasswordHashIterations", "1000");
        m_users = std::make_unique<CUserManager>(m_machine.Path("Users.dat"));
        ASSERT_TRUE(m_users->AddUser("admin\tsecret\t3\tadministrator"));
        // The client child runs as nobody.
        ::chmod(m_machine.Root().c_str(), 0755);
    }
    void TearDown() override
    {
        if (m_module)
        {
            m_module->StopRpcServer();
            m_module.reset();
        }
        m_rpc.reset();
        CLiveMonitorTest::TearDown();
    }

    void StartServer()
    {
        m_rpc = std::make_unique<CRpcServer>();
        m_module = std::make_unique<CServiceModule>(*m_rpc);
        m_module->SetExitHandler([](int code) { ADD_FAILURE() << "exit " << code; });
        CProtectionServer& server = m_module->GetProtectionServer();
        server.SetUserManager(m_users.get());
        server.SetProcessMonitor(m_monitor.get());
        server.SetRuleManager(m_rules.get());
        ASSERT_TRUE(m_module->StartRpcServer());
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_module->GetRpcStartedEvent(), 10000));
    }

    std::unique_ptr<CUserManager> m_users;
    std::unique_ptr<CRpcServer> m_rpc;
    std::unique_ptr<CServiceModule> m_module;
};

TEST_F(CLiveProceduresTest, AHeldProgramIsRegisteredAndRunsAndAnotherIsEnded)
{
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string sleep = WindowsProgram("sleep");
    Register(sleep, {});
    CLiveChild& ended = StartOnMount("sleep", "600");
    ASSERT_TRUE(m_subscriber.WaitFor(ended.pid, PROCESS_STATUS_RUNNING));

    const std::string cat = WindowsProgram("cat");
    CLiveChild& held = StartOnMount("cat");
    auto blocked = m_subscriber.WaitFor(held.pid, PROCESS_STATUS_BLOCKED);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(REASON_NOTFOUND, blocked->GetBlockedBy());
    EXPECT_FALSE(held.Echo('x', 300));

    const std::string programFile = cat + "\t0\t1\t0\t0\t0:0\t\v";
    const std::vector<std::string> lines = RunClientChild(
        ADMIN,
        {
            [](CChildClient&) { return Num(RPC_MonitorGetTask()); },
            [&](CChildClient& c)
            {
                LONG sum = 0;
                return Num(RPC_AddProcImage(c.Context, programFile.c_str(), &sum));
            },
            [&](CChildClient& c) { return Num(RPC_ApplyExecRules(c.Context, cat.c_str())); },
            [&](CChildClient& c)
            { return Num(RPC_TerminateProcess(c.Context, static_cast<LONG>(ended.pid), "SLEEP")); },
        });
    EXPECT_EQ((std::vector<std::string>{"10", "0", "0", "0"}), lines);

    // The held program went past its exec: what it was given comes out now.
    auto running = m_subscriber.WaitFor(held.pid, PROCESS_STATUS_RUNNING);
    ASSERT_TRUE(running);
    EXPECT_EQ("Everyone", running->GetAllowedBy());
    EXPECT_EQ("x", held.Read(1, 10000));
    EXPECT_EQ(0u, GetProcessHoldCount(held.handle));
    EXPECT_TRUE(held.Echo('y', 10000));
    // The other one ended, and its end was published.
    EXPECT_TRUE(ended.handle.WaitForExit(10000));
    EXPECT_TRUE(m_subscriber.WaitFor(ended.pid, PROCESS_STATUS_TERMINATED));
    EXPECT_FALSE(held.handle.HasExited());
}
} // namespace

// Connections subscribed at the real process monitor: its broadcasts reach the client's
// long call, and unsubscribing, closing or a take-over takes the connection off its list.
#include "RpcServerFixture.h"

#include "platform/files/DriveMap.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rpcserver/MonitorEventPublisher.h"
#include "service/rules/RuleManager.h"

#include <filesystem>

namespace
{
// Puts a real process monitor behind the server: SetUp builds the rules, the monitor on top of
// them and an adapter on top of the monitor, then hands the adapter to the running server. A
// subscription made by a client thus lands on the monitor's own list, and the number
// BroadcastProcessEvent returns tells the tests how many connections are on it.
class MonitorPublisherTest : public CRpcServerFixture
{
  protected:
    void SetUp() override
    {
        CRpcServerFixture::SetUp();
        std::filesystem::create_directories(m_machine.Path("app/Config"));
        const std::string app = *LinuxPathToWindows(m_machine.Path("app"));
        CRuleManagerSetup rules;
        rules.applicationFolder = app;
        rules.systemFolder = "C:\\Windows\\system32";
        rules.modulePath = app + "\\QuillorvaneSrv.exe";
        m_rules = std::make_unique<CRuleManager>(rules);
        CProcessMonitorSetup setup;
        setup.applicationFolder = app;
        setup.modulePath = app + "\\QuillorvaneSrv.exe";
        setup.applyRulesAtStart = FALSE;
        m_monitor = std::make_unique<CProcessMonitor>(*m_rules, m_stop, setup);
        m_adapter = std::make_unique<CMonitorEventPublisher>(*m_monitor);
        StartServer();
        Server().SetEventPublisher(m_adapter.get());
    }
    void TearDown() override
    {
        // The server was given a plain pointer to the adapter, and the adapter is built on the
        // monitor. They are therefore released in that order, the user before what it uses.
        CRpcServerFixture::TearDown();
        m_adapter.reset();
        m_monitor.reset();
    }

    CEvent m_stop{TRUE, FALSE};
    std::unique_ptr<CRuleManager> m_rules;
    std::unique_ptr<CProcessMonitor> m_monitor;
    std::unique_ptr<CMonitorEventPublisher> m_adapter;
};

TEST_F(MonitorPublisherTest, BroadcastsReachTheLongCallUntilUnsubscribed)
{
    CLIENT_CONTEXT_HANDLE ctx;
    ASSERT_EQ(0, Connect(NewClient(), ctx, "reader", "rpw"));
    ASSERT_EQ(0, RPC_ProcMonConnect(ctx));
    std::thread loop([&] { RPC_MonitorProcesses(ctx, 8); });
    // Entry 0 is the start callback, which is why the two events are looked up at 1 and 2 below.
    ASSERT_TRUE(WaitUntil([&] { return m_callbacks.Count() == 1; }));
    EXPECT_EQ(1, m_monitor->BroadcastProcessEvent("first"));
    EXPECT_EQ(1, m_monitor->BroadcastProcessEvent("second"));
    // Both events must have arrived before the unsubscribe, which ends the long call that delivers
    // them.
    ASSERT_TRUE(WaitUntil([&] { return m_callbacks.Count() == 3; }));
    RPC_ProcMonDisconnect(ctx);
    loop.join();
    EXPECT_EQ(0, m_monitor->BroadcastProcessEvent("nobody listens"));
    const auto entries = m_callbacks.Entries();
    // The 8 at the end is the cookie given to RPC_MonitorProcesses, handed back with each event.
    EXPECT_EQ("0:first:8", entries[1].Text);
    EXPECT_EQ("0:second:8", entries[2].Text);
    RPC_Disconnect(ctx);
}

TEST_F(MonitorPublisherTest, ClosingOrTakingOverLeavesTheMonitor)
{
    CLIENT_CONTEXT_HANDLE reader, admin, admin2;
    ASSERT_EQ(0, Connect(NewClient(), reader, "", ""));
    ASSERT_EQ(0, Connect(NewClient(), admin, "admin", "secret"));
    ASSERT_EQ(0, RPC_ProcMonConnect(reader));
    ASSERT_EQ(0, RPC_ProcMonConnect(admin));
    // Neither client runs a long call: being subscribed is enough to be counted by a broadcast.
    EXPECT_EQ(2, m_monitor->BroadcastProcessEvent("two listen"));
    ASSERT_EQ(0, Connect(NewClient(), admin2, "admin2", "other", 0, 1));
    EXPECT_EQ(1, m_monitor->BroadcastProcessEvent("the taken-over one is gone"));
    RPC_Disconnect(reader);
    EXPECT_EQ(0, m_monitor->BroadcastProcessEvent("all gone"));
    // The take-over ended the subscription, but the client still holds this handle and has to
    // close it.
    RPC_Disconnect(admin);
    RPC_Disconnect(admin2);
}
} // namespace

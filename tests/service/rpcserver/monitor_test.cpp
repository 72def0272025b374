// Live events through the long monitor calls: the callbacks in order on the calling thread
// while the same client makes other calls, the subscription rules, and the queues' limits
// seen by a client.
#include "RpcServerFixture.h"

namespace
{
class MonitorTest : public CRpcServerFixture
{
  protected:
    void SetUp() override
    {
        CRpcServerFixture::SetUp();
        StartServer();
        m_client = NewClient();
        ASSERT_EQ(0, Connect(m_client, m_ctx, "admin", "secret"));
    }
    void TearDown() override
    {
        if (m_ctx)
            RPC_Disconnect(m_ctx);
        CRpcServerFixture::TearDown();
    }

    std::vector<std::string> Texts()
    {
        std::vector<std::string> out;
        for (const auto& e : m_callbacks.Entries())
            out.push_back(e.Text);
        return out;
    }

    RPC_BINDING_HANDLE m_client;
    CLIENT_CONTEXT_HANDLE m_ctx;
};

TEST_F(MonitorTest, ProcessEventsArriveAfterTheStartOnTheCallingThread)
{
    ASSERT_EQ(0, RPC_ProcMonConnect(m_ctx));
    EXPECT_EQ(1u, m_publisher.PmClients());
    std::thread::id loopThread;
    std::thread loop(
        [&]
        {
            loopThread = std::this_thread::get_id();
            RPC_MonitorProcesses(m_ctx, 4711);
        });
    ASSERT_TRUE(WaitUntil([&] { return m_callbacks.Count() == 1; }));
    // While the long call runs, the same client goes on calling on other threads.
    std::thread other(
        [&]
        {
            for (int i = 0; i < 20; ++i)
            {
                EXPECT_EQ(0, RPC_PingExplicit(m_client));
                EXPECT_EQ(0, RPC_SaveAll(m_ctx));
            }
        });
    for (int i = 1; i <= 3; ++i)
        m_publisher.PublishProcess("process " + std::to_string(i));
    other.join();
    ASSERT_TRUE(WaitUntil([&] { return m_callbacks.Count() == 4; }));

    // The unsubscribe makes the long call return.
    const auto before = std::chrono::steady_clock::now();
    RPC_ProcMonDisconnect(m_ctx);
    loop.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(3000));
    EXPECT_EQ(0u, m_publisher.PmClients());

    EXPECT_EQ((std::vector<std::string>{"1:0:4711", "0:process 1:4711", "0:process 2:4711",
                                        "0:process 3:4711"}),
              Texts());
    for (const auto& e : m_callbacks.Entries())
        EXPECT_EQ(loopThread, e.Thread);
}

TEST_F(MonitorTest, TheTrayFormsDoTheSame)
{
    ASSERT_EQ(0, RPC_ProcMonConnectExplicit(m_client, m_ctx));
    std::thread loop([&] { RPC_MonitorProcessesExplicit(m_client, m_ctx, 9); });
    ASSERT_TRUE(WaitUntil([&] { return m_callbacks.Count() == 1; }));
    m_publisher.PublishProcess("tray event");
    ASSERT_TRUE(WaitUntil([&] { return m_callbacks.Count() == 2; }));
    // The tray closes its connection, which ends its long call.
    RPC_DisconnectExplicit(m_client, m_ctx);
    loop.join();
    EXPECT_FALSE(m_ctx);
    EXPECT_EQ((std::vector<std::string>{"1:0:9", "0:tray event:9"}), Texts());
    EXPECT_EQ(0, Server().GetConnectionCount());
}

TEST_F(MonitorTest, FileEventsArriveAfterTheirStart)
{
    EXPECT_EQ(87, RPC_FileMonConnect(m_ctx, 4, 0, ""));
    EXPECT_EQ(87, RPC_FileMonConnect(m_ctx, 2, 0, std::string(261, 'p').c_str()));
    EXPECT_EQ(1, m_log.Count("RPC_FileMonConnect: Invalid type! 4"));
    ASSERT_EQ(0, RPC_FileMonConnect(m_ctx, 2, 0, "C:\\Tools\\app.exe"));
    EXPECT_EQ("2/0/C:\\Tools\\app.exe", m_publisher.LastFilter());
    std::thread loop([&] { RPC_MonitorFS(m_ctx); });
    ASSERT_TRUE(WaitUntil([&] { return m_callbacks.Count() == 1; }));
    m_publisher.PublishFile("read a file");
    ASSERT_TRUE(WaitUntil([&] { return m_callbacks.Count() == 2; }));
    // A second subscription while the loop runs is refused.
    EXPECT_EQ(87, RPC_FileMonConnect(m_ctx, 1, 0, ""));
    EXPECT_EQ(1, m_log.Count("File monitor client already started."));
    RPC_FileMonDisconnect(m_ctx);
    loop.join();
    EXPECT_EQ((std::vector<std::string>{"3:0", "2:read a file"}), Texts());
    EXPECT_EQ(1, m_log.Count("New FM client: user='admin', app='Quillorvane', host='MYPC'"));
    EXPECT_EQ(1, m_log.Count("Disconnected FM client: user='admin'"));
    EXPECT_EQ(0u, m_publisher.FsClients());
}

TEST_F(MonitorTest, FileMonitorDisconnectWithoutTheProcessMonitorOnlySaysSo)
{
    ASSERT_EQ(0, RPC_FileMonConnect(m_ctx, 1, 0, ""));
    ASSERT_EQ(1u, m_publisher.FsClients());
    Server().SetEventPublisher(nullptr);
    RPC_FileMonDisconnect(m_ctx);
    EXPECT_EQ(1, m_log.Count("Process monitor not started!"));
    EXPECT_EQ(0, m_log.Count("Disconnected FM client"));
    // With the monitor back the subscription is still there to end.
    Server().SetEventPublisher(&m_publisher);
    RPC_FileMonDisconnect(m_ctx);
    EXPECT_EQ(1, m_log.Count("Disconnected FM client: user='admin'"));
    EXPECT_EQ(0u, m_publisher.FsClients());
}

TEST_F(MonitorTest, LongCallsWithoutASubscriptionOrBesideAnotherReturnAtOnce)
{
    // No subscription: nothing to wait for.
    RPC_MonitorProcesses(m_ctx, 1);
    RPC_MonitorFS(m_ctx);
    EXPECT_EQ(0u, m_callbacks.Count());

    ASSERT_EQ(0, RPC_ProcMonConnect(m_ctx));
    std::thread loop([&] { RPC_MonitorProcesses(m_ctx, 2); });
    ASSERT_TRUE(WaitUntil([&] { return m_callbacks.Count() == 1; }));
    // A second loop on the same context, and a second subscription, are refused at once.
    RPC_MonitorProcesses(m_ctx, 3);
    EXPECT_EQ(87, RPC_ProcMonConnect(m_ctx));
    EXPECT_EQ(1, m_log.Count("Process monitor client already started."));
    EXPECT_EQ(1u, m_callbacks.Count());
    EXPECT_TRUE(WaitUntil([&] { return m_rpc->ActiveCalls() == 1; })); // only the first loop
    RPC_ProcMonDisconnect(m_ctx);
    loop.join();
    // After the unsubscribe a new subscription and loop are possible again.
    ASSERT_EQ(0, RPC_ProcMonConnect(m_ctx));
    std::thread again([&] { RPC_MonitorProcesses(m_ctx, 4); });
    ASSERT_TRUE(WaitUntil([&] { return m_callbacks.Count() == 2; }));
    RPC_ProcMonDisconnect(m_ctx);
    again.join();
}

TEST_F(MonitorTest, AClientThatDoesNotFetchGetsTheFirstFiftyEvents)
{
    // The client's callback blocks, so the server's loop cannot fetch meanwhile.
    class CBlockingCallbacks : public CRecordingCallbacks
    {
      public:
        void RPC_ProcMonStartedCallback(LONG zero, LONG cookie) override
        {
            CRecordingCallbacks::RPC_ProcMonStartedCallback(zero, cookie);
            std::unique_lock<std::mutex> lock(Cs);
            Started = true;
            Cv.notify_all();
            Cv.wait(lock, [&] { return Go; });
        }
        std::mutex Cs;
        std::condition_variable Cv;
        bool Started = false;
        bool Go = false;
    } blocking;
    ProtectionService_SetCallbacks(&blocking);
    ASSERT_EQ(0, RPC_ProcMonConnect(m_ctx));
    std::thread loop([&] { RPC_MonitorProcesses(m_ctx, 1); });
    {
        std::unique_lock<std::mutex> lock(blocking.Cs);
        ASSERT_TRUE(
            blocking.Cv.wait_for(lock, std::chrono::seconds(10), [&] { return blocking.Started; }));
    }
    for (int i = 1; i <= 70; ++i)
        m_publisher.PublishProcess("p" + std::to_string(i));
    EXPECT_EQ(1u, m_publisher.PmClients()); // a full queue does not drop the client
    {
        std::lock_guard<std::mutex> lock(blocking.Cs);
        blocking.Go = true;
    }
    blocking.Cv.notify_all();
    ASSERT_TRUE(WaitUntil([&] { return blocking.Count() == 51; }));
    RPC_ProcMonDisconnect(m_ctx);
    loop.join();
    const auto entries = blocking.Entries();
    EXPECT_EQ("0:p1:1", entries[1].Text);
    EXPECT_EQ("0:p50:1", entries[50].Text);
    ProtectionService_SetCallbacks(&m_callbacks);
}
} // namespace

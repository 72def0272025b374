// Connections that end in every way: a killed client process, the call limit, a stop with
// calls in flight, TCP with TLS and a changed certificate, broken frames, and the local
// administrator's automatic login.
#include "RpcServerFixture.h"

#include "platform/rpc/RpcStream.h"
#include "platform/rpc/RpcTls.h"

#include <csignal>
#include <cstdio>

namespace
{
class LifecycleTest : public CRpcServerFixture
{
};

// Procedure 4 from a child process, through a binding of its own.
LONG ChildLogin(CLIENT_CONTEXT_HANDLE& ctx, const char* user, const char* password, LONG* level)
{
    static RPC_BINDING_HANDLE b;
    if (!b)
    {
        RpcBindingFromStringBinding(std::string("ncalrpc:[") + QV_RPC_LOCAL_ENDPOINT + "]", &b);
        ProtectionService_SetImplicitBinding(b);
    }
    char name[32];
    return RPC_Connect(ctx, user, password, "Child", "KIDPC", 0, 0, level, name);
}

TEST_F(LifecycleTest, KilledClientProcessIsRunDown)
{
    StartServer();
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = ForkChild(
        [&]
        {
            close(ready[0]);
            CLIENT_CONTEXT_HANDLE ctx;
            LONG level = 0;
            if (ChildLogin(ctx, "admin", "secret", &level) != 0)
                return 10;
            if (RPC_ProcMonConnect(ctx) != 0)
                return 11;
            [[maybe_unused]] ssize_t n = write(ready[1], "r", 1);
            RPC_MonitorProcesses(ctx, 1); // until killed
            return 12;
        });
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    close(ready[0]);
    ASSERT_EQ(1, Server().GetConnectionCount());
    ASSERT_TRUE(WaitUntil([&] { return m_rpc->ActiveCalls() == 1; }));
    kill(child, SIGKILL);
    EXPECT_EQ(128 + SIGKILL, WaitChild(child));

    ASSERT_TRUE(WaitUntil([&] { return Server().GetConnectionCount() == 0; }));
    EXPECT_EQ(nullptr, Server().GetAdminContext());
    EXPECT_TRUE(WaitUntil([&] { return Server().GetHandleCount() == 0; }));
    EXPECT_EQ(0u, m_publisher.PmClients());
    // The lines come once the rundown has left the connection table.
    EXPECT_TRUE(WaitUntil([&] { return m_log.Count("Cleaning up done!") == 1; }));
    EXPECT_EQ(1, m_log.Count("Context rundown! Context removed: user='admin', app='Child', "
                             "host='KIDPC'"));
    EXPECT_TRUE(WaitUntil([&] { return m_rpc->ActiveCalls() == 0; }));
    // The administrator slot is free again.
    CLIENT_CONTEXT_HANDLE ctx;
    EXPECT_EQ(0, Connect(NewClient(), ctx, "admin", "secret"));
    RPC_Disconnect(ctx);
}

TEST_F(LifecycleTest, TwentyCallsRunAndTheTwentyFirstWaits)
{
    StartServer();
    const RPC_BINDING_HANDLE client = NewClient();
    CLIENT_CONTEXT_HANDLE ctx;
    ASSERT_EQ(0, Connect(client, ctx, "admin", "secret"));
    // One call holds the context mutex inside the publisher; nineteen more wait for that
    // mutex in their access check. Each of the twenty holds a call thread.
    m_publisher.HoldAdds(true);
    std::vector<std::thread> calls;
    std::atomic<int> done{0};
    calls.emplace_back(
        [&]
        {
            EXPECT_EQ(0, RPC_ProcMonConnect(ctx));
            ++done;
        });
    ASSERT_TRUE(WaitUntil([&] { return m_publisher.AddsWaiting() == 1; }));
    for (int i = 0; i < 19; ++i)
        calls.emplace_back(
            [&]
            {
                EXPECT_EQ(0, RPC_SaveAll(ctx));
                ++done;
            });
    ASSERT_TRUE(WaitUntil([&] { return m_rpc->ActiveCalls() == 20; }));
    std::atomic<bool> pinged{false};
    const RPC_BINDING_HANDLE other = NewClient();
    std::thread twentyFirst(
        [&]
        {
            EXPECT_EQ(0, RPC_PingExplicit(other));
            pinged = true;
        });
    ASSERT_TRUE(WaitUntil([&] { return m_rpc->QueuedCalls() == 1; }));
    EXPECT_EQ(20u, m_rpc->ActiveCalls());
    EXPECT_FALSE(pinged);
    EXPECT_EQ(0, done);

    m_publisher.HoldAdds(false);
    twentyFirst.join();
    for (auto& t : calls)
        t.join();
    EXPECT_TRUE(pinged);
    EXPECT_EQ(20, done);
    RPC_Disconnect(ctx);
}

TEST_F(LifecycleTest, StopWithCallsInFlight)
{
    StartServer();
    CLIENT_CONTEXT_HANDLE admin, reader;
    ASSERT_EQ(0, Connect(NewClient(), admin, "admin", "secret"));
    ASSERT_EQ(0, Connect(NewClient(), reader, "", ""));
    ASSERT_EQ(0, RPC_ProcMonConnect(admin));
    ASSERT_EQ(0, RPC_ProcMonConnect(reader));
    ASSERT_EQ(0, RPC_FileMonConnect(admin, 1, 0, ""));
    std::vector<std::thread> loops;
    loops.emplace_back([&] { RPC_MonitorProcesses(admin, 1); });
    loops.emplace_back([&] { RPC_MonitorProcesses(reader, 2); });
    loops.emplace_back([&] { RPC_MonitorFS(admin); });
    ASSERT_TRUE(WaitUntil([&] { return m_callbacks.Count() == 3; }));
    ASSERT_TRUE(WaitUntil([&] { return m_rpc->ActiveCalls() == 3; }));

    const auto before = std::chrono::steady_clock::now();
    StopServer();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    for (auto& t : loops)
        t.join(); // every long call came back to its client
    EXPECT_EQ(2, m_log.Count("Context destroyed: user="));
    EXPECT_EQ(0, m_log.Count("Invalid connection count"));
    EXPECT_EQ(0, m_log.Count("not responding"));
    EXPECT_EQ(1, m_log.Count("RpcMgmtStopServerListening returned: 0"));
    EXPECT_EQ(1, m_log.Count("RpcServerUnregisterIf returned 0"));
    EXPECT_EQ(1, m_log.Count("RPC server: RpcServerListen returned: 0x0"));
    EXPECT_EQ(0u, m_publisher.PmClients());
    // The server is gone for the clients.
    EXPECT_NE(RPC_S_OK, CodeOf([&] { RPC_SaveAll(admin); }));
}

TEST_F(LifecycleTest, TcpRunsOverTlsAndAChangedCertificateIsRefused)
{
    const USHORT port = FreeTcpPort();
    StartServer(port);
    EXPECT_EQ(1, m_log.Count("RPC server: Registering dynamic TCP/IP protocol sequence..."));
    {
        const RPC_BINDING_HANDLE remote = NewClient(port);
        CLIENT_CONTEXT_HANDLE ctx;
        LONG level = 0;
        ASSERT_EQ(0, Connect(remote, ctx, "admin", "secret", 0, 0, &level));
        EXPECT_EQ(3, level);
        // No automatic login from the network.
        CLIENT_CONTEXT_HANDLE none;
        EXPECT_EQ(5, Connect(NewClient(port), none, "admin2", ""));
        ASSERT_EQ(0, RPC_ProcMonConnect(ctx));
        std::thread loop([&] { RPC_MonitorProcesses(ctx, 3); });
        ASSERT_TRUE(WaitUntil([&] { return m_callbacks.Count() == 1; }));
        m_publisher.PublishProcess("over tls");
        ASSERT_TRUE(WaitUntil([&] { return m_callbacks.Count() == 2; }));
        RPC_ProcMonDisconnect(ctx);
        loop.join();
        RPC_Disconnect(ctx);
    }
    m_bindings.clear();
    StopServer();

    // A new identity of the host: its clients refuse it.
    ASSERT_EQ(0, std::remove(RpcTlsKeyFile().c_str()));
    ASSERT_EQ(0, std::remove(RpcTlsCertFile().c_str()));
    StartServer(port);
    CLIENT_CONTEXT_HANDLE ctx;
    EXPECT_EQ(ERROR_TRUST_FAILURE,
              CodeOf([&] { Connect(NewClient(port), ctx, "admin", "secret"); }));
    EXPECT_FALSE(ctx);
    EXPECT_EQ(0, Server().GetConnectionCount());
}

// A raw client of the local endpoint that has said hello.
class CRawClient
{
  public:
    CRawClient()
    {
        RPC_STATUS status = RPC_S_OK;
        const int fd = RpcConnectUnix(RpcLocalEndpointPath(QV_RPC_LOCAL_ENDPOINT), &status);
        m_stream = RpcMakeFdStream(fd);
        RpcWriteFrame(*m_stream, ERpcFrame::Hello, 0, RpcEncodeHello(CRpcUuid::Create()));
        CRpcFrame ack;
        bool malformed = false;
        RpcReadFrame(*m_stream, ack, &malformed);
    }
    // Sends a request of the procedure with the stub data; true when the server answered.
    bool Call(USHORT procNum, const std::vector<BYTE>& stub)
    {
        RpcWriteFrame(*m_stream, ERpcFrame::Request, 1,
                      RpcEncodeRequest(ProtectionServiceIfId(), procNum, stub));
        CRpcFrame answer;
        bool malformed = false;
        return RpcReadFrame(*m_stream, answer, &malformed);
    }
    bool Closed()
    {
        CRpcFrame frame;
        bool malformed = false;
        return !RpcReadFrame(*m_stream, frame, &malformed);
    }
    IRpcStream& Stream() { return *m_stream; }

  private:
    std::unique_ptr<IRpcStream> m_stream;
};

TEST_F(LifecycleTest, FramesThatDoNotDecodeEndOnlyTheirConnection)
{
    StartServer();
    const RPC_BINDING_HANDLE good = NewClient();
    CLIENT_CONTEXT_HANDLE ctx;
    ASSERT_EQ(0, Connect(good, ctx, "reader", "rpw"));

    struct CBad
    {
        const char* Name;
        USHORT Proc;
        std::vector<BYTE> Stub;
    };
    // RPC_Connect's user name without its terminator; procedure 55 with a short array;
    // the reserved number 95; a number past the table; a string longer than its frame.
    std::vector<BYTE> unterminated = {1, 3, 0, 0, 0, 'a', 'b', 'c'};
    std::vector<BYTE> shortArray = {31, 0, 0, 0};
    shortArray.resize(4 + 31);
    std::vector<BYTE> longString = {1, 0xff, 0xff, 0, 0, 'x'};
    const CBad cases[] = {
        {"string without terminator", 4, unterminated},
        {"array of the wrong size", 55, shortArray},
        {"reserved procedure", 95, {}},
        {"unknown procedure", 110, {}},
        {"string past the frame", 109, longString},
        {"bytes left over", 0, {1, 2, 3}},
    };
    for (const CBad& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CRawClient raw;
        raw.Call(c.Proc, c.Stub);
        EXPECT_TRUE(raw.Closed());
        // The server and the other client go on.
        EXPECT_EQ(0, RPC_PingExplicit(good));
        EXPECT_EQ(0, RPC_GetListCount(good, 20));
    }
    {
        // A frame whose length field lies.
        CRawClient raw;
        std::vector<BYTE> frame = RpcEncodeFrame(ERpcFrame::Request, 1, {1, 2, 3, 4});
        frame[12] = 0xff, frame[13] = 0xff, frame[14] = 0xff, frame[15] = 0x7f;
        raw.Stream().Write(frame.data(), frame.size());
        EXPECT_TRUE(raw.Closed());
    }
    EXPECT_EQ(0, RPC_PingExplicit(good));
    EXPECT_EQ(1, Server().GetConnectionCount());
    RPC_Disconnect(ctx);
}

TEST_F(LifecycleTest, LocalAdministratorLogsInWithoutPassword)
{
    StartServer();
    // Root on the local channel: an administrator, no password needed.
    CLIENT_CONTEXT_HANDLE ctx;
    LONG level = 0;
    ASSERT_EQ(0, Connect(NewClient(), ctx, "admin", "", 0, 0, &level));
    EXPECT_EQ(3, level);
    CLIENT_CONTEXT_HANDLE none;
    EXPECT_EQ(5, Connect(NewClient(), none, "reader", "wrong")); // a wrong password stays wrong
    RPC_Disconnect(ctx);

    if (getuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    // Another user gets nothing without the password, and in with it.
    chmod(m_machine.Root().c_str(), 0755);
    const pid_t child = ForkNobodyChild(
        []
        {
            CLIENT_CONTEXT_HANDLE c;
            LONG lv = 0;
            if (ChildLogin(c, "admin", "", &lv) != 5)
                return 21;
            if (ChildLogin(c, "admin", "secret", &lv) != 0 || lv != 3)
                return 22;
            RPC_Disconnect(c);
            return 0;
        });
    EXPECT_EQ(0, WaitChild(child));
}
} // namespace

namespace
{
TEST_F(LifecycleTest, AFailedRegistrationEndsTheThreadAndAFailedStopEndsTheService)
{
    // Another program holds the TCP port.
    const CLoopbackListener holder(AF_INET, 1);
    ASSERT_TRUE(holder.IsReady());
    ASSERT_TRUE(ProductValue::StartupFlags.Set(STARTUP_FLAG_TCPIP));
    SetMachineSetting("RpcTcpPort", std::to_string(holder.Port()));

    m_rpc = std::make_unique<CRpcServer>();
    m_module = std::make_unique<CServiceModule>(*m_rpc);
    m_module->SetExitHandler([this](int code) { m_exitCode = code; });
    ASSERT_TRUE(m_module->StartRpcServer());
    EXPECT_EQ(static_cast<DWORD>(FALSE), m_module->WaitRpcServerThread(10000));
    EXPECT_EQ(1, m_log.Count("RPC server: RpcServerUseProtseq returned "));
    EXPECT_EQ(0, m_log.Count("RPC server: RPC server started!"));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(m_module->GetRpcStartedEvent(), 0));

    // Nothing listens, so the stop cannot stop listening: the service ends with that code.
    m_module->StopRpcServer();
    EXPECT_EQ(static_cast<int>(RPC_S_NOT_LISTENING), m_exitCode);
    EXPECT_EQ(1, m_log.Count("RpcMgmtStopServerListening returned: 1715"));
    m_exitCode = -1;
    m_module.reset();
    m_rpc.reset();
}
} // namespace

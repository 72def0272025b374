// Stops and restarts of the RPC server while clients call: answers or the run time's
// errors, stale pooled connections, cancels, and no thread left behind by a stop.
#include "ChildProcess.h"
#include "RpcFault.h"
#include "RpcRuntimeFixture.h"
#include "WaitUntil.h"

#include "platform/rpc/RpcStream.h"
#include "platform/rpc/RpcTls.h"

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
// Calls of many threads on one binding, each checked; a code other than the run time's
// errors for a lost server is a fault.
class CEchoClients
{
  public:
    CEchoClients(RPC_BINDING_HANDLE binding, int count) : m_binding(std::move(binding))
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { Run(); });
    }
    ~CEchoClients() { Join(); }
    void Join()
    {
        m_quit = true;
        for (auto& t : m_threads)
            if (t.joinable())
                t.join();
    }
    int Answered() const { return m_answered; }
    std::vector<std::string> Faults()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_faults;
    }

  private:
    void Run()
    {
        while (!m_quit)
        {
            char out[8] = "";
            LONG pair[2] = {1, 2};
            LONG result = -1;
            const RPC_STATUS code = CodeOf([&] { result = T_Echo(m_binding, "abc", out, pair); });
            std::string fault;
            if (code == RPC_S_OK &&
                (result != 3 || std::string(out) != "abc" || pair[0] != 2 || pair[1] != 1))
                fault = "a wrong answer";
            // A stop that cuts a TLS handshake short fails it as the handshake's error.
            else if (code != RPC_S_OK && code != RPC_S_SERVER_UNAVAILABLE &&
                     code != RPC_S_CALL_FAILED && code != RPC_S_CALL_FAILED_DNE &&
                     code != RPC_S_SEC_PKG_ERROR)
                fault = "code " + std::to_string(code);
            if (fault.empty())
            {
                m_answered += code == RPC_S_OK;
                continue;
            }
            std::lock_guard<std::mutex> guard(m_cs);
            m_faults.push_back(fault);
        }
    }

    RPC_BINDING_HANDLE m_binding;
    std::atomic<bool> m_quit{false};
    std::atomic<int> m_answered{0};
    std::mutex m_cs;
    std::vector<std::string> m_faults;
    std::vector<std::thread> m_threads;
};

TEST_P(CRpcTest, ManyClientsRacingAStopGetAnswersOrErrorsAndCallAgainAfterARestart)
{
    constexpr int CLIENTS = 16;
    CEchoClients clients(Bind(), CLIENTS);
    ASSERT_TRUE(WaitUntil([&] { return clients.Answered() >= 20 * CLIENTS; }));
    StopServer();
    const int atStop = clients.Answered();
    StartServer(m_port);
    // The pooled connections of the old server are dropped, new ones made.
    EXPECT_TRUE(WaitUntil([&] { return clients.Answered() >= atStop + 20 * CLIENTS; }));
    clients.Join();
    EXPECT_EQ(std::vector<std::string>{}, clients.Faults());
}

// The pool keeps the idle connections of a server that has stopped since; after a restart
// each thread's next call goes on a new connection instead of failing on its stale one.
TEST_P(CRpcTest, CallsAfterARestartReplaceTheStaleConnectionsOfThePool)
{
    constexpr int THREADS = 8;
    RPC_BINDING_HANDLE b = Bind();
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&] { T_Block(b); });
    // As many connections as calls at once, all idle in the pool afterwards.
    ASSERT_TRUE(WaitUntil([&] { return m_handler.m_blocked == THREADS; }));
    m_handler.ReleaseBlocked();
    for (auto& t : threads)
        t.join();
    threads.clear();
    StopServer();
    StartServer(m_port);
    std::vector<RPC_STATUS> codes(THREADS, RPC_S_CALL_FAILED);
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back(
            [&, i]
            {
                for (int call = 0; call < 3; ++call)
                {
                    LONG pair[2] = {1, 2};
                    char out[8] = "";
                    codes[i] = CodeOf([&] { T_Echo(b, "abc", out, pair); });
                    if (codes[i] != RPC_S_OK)
                        return;
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::vector<RPC_STATUS>(THREADS, RPC_S_OK), codes);
}

TEST_P(CRpcTest, ACancelEndsOnlyTheCallOfItsThreadWhileOtherThreadsCall)
{
    RPC_BINDING_HANDLE b = Bind();
    CEchoClients clients(b, 8);
    RPC_STATUS blocked = RPC_S_OK;
    std::thread blocker([&] { blocked = CodeOf([&] { T_Block(b); }); });
    ASSERT_TRUE(WaitUntil([&] { return m_handler.m_blocked == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return clients.Answered() >= 100; }));
    EXPECT_EQ(RPC_S_NO_CALL_ACTIVE, RpcCancelThread(pthread_self()));
    EXPECT_EQ(RPC_S_OK, RpcCancelThread(blocker.native_handle()));
    blocker.join();
    EXPECT_EQ(RPC_S_CALL_CANCELLED, blocked);
    const int atCancel = clients.Answered();
    EXPECT_TRUE(WaitUntil([&] { return clients.Answered() >= atCancel + 100; }));
    clients.Join();
    EXPECT_EQ(std::vector<std::string>{}, clients.Faults());
    m_handler.ReleaseBlocked();
}

TEST_P(CRpcTest, StopWaitsForTheRunningCall)
{
    RPC_BINDING_HANDLE b = Bind();
    LONG result = -1;
    std::thread caller([&] { result = T_Block(b); });
    ASSERT_TRUE(WaitUntil([&] { return m_handler.m_blocked == 1; }));
    RPC_STATUS stopped = 1;
    std::thread stopper([&] { stopped = m_server->StopListening(10000); });
    // Once the endpoint is gone, nothing new can start; the running call goes on.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            RPC_BINDING_HANDLE fresh = Bind();
            return CodeOf(
                       [&]
                       {
                           LONG p[2];
                           char o[8];
                           T_Echo(fresh, "", o, p);
                       }) == RPC_S_SERVER_UNAVAILABLE;
        }));
    m_handler.ReleaseBlocked();
    stopper.join();
    caller.join();
    EXPECT_EQ(RPC_S_OK, stopped);
    EXPECT_EQ(0, result);
    EXPECT_EQ(RPC_S_NOT_LISTENING, m_server->StopListening(0));
}

TEST_P(CRpcTest, ServerUnavailableAndCallFailed)
{
    // Nobody at that address.
    std::string nowhere;
    RpcStringBindingCompose(nullptr, GetParam().c_str(), "127.0.0.1",
                            Tcp() ? "1" : "NoSuchEndpoint", nullptr, &nowhere);
    RPC_BINDING_HANDLE b;
    ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBinding(nowhere, &b));
    EXPECT_EQ(RPC_S_SERVER_UNAVAILABLE, CodeOf(
                                            [&]
                                            {
                                                RPC_CLIENT_CONTEXT c;
                                                T_Open(b, c, 1);
                                            }));

    // A server that dies during the call.
    RPC_BINDING_HANDLE live = Bind();
    EXPECT_EQ(RPC_S_OK, CodeOf(
                            [&]
                            {
                                LONG p[2];
                                char o[8];
                                T_Echo(live, "x", o, p);
                            }));
    StopServer();
    const pid_t child =
        ForkExec(CExecSpec(PeerProgram(), {"serve", GetParam(), Tcp() ? m_port : TEST_ENDPOINT}));
    RPC_BINDING_HANDLE dying = Bind();
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            return CodeOf(
                       [&]
                       {
                           LONG p[2];
                           char o[8];
                           T_Echo(dying, "x", o, p);
                       }) == RPC_S_OK;
        }));
    EXPECT_EQ(RPC_S_CALL_FAILED, CodeOf([&] { T_Exit(dying, FILETIME{3, 0}); }));
    EXPECT_EQ(3, WaitChild(child));
}

// A stop of the server leaves none of its threads behind: not those of connections still in
// the TLS handshake or the hello, not the hang-up watcher, not the accept threads. Threads
// are counted in /proc/self/task, so a thread that merely went unnoticed counts too.
size_t ThreadCount()
{
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task"))
    {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A joined thread can stay listed for a moment while the kernel reaps it; a thread left
// running stays for seconds (the handshake and hello time-outs are ten).
bool BackTo(size_t count)
{
    return WaitUntil([&] { return ThreadCount() == count; }, 1000);
}

class CStopTest : public CRpcTest
{
  protected:
    void SetUp() override
    {
        m_before = ThreadCount();
        CRpcTest::SetUp();
    }

    void TearDown() override
    {
        // A call left blocked by a failed test must not outlive its handler.
        m_handler.ReleaseBlocked();
        CRpcTest::TearDown();
    }

    // A raw connection to the server that says nothing: -1 on failure.
    int ConnectSilently()
    {
        RPC_STATUS status = RPC_S_OK;
        const int fd =
            Tcp() ? RpcConnectTcp("127.0.0.1", static_cast<USHORT>(std::stoi(m_port)), &status)
                  : RpcConnectUnix(RpcLocalEndpointPath(TEST_ENDPOINT), &status);
        if (fd >= 0)
            RpcSetSocketTimeout(fd, 20); // a fault fails the test instead of hanging it
        return fd;
    }

    size_t m_before = 0;
};

INSTANTIATE_TEST_SUITE_P(Protseqs, CStopTest,
                         ::testing::Values(std::string(RPC_PROTSEQ_LOCAL),
                                           std::string(RPC_PROTSEQ_TCP)),
                         ProtseqName);

// Over TCP the server's thread sits in the TLS handshake; locally, and over TCP after a
// finished handshake, it waits for the hello.
TEST_P(CStopTest, ConnectionsThatNeverSpeakEndWithTheStop)
{
    const int silent = ConnectSilently();
    ASSERT_GE(silent, 0);
    std::unique_ptr<IRpcStream> tls;
    int helloless = -1;
    if (Tcp())
    {
        helloless = ConnectSilently();
        ASSERT_GE(helloless, 0);
        std::string error;
        tls = RpcMakeTlsClientStream(RpcTlsClientContext(), helloless, "127.0.0.1", &error);
        ASSERT_TRUE(tls) << error;
    }
    // The accept thread, the hang-up and deadline watchers and a thread per connection.
    const size_t connections = Tcp() ? 2 : 1;
    ASSERT_TRUE(WaitUntil([&] { return ThreadCount() == m_before + 3 + connections; }))
        << ThreadCount() << " threads, " << m_before << " before the server";

    ASSERT_EQ(RPC_S_OK, m_server->StopListening(2000));
    EXPECT_TRUE(BackTo(m_before)) << ThreadCount() << " threads, " << m_before << " before";
    // The server has let go of the sockets: the clients see their ends.
    char byte;
    EXPECT_LE(recv(silent, &byte, 1, 0), 0);
    if (tls)
    {
        EXPECT_FALSE(tls->Read(&byte, 1));
    }
    close(silent);
    for (const auto& line : Diagnostics())
        EXPECT_EQ(std::string::npos, line.find("left to finish")) << line;
}

// A long call that waits for its client's hang-up is woken by the stop, which closes every
// connection, and its thread ends before the stop returns.
TEST_P(CStopTest, ALongCallWaitingForTheHangUpEndsWithTheStop)
{
    RPC_BINDING_HANDLE b;
    ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBinding(m_binding, &b));
    RPC_CLIENT_CONTEXT ctx;
    ASSERT_EQ(0, T_Open(b, ctx, 9));
    RPC_STATUS code = RPC_S_OK;
    std::thread caller([&] { code = CodeOf([&] { T_WaitForHangup(ctx); }); });
    ASSERT_TRUE(m_handler.WaitEvent("waiting 9"));

    ASSERT_EQ(RPC_S_OK, m_server->StopListening(0));
    const std::vector<std::string> events = m_handler.Events();
    EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "returned 9"));
    caller.join();
    EXPECT_EQ(RPC_S_CALL_FAILED, code);
    EXPECT_TRUE(BackTo(m_before)) << ThreadCount() << " threads, " << m_before << " before";
    m_handler.DestroyContexts();
    for (const auto& line : Diagnostics())
        EXPECT_EQ(std::string::npos, line.find("left to finish")) << line;
}

// A call that ignores the stop is the one thread left: logged, and ended on its own later
// without touching anything the stop has freed.
TEST_P(CStopTest, ACallThatOutlivesTheStopIsLoggedAndLeftToFinish)
{
    RPC_BINDING_HANDLE b;
    ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBinding(m_binding, &b));
    RPC_STATUS code = RPC_S_OK;
    std::thread caller([&] { code = CodeOf([&] { T_Block(b); }); });
    ASSERT_TRUE(WaitUntil([&] { return m_handler.m_blocked == 1; }));

    ASSERT_EQ(RPC_S_OK, m_server->StopListening(0));
    // The client has seen its connection closed; only the server's thread of the call is
    // left.
    caller.join();
    EXPECT_EQ(RPC_S_CALL_FAILED, code);
    EXPECT_TRUE(BackTo(m_before + 1)) << ThreadCount() << " threads, " << m_before << " before";
    EXPECT_EQ(1, m_handler.m_blocked.load());
    const std::vector<std::string> lines = Diagnostics();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("left to finish")) << lines[0];
    // The server object goes too; the call's thread keeps what it still needs.
    m_server.reset();
    m_handler.ReleaseBlocked();
    EXPECT_TRUE(BackTo(m_before)) << ThreadCount() << " threads, " << m_before << " before";
    // Nothing more reaches a sink whose owner may be gone.
    EXPECT_EQ(1u, Diagnostics().size());
}
} // namespace

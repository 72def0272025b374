// The service under the attacks of another local user that has not logged in: twenty
// connections that call and never read the answers, 256 connections that say their hello
// and then nothing, and a hello a byte at a time, all at once. A console of root's still
// connects, logs in and is answered.
#include "RpcRawFrames.h"
#include "RpcServerFixture.h"

#include "platform/rpc/RpcStream.h"

#include <atomic>
#include <future>
#include <poll.h>
#include <sys/stat.h>

namespace
{
class RpcFloodTest : public CRpcServerFixture
{
  protected:
    void SetUp() override
    {
        CRpcServerFixture::SetUp();
        chmod(m_machine.Root().c_str(), 0755);
        StartServer();
    }
    void TearDown() override
    {
        if (m_attacker > 0)
        {
            kill(m_attacker, SIGKILL);
            WaitChild(m_attacker);
        }
        CRpcServerFixture::TearDown();
    }

    pid_t m_attacker = -1;
};

// A connection of the attacker with its hello said; nullptr when the service refused it.
std::unique_ptr<IRpcStream> Greet()
{
    RPC_STATUS status = RPC_S_OK;
    const int fd = RpcConnectUnix(RpcLocalEndpointPath(QV_RPC_LOCAL_ENDPOINT), &status);
    if (fd < 0)
        return nullptr;
    RpcSetSocketTimeout(fd, 10);
    auto s = RpcMakeFdStream(fd);
    const std::vector<BYTE> hello = RpcHelloFrame();
    CRpcFrame ack;
    bool malformed = false;
    if (!s->Write(hello.data(), hello.size()) || !RpcReadFrame(*s, ack, &malformed))
        return nullptr;
    return s;
}

TEST_F(RpcFloodTest, AConsoleIsServedWhileAnotherUserFloodsTheService)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    m_attacker = ForkNobodyChild(
        [&]
        {
            close(ready[0]);
            std::vector<std::unique_ptr<IRpcStream>> held;
            // Calls whose answers are never read, until the service takes no more of them.
            std::vector<std::thread> floods;
            std::mutex cs;
            std::atomic<int> stalled{0};
            for (int i = 0; i < 20; ++i)
                floods.emplace_back(
                    [&]
                    {
                        auto s = Greet();
                        if (!s)
                            return;
                        timeval stall{0, 300000};
                        setsockopt(s->Fd(), SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
                        std::vector<BYTE> batch;
                        for (int n = 0; n < 100; ++n)
                        {
                            const auto ping = RpcRequestFrame(ProtectionServiceIfId(), 0, 1);
                            batch.insert(batch.end(), ping.begin(), ping.end());
                        }
                        for (int n = 0; n < 100000; ++n)
                            if (!s->Write(batch.data(), batch.size()))
                            {
                                ++stalled;
                                break;
                            }
                        std::lock_guard<std::mutex> guard(cs);
                        held.push_back(std::move(s));
                    });
            for (auto& t : floods)
                t.join();
            // A hello that is still coming, a byte at a time.
            RPC_STATUS status = RPC_S_OK;
            const int slow = RpcConnectUnix(RpcLocalEndpointPath(QV_RPC_LOCAL_ENDPOINT), &status);
            const std::vector<BYTE> hello = RpcHelloFrame();
            if (slow < 0 || write(slow, hello.data(), 1) != 1)
                return 1;
            // And connections that said hello and wait.
            for (int i = 0; i < 256; ++i)
                if (auto s = Greet())
                    held.push_back(std::move(s));
            if (write(ready[1], stalled == 20 ? "s" : "f", 1) != 1)
                return 2;
            for (size_t at = 1; at < hello.size(); ++at)
            {
                pollfd p{slow, POLLIN, 0};
                if (poll(&p, 1, 200) == 1 || write(slow, &hello[at], 1) != 1)
                    break;
            }
            for (;;)
                pause();
        });
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    EXPECT_EQ(c, 's') << "the twenty calls that are not read did not stall";

    // Root's console: reachable, its versions, its login, its calls, in good time.
    const RPC_BINDING_HANDLE console = NewClient();
    auto session = std::async(std::launch::async,
                              [&]
                              {
                                  ProtectionService_SetImplicitBinding(console);
                                  LONG v[8] = {};
                                  CLIENT_CONTEXT_HANDLE ctx;
                                  LONG level = 0;
                                  const bool ok =
                                      RPC_Ping() == 0 &&
                                      RPC_GetVersion(console, &v[0], &v[1], &v[2], &v[3], &v[4],
                                                     &v[5], &v[6], &v[7]) == 0 &&
                                      Connect(console, ctx, "admin", "secret", 0, 0, &level) == 0 &&
                                      level == 3 &&
                                      // Answered at the administrator level: every store of
                                      // this server is saved.
                                      RPC_SaveAll(ctx) == 0;
                                  if (ctx)
                                      RPC_Disconnect(ctx);
                                  return ok;
                              });
    if (session.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the console was not served";
        // The other user's connections go with its program: the console's calls end.
        kill(m_attacker, SIGKILL);
    }
    EXPECT_TRUE(session.get());
    // The service holds no more of the other user's connections than one client may.
    EXPECT_LE(m_rpc->Connections(), CRpcServerLimits().MaxConnectionsPerPeer + 1);
}
} // namespace

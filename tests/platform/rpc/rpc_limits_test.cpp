// What a server grants clients that have proved nothing: another user's program (locally)
// or another address (over TCP) that takes answers it never reads, holds idle connections
// or says its hello a byte at a time cannot keep a well-behaved client from being served,
// and its connections end at their deadlines.
#include "ChildProcess.h"
#include "RpcFault.h"
#include "RpcRawFrames.h"
#include "RpcTestInterface.h"
#include "TempMachine.h"
#include "WaitUntil.h"

#include "platform/files/MachineRoot.h"
#include "platform/rpc/RpcStream.h"
#include "platform/rpc/RpcTls.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr const char* ENDPOINT = "QVLimits_LPC";
// Short deadlines, so that they pass within the test.
constexpr DWORD DEADLINE_MS = 1000;

std::string ProtseqName(const ::testing::TestParamInfo<std::string>& info)
{
    return info.param == RPC_PROTSEQ_LOCAL ? "Local" : "Tcp";
}

// Whether the server ends the connection within 20 s, whatever it sent that is unread.
bool EndedByTheServer(const IRpcStream& s)
{
    pollfd p{s.Fd(), POLLRDHUP, 0};
    return poll(&p, 1, 20000) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// A request of T_Record: its answer is as long as the request.
std::vector<BYTE> RecordRequest(DWORD callId)
{
    CRpcWriter w;
    const CTestRecord record{};
    w.U32(sizeof record.Bytes);
    w.Bytes(record.Bytes, sizeof record.Bytes);
    return RpcRequestFrame(TestIfId(), 2, callId, w.Data());
}

class CLimitsTest : public ::testing::TestWithParam<std::string>
{
  protected:
    void SetUp() override
    {
        // Other addresses of the loopback network reach the server too.
        SetMachineSetting("RpcTcpAddress", "0.0.0.0");
        chmod(m_machine.Root().c_str(), 0755);
    }
    void TearDown() override
    {
        m_handler.ReleaseBlocked();
        m_server.StopListening(5000);
        m_handler.DestroyContexts();
    }

    void StartServer(unsigned perPeer, DWORD sendMs = DEADLINE_MS, DWORD idleMs = DEADLINE_MS,
                     DWORD helloMs = DEADLINE_MS)
    {
        CRpcServerLimits limits;
        limits.MaxConnectionsPerPeer = perPeer;
        limits.HelloMs = helloMs;
        limits.ReceiveMs = DEADLINE_MS;
        limits.IdleMs = idleMs;
        limits.SendMs = sendMs;
        m_server.SetLimits(limits);
        m_server.SetDiagnosticSink(
            [this](const std::string& line)
            {
                std::lock_guard<std::mutex> guard(m_cs);
                m_diagnostics.push_back(line);
            });
        ASSERT_EQ(RPC_S_OK, m_server.UseProtseqEp(GetParam(), 20, Tcp() ? "0" : ENDPOINT));
        ASSERT_EQ(RPC_S_OK, m_server.RegisterIf(&m_iface));
        ASSERT_EQ(RPC_S_OK, m_server.Listen(1, 20, true));
        std::vector<std::string> bindings;
        ASSERT_EQ(RPC_S_OK, m_server.InqBindings(&bindings));
        std::string endpoint;
        RpcStringBindingParse(bindings.at(0), nullptr, nullptr, nullptr, &endpoint, nullptr);
        m_port = static_cast<USHORT>(Tcp() ? std::stoi(endpoint) : 0);
        RpcStringBindingCompose(nullptr, GetParam().c_str(), Tcp() ? "127.0.0.1" : "",
                                endpoint.c_str(), nullptr, &m_binding);
        ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBinding(m_binding, &m_client));
    }

    bool Tcp() const { return GetParam() == RPC_PROTSEQ_TCP; }

    // The well-behaved client (root, from 127.0.0.1), on a connection of its own: its call
    // is answered within the time.
    bool Served(int ms = 10000)
    {
        RPC_BINDING_HANDLE b;
        EXPECT_EQ(RPC_S_OK, RpcBindingFromStringBinding(m_binding, &b));
        auto call = std::async(std::launch::async,
                               [b]
                               {
                                   char out[8];
                                   LONG pair[2] = {0, 0};
                                   return T_Echo(b, "served", out, pair);
                               });
        return call.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready &&
               call.get() == 6;
    }
    // How the server names the well-behaved client in its diagnostics.
    std::string ClientName() const
    {
        return Tcp() ? "client 127.0.0.1" : "local client pid " + std::to_string(getpid()) + " ";
    }

    // A raw connection of the attacker: locally as whoever runs it; over TCP from another
    // address of the loopback network, taking little at a time.
    int Dial() const
    {
        RPC_STATUS status = RPC_S_OK;
        if (!Tcp())
            return RpcConnectUnix(RpcLocalEndpointPath(ENDPOINT), &status);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Small segments and a small window: the server's buffers for it stay small too, so
        // that it stops taking requests soon once its answers are not read.
        const int small = 4096, segment = 1024;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        to.sin_port = htons(m_port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        {
            close(fd);
            return -1;
        }
        return fd;
    }
    // Dial with the TLS handshake made and the hello said; nullptr when the server refused.
    std::unique_ptr<IRpcStream> Greet() const
    {
        const int fd = Dial();
        if (fd < 0)
            return nullptr;
        RpcSetSocketTimeout(fd, 10); // a fault of the server fails the test instead of hanging
        std::string error;
        std::unique_ptr<IRpcStream> s =
            Tcp() ? RpcMakeTlsClientStream(RpcTlsClientContext(), fd, "127.0.0.1", &error)
                  : RpcMakeFdStream(fd);
        const std::vector<BYTE> hello = RpcHelloFrame();
        CRpcFrame ack;
        bool malformed = false;
        if (!s || !s->Write(hello.data(), hello.size()) || !RpcReadFrame(*s, ack, &malformed) ||
            ack.Type != ERpcFrame::HelloAck)
            return nullptr;
        return s;
    }

    // Runs the attack in a program of the nobody account: `underWay` until the attack is
    // under way, `afterwards` once the test says so; each gives a line the test reads.
    void Attack(const std::function<std::string()>& underWay,
                const std::function<std::string()>& afterwards)
    {
        int reports[2], go[2];
        ASSERT_EQ(pipe(reports), 0);
        ASSERT_EQ(pipe(go), 0);
        m_attacker = ForkNobodyChild(
            [&]
            {
                close(reports[0]);
                close(go[1]);
                const std::string first = underWay() + "\n";
                if (write(reports[1], first.data(), first.size()) !=
                    static_cast<ssize_t>(first.size()))
                    return 1;
                char c;
                if (read(go[0], &c, 1) != 1)
                    return 2;
                const std::string second = afterwards() + "\n";
                return write(reports[1], second.data(), second.size()) ==
                               static_cast<ssize_t>(second.size())
                           ? 0
                           : 3;
            });
        close(reports[1]);
        close(go[0]);
        m_reports = reports[0];
        m_go = go[1];
    }
    // The attacker's next line.
    std::string Report()
    {
        std::string line;
        char c;
        while (read(m_reports, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    std::string Afterwards()
    {
        EXPECT_EQ(write(m_go, "g", 1), 1);
        const std::string line = Report();
        close(m_go);
        close(m_reports);
        EXPECT_EQ(WaitChild(m_attacker), 0);
        m_attacker = -1;
        return line;
    }
    std::string AllDiagnostics()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        std::string all;
        for (const auto& l : m_diagnostics)
            all += l + "\n";
        return all;
    }
    size_t DiagnosticsWith(const std::string& a, const std::string& b = {})
    {
        std::lock_guard<std::mutex> guard(m_cs);
        size_t n = 0;
        for (const auto& l : m_diagnostics)
            n += l.find(a) != std::string::npos && l.find(b) != std::string::npos;
        return n;
    }

    CTempMachine m_machine;
    CTestHandler m_handler;
    CTestServerInterface m_iface{m_handler};
    CRpcServer m_server;
    std::string m_binding;
    RPC_BINDING_HANDLE m_client;
    USHORT m_port = 0;
    pid_t m_attacker = -1;
    int m_reports = -1;
    int m_go = -1;
    std::mutex m_cs;
    std::vector<std::string> m_diagnostics;
};

INSTANTIATE_TEST_SUITE_P(Protseqs, CLimitsTest,
                         ::testing::Values(std::string(RPC_PROTSEQ_LOCAL),
                                           std::string(RPC_PROTSEQ_TCP)),
                         ProtseqName);

// Twenty connections send calls and never read the answers, until the server takes no more
// of their requests: its threads wait to send, outside the call slots, so a well-behaved
// client is served before any of them is let go at the send deadline.
TEST_P(CLimitsTest, ClientsThatNeverReadTheirAnswersHoldNoCallSlot)
{
    constexpr int STALLED = 20;
    // Twenty TLS handshakes at once are slow on a loaded machine: the hello limit is not what
    // this test is about, and outlasts them.
    constexpr DWORD HELLO_MS = 8000;
    ASSERT_NO_FATAL_FAILURE(StartServer(32, 5000, DEADLINE_MS, HELLO_MS));
    std::vector<std::unique_ptr<IRpcStream>> streams(STALLED);
    Attack(
        [&]
        {
            std::vector<std::thread> floods;
            std::atomic<int> stalled{0}, ungreeted{0};
            for (auto& s : streams)
                floods.emplace_back(
                    [&]
                    {
                        if (!(s = Greet()))
                        {
                            ++ungreeted;
                            return;
                        }
                        // A write that makes no progress for a while: the server has
                        // stopped taking requests.
                        timeval stall{0, 300000};
                        setsockopt(s->Fd(), SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
                        std::vector<BYTE> batch;
                        for (int n = 0; n < 100; ++n)
                        {
                            const std::vector<BYTE> request = RecordRequest(1);
                            batch.insert(batch.end(), request.begin(), request.end());
                        }
                        for (int n = 0; n < 100000; ++n)
                            if (!s->Write(batch.data(), batch.size()))
                            {
                                ++stalled;
                                return;
                            }
                    });
            for (auto& t : floods)
                t.join();
            return std::to_string(stalled.load()) +
                   (ungreeted ? ", " + std::to_string(ungreeted.load()) + " not greeted" : "");
        },
        [&]
        {
            // The server lets go of them at the send deadline.
            int ended = 0;
            for (auto& s : streams)
                ended += s && EndedByTheServer(*s);
            return std::to_string(ended);
        });
    ASSERT_EQ(Report(), std::to_string(STALLED));
    EXPECT_TRUE(Served());
    EXPECT_EQ(DiagnosticsWith("to take an answer"), 0u) << "served only once one was let go";
    EXPECT_EQ(Afterwards(), std::to_string(STALLED));
    EXPECT_TRUE(WaitUntil([&] { return DiagnosticsWith("to take an answer") >= STALLED; }, 30000))
        << AllDiagnostics();
    EXPECT_TRUE(WaitUntil([&] { return m_server.Connections() == 0; }));
    EXPECT_EQ(m_server.ActiveCalls(), 0u);
}

// Many connections that say their hello and then nothing: one client gets as many as the
// cap of one client allows, the rest are closed at once, and those held end once idle for
// the idle limit without a login. A client that has logged in may stay idle.
TEST_P(CLimitsTest, IdleConnectionsWithoutALoginAreCappedPerClientAndClosed)
{
    constexpr unsigned PER_PEER = 8;
    // The idle limit outlasts the 256 greetings even on a loaded machine (TLS handshakes are
    // slow there): a held connection closed at its idle limit while the attack still greets
    // would free a place for another. So does the hello limit: the well-behaved client's
    // handshake competes with the attacker's 256.
    constexpr DWORD IDLE_MS = 8000;
    ASSERT_NO_FATAL_FAILURE(StartServer(PER_PEER, DEADLINE_MS, IDLE_MS, IDLE_MS));
    RPC_CLIENT_CONTEXT ctx;
    ASSERT_EQ(T_Open(m_client, ctx, 5), 0);
    std::vector<std::unique_ptr<IRpcStream>> streams;
    Attack(
        [&]
        {
            for (int i = 0; i < 256; ++i)
                if (auto s = Greet())
                    streams.push_back(std::move(s));
            return std::to_string(streams.size());
        },
        [&]
        {
            int ended = 0;
            for (auto& s : streams)
                ended += EndedByTheServer(*s);
            return std::to_string(ended);
        });
    ASSERT_EQ(Report(), std::to_string(PER_PEER));
    EXPECT_TRUE(Served());
    EXPECT_EQ(DiagnosticsWith("refused: it holds as many as one client may"), 1u);
    EXPECT_EQ(Afterwards(), std::to_string(PER_PEER));
    EXPECT_TRUE(
        WaitUntil([&] { return DiagnosticsWith("without a login") >= PER_PEER; }, IDLE_MS + 10000));
    // The logged-in client's connection is older than theirs and was not closed.
    EXPECT_EQ(DiagnosticsWith("without a login", ClientName()), 0u);
    EXPECT_EQ(T_ContextId(ctx), 5);
    T_Close(ctx);
}

// A connection must be through its hello (and TLS handshake) within the hello deadline,
// and a request once begun must arrive whole within the receive deadline, however steadily
// the bytes keep coming.
TEST_P(CLimitsTest, SlowBytesOnTheWayInEndAtTheirDeadline)
{
    ASSERT_NO_FATAL_FAILURE(StartServer(32));
    struct Case
    {
        const char* Name;
        bool Greeted;             // the hello said before the slow part
        std::vector<BYTE> Prefix; // sent at once
        std::vector<BYTE> Slow;   // then a byte every 200 ms
        const char* Reported;
    };
    const std::vector<BYTE> request = RecordRequest(1);
    const std::vector<BYTE> header(request.begin(), request.begin() + RPC_FRAME_HEADER_SIZE);
    const std::vector<BYTE> payload(request.begin() + RPC_FRAME_HEADER_SIZE, request.end());
    // Over TCP the slow part before the hello is the TLS handshake: a record header that
    // announces a handshake record, and its bytes.
    std::vector<BYTE> handshake = {0x16, 0x03, 0x01, 0x02, 0x00};
    handshake.resize(517, 0x01);
    const Case cases[] = {
        {Tcp() ? "a TLS handshake a byte at a time" : "a hello a byte at a time",
         false,
         {},
         Tcp() ? handshake : RpcHelloFrame(),
         "did not finish its hello"},
        {"a request a byte at a time", true, header, payload, "to send a request"},
        {"a header a byte at a time", true, {}, header, "without a login"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const size_t before = DiagnosticsWith(c.Reported);
        Attack(
            [&]
            {
                std::unique_ptr<IRpcStream> greeted;
                int fd = -1;
                if (c.Greeted)
                {
                    greeted = Greet();
                    fd = greeted ? greeted->Fd() : -1;
                }
                else
                    fd = Dial();
                if (fd < 0 ||
                    (!c.Prefix.empty() && !greeted->Write(c.Prefix.data(), c.Prefix.size())))
                    return std::string("no connection");
                // Over TLS each byte of a request is a record of its own.
                size_t sent = 0;
                for (; sent < c.Slow.size(); ++sent)
                {
                    if (greeted ? !greeted->Write(&c.Slow[sent], 1)
                                : send(fd, &c.Slow[sent], 1, MSG_NOSIGNAL) != 1)
                        break;
                    // The server answers nothing before the request is whole: what comes
                    // is its end.
                    pollfd p{fd, POLLIN | POLLRDHUP, 0};
                    if (poll(&p, 1, 200) == 1)
                        break;
                }
                if (!greeted)
                    close(fd);
                return sent < c.Slow.size() ? std::string("closed") : "all " + std::to_string(sent);
            },
            [] { return std::string("-"); });
        EXPECT_TRUE(Served());
        EXPECT_EQ(Report(), "closed");
        EXPECT_EQ(Afterwards(), "-");
        EXPECT_TRUE(WaitUntil([&] { return DiagnosticsWith(c.Reported) > before; }));
    }
}
} // namespace

// A header that announces a long payload costs the reader one piece until the bytes come.
TEST(RpcFrames, APayloadsBufferGrowsWithWhatArrives)
{
    class CHeaderOnly : public IRpcStream
    {
      public:
        bool Read(void* buffer, size_t size) override
        {
            if (m_sent || size != RPC_FRAME_HEADER_SIZE)
                return false;
            const std::vector<BYTE> h =
                RpcEncodeFrame(ERpcFrame::Request, 1, std::vector<BYTE>(RPC_MAX_PAYLOAD));
            std::memcpy(buffer, h.data(), size);
            m_sent = true;
            return true;
        }
        bool Write(const void*, size_t) override { return true; }
        int Fd() const override { return -1; }
        void Shutdown() override {}

      private:
        bool m_sent = false;
    };
    CHeaderOnly stream;
    CRpcFrame frame;
    bool malformed = false;
    EXPECT_FALSE(RpcReadFrame(stream, frame, &malformed));
    EXPECT_FALSE(malformed);
    EXPECT_LE(frame.Payload.capacity(), 64u * 1024);
    // Longer than the reader allows: malformed at once.
    CHeaderOnly again;
    EXPECT_FALSE(RpcReadFrame(again, frame, &malformed, 64));
    EXPECT_TRUE(malformed);
}

// The e-mail notifier's TCP client against listeners of the test's own: where it connects,
// how its connect, send and receive end, and that no wait outlasts its limit.
#include "../../platform/net/LoopbackListener.h"
#include "WaitUntil.h"

#include "platform/base/Errors.h"
#include "platform/net/Resolver.h"
#include "platform/sync/Event.h"
#include "service/email/MvSocket.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Replaces the resolver for the length of a test, so that "mail.test" leads to the loopback
// address and lookups do not depend on the machine's name service.
class MvSocketTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_resolver.AddHost("mail.test", "127.0.0.1"));
        SetResolver(&m_resolver);
    }
    // The resolver set in SetUp is a member of the fixture; it has to be withdrawn before the
    // fixture is destroyed.
    void TearDown() override { SetResolver(nullptr); }

    // A socket connected through "mail.test" to the listener, and the listener's end.
    static int ConnectTo(const CLoopbackListener& listener, CMvSocket& s)
    {
        if (!s.Connect("mail.test", nullptr, listener.Port(), 5))
        {
            // ASSERT macros need a function that returns void, so the failure is recorded here and
            // -1 returned; callers check for it before they use the descriptor.
            ADD_FAILURE() << "connect failed: " << s.GetLastSocketError();
            return -1;
        }
        // The accepted descriptor belongs to the caller, who closes it.
        return listener.Accept();
    }

    CScriptedResolver m_resolver;
};
} // namespace

TEST_F(MvSocketTest, ThePortIsTheServicesWhenKnownElseTheGivenOneElseHttps)
{
    // Each way of finding the port leads to a listener of its own, so the one that accepts the
    // connection shows which way was taken.
    CLoopbackListener byService, byNumber, byHttp;
    m_resolver.AddService("SMTP", "tcp", byService.Port());
    m_resolver.AddService("http", "tcp", byHttp.Port());
    struct
    {
        const char* name;
        const char* service;
        // Port 1 accompanies the known services to show that the service's port wins over the
        // number. Only with no usable service and port 0 does the "http" entry decide.
        int port;
        CLoopbackListener& expected;
    } cases[] = {
        {"known service", "SMTP", 1, byService},
        {"service in another case", "smtp", 1, byService},
        {"unknown service", "no-such-service", byNumber.Port(), byNumber},
        {"no service", nullptr, byNumber.Port(), byNumber},
        {"neither", "", 0, byHttp},
    };
    for (const auto& c : cases)
    {
        CMvSocket s;
        ASSERT_TRUE(s.Connect("mail.test", c.service, c.port, 5)) << c.name;
        const int peer = c.expected.Accept();
        EXPECT_GE(peer, 0) << c.name;
        CSocketAddress local;
        ASSERT_TRUE(s.GetLocalAddress(local));
        // The connection accepted is this socket's.
        sockaddr_in other{};
        socklen_t length = sizeof other;
        ::getpeername(peer, reinterpret_cast<sockaddr*>(&other), &length);
        // The port the listener sees at the other end must be the socket's own local port, which
        // proves that GetLocalAddress speaks of this very connection.
        EXPECT_EQ(ntohs(other.sin_port), local.GetPort()) << c.name;
        ::close(peer);
    }
}

TEST_F(MvSocketTest, ConnectFailsClosedForBadNamesUnknownHostsAndRefusals)
{
    // Holds a port on which nobody listens, so a connect there is refused at once. The object
    // lives through the loop to keep the port from being taken by someone else.
    const CLoopbackListener notListening(AF_INET, 0, false);
    const unsigned short refusing = notListening.Port();
    const std::string long80(80, 'h');
    struct
    {
        const char* name;
        const char* host;
        // A null or overlong name is an argument error, while an empty one counts as a host that
        // was not found.
        DWORD error;
    } cases[] = {
        {"no host", nullptr, WSAEINVAL},
        {"80 characters", long80.c_str(), WSAEINVAL},
        {"unknown", "nowhere.test", WSAHOST_NOT_FOUND},
        {"empty", "", WSAHOST_NOT_FOUND},
        {"refused", "mail.test", WSAECONNREFUSED},
    };
    for (const auto& c : cases)
    {
        CMvSocket s;
        EXPECT_FALSE(s.Connect(c.host, nullptr, refusing, 5)) << c.name;
        EXPECT_EQ(s.GetLastSocketError(), c.error) << c.name;
        EXPECT_FALSE(s.IsConnected()) << c.name;
        EXPECT_FALSE(s.Send("x")) << c.name;
    }
}

TEST_F(MvSocketTest, APendingConnectEndsAtItsLimitOrAtOnceWhenCancelled)
{
    // A listener whose queue is full drops new handshakes: connects stay pending.
    CLoopbackListener full(AF_INET, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(full.Port());
    std::vector<int> fillers;
    // On Linux a queue of length 0 still takes one finished connection. The first filler occupies
    // it and the others add pressure; they are non-blocking, so the test does not hang on them.
    for (int i = 0; i < 4; ++i)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    // The cases may start only when the first filler's connect has finished; before that, a case
    // could get the free place and succeed.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            pollfd p{fillers[0], POLLOUT, 0};
            return ::poll(&p, 1, 0) == 1;
        }));

    struct
    {
        const char* name;
        int seconds;
        bool cancelled;
        // The three ways of ending have their own errors: a limit of 0 does not wait and reports
        // WSAEWOULDBLOCK, a limit that runs out WSAETIMEDOUT, a cancel ERROR_OPERATION_ABORTED.
        DWORD error;
    } cases[] = {
        {"limit 0", 0, false, WSAEWOULDBLOCK},
        {"two polls", 1, false, WSAETIMEDOUT},
        {"cancelled", 60, true, ERROR_OPERATION_ABORTED},
    };
    for (const auto& c : cases)
    {
        // In the cancelled case the event is set before the connect begins. It is declared before
        // the socket that keeps its address, so it is destroyed after it.
        CEvent cancel(TRUE, c.cancelled);
        CMvSocket s;
        s.SetCancelEvent(&cancel);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(s.Connect("127.0.0.1", nullptr, full.Port(), c.seconds)) << c.name;
        EXPECT_EQ(s.GetLastSocketError(), c.error) << c.name;
        EXPECT_FALSE(s.IsConnected()) << c.name;
        // A cancel ends the connect long before its limit.
        if (c.cancelled)
        {
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        }
    }
    for (int fd : fillers)
        ::close(fd);
}

TEST_F(MvSocketTest, ANameWithOnlyAnIpv6AddressIsReachedOverIpv6)
{
    CLoopbackListener v6(AF_INET6);
    if (!v6.IsReady())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    // The name has no IPv4 address, so Connect must take the address family from what the resolver
    // returns.
    ASSERT_TRUE(m_resolver.AddHost("v6only.test", "::1"));
    CMvSocket s;
    ASSERT_TRUE(s.Connect("v6only.test", nullptr, v6.Port(), 5)) << s.GetLastSocketError();
    CSocketAddress local;
    ASSERT_TRUE(s.GetLocalAddress(local));
    EXPECT_EQ(local.GetFamily(), AF_INET6);
    const int peer = v6.Accept();
    EXPECT_GE(peer, 0);
    ::close(peer);
}

TEST_F(MvSocketTest, SendDeliversEveryByteOfALargeTextAndReceiveEndsItsBytesWithANul)
{
    CLoopbackListener listener;
    CMvSocket s;
    const int peer = ConnectTo(listener, s);
    ASSERT_GE(peer, 0);

    // Far more than the socket buffers hold: the send goes on as the peer reads.
    std::string text(8 << 20, '\0');
    // The running alphabet makes a lost, repeated or misplaced chunk visible, which equal bytes
    // would not.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    std::string got;
    // Send returns only when the whole text is handed over, so the peer has to read in another
    // thread; on one thread both sides would wait for each other.
    std::thread reader(
        [&]
        {
            char buffer[65536];
            while (got.size() < text.size())
            {
                const ssize_t n = ::read(peer, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                got.append(buffer, static_cast<size_t>(n));
            }
        });
    EXPECT_TRUE(s.Send(text));
    reader.join();
    // Compared with EXPECT_TRUE so that a failure prints two sizes and not two texts of 8 MiB.
    EXPECT_TRUE(got == text) << got.size() << " of " << text.size() << " bytes";

    ASSERT_EQ(::write(peer, "250 OK\r\n", 8), 8);
    // Filled with x so that the NUL after the received bytes can only come from Receive.
    char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    // On entry the size is the most bytes to take, on return the number received. The NUL comes on
    // top, so a buffer of 8 allows at most 7. Of the eight bytes sent, the first call takes "250 "
    // and the next the remaining four.
    int size = 4; // less than came
    ASSERT_TRUE(s.Receive(buffer, &size));
    EXPECT_EQ(size, 4);
    EXPECT_STREQ(buffer, "250 ");
    size = 7;
    ASSERT_TRUE(s.Receive(buffer, &size));
    EXPECT_EQ(size, 4);
    EXPECT_STREQ(buffer, "OK\r\n");

    size = 0;
    EXPECT_FALSE(s.Receive(buffer, &size));
    EXPECT_EQ(s.GetLastSocketError(), WSAEFAULT);

    ::close(peer);
    // The peer has closed and nothing is left to read: Receive fails, sets the size to 0 and still
    // leaves a terminated, empty string.
    size = 7;
    EXPECT_FALSE(s.Receive(buffer, &size));
    EXPECT_EQ(size, 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(s.GetLastSocketError(), WSAENOTCONN);
}

TEST_F(MvSocketTest, ASendToAPeerThatStopsReadingEndsWithinItsLimit)
{
    CLoopbackListener listener;
    CMvSocket s;
    const int peer = ConnectTo(listener, s);
    ASSERT_GE(peer, 0);
    const auto start = std::chrono::steady_clock::now();
    // 256 MiB is more than the buffers of both ends take in. The peer stays open without reading,
    // so the send ends by its time limit and not by a broken connection.
    EXPECT_FALSE(s.Send(std::string(256 << 20, 'x')));
    EXPECT_EQ(s.GetLastSocketError(), WSAETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    ::close(peer);
}

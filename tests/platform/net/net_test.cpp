// Sockets with Winsock results and the resolver seam, against real loopback connections
// of the test's own.
#include "LoopbackListener.h"
#include "WaitUntil.h"

#include "platform/base/Errors.h"
#include "platform/net/Resolver.h"
#include "platform/net/Socket.h"
#include "platform/sync/Event.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
CSocketAddress LoopbackAddress(unsigned short port)
{
    CSocketAddress a;
    a.FromText("127.0.0.1", port);
    return a;
}

// A socket connected to the listener, and the listener's end of it (-1 when none came).
int ConnectTo(const CLoopbackListener& listener, CSocket& s)
{
    // Create has to come first, since Connect needs an open socket; when it fails, the || skips
    // Connect and the error printed is the one Create left.
    if (!s.Create(AF_INET) || !s.Connect(LoopbackAddress(listener.Port())))
    {
        ADD_FAILURE() << "connect failed: " << WSAGetLastError();
        return -1;
    }
    // One thread can do both ends: the kernel completes the connection into the listener's
    // backlog, so Connect returns before anything has accepted. The caller owns the returned
    // descriptor and closes it.
    return listener.Accept();
}

// Does a single read of at most 256 bytes after waiting up to ten seconds. A time-out, an end of
// stream and a read error all give an empty string, so a caller can only compare with text it
// expects.
std::string ReadSome(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1)
        return {};
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Keeps the order of the addresses, so that a comparison with a list also checks which family
// comes first.
std::vector<std::string> Texts(const std::vector<CSocketAddress>& addresses)
{
    std::vector<std::string> texts;
    for (const auto& a : addresses)
        texts.push_back(a.GetAddressText());
    return texts;
}
} // namespace

TEST(SocketAddress, NumericTextsAreAddressesOfTheirFamilyAndOtherTextsAreNot)
{
    struct
    {
        const char* text;
        int family;
        const char* shown;
    } cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1"},
        {"10.20.30.40", AF_INET, "10.20.30.40"},
        {"::1", AF_INET6, "::1"},
        {"fe80::0001", AF_INET6, "fe80::1"},
        {"256.1.1.1", AF_UNSPEC, ""},
        {"mail.example.org", AF_UNSPEC, ""},
        {"127.0.0.1:25", AF_UNSPEC, ""},
        {"", AF_UNSPEC, ""},
    };
    // AF_UNSPEC marks the texts that must be refused. They include a number above 255, a host name
    // and an address with a port attached; "fe80::0001" is accepted and comes back in its short
    // form "fe80::1".
    for (const auto& c : cases)
    {
        CSocketAddress a;
        EXPECT_EQ(a.FromText(c.text, 2525) != FALSE, c.family != AF_UNSPEC) << c.text;
        EXPECT_EQ(a.GetFamily(), c.family) << c.text;
        EXPECT_EQ(a.GetAddressText(), c.shown) << c.text;
        // The port is passed in with every text, yet a refused one must leave the address at port
        // 0, not at 2525.
        EXPECT_EQ(a.GetPort(), c.family == AF_UNSPEC ? 0 : 2525) << c.text;
    }
    CSocketAddress a;
    ASSERT_TRUE(a.FromText("::1"));
    // 65535 is the largest port 16 bits can hold, so a signed or narrower field on the way would
    // show here.
    a.SetPort(65535);
    EXPECT_EQ(a.GetPort(), 65535);
}

// The mapping is not one to one: EINPROGRESS and EAGAIN both become WSAEWOULDBLOCK, and EPIPE
// becomes the same WSAECONNRESET as ECONNRESET. Callers therefore need to test one code for each
// situation.
TEST(WsaErrors, SocketErrnosGiveTheCodesWinsockReports)
{
    struct
    {
        int err;
        DWORD code;
    } cases[] = {
        {0, ERROR_SUCCESS},
        {EINPROGRESS, WSAEWOULDBLOCK}, // a pending non-blocking connect
        {EAGAIN, WSAEWOULDBLOCK},
        {EINTR, WSAEINTR},
        {EALREADY, WSAEALREADY},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET},
        {ETIMEDOUT, WSAETIMEDOUT},
        {ENETUNREACH, WSAENETUNREACH},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {ENOTCONN, WSAENOTCONN},
        {ENOTSOCK, WSAENOTSOCK},
        {EADDRINUSE, WSAEADDRINUSE},
        {EMFILE, WSAEMFILE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WsaErrorFromErrno(c.err), c.code) << c.err;
    // The socket error and the general last error are one value: what is set through the Winsock
    // call is read back through both getters.
    WSASetLastError(WSAECONNRESET);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    EXPECT_EQ(GetLastError(), WSAECONNRESET);
}

TEST(ScriptedResolver, GivesTheTestsNamesWithoutRegardToCaseIpv4First)
{
    CScriptedResolver r;
    EXPECT_FALSE(r.AddHost("bad.test", "no address"));
    ASSERT_TRUE(r.AddHost("Mail.Test", "::1"));
    ASSERT_TRUE(r.AddHost("mail.test", "127.0.0.2"));
    r.AddService("SMTP", "tcp", 2525);

    std::vector<CSocketAddress> found;
    ASSERT_TRUE(r.ResolveHost("MAIL.test", found));
    EXPECT_EQ(Texts(found), (std::vector<std::string>{"127.0.0.2", "::1"}));
    // One ResolveHost call was made for this name, so the count is 1; adding the host twice does
    // not count, and the count ignores case too.
    EXPECT_EQ(r.GetHostQueries("mail.TEST"), 1);

    ASSERT_TRUE(r.ResolveHost("10.0.0.9", found)); // a numeric text needs no name
    // The vector still held two addresses from the lookup before, so a single entry shows that
    // results replace its contents instead of being appended.
    EXPECT_EQ(Texts(found), (std::vector<std::string>{"10.0.0.9"}));

    EXPECT_FALSE(r.ResolveHost("other.test", found));
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    // A failed lookup empties the vector as well, so a caller cannot mistake the previous answer
    // for this one.
    EXPECT_TRUE(found.empty());

    USHORT port = 0;
    ASSERT_TRUE(r.ResolveService("smtp", "TCP", port));
    EXPECT_EQ(port, 2525);
    // A service is found by name and protocol together: the tcp entry does not answer for udp.
    EXPECT_FALSE(r.ResolveService("smtp", "udp", port));
    EXPECT_EQ(WSAGetLastError(), WSANO_DATA);
}

TEST(ScriptedResolver, StandsInForTheSystemsWhileSetAndNotAfter)
{
    CScriptedResolver r;
    ASSERT_TRUE(r.AddHost("only-here.test", "127.0.0.3"));
    r.AddService("only-here", "tcp", 4242);
    // The resolver is set for the whole process through a pointer to a local object, so it has to
    // be taken out again before this test returns.
    SetResolver(&r);
    std::vector<CSocketAddress> found;
    USHORT port = 0;
    // The checks up to SetResolver(nullptr) are EXPECT and not ASSERT: an ASSERT that failed would
    // return at once and leave the pointer set to a destroyed object.
    EXPECT_TRUE(GetHostByName("only-here.test", found));
    EXPECT_TRUE(GetServByName("only-here", "tcp", port));
    EXPECT_EQ(port, 4242);
    SetResolver(nullptr);
    EXPECT_FALSE(GetServByName("only-here", "tcp", port));
    // A numeric address needs neither the script nor a name server, so this works on any machine
    // once the system's resolver is back.
    ASSERT_TRUE(GetHostByName("127.0.0.1", found));
    EXPECT_EQ(Texts(found), (std::vector<std::string>{"127.0.0.1"}));
}

TEST(SystemResolver, ResolvesLoopbackNamesAndFailsForNamesThatCannotExist)
{
    CSystemResolver r;
    std::vector<CSocketAddress> found;
    ASSERT_TRUE(r.ResolveHost("127.0.0.1", found));
    EXPECT_EQ(Texts(found), (std::vector<std::string>{"127.0.0.1"}));
    ASSERT_TRUE(r.ResolveHost("::1", found));
    EXPECT_EQ(Texts(found), (std::vector<std::string>{"::1"}));
    ASSERT_TRUE(r.ResolveHost("localhost", found));
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(found.front().GetAddressText() == "127.0.0.1" ||
                found.front().GetAddressText() == "::1")
        << found.front().GetAddressText();
    // IPv4 first when a name has both.
    bool seenV6 = false;
    for (const auto& a : found)
    {
        seenV6 = seenV6 || a.GetFamily() == AF_INET6;
        EXPECT_FALSE(seenV6 && a.GetFamily() == AF_INET);
    }

    EXPECT_FALSE(r.ResolveHost("", found));
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    // ".invalid" never resolves; without a name server the lookup may only be "try again".
    EXPECT_FALSE(r.ResolveHost("no-such-host.invalid", found));
    EXPECT_TRUE(WSAGetLastError() == WSAHOST_NOT_FOUND || WSAGetLastError() == WSATRY_AGAIN)
        << WSAGetLastError();
}

TEST(SystemResolver, FindsServicesOfTheServicesDatabaseWithoutRegardToCase)
{
    if (!std::filesystem::exists("/etc/services"))
        GTEST_SKIP() << "this machine has no services database (/etc/services)";
    CSystemResolver r;
    struct
    {
        const char* name;
        const char* protocol;
        bool known;
        USHORT port;
    } cases[] = {
        {"smtp", "tcp", true, 25}, {"SMTP", "tcp", true, 25},
        {"Http", "TCP", true, 80}, {"no-such-service-here", "tcp", false, 0},
        {"", "tcp", false, 0},
    };
    for (const auto& c : cases)
    {
        // Declared inside the loop so that the port of one row cannot pass for the result of the
        // next.
        USHORT port = 0;
        EXPECT_EQ(r.ResolveService(c.name, c.protocol, port) != FALSE, c.known) << c.name;
        if (c.known)
            EXPECT_EQ(port, c.port) << c.name;
        else
            EXPECT_EQ(WSAGetLastError(), WSANO_DATA) << c.name;
    }
}

TEST(HostName, IsTheNameTheSystemGives)
{
    // The buffer is zeroed and its last byte is withheld from gethostname, which need not
    // terminate a name it cuts; the text therefore ends within the array.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::string name;
    ASSERT_TRUE(GetHostName(name));
    EXPECT_EQ(name, host);
}

TEST(Socket, ConnectsSendsReceivesAndSeesThePeerClose)
{
    CLoopbackListener listener;
    CSocket s;
    const int peer = ConnectTo(listener, s);
    ASSERT_GE(peer, 0);
    CSocketAddress local;
    ASSERT_TRUE(s.GetLocalAddress(local));
    EXPECT_EQ(local.GetAddressText(), "127.0.0.1");
    // The socket was never bound, so the system picked its port while connecting; 0 would mean
    // that the address was not read back.
    EXPECT_NE(local.GetPort(), 0);

    ASSERT_EQ(s.Send("ping", 4), 4);
    EXPECT_EQ(ReadSome(peer), "ping");
    ASSERT_EQ(::write(peer, "pong", 4), 4);
    // Waiting first bounds the test: if "pong" never came, this fails after ten seconds, whereas
    // Receive on this blocking socket would hang.
    ASSERT_EQ(s.WaitReadable(10000, nullptr), ESocketWait::Ready);
    char buffer[16] = {};
    ASSERT_EQ(s.Receive(buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "pong");

    ::close(peer);
    // The peer's close makes the socket readable with nothing to read. Ready therefore does not
    // promise data, and a Receive of 0 is how the end of the stream is told from an error.
    ASSERT_EQ(s.WaitReadable(10000, nullptr), ESocketWait::Ready);
    EXPECT_EQ(s.Receive(buffer, sizeof buffer), 0);
}

TEST(Socket, NonBlockingConnectsFinishThroughWritabilityAndTheirPendingError)
{
    CLoopbackListener listening;
    // Bound without listening, it keeps the port occupied for the length of the test, so no other
    // program can start to listen there and accept the connect.
    CLoopbackListener refusing(AF_INET, 0, false);
    struct
    {
        const char* name;
        CSocketAddress to;
        DWORD outcome;
    } cases[] = {
        {"listening", LoopbackAddress(listening.Port()), ERROR_SUCCESS},
        {"refusing", LoopbackAddress(refusing.Port()), WSAECONNREFUSED},
    };
    for (const auto& c : cases)
    {
        CSocket s;
        ASSERT_TRUE(s.Create(AF_INET));
        ASSERT_TRUE(s.SetNonBlocking(TRUE));
        DWORD result = ERROR_SUCCESS;
        // A non-blocking connect can succeed at once, fail at once or stay pending. All three ways
        // end in result, so the test does not depend on how quickly the loopback answers.
        if (!s.Connect(c.to))
        {
            result = WSAGetLastError();
            if (result == WSAEWOULDBLOCK)
            {
                // A pending connect turns writable when it has failed as well as when it has
                // succeeded, so Ready only says that it is over.
                ASSERT_EQ(s.WaitWritable(10000, nullptr), ESocketWait::Ready) << c.name;
                // This tells the two apart: ERROR_SUCCESS for the listening port, WSAECONNREFUSED
                // for the refusing one.
                result = s.GetPendingError();
            }
        }
        EXPECT_EQ(result, c.outcome) << c.name;
    }
}

TEST(Socket, WaitsEndByTimeOutOrCancelAndFailOnAClosedSocket)
{
    CLoopbackListener listener;
    CSocket s;
    const int peer = ConnectTo(listener, s);
    ASSERT_GE(peer, 0);

    EXPECT_EQ(s.WaitReadable(20, nullptr), ESocketWait::TimedOut);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    // A time of 0 looks once and returns, and still counts as timed out.
    EXPECT_EQ(s.WaitReadable(0, nullptr), ESocketWait::TimedOut);

    // The event starts out set, so even an infinite wait has to return without any data.
    CEvent cancel(TRUE, TRUE);
    EXPECT_EQ(s.WaitReadable(INFINITE, &cancel), ESocketWait::Cancelled);
    EXPECT_EQ(WSAGetLastError(), ERROR_OPERATION_ABORTED);

    // Set while the wait runs, from another thread.
    ASSERT_TRUE(cancel.Reset());
    std::atomic<bool> waiting{false};
    std::thread setter(
        [&]
        {
            WaitUntil([&] { return waiting.load(); });
            cancel.Set();
        });
    // This thread cannot report from inside the wait, so it raises the flag just before. The event
    // may thus be set slightly before the wait begins, which must give Cancelled all the same.
    waiting = true;
    EXPECT_EQ(s.WaitReadable(INFINITE, &cancel), ESocketWait::Cancelled);
    // The thread uses the event and the flag by reference, so it must have ended before the event
    // is reset and before both go out of scope.
    setter.join();

    // Data beats a cancel that is not set.
    ASSERT_TRUE(cancel.Reset());
    ASSERT_EQ(::write(peer, "x", 1), 1);
    EXPECT_EQ(s.WaitReadable(10000, &cancel), ESocketWait::Ready);
    ::close(peer);

    s.Close();
    // A closed socket gives Failed and not TimedOut, although the time is 0.
    EXPECT_EQ(s.WaitWritable(0, nullptr), ESocketWait::Failed);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(Socket, SendingToAPeerThatWentAwayFailsWithoutEndingTheProcess)
{
    CLoopbackListener listener;
    CSocket s;
    const int peer = ConnectTo(listener, s);
    ASSERT_GE(peer, 0);
    // A close with unread data resets the connection.
    ASSERT_EQ(s.Send("unread", 6), 6);
    // The bytes must have reached the peer's receive buffer before it closes, or the close would
    // be an ordinary end of stream. The poll has no wait of its own, as WaitUntil repeats it.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            pollfd p{peer, POLLIN, 0};
            return ::poll(&p, 1, 0) == 1;
        }));
    ::close(peer);
    // Without MSG_NOSIGNAL the second send would end the test by SIGPIPE.
    int rc = 0;
    // Sends may still succeed until the reset has been processed, so they are repeated until one
    // fails.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            rc = s.Send("more", 4);
            return rc == SOCKET_ERROR;
        }));
    // The failing send may see ECONNRESET or EPIPE, depending on timing; both are reported as this
    // code.
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

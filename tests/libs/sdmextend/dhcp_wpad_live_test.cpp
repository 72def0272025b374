// DHCP discovery and WPAD end to end inside two network namespaces that the test makes
// and joins with a veth pair (nothing reaches the host's own links): a real DHCP server
// (dnsmasq) in the server namespace, the proxy script served over HTTP there, and a
// responder of the test's own for replies a server should never send.
#include "ChildProcess.h"
#include "SdmTestSupport.h"

#include "HttpTestServer.h"
#include "WaitUntil.h"

#include "libs/sdmextend/AutoProxy.h"
#include "libs/sdmextend/Dhcp.h"
#include "libs/sdmextend/DhcpMessage.h"
#include "libs/sdmextend/SdmFrame.h"
#include "platform/net/Resolver.h"
#include "platform/sync/NamedEvent.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

// The PAC library keeps the texts it makes while looking up a URL (75 bytes a look-up in
// its version 1.3.6); that is not ours to find.
extern "C" __attribute__((weak, visibility("default"), used)) const char*
__lsan_default_suppressions()
{
    return "leak:libpacparser\n";
}

namespace
{
// This range is set aside for network benchmarks, so it does not collide with public hosts.
constexpr const char* SERVER_ADDRESS = "198.18.25.1";
constexpr const char* CLIENT_ADDRESS = "198.18.25.2/24";
constexpr const char* WPAD_URL = "http://wpad.corp.test/wpad.dat";
constexpr const char* PAC =
    "function FindProxyForURL(url, host) { return 'PROXY a:1; PROXY b:2'; }";

// Gives the first path this process may execute, or an empty string when there is none, which
// SetUp takes as a reason to skip.
std::string Find(std::initializer_list<const char*> paths)
{
    for (const char* p : paths)
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

// Runs a program with its arguments and waits for it; its exit code.
int RunProgram(const std::vector<std::string>& argv)
{
    // Both output streams of the program end here, which keeps the tools' messages out of the
    // test's output.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    CExecSpec run{argv.at(0), {argv.begin() + 1, argv.end()}};
    run.dups = {{null, 1}, {null, 2}};
    const pid_t pid = ForkExec(run);
    ::close(null);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal has no exit code. It gives 128, so a caller comparing with 0
    // sees a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Runs f on a thread of its own inside the namespace; its result.
template <class F> auto InNamespace(const std::string& ns, F f) -> decltype(f())
{
    // Entering a network namespace changes only the calling thread, so a separate thread does it
    // and the test's own thread stays where it is. A socket keeps the namespace it was created in,
    // which lets a server made this way go on serving there after the thread has ended.
    auto task = std::async(std::launch::async,
                           [&]
                           {
                               // The ip tool keeps an entry for each named namespace in this
                               // folder, and opening it gives the descriptor that setns needs.
                               const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
                               if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
                                   throw std::runtime_error("setns " + ns);
                               ::close(fd);
                               return f();
                           });
    // Waits for the thread, so what it captured by reference outlives it, and throws again here
    // whatever it threw.
    return task.get();
}

// Builds a small network for each test: a client and a server namespace, each holding one end of a
// veth pair. Tests run the library in the client's and start dnsmasq or a responder of their own
// in the server's. A machine without the rights or the tools for this skips the tests; once the
// namespaces exist, a step that fails is a test failure.
class DhcpLiveTest : public CSdmMachine
{
  protected:
    void SetUp() override
    {
        CSdmMachine::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make network namespaces";
        m_ip = Find({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
        m_dnsmasq = Find({"/usr/sbin/dnsmasq", "/sbin/dnsmasq"});
        if (m_ip.empty() || m_dnsmasq.empty())
            GTEST_SKIP() << "needs ip (iproute2) and dnsmasq";
        // The same names serve for the namespaces and the links, and Linux allows a link name 15
        // characters at most. Three letters and up to five digits stay well below that, while the
        // process id keeps test processes running side by side apart.
        const std::string id = std::to_string(getpid() % 100000);
        m_client = "qvc" + id;
        m_server = "qvs" + id;
        if (RunProgram({m_ip, "netns", "add", m_client}) != 0 ||
            RunProgram({m_ip, "netns", "add", m_server}) != 0)
            GTEST_SKIP() << "network namespaces cannot be made here";
        m_made = true;
        // The order matters. The pair is made here and each end is then moved to its namespace.
        // Addresses and the up state come afterwards because a move takes a link down and drops
        // its addresses, and the routes come last because they need a link that is up.
        const std::vector<std::vector<std::string>> steps = {
            {m_ip, "link", "add", m_client, "type", "veth", "peer", "name", m_server},
            {m_ip, "link", "set", m_client, "netns", m_client},
            {m_ip, "link", "set", m_server, "netns", m_server},
            {m_ip, "-n", m_server, "addr", "add", std::string(SERVER_ADDRESS) + "/24", "dev",
             m_server},
            {m_ip, "-n", m_client, "addr", "add", CLIENT_ADDRESS, "dev", m_client},
            {m_ip, "-n", m_server, "link", "set", m_server, "up"},
            {m_ip, "-n", m_client, "link", "set", m_client, "up"},
            {m_ip, "-n", m_server, "link", "set", "lo", "up"},
            {m_ip, "-n", m_client, "link", "set", "lo", "up"},
            // Broadcasts to 255.255.255.255 leave through the veth.
            {m_ip, "-n", m_client, "route", "add", "default", "dev", m_client},
            {m_ip, "-n", m_server, "route", "add", "default", "dev", m_server},
        };
        for (const auto& s : steps)
            ASSERT_EQ(RunProgram(s), 0) << s[1] << " " << s[2] << " " << s[3];
        // The script's host is found through this resolver and not through DNS; dnsmasq runs with
        // port 0, which turns its DNS service off.
        SetResolver(&m_resolver);
        ASSERT_TRUE(m_resolver.AddHost("wpad.corp.test", SERVER_ADDRESS));
    }

    void TearDown() override
    {
        // TearDown also runs after SetUp has skipped or failed, so it has to cope with a setup
        // that stopped early: StopDnsmasq returns at once when no server was started, and m_made
        // guards the deletions.
        StopDnsmasq();
        SetResolver(nullptr);
        if (m_made)
        {
            // Deleting a namespace also removes the veth end inside it, and the other end goes
            // with it.
            RunProgram({m_ip, "netns", "del", m_client});
            RunProgram({m_ip, "netns", "del", m_server});
        }
        CSdmMachine::TearDown();
    }

    // dnsmasq as the server namespace's DHCP server, answering with options 1, 3, 6, 15, 44
    // and (when wpad) 252; ready once it says so in its log.
    void StartDnsmasq(bool wpad)
    {
        // Every start gets a log of its own. With a shared one, a second start in the same test
        // would find the first server's ready line and return too early.
        const std::string log = m_machine.Path("dnsmasq-" + std::to_string(++m_starts) + ".log");
        // "ip netns exec" turns into the program it runs and --no-daemon keeps dnsmasq from
        // forking away, so the process id kept below is dnsmasq's own. The empty configuration
        // file shuts out the host's settings, and --leasefile-ro keeps leases from being written.
        std::vector<std::string> argv = {m_ip,
                                         "netns",
                                         "exec",
                                         m_server,
                                         m_dnsmasq,
                                         "--no-daemon",
                                         "--conf-file=/dev/null",
                                         "--port=0",
                                         "--user=root",
                                         "--group=root",
                                         "--bind-interfaces",
                                         "--interface=" + m_server,
                                         "--leasefile-ro",
                                         "--dhcp-authoritative",
                                         "--log-dhcp",
                                         "--log-facility=" + log,
                                         "--pid-file=" + m_machine.Path("dnsmasq.pid"),
                                         "--dhcp-range=198.18.25.10,198.18.25.50,255.255.255.0,1h",
                                         "--dhcp-option=1,255.255.255.0",
                                         "--dhcp-option=3,198.18.25.1",
                                         "--dhcp-option=6,198.18.25.1",
                                         "--dhcp-option=15,corp.test",
                                         "--dhcp-option=44,198.18.25.1"};
        if (wpad)
            argv.push_back(std::string("--dhcp-option=252,") + WPAD_URL);
        m_dnsmasqPid = ForkExec({argv.at(0), {argv.begin() + 1, argv.end()}});
        ASSERT_TRUE(WaitUntil(
            [&] { return ReadFileText(log).find("DHCP, IP range") != std::string::npos; }, 20000))
            << ReadFileText(log);
    }

    void StopDnsmasq()
    {
        if (m_dnsmasqPid <= 0)
            return;
        kill(m_dnsmasqPid, SIGTERM);
        // Waiting until the process is gone frees the DHCP port for the next start and leaves no
        // zombie behind.
        waitpid(m_dnsmasqPid, nullptr, 0);
        // Marks the server as stopped, so that the call in TearDown does not signal an id that may
        // belong to another process by then.
        m_dnsmasqPid = -1;
    }

    std::string m_ip, m_dnsmasq, m_client, m_server;
    bool m_made = false;
    pid_t m_dnsmasqPid = -1;
    int m_starts = 0;
    CScriptedResolver m_resolver;
};

// A reply of the test's responder: op, transaction id, cookie and options as given.
std::vector<BYTE> Reply(DWORD xid, bool cookie, const std::vector<BYTE>& options, BYTE op = 2)
{
    // The zeroed bytes matter: without the cookie, positions 236 to 239 stay zero, which the
    // client must refuse.
    std::vector<BYTE> m(240, 0);
    // An op of 2 marks a reply; the test also passes 1 to make a message that looks like another
    // client's request. The next two bytes say Ethernet with 6-byte addresses.
    m[0] = op;
    m[1] = 1;
    m[2] = 6;
    std::memcpy(&m[4], &xid, 4);
    m[10] = 0x80;
    if (cookie)
        std::memcpy(&m[236], DHCP_MAGIC_COOKIE, 4);
    m.insert(m.end(), options.begin(), options.end());
    return m;
}

// Makes one option from its code, a length byte and the text without a NUL. The length is a single
// byte, so the text may have 255 characters at most.
std::vector<BYTE> Text(BYTE code, const std::string& text)
{
    std::vector<BYTE> o = {code, static_cast<BYTE>(text.size())};
    o.insert(o.end(), text.begin(), text.end());
    return o;
}
} // namespace

TEST_F(DhcpLiveTest, RealServerAndProxyScriptEndToEnd)
{
    StartDnsmasq(true);
    // The server is made inside the server namespace because its socket must belong there;
    // afterwards the test's own thread can still read its requests.
    auto http = InNamespace(
        m_server, [] { return std::make_unique<CHttpTestServer>(SERVER_ADDRESS, 80, 200, PAC); });
    ASSERT_TRUE(http->IsServing());

    // Both passes use the same transaction id and the same object, so the second adds the WPAD URL
    // to what the first found.
    const DWORD xid = MakeDhcpTransactionId();
    CDHCP dhcp;
    // Pass 1 asks for the network's settings without option 252.
    ASSERT_TRUE(InNamespace(
        m_client,
        [&] { return dhcp.dhcpSendAndRecv(xid, 1, DHCP_FIRST_PASS_US, nullptr, nullptr, false); }))
        << LogText();
    EXPECT_EQ(dhcp.m_szDhcpServer, SERVER_ADDRESS);
    EXPECT_EQ(dhcp.m_szSubnetMask, "255.255.255.0");
    EXPECT_EQ(dhcp.m_szGateway, SERVER_ADDRESS);
    EXPECT_EQ(dhcp.m_szDNSServer, SERVER_ADDRESS);
    EXPECT_EQ(dhcp.m_szWinsServer, SERVER_ADDRESS);
    EXPECT_EQ(dhcp.m_szDomainSuffix, "corp.test");
    // The server has the URL ready in this pass too, but dnsmasq sends such an option only to a
    // client that lists it in its request.
    EXPECT_EQ(dhcp.m_szWpadUrl, "");
    // Pass 2 asks for it, and the server sends it.
    ASSERT_TRUE(InNamespace(
        m_client,
        [&] { return dhcp.dhcpSendAndRecv(xid, 1, DHCP_SECOND_PASS_US, nullptr, nullptr, true); }));
    EXPECT_EQ(dhcp.m_szWpadUrl, WPAD_URL);
    EXPECT_NE(LogText().find("DHCP_OFFER"), std::string::npos);
    EXPECT_NE(LogText().find("WPAD: http://wpad.corp.test/wpad.dat"), std::string::npos);

    // The whole detection: DHCP, the script over HTTP, its proxies.
    char buffer[64] = "junk";
    // The buffer holds junk beforehand, so the list compared below must come from this call. The
    // null event name means that the caller has no cancel event of its own.
    EXPECT_EQ(
        InNamespace(m_client, [&] { return SdmGetAutoProxy(nullptr, buffer, sizeof buffer); }), 1);
    EXPECT_STREQ(buffer, "a:1;b:2");
    // The URL came ready-made in option 252, yet its host is still looked up through the scripted
    // resolver, which applies in the client namespace as well.
    EXPECT_GE(m_resolver.GetHostQueries("wpad.corp.test"), 1);
    const auto requests = http->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().rfind("GET /wpad.dat HTTP/1.1", 0), 0u);
    EXPECT_EQ(requests.back().find("Authorization"), std::string::npos);

    // Without option 252 the WPAD host of the domain suffix is asked for.
    StopDnsmasq();
    // The new server still sends corp.test in option 15. The detection puts wpad in front of it
    // and arrives at the host that the HTTP server above already stands for.
    StartDnsmasq(false);
    // The proxies will be the same as before, so only a growing number of requests proves that the
    // script was fetched again.
    const size_t before = http->Requests().size();
    std::strcpy(buffer, "junk");
    EXPECT_EQ(
        InNamespace(m_client, [&] { return SdmGetAutoProxy(nullptr, buffer, sizeof buffer); }), 1);
    EXPECT_STREQ(buffer, "a:1;b:2");
    EXPECT_GT(http->Requests().size(), before);
}

TEST_F(DhcpLiveTest, RepliesThatAreNotOursAreIgnored)
{
    // The responder answers each DISCOVER first with what must be passed over, then with a
    // reply whose last option runs past the datagram.
    std::atomic<int> discovers{0};
    std::atomic<bool> stop{false};
    // Tells the test whether the responder has its socket. The client must not start before that,
    // or its first DISCOVER could be lost.
    std::promise<bool> bound;
    std::thread responder(
        [&]
        {
            // The thread has to be in the server namespace before it creates the socket, since a
            // socket belongs to the namespace of the thread that makes it.
            const int fd = ::open(("/var/run/netns/" + m_server).c_str(), O_RDONLY);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
            {
                bound.set_value(false);
                return;
            }
            ::close(fd);
            CUdpSocket s;
            CSocketAddress any, to;
            any.FromText("0.0.0.0", DHCP_SERVER_PORT);
            // Replies go to everyone on the link at the client's port, as the broadcast flag in
            // the DISCOVER asks.
            to.FromText("255.255.255.255", DHCP_CLIENT_PORT);
            bound.set_value(s.Create() && s.SetBroadcast(TRUE) && s.SetReuseAddress(TRUE) &&
                            s.Bind(any));
            while (!stop)
            {
                // The wait has a limit so that the loop gets to look at the stop flag even when
                // nothing arrives.
                if (s.WaitReadable(20000) != ESocketWait::Ready)
                    continue;
                BYTE in[DHCP_RECEIVE_SIZE];
                const int n = s.ReceiveFrom(in, sizeof in, nullptr);
                // Passes over anything shorter than header and cookie, and any message whose op is
                // not a request.
                if (n < 240 || in[0] != 1)
                    continue;
                ++discovers;
                DWORD xid = 0;
                // The id is copied as raw bytes, so it goes back exactly as it came, whatever its
                // byte order.
                std::memcpy(&xid, in + 4, 4);
                // A complete, well-formed option. If one of the bad replies were taken by mistake,
                // this suffix would give it away.
                const std::vector<BYTE> evil = Text(15, "evil.test");
                std::vector<BYTE> withEnd = evil;
                withEnd.push_back(255);
                // Each of the three is wrong in a single point: no cookie, an id with its lowest
                // bit flipped, or an op of 1. Their options are in order, so nothing else can be
                // the reason for passing them over.
                for (const auto& bad : {Reply(xid, false, withEnd), Reply(xid ^ 1, true, withEnd),
                                        Reply(xid, true, withEnd, 1)})
                    s.SendTo(bad.data(), static_cast<int>(bad.size()), to);
                // Ours at last: the DNS option counts, the WPAD option runs past the end.
                std::vector<BYTE> good = {6, 4, 198, 18, 25, 53, 53, 1, 2};
                const std::vector<BYTE> wpad = Text(252, WPAD_URL);
                // The length byte still announces the URL's 30 characters, but the last 5 are left
                // off, so 25 follow before the datagram ends.
                good.insert(good.end(), wpad.begin(), wpad.end() - 5);
                const auto reply = Reply(xid, true, good);
                s.SendTo(reply.data(), static_cast<int>(reply.size()), to);
            }
        });
    ASSERT_TRUE(bound.get_future().get());
    const DWORD xid = MakeDhcpTransactionId();
    CDHCP dhcp;
    const bool answered = InNamespace(
        m_client,
        [&] { return dhcp.dhcpSendAndRecv(xid, 1, DHCP_FIRST_PASS_US, nullptr, nullptr, true); });
    // The thread is stopped and joined before the result is asserted. A failing ASSERT returns
    // from the test, and destroying a thread that was not joined ends the whole process.
    stop = true;
    responder.join();
    ASSERT_TRUE(answered);
    EXPECT_GE(discovers.load(), 1);
    // The address ends in 53, unlike the .1 that dnsmasq hands out in the other test, so it can
    // only come from the responder.
    EXPECT_EQ(dhcp.m_szDNSServer, "198.18.25.53");
    EXPECT_EQ(dhcp.m_szDomainSuffix, ""); // only the passed-over replies carried one
    // The cut option is dropped altogether; no part of the URL is kept.
    EXPECT_EQ(dhcp.m_szWpadUrl, "");
    // Every datagram was seen; only the last was taken.
    const std::string log = LogText();
    size_t received = 0;
    for (size_t at = log.find("A Udp Datagram of length"); at != std::string::npos;
         at = log.find("A Udp Datagram of length", at + 1))
        ++received;
    // One DISCOVER draws three bad replies and one good one. A repeated DISCOVER draws four more,
    // hence a lower limit and not an exact count.
    EXPECT_GE(received, 4u);
}

TEST_F(DhcpLiveTest, CancelEndsTheFirstPass)
{
    // No server: the pass would broadcast for 20 seconds.
    std::atomic<int> discovers{0};
    std::atomic<bool> stop{false};
    std::promise<bool> bound;
    // Counts the DISCOVERs and never answers, which keeps the client in its first pass until it is
    // cancelled.
    std::thread listener(
        [&]
        {
            const int fd = ::open(("/var/run/netns/" + m_server).c_str(), O_RDONLY);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
            {
                bound.set_value(false);
                return;
            }
            ::close(fd);
            CUdpSocket s;
            CSocketAddress any;
            any.FromText("0.0.0.0", DHCP_SERVER_PORT);
            bound.set_value(s.Create() && s.SetReuseAddress(TRUE) && s.Bind(any));
            while (!stop)
                if (s.WaitReadable(20000) == ESocketWait::Ready)
                {
                    BYTE in[DHCP_RECEIVE_SIZE];
                    // The datagram has to be read even though its content does not matter; left in
                    // the socket, it would be reported as ready again and again.
                    if (s.ReceiveFrom(in, sizeof in, nullptr) > 0)
                        ++discovers;
                }
        });
    ASSERT_TRUE(bound.get_future().get());
    // The progress window's cancel, and the caller's own.
    struct
    {
        const char* event;
        const char* callerEvent;
    } const cancels[] = {{SDM_CANCEL_PROGRESS_EVENT, nullptr}, {"QvHostCancel", "QvHostCancel"}};
    // The first round sets the progress window's event while the caller names none; the second
    // sets an event whose name the caller passed in.
    for (const auto& c : cancels)
    {
        SCOPED_TRACE(c.event);
        CNamedEvent cancel;
        // The event exists before the detection starts, so its name can already be found when the
        // library looks for it. Each round has its own, released at the end of the round.
        ASSERT_TRUE(cancel.Create(TRUE, FALSE, c.event));
        // The counter runs on through both rounds, so each one measures from where it stands now.
        const int seen = discovers.load();
        // The detection blocks until it ends, so it runs on another thread and leaves this one
        // free to set the event.
        auto detection = std::async(
            std::launch::async,
            [&]
            {
                return InNamespace(m_client,
                                   [&]
                                   {
                                       char buffer[64];
                                       return SdmGetAutoProxy(c.callerEvent, buffer, sizeof buffer);
                                   });
            });
        // Two more DISCOVERs show that the pass is in the middle of repeating its broadcasts when
        // the cancel arrives, not still starting up.
        ASSERT_TRUE(WaitUntil([&] { return discovers.load() >= seen + 2; }, 15000));
        const auto cancelledAt = std::chrono::steady_clock::now();
        cancel.Set();
        ASSERT_EQ(detection.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // A cancelled detection reports 0, where the end-to-end test got 1 for proxies found.
        EXPECT_EQ(detection.get(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(10));
    }
    // This line would mean that a pass had ended for want of an answer. Its absence after both
    // rounds shows that the cancel ended them and was not logged as a missing server.
    EXPECT_EQ(LogText().find("DHCP Server not found"), std::string::npos);
    stop = true;
    listener.join();
}

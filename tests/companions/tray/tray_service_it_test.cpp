// The tray against a real service process: a blocked process becomes a pending event and
// changes the icon, a resumed one leaves; a service that goes gives the "Disconnected"
// balloon and is reconnected once it is back; two hosts (the local endpoint and the same
// service over TCP) give events of their own; a host without anonymous reading is shown
// as such.
#include "TrayServiceFixture.h"

#include "FileText.h"
#include "common/tray/HostLogin.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{
const std::string LOCAL = LOCAL_HOST_NAME;

TEST_F(CTrayServiceTest, ABlockedProcessIsPendingUntilItIsResumed)
{
    StartService();
    MakeTray({"localhost"});
    ASSERT_TRUE(WaitForState(0, HOST_STATE_CONNECTED));
    // Reached as localhost, shown as the local host.
    EXPECT_EQ(m_tray->GetHostNames(), std::vector<std::string>{LOCAL});
    EXPECT_EQ(Icon().data.hIcon, IDI_TRAY_NO_EVENTS);
    CTrayHostStates states;
    ASSERT_TRUE(PumpUntil([&] { return ReadTrayHostStat(states) && states[0] == 1; }));

    CChild& blocked = StartAnnounced("blocked1");
    ASSERT_TRUE(PumpUntil([&] { return EventPids(LOCAL) == std::vector<DWORD>{blocked.pid}; }));
    ASSERT_TRUE(PumpUntil([&] { return Icon().data.hIcon == IDI_TRAY_EVENTS; }));
    EXPECT_EQ(Icon().data.szTip, "Quillorvane:\n1 items in list.\nClick to show the list.");
    EXPECT_FALSE(blocked.Echo('x', 300)) << "the service holds it";
    ASSERT_FALSE(BalloonTexts().empty());
    EXPECT_EQ(BalloonTexts().back(),
              "Quillorvane:\n1 items in list.\nClick on the icon to show the list.");

    // A left click opens the console for the waiting process.
    m_launcher.Clear();
    ASSERT_TRUE(m_icons.Click(Tray(), TRAY_ICON_ID, WM_LBUTTONDOWN));
    ASSERT_TRUE(PumpUntil([&] { return !m_launcher.Starts().empty(); }));
    EXPECT_EQ(m_launcher.Starts().back().argv,
              (std::vector<std::string>{std::string(TEST_APP_FOLDER) + "\\Quillorvane.exe", LOCAL,
                                        "/p", std::to_string(blocked.pid)}));

    // The administrator lets it run: it leaves the list and the icon.
    EXPECT_EQ(AsAdministrator([&](CLIENT_CONTEXT_HANDLE& ctx)
                              { return RPC_MonitorResume(ctx, static_cast<LONG>(blocked.pid)); }),
              0);
    ASSERT_TRUE(PumpUntil([&] { return EventPids(LOCAL).empty(); }));
    ASSERT_TRUE(PumpUntil([&] { return Icon().data.hIcon == IDI_TRAY_NO_EVENTS; }));
    EXPECT_TRUE(blocked.Collect('x', 10000)) << "it runs again";
}

TEST_F(CTrayServiceTest, AnEventThatIsSettledMeanwhileMakesTheClickReadTheListAnew)
{
    StartService();
    MakeTray({LOCAL});
    ASSERT_TRUE(WaitForState(0, HOST_STATE_CONNECTED));
    CChild& blocked = StartAnnounced("blocked2");
    ASSERT_TRUE(PumpUntil([&] { return EventPids(LOCAL).size() == 1; }));
    // A stale event of a process the service no longer holds is the newest one.
    m_tray->AddEvent(LOCAL, ProcessRecord(999999, PROCESS_STATUS_BLOCKED));
    m_launcher.Clear();
    ASSERT_TRUE(m_icons.Click(Tray(), TRAY_ICON_ID, WM_LBUTTONDOWN));
    Pump();
    EXPECT_TRUE(m_launcher.Starts().empty());
    // The host's suspended list came anew: only what the service holds.
    EXPECT_EQ(EventPids(LOCAL), std::vector<DWORD>{blocked.pid});
    // The centre's question about a process gets the service's answer.
    EXPECT_EQ(SendMessage(Tray(), WM_TRAY_QUERY_PENDING, 0, 999999), 0);
    EXPECT_EQ(SendMessage(Tray(), WM_TRAY_QUERY_PENDING, 0, blocked.pid), 1);
    EXPECT_EQ(SendMessage(Tray(), WM_TRAY_QUERY_PENDING, 5, 999999), 1) << "outside the table";
    // Ending the session asks the local service whether a check waits; the tray's
    // anonymous login may not ask, which never keeps the session from ending.
    EXPECT_EQ(SendMessage(Tray(), WM_QUERYENDSESSION, 0, 0), 1);
}

TEST_F(CTrayServiceTest, AServiceThatGoesIsToldOfAndReconnectedWhenItIsBack)
{
    StartService();
    MakeTray({LOCAL});
    ASSERT_TRUE(WaitForState(0, HOST_STATE_CONNECTED));
    StartAnnounced("blocked3");
    ASSERT_TRUE(PumpUntil([&] { return EventPids(LOCAL).size() == 1 && !BalloonTexts().empty(); }));
    m_clock.Advance(60000);
    m_icons.Clear();

    StopService(/*kill*/ true);
    ASSERT_TRUE(WaitForState(0, HOST_STATE_DISCONNECTED));
    ASSERT_TRUE(PumpUntil([&] { return !BalloonTexts().empty(); }));
    EXPECT_EQ(BalloonTexts().back(), "Disconnected from '(local host)'");
    EXPECT_TRUE(EventPids(LOCAL).empty()) << "the host's events went with it";
    CTrayHostStates states;
    ASSERT_TRUE(PumpUntil([&] { return ReadTrayHostStat(states) && states[0] == 0; }));

    StartService();
    // Not within ten seconds of the loss; the next timer after them reconnects.
    SendMessage(Tray(), WM_TIMER, TIMER_HOSTS, 0);
    EXPECT_EQ(m_tray->GetHostState(0), HOST_STATE_DISCONNECTED);
    m_clock.Advance(HOST_RECONNECT_PAUSE_MS);
    SendMessage(Tray(), WM_TIMER, TIMER_HOSTS, 0);
    ASSERT_TRUE(WaitForState(0, HOST_STATE_CONNECTED));
    // Its events arrive again.
    CChild& next = StartAnnounced("blocked3b");
    ASSERT_TRUE(PumpUntil([&] { return EventPids(LOCAL) == std::vector<DWORD>{next.pid}; }));
}

TEST_F(CTrayServiceTest, TwoHostsGiveEventsOfTheirOwn)
{
    StartService();
    MakeTray({LOCAL, "127.0.0.2"});
    ASSERT_TRUE(WaitForState(0, HOST_STATE_CONNECTED));
    // The first TLS contact makes the service's key and pins its certificate.
    ASSERT_TRUE(WaitForState(1, HOST_STATE_CONNECTED, 60000)) << "over TCP with TLS";
    CChild& blocked = StartAnnounced("blocked4");
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            return EventPids(LOCAL) == std::vector<DWORD>{blocked.pid} &&
                   EventPids("127.0.0.2") == std::vector<DWORD>{blocked.pid};
        }));
    // With events of two hosts the click opens the notification centre.
    m_launcher.Clear();
    ASSERT_TRUE(m_icons.Click(Tray(), TRAY_ICON_ID, WM_LBUTTONDOWN));
    Pump();
    ASSERT_EQ(m_launcher.Starts().size(), 1u);
    EXPECT_EQ(m_launcher.Starts()[0].argv,
              (std::vector<std::string>{std::string(TEST_APP_FOLDER) + "\\QVProcs.exe", "/h",
                                        std::to_string(Tray())}));
    // Refreshing one host reads its list anew and leaves the other's events.
    SendMessage(Tray(), WM_TRAY_REFRESH_HOST, 0, 1);
    EXPECT_EQ(EventPids("127.0.0.2"), std::vector<DWORD>{blocked.pid});
    EXPECT_EQ(EventPids(LOCAL), std::vector<DWORD>{blocked.pid});
    // A host taken off the list is disconnected and its events dropped.
    ASSERT_EQ(WriteTrayHosts({LOCAL}), ERROR_SUCCESS);
    SendMessage(Tray(), WM_TRAY_HOSTS_CHANGED, 0, 0);
    EXPECT_TRUE(EventPids("127.0.0.2").empty());
    EXPECT_EQ(EventPids(LOCAL), std::vector<DWORD>{blocked.pid});
    EXPECT_EQ(m_tray->GetHostState(0), HOST_STATE_CONNECTED);
}

TEST_F(CTrayServiceTest, AHostWithoutAnonymousReadingIsShownAsSuch)
{
    ASSERT_TRUE(ProductValue::AllowAnonymousRead.Set(0));
    StartService();
    MakeTray({LOCAL});
    ASSERT_TRUE(WaitForState(0, HOST_STATE_NO_ACCESS));
    ASSERT_TRUE(PumpUntil([&] { return !BalloonTexts().empty(); }));
    EXPECT_EQ(BalloonTexts().back(),
              "No read access on '(local host)': the host does not allow anonymous reading.");
    CTrayHostStates states;
    ASSERT_TRUE(
        PumpUntil([&] { return ReadTrayHostStat(states) && states[0] == HOST_STATE_NO_ACCESS; }));
}

TEST_F(CTrayServiceTest, AHostWithoutAnonymousReadingIsWatchedWithTheUsersLogin)
{
    {
        CUserManager users(m_machine.Path("Users.dat"));
        ASSERT_TRUE(users.Load());
        ASSERT_TRUE(users.AddUser("reader\tread-pw\t2\treads the lists"));
        ASSERT_TRUE(users.Save());
    }
    ASSERT_TRUE(ProductValue::AllowAnonymousRead.Set(0));
    StartService();
    MakeTray({});
    const auto give = [&](const std::string& user, const std::string& password)
    {
        const std::string packed = CHostLogin(LOCAL, user, password).GetPacked();
        COPYDATASTRUCT block;
        block.dwData = TRAY_LOGIN_COPYDATA;
        block.cbData = static_cast<DWORD>(packed.size());
        block.lpData = packed.data();
        return SendMessage(Tray(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block));
    };
    // A wrong password is refused by the host as the anonymous login is.
    EXPECT_EQ(give("reader", "wrong"), TRUE);
    ASSERT_EQ(WriteTrayHosts({LOCAL}), ERROR_SUCCESS);
    SendMessage(Tray(), WM_TRAY_HOSTS_CHANGED, 0, 0);
    ASSERT_TRUE(WaitForState(0, HOST_STATE_NO_ACCESS));

    // The right one is tried at once, without the reconnection pause, and watches.
    EXPECT_EQ(give("reader", "read-pw"), TRUE);
    ASSERT_TRUE(WaitForState(0, HOST_STATE_CONNECTED));
    CChild& blocked = StartAnnounced("blocked5");
    ASSERT_TRUE(PumpUntil([&] { return EventPids(LOCAL) == std::vector<DWORD>{blocked.pid}; }));

    // The login stays with the host across a loss of the service.
    StopService(/*kill*/ true);
    ASSERT_TRUE(WaitForState(0, HOST_STATE_DISCONNECTED));
    StartService();
    m_clock.Advance(HOST_RECONNECT_PAUSE_MS);
    SendMessage(Tray(), WM_TIMER, TIMER_HOSTS, 0);
    ASSERT_TRUE(WaitForState(0, HOST_STATE_CONNECTED));
}

TEST_F(CTrayServiceTest, ADisconnectEndsTheLongCallWithoutKillingTheWorker)
{
    StartService();
    MakeTray({LOCAL});
    ASSERT_TRUE(WaitForState(0, HOST_STATE_CONNECTED));
    // The tray ends: the service closes the context, the worker returns and is joined.
    m_tray->DisconnectAll();
    EXPECT_TRUE(m_tray->GetHostNames().empty());
    // The service is free for a new tray at once (its connection slot was given back).
    m_tray.reset();
    MakeTray({LOCAL});
    ASSERT_TRUE(WaitForState(0, HOST_STATE_CONNECTED));
}
} // namespace

namespace
{
TEST_F(CTrayServiceTest, AHostThatNeverAnswersTheConnectIsLeftWithoutWaitingForIt)
{
    // A listener whose queue is full: the kernel lets further connects wait unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(0x7F000005); // 127.0.0.5
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof at;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const int queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    const unsigned port = ntohs(at.sin_port);
    SetMachineSetting("RpcTcpPort", std::to_string(port));

    MakeTray({"127.0.0.5"});
    // The worker's connect waits: the kernel shows its socket sending SYN to the host.
    char remote[32];
    std::snprintf(remote, sizeof remote, "0500007F:%04X 02", port);
    ASSERT_TRUE(
        PumpUntil([&] { return ReadFileText("/proc/net/tcp").find(remote) != std::string::npos; }))
        << "the tray never tried the host";
    const auto start = std::chrono::steady_clock::now();
    m_tray->DisconnectAll();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(m_tray->GetHostNames().empty());
    // The kernel would have let the connect wait about two minutes.
    EXPECT_LT(took, std::chrono::seconds(60));
    ::close(queued);
    ::close(listener);
}

TEST_F(CTrayServiceTest, AHostThatStopsAnsweringIsLeftWithoutWaitingForIt)
{
    StartService();
    MakeTray({LOCAL});
    ASSERT_TRUE(WaitForState(0, HOST_STATE_CONNECTED));
    // The service hangs: it answers nothing any more.
    ASSERT_EQ(::kill(m_service, SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    m_tray->DisconnectAll();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(m_tray->GetHostNames().empty());
    // The calls were cancelled after their wait, not waited for without end.
    EXPECT_LT(took, std::chrono::seconds(60));
    ::kill(m_service, SIGCONT);
}
} // namespace

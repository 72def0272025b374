// The tray program's window as the desktop sees it: the icon and its tooltip, the balloons
// and their spacing, the left click, the menu, the Processes page's registration, the host
// table and the programs the tray starts.
#include "TrayFixture.h"

#include "ChildProcess.h"
#include "companions/tray/TrayMain.h"
#include "tests/platform/ui/PeerProcess.h"

#include "platform/process/CommandLine.h"
#include <poll.h>
#include <thread>

#include <QApplication>
#include <sys/stat.h>

#include <cstdio>

namespace
{
// Checks the tray through what it asks of the desktop: recorders stand in for the icon, menu,
// message box and launcher, and each test compares their logs with exact texts and arguments. Most
// tests build a tray with MakeTray and then hand it events or window messages. SendMessage has
// been handled when it returns, while clicks and other posted work need Pump or PumpUntil before
// the result is read. Spacing and retry limits follow the manual clock, so a test must advance it,
// but the timers that look at the clock run in real time.
const std::string LOCAL = LOCAL_HOST_NAME;
// The tooltip of an empty list, expected both at the start and after the last event has left.
const char* const TIP_NONE = "Quillorvane:\n0 items in list.\nClick to show the list.";

// A window of the test that stands for the notification centre's Processes page.
class CFakePage
{
  public:
    CFakePage()
    {
        m_widget = new QWidget;
        // The handler writes what reaches the page into m_log, in order of arrival, so a test can
        // compare both content and sequence.
        m_hwnd =
            RegisterWindow(m_widget, "#32770",
                           [this](CWindowMessage& msg) -> LRESULT
                           {
                               if (msg.message == WM_COPYDATA)
                               {
                                   const auto* b =
                                       reinterpret_cast<const COPYDATASTRUCT*>(msg.lParam);
                                   auto e = CHostEvent::FromPacked(b->lpData, b->cbData);
                                   // An entry reads "copy", the host and the packed size. A
                                   // question mark takes the place of the host when the bytes do
                                   // not unpack into an event.
                                   m_log.push_back("copy " + (e ? e->GetHost() : "?") + " " +
                                                   std::to_string(b->cbData));
                                   // A nonzero answer to WM_COPYDATA tells the sender that the
                                   // data was taken.
                                   return 1;
                               }
                               // Logged as an offset from WM_USER, so WM_USER + 260 becomes "msg
                               // 260". Lower messages, such as those of ordinary window handling,
                               // stay out of the log.
                               if (msg.message >= WM_USER)
                                   m_log.push_back("msg " + std::to_string(msg.message - WM_USER));
                               return 0;
                           });
    }
    // The handler captures this object, so the window must not outlive it.
    ~CFakePage() { DestroyWindow(m_hwnd); }
    HWND m_hwnd = 0;
    QWidget* m_widget = nullptr;
    std::vector<std::string> m_log;
};

TEST_F(CTrayTest, TheIconShowsWhetherEventsAreHeldAndHowMany)
{
    MakeTray();
    auto icon = Icon();
    EXPECT_EQ(icon.data.hIcon, IDI_TRAY_NO_EVENTS);
    EXPECT_EQ(icon.data.szTip, TIP_NONE);
    EXPECT_EQ(icon.data.uCallbackMessage, WM_TRAY_ICON);
    EXPECT_EQ(icon.version, NOTIFYICON_VERSION);
    EXPECT_EQ(GetWindowText(Tray()), "9389983432110_QuillorvaneTray");
    // The window can be found by its class name although it is not visible.
    EXPECT_EQ(FindWindow("QVTRAY", nullptr), Tray());
    EXPECT_FALSE(IsWindowVisible(Tray()));

    Deliver("server", ProcessRecord(10, PROCESS_STATUS_BLOCKED));
    // With FALSE as the third argument a running process still counts as pending, so the list
    // grows to 2. The record for pid 10 further down has the same status without that argument and
    // settles its process.
    Deliver("server", ProcessRecord(11, PROCESS_STATUS_RUNNING, FALSE));
    icon = Icon();
    EXPECT_EQ(icon.data.hIcon, IDI_TRAY_EVENTS);
    EXPECT_EQ(icon.data.szTip, "Quillorvane:\n2 items in list.\nClick to show the list.");
    // A settled process leaves the list, and with the last one the picture changes back.
    Deliver("server", ProcessRecord(10, PROCESS_STATUS_RUNNING));
    Deliver("server", ProcessRecord(11, PROCESS_STATUS_TERMINATED));
    // Deliver first removes what is held for the process and adds the new record only if it is
    // pending. Two settled records therefore take the count from 2 to 0.
    EXPECT_EQ(m_tray->GetEventCount(), 0u);
    EXPECT_EQ(Icon().data.hIcon, IDI_TRAY_NO_EVENTS);
    EXPECT_EQ(Icon().data.szTip, TIP_NONE);
}

TEST_F(CTrayTest, BalloonsComeThirtySecondsApartWithOneRequestWaiting)
{
    MakeTray();
    Deliver("server", ProcessRecord(1, PROCESS_STATUS_BLOCKED));
    ASSERT_EQ(BalloonTexts(),
              std::vector<std::string>{
                  "Quillorvane:\n1 items in list.\nClick on the icon to show the list."});
    EXPECT_EQ(m_icons.Balloons()[0].title, "Quillorvane");
    EXPECT_EQ(m_icons.Balloons()[0].flags, NIIF_WARNING);

    // Within the 30 seconds: the first request waits, the next ones are dropped.
    m_clock.Advance(1000);
    // One second after the first balloon: this request is the one that waits.
    Deliver("server", ProcessRecord(2, PROCESS_STATUS_BLOCKED));
    m_clock.Advance(1000);
    // This request is dropped but its event is kept, which is why the second balloon speaks of 3
    // items.
    Deliver("server", ProcessRecord(3, PROCESS_STATUS_SUSPENDED));
    EXPECT_EQ(BalloonTexts().size(), 1u);
    // The waiting request is retried every second; it passes once the spacing has.
    m_clock.Advance(27999);
    // The clock stands 1000 + 1000 + 27999 = 29999 ms after the first balloon, one short of the
    // spacing. The 1200 ms are real time, enough for a retry to run and be turned away.
    QvUi::ProcessGuiEvents(1200);
    EXPECT_EQ(BalloonTexts().size(), 1u);
    m_clock.Advance(1);
    // The clock has reached 30000 ms, but the balloon appears only when the next retry runs, so
    // the test waits in real time.
    ASSERT_TRUE(PumpUntil([&] { return BalloonTexts().size() == 2; }, 5000));
    // It counts every event that is still new.
    EXPECT_EQ(BalloonTexts()[1],
              "Quillorvane:\n3 items in list.\nClick on the icon to show the list.");
    // Once counted, events raise no balloon text again.
    m_clock.Advance(31000);
    // The spacing has passed again, so the missing balloon can only be due to there being no new
    // events.
    m_tray->ShowBalloon(EBalloon::NewEvents);
    EXPECT_EQ(BalloonTexts().size(), 2u);
}

// A settled event raises no balloon. A pending one from a remote host does so even in a service
// session, while one from the local host needs a user session.
TEST_F(CTrayTest, WhichEventsMayRaiseABalloon)
{
    const struct
    {
        const char* what;
        bool userSession;
        std::string host;
        std::string record;
        bool balloon;
    } cases[] = {
        {"remote pending, service session", false, "server",
         ProcessRecord(5, PROCESS_STATUS_BLOCKED), true},
        {"local pending, service session", false, LOCAL, ProcessRecord(5, PROCESS_STATUS_BLOCKED),
         false},
        {"local pending, user session", true, LOCAL, ProcessRecord(5, PROCESS_STATUS_SUSPENDED),
         true},
        {"remote settled", true, "server", ProcessRecord(5, PROCESS_STATUS_RUNNING), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A minute is more than the 30 seconds between balloons, so a balloon from the case before
        // cannot suppress this one.
        m_clock.Advance(60000);
        m_icons.Clear();
        // The old tray goes first, so that its window and the new one do not exist side by side.
        m_tray.reset();
        MakeTray({}, c.userSession);
        Deliver(c.host, c.record);
        EXPECT_EQ(!BalloonTexts().empty(), c.balloon);
    }
}

TEST_F(CTrayTest, NoBalloonWhileTheNotificationCentreIsInFront)
{
    MakeTray();
    // The centre registers its page; its main window is the active one.
    auto* main = new QWidget;
    const HWND mainHwnd = RegisterWindow(main, "#32770", nullptr);
    main->show();
    main->activateWindow();
    // Activation comes through the event loop. Without this wait the event could arrive while no
    // window is active yet, and a balloon would be right.
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == main; }));
    CFakePage page;
    // The page's own window is never shown; the active window is the separate main one.
    SendMessage(Tray(), WM_TRAY_REGISTER_LIST, page.m_hwnd, 0);
    Deliver("server", ProcessRecord(8, PROCESS_STATUS_BLOCKED));
    EXPECT_TRUE(BalloonTexts().empty());
    // The page got the event all the same.
    EXPECT_EQ(page.m_log.back(),
              "copy server " +
                  std::to_string(CHostEvent("server", ProcessRecord(8, 2)).GetPackedSize()));
    DestroyWindow(mainHwnd);
}

TEST_F(CTrayTest, APageThatRegistersGetsEveryEventOrIsToldToShowTheHosts)
{
    MakeTray();
    CFakePage empty;
    SendMessage(Tray(), WM_TRAY_REGISTER_LIST, empty.m_hwnd, 0);
    Pump();
    // With no event to hand over, the page gets this one message and no copies.
    EXPECT_EQ(empty.m_log, std::vector<std::string>{"msg 260"});

    Deliver("a", ProcessRecord(1, PROCESS_STATUS_BLOCKED));
    Deliver("b", ProcessRecord(2, PROCESS_STATUS_BLOCKED));
    CFakePage page;
    // The held events are sent during the registration itself, oldest first, so the log can be
    // read without a Pump.
    SendMessage(Tray(), WM_TRAY_REGISTER_LIST, page.m_hwnd, 0);
    // Exactly two entries: a page that receives events is not also told to show the hosts.
    ASSERT_EQ(page.m_log.size(), 2u);
    EXPECT_EQ(page.m_log[0].substr(0, 7), "copy a ");
    EXPECT_EQ(page.m_log[1].substr(0, 7), "copy b ");
    // Later events go to the page that registered last.
    Deliver("c", ProcessRecord(3, PROCESS_STATUS_BLOCKED));
    EXPECT_EQ(page.m_log.back().substr(0, 7), "copy c ");
}

TEST_F(CTrayTest, TheEventListKeepsTheNewest128)
{
    MakeTray();
    // One event more than the list holds: pid 1 falls out and pids 2 to 129 remain. AddEvent
    // changes the list directly, so nothing has to be pumped.
    for (DWORD pid = 1; pid <= 129; ++pid)
        m_tray->AddEvent("server", ProcessRecord(pid, PROCESS_STATUS_BLOCKED));
    const auto events = m_tray->GetEvents();
    ASSERT_EQ(events.size(), 128u);
    EXPECT_TRUE(IsPendingRecord(events.front().GetRecord()));
    DWORD first = 0, last = 0;
    ParseProcessRecord(events.front().GetRecord(), nullptr, nullptr, &first);
    ParseProcessRecord(events.back().GetRecord(), nullptr, nullptr, &last);
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(last, 129u);
    // Events of the same pid on another host stay; of the host, they go.
    m_tray->AddEvent("other", ProcessRecord(5, PROCESS_STATUS_BLOCKED));
    // The list was full, so the new event pushed out pid 2: 127 events of "server" and one of
    // "other".
    EXPECT_EQ(m_tray->GetEventCount(), 128u);
    m_tray->RemoveProcessEvents("server", ProcessRecord(5, PROCESS_STATUS_RUNNING).c_str());
    // Only pid 5 of "server" has gone, which leaves 126 + 1. Pid 5 of "other" is still there.
    EXPECT_EQ(m_tray->GetEventCount(), 127u);
    m_tray->RemoveHostEvents("server");
    EXPECT_EQ(m_tray->GetEventCount(), 1u);
    EXPECT_TRUE(m_boxes.Calls().empty());
    // A null record names no process: the list reports it in a message box instead of removing
    // anything.
    m_tray->RemoveProcessEvents("other", nullptr);
    ASSERT_EQ(m_boxes.Calls().size(), 1u);
    EXPECT_EQ(m_boxes.Calls()[0].text, "Error! (1)");
}

TEST_F(CTrayTest, ALeftClickOpensTheConsoleOrTheCentre)
{
    const std::string folder = TEST_APP_FOLDER;
    const struct
    {
        const char* what;
        std::vector<std::pair<std::string, DWORD>> events;
        // The full argument list expected. A question mark stands for the tray's window handle,
        // which is not known until the tray of that case exists.
        std::vector<std::string> started;
    } cases[] = {
        {"no event: the console for the local host",
         {},
         {folder + "\\Quillorvane.exe", LOCAL, "/p", "-1"}},
        // A host without a connection counts as pending: its newest process is opened.
        {"events of one host",
         {{"Server", 30}, {"server", 31}},
         {folder + "\\Quillorvane.exe", "server", "/p", "31"}},
        {"events of two hosts",
         {{"server", 30}, {"other", 40}},
         {folder + "\\QVProcs.exe", "/h", "?"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_tray.reset();
        MakeTray();
        // "Server" and "server" count as one host, so the second case opens the console at pid 31,
        // the newer event, and not the centre.
        for (const auto& [host, pid] : c.events)
            m_tray->AddEvent(host, ProcessRecord(pid, PROCESS_STATUS_BLOCKED));
        // Drops the starts recorded before the click, including those of the case before.
        m_launcher.Clear();
        ASSERT_TRUE(m_icons.Click(Tray(), TRAY_ICON_ID, WM_LBUTTONDOWN));
        Pump();
        auto expected = c.started;
        if (expected.back() == "?")
            expected.back() = std::to_string(Tray());
        ASSERT_FALSE(m_launcher.Starts().empty());
        EXPECT_EQ(m_launcher.Starts().back().argv, expected);
    }
}

// The texts of a menu's items, popups as "[text: items]".
std::string Items(const CMenu& menu)
{
    // A plain item gives its text and id, as in "Close and Exit=137", with a star after the text
    // if it is the menu's default. A separator gives "-", and a popup is written by a recursive
    // call.
    std::string s;
    for (size_t i = 0; i < menu.GetItemCount(); ++i)
    {
        const CMenu::CItem& item = menu.GetItem(i);
        if (!s.empty())
            s += "|";
        if (item.flags & MF_SEPARATOR)
            s += "-";
        else if (item.flags & MF_POPUP)
            s += "[" + item.text + ": " + Items(*item.popup) + "]";
        else
            s += item.text + (menu.GetDefaultItem() == item.id ? "*" : "") + "=" +
                 std::to_string(item.id);
    }
    return s;
}

TEST_F(CTrayTest, TheMenuOffersTheRemoteHostsAndTheLocalDefault)
{
    const struct
    {
        const char* what;
        std::vector<std::string> hosts;
        std::string items;
    } cases[] = {
        {"the local host alone",
         {LOCAL},
         "&Help=132|-|Open Administrator (local host)*=32772|[Open Administrator: Other...=138]|"
         "Open Notification Center=139|-|Close and Exit=137"},
        {"several hosts",
         {"127.0.0.2", LOCAL, "127.0.0.3"},
         "&Help=132|-|Open Administrator (local host)=32772|[Open Administrator: "
         "127.0.0.2=1026|127.0.0.3=1028|Other...=138]|Open Notification Center=139|-|Close "
         "and Exit=137"},
        {"one remote host",
         {"127.0.0.2"},
         "&Help=132|-|Open Administrator (local host)=32772|[Open Administrator: "
         "127.0.0.2=1026|Other...=138]|Open Notification Center=139|-|Close and Exit=137"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_tray.reset();
        MakeTray(c.hosts);
        // The recorder keeps the menus of earlier cases, so one more than before proves that this
        // click opened exactly one.
        const size_t before = m_menus.Menus().size();
        ASSERT_TRUE(m_icons.Click(Tray(), TRAY_ICON_ID, WM_CONTEXTMENU));
        Pump();
        ASSERT_EQ(m_menus.Menus().size(), before + 1);
        EXPECT_EQ(Items(m_menus.Menus().back()), c.items);
    }
}

TEST_F(CTrayTest, MenuCommandsStartTheirPrograms)
{
    MakeTray({LOCAL, "127.0.0.2", "127.0.0.3"});
    const std::string folder = TEST_APP_FOLDER;
    const struct
    {
        UINT command;
        std::vector<std::string> argv;
    } cases[] = {
        {ID_TRAY_HOST_FIRST + 2, {folder + "\\Quillorvane.exe", "127.0.0.3", "/p", "-1"}},
        {ID_TRAY_OPEN_LOCAL, {folder + "\\Quillorvane.exe", LOCAL, "/p", "-1"}},
        {ID_TRAY_OPEN_OTHER, {folder + "\\Quillorvane.exe"}},
        {ID_TRAY_OPEN_CENTRE, {folder + "\\QVProcs.exe", "/h", std::to_string(Tray())}},
    };
    for (const auto& c : cases)
    {
        m_launcher.Clear();
        // The answer is what the recorded menu will return as the user's choice, so it must be
        // queued before the click opens the menu.
        m_menus.QueueAnswer(c.command);
        ASSERT_TRUE(m_icons.Click(Tray(), TRAY_ICON_ID, WM_RBUTTONDOWN));
        Pump();
        // Pump ends once the work posted before it is done. A command posted while the click is
        // being handled lands behind that mark and needs the second round.
        Pump();
        ASSERT_EQ(m_launcher.Starts().size(), 1u) << c.command;
        EXPECT_EQ(m_launcher.Starts()[0].argv, c.argv) << c.command;
    }
    // Help starts the viewer on the input desktop.
    m_launcher.Clear();
    SendMessage(Tray(), WM_COMMAND, ID_TRAY_HELP, 0);
    ASSERT_EQ(m_launcher.Starts().size(), 1u);
    EXPECT_EQ(m_launcher.Starts()[0].argv.back(), folder + "\\Quillorvane.chm");
    // Compares the last seven characters, "\hh.exe", so the folder of the viewer may be whatever
    // the machine has.
    EXPECT_EQ(
        m_launcher.Starts()[0].argv.front().substr(m_launcher.Starts()[0].argv.front().size() - 7),
        "\\hh.exe");
    // Fixes the window station alone; the name of the desktop after the backslash is left open.
    EXPECT_EQ(m_launcher.Starts()[0].desktop.substr(0, 8), "WinSta0\\");
    // "Close and Exit" takes the icon away and ends the loop.
    SendMessage(Tray(), WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_FALSE(m_icons.GetIcon(Tray(), TRAY_ICON_ID, nullptr));
    // The fixture's quit callback records the exit code instead of ending the test process, so the
    // tray can still be examined here.
    EXPECT_EQ(m_quit, std::vector<int>{0});
}

TEST_F(CTrayTest, AFailedStartIsShownWithItsCommandLineAndError)
{
    MakeTray();
    m_launcher.SetError(ERROR_FILE_NOT_FOUND);
    m_boxes.Clear();
    SendMessage(Tray(), WM_COMMAND, ID_TRAY_OPEN_LOCAL, 0);
    ASSERT_EQ(m_boxes.Calls().size(), 1u);
    // The program and the host contain spaces and are shown in quotes; "/p" and "-1" are not. The
    // 2 is the value of ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(m_boxes.Calls()[0].text, "Failed to start process:\n\"C:\\Program "
                                       "Files\\Quillorvane\\Quillorvane.exe\" \"(local host)\" "
                                       "/p -1\nerror: 2");
    EXPECT_EQ(m_boxes.Calls()[0].caption, "Quillorvane");
    EXPECT_EQ(m_boxes.Calls()[0].type, MB_OK | MB_ICONWARNING);
    // The local agent's and the help's failures are not shown.
    m_boxes.Clear();
    // The launcher still fails at this point, so the absence of a box shows that both calls keep
    // the failure to themselves.
    m_tray->StartLocalAgent();
    m_tray->ShowHelp();
    EXPECT_TRUE(m_boxes.Calls().empty());
}

TEST_F(CTrayTest, AHostNameWithQuotesStaysOneArgument)
{
    MakeTray();
    // The name holds a quote, a space and something that looks like a switch. Joined carelessly
    // into a command line, it would break into several arguments.
    m_tray->OpenAdministrator("evil\" /Y x", 12);
    ASSERT_FALSE(m_launcher.Starts().empty());
    EXPECT_EQ(m_launcher.Starts().back().argv,
              (std::vector<std::string>{std::string(TEST_APP_FOLDER) + "\\Quillorvane.exe",
                                        "evil\" /Y x", "/p", "12"}));
    // Goes the whole way round: the four arguments are quoted into one line, and splitting that
    // line must give the same four back.
    const std::string line = DisplayCommandLine(m_launcher.Starts().back().argv);
    EXPECT_EQ(CommandLineToArgv(line), m_launcher.Starts().back().argv);
}

TEST_F(CTrayTest, TheHostTableKeepsThirtyTwoHostsAndUnchangedConnections)
{
    std::vector<std::string> forty;
    std::string stored;
    for (int i = 0; i < 40; ++i)
    {
        forty.push_back("127.0.1." + std::to_string(i + 1));
        // The stored form is one string with commas between the names and none at either end.
        stored += (i ? "," : "") + forty.back();
    }
    // Written by hand: the centre never stores more than 32.
    CRegKey user;
    ASSERT_EQ(user.Create(HKEY_CURRENT_USER, TRAY_USER_KEY), ERROR_SUCCESS);
    ASSERT_EQ(user.SetStringValue(TRAY_HOSTS_VALUE, stored), ERROR_SUCCESS);
    MakeTray();
    ASSERT_EQ(m_tray->GetHostNames().size(), 32u);
    EXPECT_EQ(m_tray->GetHostNames().back(), "127.0.1.32");
    // Every connection was tried and failed (nobody listens).
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            for (size_t i = 0; i < 32; ++i)
                if (m_tray->GetHostState(i) != HOST_STATE_DISCONNECTED)
                    return false;
            return true;
        },
        20000));
    CTrayHostStates states;
    // The states are also published outside the tray and may follow the tray's own table a little
    // later, hence the second wait. A 0 means disconnected.
    ASSERT_TRUE(PumpUntil([&] { return ReadTrayHostStat(states) && states[31] == 0; }));
    EXPECT_EQ(states[0], 0);

    // Reloading with one host fewer keeps the others' states and drops the host's events.
    m_tray->AddEvent("127.0.1.2", ProcessRecord(4, PROCESS_STATUS_BLOCKED));
    // Both events have pid 4, so the one that stays shows that the removal goes by host and not by
    // process.
    m_tray->AddEvent("127.0.1.3", ProcessRecord(4, PROCESS_STATUS_BLOCKED));
    std::vector<std::string> fewer(forty.begin(), forty.begin() + 3);
    fewer.erase(fewer.begin() + 1);
    ASSERT_EQ(WriteTrayHosts(fewer), ERROR_SUCCESS);
    SendMessage(Tray(), WM_TRAY_HOSTS_CHANGED, 0, 0);
    EXPECT_EQ(m_tray->GetHostNames(), fewer);
    EXPECT_EQ(m_tray->GetHostState(0), HOST_STATE_DISCONNECTED) << "not connected anew";
    ASSERT_EQ(m_tray->GetEventCount(), 1u);
    EXPECT_EQ(m_tray->GetEvents()[0].GetHost(), "127.0.1.3");
    ASSERT_TRUE(ReadTrayHostStat(states));
    EXPECT_EQ(states[1], 0);
    EXPECT_EQ(states[2], 0xFF) << "empty slots";
}

TEST_F(CTrayTest, ALostHostIsRetriedOnlyAfterTenSeconds)
{
    // The host's "service" accepts connections and closes them: each try is one accept.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t len = sizeof a;
    // Reads back the port that was picked; it must be in the settings before MakeTray starts to
    // connect.
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    SetMachineSetting("RpcTcpPort", std::to_string(ntohs(a.sin_port)));
    int tries = 0;
    // Accepts and closes what is waiting and returns the total number of tries so far. With a time
    // above zero it waits for the first connection; with 0 it takes just what is already there.
    const auto accepted = [&](int ms)
    {
        pollfd p{listener, POLLIN, 0};
        while (::poll(&p, 1, 0) == 1 ||
               (ms > 0 && PumpUntil([&] { return ::poll(&p, 1, 0) == 1; }, ms)))
        {
            ::close(::accept(listener, nullptr, nullptr));
            ++tries;
            // After one connection the loop no longer waits but still empties the queue, so a
            // surplus try would be counted too.
            ms = 0;
        }
        return tries;
    };
    MakeTray({"127.0.0.2"});
    ASSERT_EQ(accepted(10000), 1);
    ASSERT_TRUE(PumpUntil([&] { return m_tray->GetHostState(0) == HOST_STATE_DISCONNECTED; }));
    // The Disconnected balloon told of it.
    ASSERT_TRUE(PumpUntil([&] { return !BalloonTexts().empty(); }));
    EXPECT_EQ(BalloonTexts().back(), "Disconnected from '127.0.0.2'");
    // Within ten seconds the timer's reconnection leaves it alone.
    m_clock.Advance(9999);
    // The timer message is sent by hand, so the test does not depend on when the real timer fires.
    // At 9999 ms neither it nor the connect message may lead to a new try.
    SendMessage(Tray(), WM_TIMER, TIMER_HOSTS, 0);
    SendMessage(Tray(), WM_TRAY_CONNECT_HOSTS, 0, 0);
    Pump();
    EXPECT_EQ(m_tray->GetHostState(0), HOST_STATE_DISCONNECTED);
    EXPECT_EQ(accepted(0), 1);
    m_clock.Advance(1);
    // Exactly 10000 ms on the clock: the limit itself already allows the retry. The total then
    // goes from 1 to 2.
    SendMessage(Tray(), WM_TIMER, TIMER_HOSTS, 0);
    EXPECT_EQ(accepted(10000), 2);
    // Lets the second loss reach the tray before the listener is closed and the test ends.
    ASSERT_TRUE(PumpUntil([&] { return m_tray->GetHostState(0) == HOST_STATE_DISCONNECTED; }));
    ::close(listener);
}

TEST_F(CTrayTest, TheIconComesBackWhenTheTrayHostRestarts)
{
    MakeTray();
    m_icons.SetAvailable(false);
    EXPECT_FALSE(m_icons.GetIcon(Tray(), TRAY_ICON_ID, nullptr));
    m_icons.SetAvailable(true);
    // The registered message with which the Windows shell announces a new taskbar; programs are
    // expected to add their icons again on it.
    PostMessage(Tray(), RegisterWindowMessage("TaskbarCreated"), 0, 0);
    Pump();
    EXPECT_EQ(Icon().data.hIcon, IDI_TRAY_NO_EVENTS);
}

TEST_F(CTrayTest, WithoutATrayOrWithEnableTrayZeroTheHostsAreStillWatched)
{
    // No system tray on the desktop: no icon, a line on standard error.
    m_icons.SetAvailable(false);
    // The line is written while the tray is being created, so the capture has to begin before
    // MakeTray.
    testing::internal::CaptureStderr();
    MakeTray({"127.0.0.2"});
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("no system tray"), std::string::npos) << said;
    // MakeTray has already checked that Create succeeds: a missing tray costs the icon, not the
    // program.
    EXPECT_FALSE(m_tray->HasIcon());
    EXPECT_EQ(m_tray->GetHostNames().size(), 1u);
    m_tray.reset();

    // "EnableTray" 0: the icon is never asked for.
    m_icons.SetAvailable(true);
    m_icons.Clear();
    // Must be set before MakeTray, where the icon would otherwise be requested.
    ASSERT_TRUE(SetProductDword("EnableTray", 0));
    MakeTray({"127.0.0.2"});
    EXPECT_TRUE(m_icons.Requests().empty());
    EXPECT_EQ(m_tray->GetHostNames().size(), 1u);
    Deliver("127.0.0.2", ProcessRecord(3, PROCESS_STATUS_BLOCKED));
    // A pending event would normally change the icon and raise a balloon; here it leads to no
    // request either.
    EXPECT_TRUE(m_icons.Requests().empty());
}

TEST_F(CTrayTest, TheEndOfTheSessionDisconnectsEveryHost)
{
    MakeTray({"127.0.0.2"});
    // Without a local host that asks for a check, the session may end.
    EXPECT_EQ(SendMessage(Tray(), WM_QUERYENDSESSION, 0, 0), 1);
    // TRUE says that the session is really ending; FALSE would mean that the end was called off.
    SendMessage(Tray(), WM_ENDSESSION, TRUE, 0);
    EXPECT_TRUE(m_tray->GetHostNames().empty());
    CTrayHostStates states;
    ASSERT_TRUE(ReadTrayHostStat(states));
    EXPECT_EQ(states[0], 0xFF);
}

TEST_F(CTrayTest, OneTrayPerUser)
{
    // Holds the instance to the end of the test, so that both children start while it is taken.
    CNamedMutex mine;
    ASSERT_TRUE(TakeTrayInstance(mine));
    // Another process of the same user is refused with the message.
    const int second = RunChild(
        []
        {
            // The child needs a recorder of its own, since what it records does not reach the
            // parent. Only the exit code comes back: 1 if it got the instance, 2 if the message
            // was wrong, 0 if all was as expected.
            CRecordingMessageBoxService boxes;
            CNamedMutex again;
            if (TakeTrayInstance(again))
                return 1;
            const auto calls = boxes.Calls();
            return calls.size() == 1 &&
                           calls[0].text == "Another instance of QVTray.exe is already running!" &&
                           calls[0].type == (MB_OK | MB_ICONINFORMATION)
                       ? 0
                       : 2;
        });
    EXPECT_EQ(second, 0);
    // Another user's tray is an instance of its own.
    ::chmod(m_machine.Root().c_str(), 0755);
    // The machine root was opened to other users just before, so a process under another account
    // can reach its files.
    const int otherUser = RunNobodyChild(
        []
        {
            CRecordingMessageBoxService boxes;
            CNamedMutex own;
            return TakeTrayInstance(own) && boxes.Calls().empty() ? 0 : 1;
        });
    EXPECT_EQ(otherUser, 0);
}

TEST_F(CTrayTest, MessagesFromAnotherUserAreRefused)
{
    MakeTray({"127.0.0.2"});
    ::chmod(m_machine.Root().c_str(), 0755);
    // The stored list now has two hosts while the tray holds one, so a reload will be visible in
    // the number of names.
    ASSERT_EQ(WriteTrayHosts({"127.0.0.2", "127.0.0.3"}), ERROR_SUCCESS);
    const std::string tray = std::to_string(Tray());
    int result = -1;
    // Runs on a second thread because the GUI thread has to keep pumping while the other program
    // tries to reach the window.
    std::thread other([&] { result = RunProgram({PeerPath(), "send", tray}, /*asNobody*/ true); });
    ASSERT_TRUE(PumpUntil([&] { return result != -1; }, 20000));
    other.join();
    EXPECT_EQ(result, PEER_SEND_REFUSED);
    // A program of the tray's own user is heard.
    SendMessage(Tray(), WM_TRAY_HOSTS_CHANGED, 0, 0);
    // The same kind of message from the tray's own user does reload the table, from one host to
    // two.
    EXPECT_EQ(m_tray->GetHostNames().size(), 2u);
}
} // namespace

// The notification centre: its command line, the Processes page fed by the tray's events,
// the Hosts page and the tray messages it sends, the hand-over to the console and where
// its window opens.
#include "ProcsFixture.h"

#include "common/util/RegValue.h"
#include "platform/registry/Registry.h"

#include <QGuiApplication>
#include <QScreen>

namespace
{
const std::string LOCAL = LOCAL_HOST_NAME;

// The pointers lead into the strings of args, which must outlive the result and stay unchanged. No
// null pointer ends the array; the callers pass its size.
std::vector<char*> Args(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    return argv;
}

// Only the first letter of a flag counts, and its case matters: "/hwnd" works as "/h", "/H" does
// not. The last flag is kept even when it brings no handle, so "/h 9 /x 8" leaves handle 9 and
// flag x.
TEST(QVProcsCmdLineTest, OnlyAHandleAfterAnHFlagCounts)
{
    const struct
    {
        std::vector<std::string> args;
        HWND tray;
        char lastFlag;
    } cases[] = {
        {{"QVProcs"}, 0, 0},
        {{"QVProcs", "/x", "123"}, 0, 'x'},
        {{"QVProcs", "/h", "123"}, 123, 'h'},
        {{"QVProcs", "-h", "77"}, 77, 'h'},
        {{"QVProcs", "/hwnd", "5"}, 5, 'h'},
        {{"QVProcs", "/H", "5"}, 0, 'H'},
        {{"QVProcs", "/h", "abc"}, 0, 'h'},
        {{"QVProcs", "123", "/h"}, 0, 'h'},
        {{"QVProcs", "/h", "9", "/x", "8"}, 9, 'x'},
    };
    for (const auto& c : cases)
    {
        // A copy, because argv needs writable text and the table is const.
        std::vector<std::string> args = c.args;
        std::vector<char*> argv = Args(args);
        CQVProcsCmdLine cmd;
        cmd.Parse(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(cmd.GetTrayWindow(), c.tray) << args.back();
        EXPECT_EQ(cmd.GetLastFlag(), c.lastFlag) << args.back();
    }
}

// Without a tray handle the program shows one message box and returns 0. In the second case 123
// follows /x and is therefore no handle.
TEST_F(CProcsTest, WithoutTheTrayTheCentreOnlyShowsItsMessage)
{
    for (std::vector<std::string> args :
         {std::vector<std::string>{"QVProcs"}, std::vector<std::string>{"QVProcs", "/x", "123"}})
    {
        m_boxes.Clear();
        std::vector<char*> argv = Args(args);
        EXPECT_EQ(RunQVProcsDialog(static_cast<int>(argv.size()), argv.data()), 0);
        ASSERT_EQ(m_boxes.Calls().size(), 1u);
        EXPECT_EQ(m_boxes.Calls()[0].text, "This program can only be started by the "
                                           "Quillorvane\nicon in the task bar status area.");
        // The type also carries other flags; the mask leaves only the icon.
        EXPECT_EQ(m_boxes.Calls()[0].type & MB_ICONMASK, MB_ICONINFORMATION);
    }
}

// A row is identified by host and pid together. A process stays listed while it is blocked or
// suspended, or while its checksum is invalid even though it runs. An update removes the old row
// and appends the new one at the end.
TEST_F(CProcsTest, TheProcessesPageRegistersAndHoldsOneRowPerPendingProcess)
{
    Open();
    ASSERT_FALSE(m_trayLog.empty());
    // The page registers with the tray by sending its own window handle, so that the tray knows
    // where events go.
    EXPECT_EQ(m_trayLog[0], "210:" + std::to_string(Procs().GetWindow()) + ":0");
    EXPECT_EQ(GetWindowText(m_dlg->GetWindow()), "Quillorvane Notification Center");
    // The Processes page is the one shown first.
    EXPECT_TRUE(IsWindowVisible(Procs().GetWindow()));
    EXPECT_FALSE(IsWindowVisible(Hosts().GetWindow()));

    // The steps build on each other, and rows is the whole list after each one. The settled event
    // from "SRV" would remove the row of "srv" if hosts were compared without case. Pid 0xFFFFFFF0
    // must read 4294967280, not -16.
    const struct
    {
        const char* what;
        std::string host;
        std::string record;
        std::vector<std::string> rows;
    } steps[] = {
        {"a blocked process",
         "srv",
         ProcessRecord(12, PROCESS_STATUS_BLOCKED),
         {"srv|12|Suspended|tool.exe|C:\\bin\\tool.exe"}},
        {"the same pid on another host",
         LOCAL,
         ProcessRecord(12, PROCESS_STATUS_RUNNING, FALSE, "C:\\x\\b.exe"),
         {"srv|12|Suspended|tool.exe|C:\\bin\\tool.exe",
          LOCAL + "|12|Invalid checksum|b.exe|C:\\x\\b.exe"}},
        {"an update of a listed process replaces its row",
         "srv",
         ProcessRecord(12, PROCESS_STATUS_SUSPENDED, TRUE, "C:\\y\\c.exe"),
         {LOCAL + "|12|Invalid checksum|b.exe|C:\\x\\b.exe",
          "srv|12|Suspended|c.exe|C:\\y\\c.exe"}},
        {"hosts compare exactly",
         "SRV",
         ProcessRecord(12, PROCESS_STATUS_RUNNING),
         {LOCAL + "|12|Invalid checksum|b.exe|C:\\x\\b.exe",
          "srv|12|Suspended|c.exe|C:\\y\\c.exe"}},
        {"a settled process leaves and adds no row",
         "srv",
         ProcessRecord(12, PROCESS_STATUS_RUNNING),
         {LOCAL + "|12|Invalid checksum|b.exe|C:\\x\\b.exe"}},
        {"a large pid is unsigned",
         "srv",
         ProcessRecord(0xFFFFFFF0u, PROCESS_STATUS_BLOCKED),
         {LOCAL + "|12|Invalid checksum|b.exe|C:\\x\\b.exe",
          "srv|4294967280|Suspended|tool.exe|C:\\bin\\tool.exe"}},
    };
    for (const auto& s : steps)
    {
        // The answer is 1 for each well-formed event, also for one that adds no row.
        EXPECT_EQ(SendEvent(s.host, s.record), 1) << s.what;
        EXPECT_EQ(Rows(), s.rows) << s.what;
    }
    // Row 0 is the process on the local host, the only one left from the earlier steps.
    ASSERT_NE(Procs().GetRowProcess(0), nullptr);
    EXPECT_EQ(Procs().GetRowProcess(0)->GetPid(), 12u);
}

// A packet is the host, a zero byte, the record and a closing zero byte, with dwData 0. Each case
// breaks one of these rules, must be answered with 0 and must leave the list empty.
TEST_F(CProcsTest, PacketsThatDoNotHoldAnEventAreIgnored)
{
    Open();
    const std::string good =
        CHostEvent("srv", ProcessRecord(5, PROCESS_STATUS_BLOCKED)).GetPacked();
    EXPECT_EQ(SendPacket(good, 1), 0) << "dwData other than 0";
    EXPECT_EQ(SendPacket(""), 0) << "no data";
    // The explicit length keeps the zero byte, at which the plain constructor would stop.
    EXPECT_EQ(SendPacket(std::string("srv\0", 4)), 0) << "no record";
    // Without its last byte the record has no end inside the block.
    EXPECT_EQ(SendPacket(good.substr(0, good.size() - 1)), 0) << "record not ended inside";
    EXPECT_EQ(SendPacket(std::string("srv\0\0", 5)), 0) << "empty record";
    EXPECT_TRUE(Rows().empty());
    // The same packet unharmed is still taken after all the refused ones.
    EXPECT_EQ(SendPacket(good), 1);
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(CProcsTest, ClearingRemovesEveryRowOrThoseOfOneHost)
{
    // The clear message names a host by its position in this list, so the list is stored before
    // the page opens.
    ASSERT_EQ(WriteTrayHosts({"a", "b"}), ERROR_SUCCESS);
    Open();
    SendEvent("a", ProcessRecord(1, PROCESS_STATUS_BLOCKED));
    SendEvent("b", ProcessRecord(2, PROCESS_STATUS_BLOCKED));
    SendEvent("a", ProcessRecord(3, PROCESS_STATUS_BLOCKED));
    // With wParam 1, lParam is the position of the host: 0 is "a", so pids 1 and 3 go and pid 2
    // stays.
    SendMessage(Procs().GetWindow(), WM_TRAY_CLEAR_LIST, 1, 0);
    EXPECT_EQ(Rows(), std::vector<std::string>{"b|2|Suspended|tool.exe|C:\\bin\\tool.exe"});
    // Only the row of "b" is left by now, and this empties the list.
    SendMessage(Procs().GetWindow(), WM_TRAY_CLEAR_LIST, 0, 1);
    EXPECT_TRUE(Rows().empty());
    // A changed host list empties the page, which registers again.
    SendEvent("a", ProcessRecord(1, PROCESS_STATUS_BLOCKED));
    // Drops the registration made by Open, so that only the new one is compared.
    m_trayLog.clear();
    SendMessage(Procs().GetWindow(), WM_TRAY_HOSTS_CHANGED, 0, 0);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(m_trayLog,
              std::vector<std::string>{"210:" + std::to_string(Procs().GetWindow()) + ":0"});
}

// Before it acts on a double click, the page asks the tray whether the process still waits. The
// answer 0 leads to a refresh of the host, any pid not in m_pending to the console.
TEST_F(CProcsTest, ADoubleClickOpensTheConsoleOrRefreshesAHostWhoseProcessNoLongerWaits)
{
    ASSERT_EQ(WriteTrayHosts({LOCAL, "srv"}), ERROR_SUCCESS);
    Open();
    // The event says "SRV" but the stored host is "srv". Its position 1 is found all the same, so
    // this lookup ignores case, unlike the comparison of rows.
    SendEvent("SRV", ProcessRecord(40, PROCESS_STATUS_BLOCKED));
    SendEvent(LOCAL, ProcessRecord(41, PROCESS_STATUS_BLOCKED));
    m_pending[40] = 0;
    m_trayLog.clear();
    Procs().OnDoubleClick(0);
    Pump();
    // First the query with host position 1 and pid 40, then the refresh of host 1.
    EXPECT_EQ(m_trayLog, (std::vector<std::string>{"270:1:40", "232:0:1"}));
    EXPECT_TRUE(m_launcher.Starts().empty());
    EXPECT_TRUE(IsWindow(m_dlg->GetWindow()));

    // A process that still waits: the console for it, and the centre closes.
    Procs().OnDoubleClick(1);
    // The console gets the host and, after /p, the pid to show.
    ASSERT_EQ(m_launcher.Starts().size(), 1u);
    EXPECT_EQ(m_launcher.Starts()[0].argv,
              (std::vector<std::string>{"C:\\QV\\Quillorvane.exe", LOCAL, "/p", "41"}));
    // The window goes a little later than the call returns, so its end is awaited.
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(m_dlg->GetWindow()); }));
}

// On the Processes page the first selected row in list order decides, not the order of selecting:
// {1, 0} still gives row 0, "srv" with pid 7. A host has no process to name and passes -1 as the
// pid. With nothing selected the console starts without arguments.
TEST_F(CProcsTest, OpenAdministratorTakesTheSelectionOfThePageShown)
{
    ASSERT_EQ(WriteTrayHosts({LOCAL, "srv"}), ERROR_SUCCESS);
    const struct
    {
        const char* what;
        int page;
        std::vector<int> selected;
        std::vector<std::string> argv;
    } cases[] = {
        {"no process selected", 0, {}, {"C:\\QV\\Quillorvane.exe"}},
        {"the first selected process", 0, {1, 0}, {"C:\\QV\\Quillorvane.exe", "srv", "/p", "7"}},
        {"a host", 1, {1}, {"C:\\QV\\Quillorvane.exe", "srv", "/p", "-1"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_launcher.Clear();
        // The command closes the centre, so each case opens a new one.
        Open();
        SendEvent("srv", ProcessRecord(7, PROCESS_STATUS_BLOCKED));
        SendEvent(LOCAL, ProcessRecord(8, PROCESS_STATUS_BLOCKED));
        // Page 0 is Processes, page 1 is Hosts.
        m_dlg->SelectPage(c.page);
        SelectRows(c.page == 0 ? Procs().List() : Hosts().List(), c.selected);
        // The same command that the button sends.
        SendMessage(m_dlg->GetWindow(), WM_COMMAND, IDC_OPEN_ADMIN, 0);
        ASSERT_EQ(m_launcher.Starts().size(), 1u);
        EXPECT_EQ(m_launcher.Starts()[0].argv, c.argv);
        ASSERT_TRUE(PumpUntil([&] { return !IsWindow(m_dlg->GetWindow()); }));
    }
}

TEST_F(CProcsTest, TheHostsPageShowsEachHostsStateAndFollowsIt)
{
    ASSERT_EQ(WriteTrayHosts({LOCAL, "a", "b", "c", "d"}), ERROR_SUCCESS);
    CTrayHostStates states;
    states.fill(0xFF);
    states[0] = 1;
    states[1] = 0;
    states[2] = 2;
    states[3] = 3;
    // Stored before Open, so the page shows these states from the start.
    ASSERT_TRUE(WriteTrayHostStat(states));
    Open();
    EXPECT_EQ(Hosts().GetHostNames(), (std::vector<std::string>{LOCAL, "a", "b", "c", "d"}));
    const char* expected[] = {"Connected", "Disconnected", "Connecting...", "No read access",
                              "???"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Hosts().GetHostStatus(i), expected[i]) << i;
    EXPECT_TRUE(Hosts().List()->topLevelItem(4)->icon(0).isNull()) << "no picture for ???";
    EXPECT_FALSE(Hosts().List()->topLevelItem(0)->icon(0).isNull());
    // The 500 ms timer follows the stored states.
    states[1] = 1;
    ASSERT_TRUE(WriteTrayHostStat(states));
    // The limit of 5000 ms leaves room for ten periods of the timer.
    EXPECT_TRUE(PumpUntil([&] { return Hosts().GetHostStatus(1) == "Connected"; }, 5000));
    // The tray asks for the Hosts tab when it holds no event.
    PostMessage(Procs().GetWindow(), WM_TRAY_SHOW_HOSTS, 0, 0);
    // The message was posted, not sent, so the change of page has to be awaited.
    ASSERT_TRUE(PumpUntil([&] { return m_dlg->GetCurrentPage() == 1; }));
    EXPECT_TRUE(IsWindowVisible(Hosts().GetWindow()));
    EXPECT_FALSE(IsWindowVisible(Procs().GetWindow()));
}

TEST_F(CProcsTest, AddingRefusesDuplicatesAndWhatCannotBeStored)
{
    ASSERT_EQ(WriteTrayHosts({"srv"}), ERROR_SUCCESS);
    Open();
    const struct
    {
        const char* what;
        std::string entered;
        bool added;
        std::string message;
    } cases[] = {
        {"localhost becomes (local host)", "localhost", true, ""},
        {"then it is a duplicate", "127.0.0.1", false, "(local host) is already in the list!"},
        {"an exact duplicate", "srv", false, "srv is already in the list!"},
        {"another case is another host", "SRV", true, ""},
        {"a name longer than 27 characters", std::string(28, 'n'), false,
         "The host name '" + std::string(28, 'n') + "' is longer than 27 characters.\n" +
             std::string(28, 'n') + " was not added."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_boxes.Clear();
        m_trayLog.clear();
        EXPECT_EQ(Hosts().AddHost(c.entered), c.added);
        if (c.added)
        {
            EXPECT_TRUE(m_boxes.Calls().empty());
            // The tray reloads, then the page empties and registers again.
            EXPECT_EQ(m_trayLog,
                      (std::vector<std::string>{
                          "230:0:0", "210:" + std::to_string(Procs().GetWindow()) + ":0"}));
        }
        else
        {
            // A refusal shows one warning and sends the tray nothing.
            ASSERT_EQ(m_boxes.Calls().size(), 1u);
            EXPECT_EQ(m_boxes.Calls()[0].text, c.message);
            EXPECT_EQ(m_boxes.Calls()[0].type & MB_ICONMASK, MB_ICONWARNING);
            EXPECT_TRUE(m_trayLog.empty());
        }
    }
    // New hosts are appended, so the stored text keeps the order in which they were entered.
    EXPECT_EQ(ReadTrayHostsText(), "srv,(local host),SRV");
    EXPECT_EQ(Hosts().GetHostNames(), (std::vector<std::string>{"srv", LOCAL, "SRV"}));
}

// Logins reach the test through WM_COPYDATA and end up in m_logins, while the reload message goes
// to m_trayLog. The passwords sent share the prefix "pw-", which the search through the stored
// values at the end relies on.
TEST_F(CProcsTest, ALoginGoesToTheTrayBeforeItsHostAndIsStoredNowhere)
{
    ASSERT_EQ(WriteTrayHosts({"srv"}), ERROR_SUCCESS);
    Open();
    // A new host with a login: the tray has the login before it reloads the list.
    m_trayLog.clear();
    EXPECT_TRUE(Hosts().AddHost("guarded", "reader", "pw-guarded"));
    ASSERT_EQ(m_logins.size(), 1u);
    EXPECT_EQ(m_logins[0].GetHost(), "guarded");
    EXPECT_EQ(m_logins[0].GetUser(), "reader");
    EXPECT_EQ(m_logins[0].GetPassword(), "pw-guarded");
    ASSERT_FALSE(m_trayLog.empty());
    EXPECT_EQ(m_trayLog[0], "230:0:0") << "the list was saved after the login went";
    // A listed host gets its login; without one it stays a duplicate.
    m_boxes.Clear();
    // With a login, a listed host is no duplicate: the login is sent and the list stays as it is.
    EXPECT_TRUE(Hosts().AddHost("srv", "admin", "pw-srv"));
    EXPECT_TRUE(m_boxes.Calls().empty());
    ASSERT_EQ(m_logins.size(), 2u);
    EXPECT_EQ(m_logins[1].GetHost(), "srv");
    EXPECT_EQ(Hosts().GetHostNames(), (std::vector<std::string>{"srv", "guarded"}));
    // Too long for the service: refused with a message, nothing sent.
    EXPECT_FALSE(Hosts().AddHost("other", std::string(32, 'u'), "pw"));
    ASSERT_EQ(m_boxes.Calls().size(), 1u);
    EXPECT_NE(m_boxes.Calls()[0].text.find("at most 31 characters"), std::string::npos);
    EXPECT_EQ(m_logins.size(), 2u);
    // No password in the user's settings.
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, TRAY_USER_KEY, KEY_READ), ERROR_SUCCESS);
    std::vector<std::string> names;
    ASSERT_EQ(key.EnumValueNames(names), ERROR_SUCCESS);
    // An empty key would let the loop below pass without checking a value.
    EXPECT_FALSE(names.empty());
    for (const std::string& name : names)
    {
        DWORD type = 0;
        std::string data;
        // Each value is read as raw data whatever its type, so a password would be found in any of
        // them.
        ASSERT_EQ(QueryKeyValue(HKEY_CURRENT_USER, TRAY_USER_KEY, name.c_str(), type, data, 0),
                  ERROR_SUCCESS);
        EXPECT_EQ(data.find("pw-"), std::string::npos) << name;
    }
}

// 18 names of 26 characters and 17 commas make 485 characters, which fits. One more comma and name
// make 512, one above the limit. Each name is below the limit of 27, so only the total length can
// be refused.
TEST_F(CProcsTest, AListLongerThanTheStoredLimitIsRefusedAtSave)
{
    std::vector<std::string> hosts;
    for (int i = 0; i < 18; ++i)
        hosts.push_back(std::string(26, static_cast<char>('a' + i)));
    ASSERT_EQ(WriteTrayHosts(hosts), ERROR_SUCCESS);
    Open();
    m_boxes.Clear();
    EXPECT_FALSE(Hosts().AddHost(std::string(26, 'z')));
    ASSERT_EQ(m_boxes.Calls().size(), 1u);
    EXPECT_NE(m_boxes.Calls()[0].text.find("longer than 511 characters"), std::string::npos);
    // After the refusal neither the page nor the stored list may hold the new host.
    EXPECT_EQ(Hosts().GetHostNames(), hosts);
    EXPECT_EQ(ReadTrayHosts(), hosts);
}

// Refresh sends one message per selected host with its position, while Connect sends a single
// message without one. Remove stores the shorter list, has the tray reload it and registers the
// page again.
TEST_F(CProcsTest, RemoveConnectAndRefreshTalkToTheTray)
{
    ASSERT_EQ(WriteTrayHosts({"a", "b", "c", "d"}), ERROR_SUCCESS);
    Open();
    const HWND remove = GetDlgItem(Hosts().GetWindow(), IDC_HOST_REMOVE);
    EXPECT_FALSE(IsWindowEnabled(remove));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(Hosts().GetWindow(), IDC_HOST_ADD)));
    // Called directly, because the button is disabled without a selection.
    Hosts().OnRemove();
    ASSERT_EQ(m_boxes.Calls().size(), 1u);
    EXPECT_EQ(m_boxes.Calls()[0].text, "Please select the host(s) to remove from the list.");

    // Rows 1 and 3 are "b" and "d".
    SelectRows(Hosts().List(), {1, 3});
    EXPECT_TRUE(IsWindowEnabled(remove));
    m_trayLog.clear();
    Hosts().OnRefresh();
    // Lets the refresh messages arrive before the log is read.
    Pump();
    EXPECT_EQ(m_trayLog, (std::vector<std::string>{"232:0:1", "232:0:3"}));
    m_trayLog.clear();
    Hosts().OnConnect();
    EXPECT_EQ(m_trayLog, std::vector<std::string>{"231:0:0"});
    m_trayLog.clear();
    Hosts().OnRemove();
    EXPECT_EQ(Hosts().GetHostNames(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(ReadTrayHostsText(), "a,c");
    EXPECT_EQ(m_trayLog, (std::vector<std::string>{
                             "230:0:0", "210:" + std::to_string(Procs().GetWindow()) + ":0"}));

    // A double click on a host opens the console for it.
    Hosts().OnDoubleClick(1);
    // After the removal row 1 is "c", no longer "b".
    ASSERT_EQ(m_launcher.Starts().size(), 1u);
    EXPECT_EQ(m_launcher.Starts()[0].argv,
              (std::vector<std::string>{"C:\\QV\\Quillorvane.exe", "c", "/p", "-1"}));
}

// The app still holds the handle of the tray window, but that window is gone. Hosts must still be
// stored, events taken and the console started.
TEST_F(CProcsTest, WithoutTheTrayThePagesStillWork)
{
    DestroyWindow(m_tray);
    Open();
    EXPECT_TRUE(m_trayLog.empty());
    EXPECT_TRUE(Hosts().AddHost("srv"));
    EXPECT_EQ(ReadTrayHostsText(), "srv");
    SendEvent("srv", ProcessRecord(3, PROCESS_STATUS_BLOCKED));
    // No tray can say whether pid 3 still waits. The console opens all the same, where the answer
    // 0 from a living tray would only refresh the host.
    Procs().OnDoubleClick(0);
    ASSERT_EQ(m_launcher.Starts().size(), 1u);
    EXPECT_EQ(m_launcher.Starts()[0].argv.back(), "3");
}

// The stored values are left, top, width and height, each optional. A missing size is replaced by
// the default of 500 x 300, so left 10 gives right 510. A negative edge, or a right or bottom edge
// above 65535, discards the whole place: 65000 + 600 is too far, 65000 + 535 = 65535 just fits.
TEST(QVProcsPlacementTest, StoredPlacesOutOfRangeGiveTheDefault)
{
    const RECT screen{0, 0, 1280, 1024};
    // The default place ends 50 pixels before the right and bottom edges of the screen: 1280 - 50
    // = 1230 and 1024 - 50 = 974.
    const RECT fallback{1280 - 50 - 500, 1024 - 50 - 300, 1230, 974};
    using S = std::array<std::optional<DWORD>, 4>;
    const struct
    {
        const char* what;
        S stored;
        RECT expected;
    } cases[] = {
        {"nothing stored", S{}, fallback},
        {"a stored place", S{10u, 20u, 600u, 400u}, {10, 20, 610, 420}},
        {"only a position", S{10u, 20u, std::nullopt, std::nullopt}, {10, 20, 510, 320}},
        {"a negative left edge", S{static_cast<DWORD>(-5), 20u, 600u, 400u}, fallback},
        {"a negative top edge", S{5u, static_cast<DWORD>(-1), 600u, 400u}, fallback},
        {"the right edge beyond 65535", S{65000u, 0u, 600u, 400u}, fallback},
        {"the bottom edge at 65535", S{0u, 65000u, 100u, 535u}, {0, 65000, 100, 65535}},
    };
    for (const auto& c : cases)
    {
        const RECT r = ComputePlacement(screen, 500, 300, c.stored);
        EXPECT_EQ(r.left, c.expected.left) << c.what;
        EXPECT_EQ(r.top, c.expected.top) << c.what;
        EXPECT_EQ(r.right, c.expected.right) << c.what;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.what;
    }
}

TEST_F(CProcsTest, TheWindowOpensAtItsPlaceAndKeepsItForNextTime)
{
    Open();
    RECT r{};
    ASSERT_TRUE(GetWindowRect(m_dlg->GetWindow(), &r));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // QRect::right() is the last column inside the rectangle, so 1 is added to get the edge that a
    // RECT uses.
    EXPECT_EQ(r.right, screen.right() + 1 - 50);
    EXPECT_EQ(r.bottom, screen.bottom() + 1 - 50);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    MoveWindow(m_dlg->GetWindow(), 40, 30, width + 100, height + 60);
    Pump();
    // The place is read back after the move, and the stored values are compared with it.
    ASSERT_TRUE(GetWindowRect(m_dlg->GetWindow(), &r));
    // Destroying the dialog stores its place, so the key is read only after this.
    m_dlg.reset();
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, "Software\\Mervantel\\QVProcs\\TmpData\\WndStateTray"),
              ERROR_SUCCESS);
    DWORD x = 0, y = 0, cx = 0, cy = 0;
    ASSERT_EQ(key.QueryDWORDValue("PosX", x), ERROR_SUCCESS);
    key.QueryDWORDValue("PosY", y);
    key.QueryDWORDValue("SizeX", cx);
    key.QueryDWORDValue("SizeY", cy);
    EXPECT_EQ(x, static_cast<DWORD>(r.left));
    EXPECT_EQ(y, static_cast<DWORD>(r.top));
    EXPECT_EQ(cx, static_cast<DWORD>(width + 100));
    EXPECT_EQ(cy, static_cast<DWORD>(height + 60));
    key.Close();

    // Opened again it is where it was left; the list keeps its margins in the page.
    Open();
    // The place stored by the first dialog is now used instead of the default.
    RECT again{};
    ASSERT_TRUE(GetWindowRect(m_dlg->GetWindow(), &again));
    EXPECT_EQ(again.left, r.left);
    EXPECT_EQ(again.right - again.left, width + 100);
    RECT page{}, list{};
    GetClientRect(Procs().GetWindow(), &page);
    GetChildRect(GetDlgItem(Procs().GetWindow(), IDC_PROC_LIST), &list);
    // A client area starts at 0, so the left edge of the list is its left margin; the right margin
    // must equal it, and the bottom one the top.
    EXPECT_EQ(page.right - list.right, list.left);
    EXPECT_EQ(page.bottom - list.bottom, list.top);
    // The "Image Path" column takes what the other four leave.
    EXPECT_EQ(Procs().List()->columnWidth(4), Procs().List()->width() - 320);

    // A stored negative position gives the default place.
    m_dlg.reset();
    // Written only after the dialog is gone, as closing it would store its own position over this
    // value.
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, "Software\\Mervantel\\QVProcs\\TmpData\\WndStateTray",
                       KEY_READ | KEY_WRITE),
              ERROR_SUCCESS);
    key.SetDWORDValue("PosX", static_cast<DWORD>(-20));
    key.Close();
    Open();
    ASSERT_TRUE(GetWindowRect(m_dlg->GetWindow(), &r));
    // One negative value is enough to bring back the default place.
    EXPECT_EQ(r.right, screen.right() + 1 - 50);
}

// The size at opening is also the smallest one, and the buttons move with the lower right corner
// when the window grows.
TEST_F(CProcsTest, TheWindowCannotShrinkBelowItsFirstSize)
{
    Open();
    RECT r{};
    GetWindowRect(m_dlg->GetWindow(), &r);
    MINMAXINFO info{};
    // The dialog fills in info while it handles the message, so the values can be read right after
    // the call.
    SendMessage(m_dlg->GetWindow(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, r.right - r.left);
    EXPECT_EQ(info.ptMinTrackSize.y, r.bottom - r.top);
    // Resizing keeps the buttons at their distance from the corner.
    RECT close{};
    GetChildRect(GetDlgItem(m_dlg->GetWindow(), IDCANCEL), &close);
    RECT client{};
    GetClientRect(m_dlg->GetWindow(), &client);
    // The gap between the button and the right edge, which must be the same after resizing.
    const int right = client.right - close.right;
    MoveWindow(m_dlg->GetWindow(), r.left, r.top, r.right - r.left + 80, r.bottom - r.top + 40);
    // The new layout may follow the resize later, so both rectangles are read again on each try.
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            GetClientRect(m_dlg->GetWindow(), &client);
            GetChildRect(GetDlgItem(m_dlg->GetWindow(), IDCANCEL), &close);
            return client.right - close.right == right && close.right > right + 80;
        }));
}
} // namespace

// The tray's icon in a real system tray (trayer on an X server of the test's own), with and
// without events, its balloon and its menu, and the notification centre's two pages, as a
// person sees them. The pictures are left in the build's screenshots.
#include "ChildProcess.h"
#include "ScreenPicture.h"
#include "TempMachine.h"
#include "WaitUntil.h"
#include "XvfbDisplay.h"

#include "common/controls/SXButton.h"
#include "common/model/Process.h"
#include "common/registry/ProductRegistry.h"
#include "common/tray/TrayHostValues.h"
#include "companions/procs/HostListDlg.h"
#include "companions/procs/ProcListDlg.h"
#include "companions/procs/ProcsResources.h"
#include "companions/procs/QVProcsApp.h"
#include "companions/procs/QVProcsDlg.h"
#include "companions/tray/TrayApp.h"
#include "companions/tray/TrayResources.h"
#include "platform/files/MachineRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/TrayIcon.h"
#include "tests/companions/ProcessRecord.h"
#include "tests/companions/SpyLauncher.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/prctl.h>

namespace
{
// The path is absolute because execl does not search PATH. The same string is tested with access
// before the fork and named in the skip messages.
constexpr const char* TRAYER = "/usr/bin/trayer";
// The shield's blue and the badge's red, as the icons are drawn.
const QColor SHIELD(40, 90, 190);
const QColor BADGE(220, 30, 30);

// Creates the folder on each call, since QImage::save does not make missing directories. A folder
// that is already there is no error for create_directories.
std::string Screenshot(const std::string& name)
{
    const std::string folder = std::string(QV_BIN_DIR) + "/../screenshots";
    std::filesystem::create_directories(folder);
    return folder + "/" + name;
}

// The trayer process belongs to the whole suite and is held in a static, while the machine,
// launcher, tray and centre are new for each test. Members are destroyed in reverse order of
// declaration, so the centre goes before the tray, and both go before the launcher and machine
// they ran with. Keep that order when adding a member.
class CompanionScreenTest : public ::testing::Test
{
  protected:
    // Returning early leaves s_trayer at -1, which SetUp reads as a reason to skip each test
    // rather than fail it.
    static void SetUpTestSuite()
    {
        if (!CXvfbDisplay::Get().IsRunning() || ::access(TRAYER, X_OK) != 0)
            return;
        StartTrayer();
        QvUi::AttachGuiThread();
    }

    static void TearDownTestSuite() { StopTrayer(); }

    // The desktop's system tray: trayer along the top edge, white.
    static void StartTrayer()
    {
        // The child asks the kernel for a SIGTERM on its parent's death. That request outlives
        // execl, so trayer does not linger when the test process crashes before StopTrayer.
        s_trayer = ForkChild(
            []
            {
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                ::execl(TRAYER, TRAYER, "--edge", "top", "--align", "right", "--widthtype",
                        "request", "--height", "32", "--transparent", "false", "--tint", "0xffffff",
                        "--SetDockType", "true", static_cast<char*>(nullptr));
                // Reached only when execl fails, because a successful call never returns. 127 is
                // the shell's usual code for a command that could not be run.
                return 127;
            });
    }

    static void StopTrayer()
    {
        // The test for a positive pid matters: kill with -1 would signal every process this user
        // may signal, and 0 the whole process group.
        if (s_trayer > 0)
        {
            ::kill(s_trayer, SIGTERM);
            // Waiting reaps the child, so no zombie is left and trayer has ended before a
            // following suite looks for a tray.
            WaitChild(s_trayer);
        }
        // Back to the "no trayer" value, which makes a second call do nothing.
        s_trayer = -1;
    }

    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and the test body is not run. TearDown still is, with
        // m_tray and m_centre null, where reset does nothing.
        if (!CXvfbDisplay::Get().IsRunning())
            GTEST_SKIP() << CXvfbDisplay::Get().GetReason();
        if (s_trayer <= 0)
            GTEST_SKIP() << TRAYER << " is not installed";
        // The pictures are grabbed from the X screen, so another Qt platform, such as offscreen,
        // would have nothing to show.
        ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
        // A running process is not yet a tray: trayer must first claim the tray on the display.
        // GUI events are handled between the looks so that Qt can notice it.
        ASSERT_TRUE(PollUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000,
                              [] { QvUi::ProcessGuiEvents(20); }))
            << "trayer did not take the system tray";
        // A failed ASSERT inside Prepare returns only from Prepare, but gtest does not run the
        // test body after a fatal failure during SetUp.
        Prepare();
    }

    // Shared by both suites. It runs before any CTrayApp is built, so the resources and registry
    // values are in place by then; m_machine already exists, as gtest constructs the fixture
    // before SetUp.
    static void Prepare()
    {
        RegisterTrayResources();
        RegisterProcsResources();
        CRegKey product;
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        ASSERT_EQ(product.SetStringValue("ApplicationPath", "C:\\QV"), ERROR_SUCCESS);
        SetMachineSetting("RpcTcpPort", "1");
    }

    void TearDown() override
    {
        // The centre goes first because it was given the tray's window. GUI events are run last,
        // so that work left in the queue by the two destructors is handled before the next test.
        m_centre.reset();
        m_tray.reset();
        QvUi::ProcessGuiEvents(50);
    }

    // Returns void because the ASSERT macros need it. The quit callback does nothing, so a request
    // to quit cannot end the test process.
    void MakeTray()
    {
        CTraySetup setup;
        setup.appFolder = "C:\\QV";
        setup.quit = [](int) {};
        m_tray = std::make_unique<CTrayApp>(setup);
        ASSERT_TRUE(m_tray->Create());
        ASSERT_TRUE(m_tray->HasIcon());
    }

    // The top strip of the screen, where trayer shows the icons.
    static QImage TrayStrip()
    {
        // Window 0 is the root window, so this is the screen itself and not a widget drawn anew.
        // The full width is taken because trayer sits at the right and is as wide as its icons
        // need; 40 rows cover its height of 32 with 8 to spare.
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen->grabWindow(0, 0, 0, screen->geometry().width(), 40)
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Takes a fresh picture on each call, which makes it fit for polling. The colour is matched
    // nearly, not exactly, and the caller says how many pixels are enough.
    static bool StripShows(const QColor& colour, int atLeast)
    {
        const QImage strip = TrayStrip();
        return CountNear(strip, strip.rect(), colour, 24) >= atLeast;
    }

    // Delivers one event by two ways: the record is added to the tray directly, then a message
    // carrying its own CHostEvent is posted to the tray's window. The posted half waits for the
    // message loop, so callers run GUI events afterwards. The unique_ptr hands the object's
    // ownership to the post.
    void Event(const std::string& host, DWORD pid, const std::string& path)
    {
        const std::string record = ProcessRecord(pid, PROCESS_STATUS_BLOCKED, TRUE, path);
        m_tray->AddEvent(host, record);
        PostMessageObject(m_tray->GetWindow(), WM_TRAY_NEW_EVENT, 1,
                          std::make_unique<CHostEvent>(host, record));
    }

    static pid_t s_trayer;
    CTempMachine m_machine;
    CSpyLauncher m_launcher;
    std::unique_ptr<CTrayApp> m_tray;
    std::unique_ptr<CQVProcsDlg> m_centre;
};

// Must not be positive: SetUp and StopTrayer take any value above 0 for a running trayer.
pid_t CompanionScreenTest::s_trayer = -1;

TEST_F(CompanionScreenTest, TheIconInTheTrayWithAndWithoutEventsAndItsBalloon)
{
    MakeTray();
    // The shield without the badge.
    ASSERT_TRUE(
        PollUntil([] { return StripShows(SHIELD, 20); }, 20000, [] { QvUi::ProcessGuiEvents(20); }))
        << "the icon never showed in the tray";
    QImage strip = TrayStrip();
    // Fewer than 3 rather than none, so that a stray pixel near the badge's red does not fail the
    // test.
    EXPECT_LT(CountNear(strip, strip.rect(), BADGE, 24), 3) << "no badge without events";
    EXPECT_TRUE(strip.save(QString::fromStdString(Screenshot("tray_icon_no_events.png"))));

    Event("(local host)", 4242, "C:\\Tools\\blocked.exe");
    ASSERT_TRUE(
        PollUntil([] { return StripShows(BADGE, 10); }, 20000, [] { QvUi::ProcessGuiEvents(20); }))
        << "the icon with events never showed";
    // Grabbed again, because the earlier picture was taken before the event.
    strip = TrayStrip();
    EXPECT_GE(CountNear(strip, strip.rect(), SHIELD, 24), 10) << "still the shield";
    EXPECT_TRUE(strip.save(QString::fromStdString(Screenshot("tray_icon_events.png"))));

    // The balloon tells how many items wait.
    QPointer<QWidget> balloon;
    // QBalloonTip is a private class of Qt with no public header, so it is found by its class name
    // among the top-level widgets. The QPointer turns null if Qt deletes the balloon, which the
    // later check relies on.
    ASSERT_TRUE(PollUntil(
        [&]
        {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && std::string(w->metaObject()->className()) == "QBalloonTip")
                    balloon = w;
            return balloon != nullptr;
        },
        10000, [] { QvUi::ProcessGuiEvents(20); }))
        << "no balloon was shown";
    // Visible does not yet mean painted: these events let the balloon draw itself before the
    // screen is grabbed.
    QvUi::ProcessGuiEvents(300);
    ASSERT_TRUE(balloon) << "the balloon stays a while";
    // The screen where the balloon is: what a person sees there.
    const QRect area = balloon->frameGeometry();
    const QImage picture = QGuiApplication::primaryScreen()
                               ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                               .toImage()
                               .convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(picture.width(), 100);
    // The background is sampled at the middle, three rows above the bottom edge. In a picture of
    // 200 by 80 that is pixel (100, 77).
    const QColor back = picture.pixelColor(picture.width() / 2, picture.height() - 3);
    // Counts the pixels that are not background: of 200 by 80, or 16000, with 15700 in the
    // background colour, 300 remain and pass the limit of 200.
    EXPECT_GT(picture.width() * picture.height() - CountColour(picture, picture.rect(), back), 200)
        << "the balloon's title and text are drawn";
    EXPECT_TRUE(picture.save(QString::fromStdString(Screenshot("tray_balloon.png"))));
}

TEST_F(CompanionScreenTest, TheMenuOfTheIcon)
{
    // Written before the tray is made, so the list is there from its start.
    ASSERT_EQ(WriteTrayHosts({"(local host)", "server1", "server2"}), ERROR_SUCCESS);
    MakeTray();
    std::vector<std::string> texts;
    std::vector<std::string> subTexts;
    QImage picture;
    bool bold = false;
    // A menu whose letters are on the screen: many pixels differ from its background.
    const auto drawn = [](const QImage& p)
    {
        if (p.isNull())
            return false;
        // Column 2 at half height lies in the left margin, away from the letters.
        const QColor background = p.pixelColor(2, p.height() / 2);
        return p.width() * p.height() - CountColour(p, p.rect(), background) > 300;
    };
    // The menu runs its own loop: it is looked at and closed from within, once a person
    // could have seen it. Each look is short: the menu's own loop draws it in between.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout,
                     [&]
                     {
                         auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                         if (!menu || !menu->isVisible())
                             return;
                         // The timer may look several times at one menu or at a reopened one, so
                         // the lists start empty each time. The bold flag is not cleared: one bold
                         // item in any look is enough to fail.
                         texts.clear();
                         subTexts.clear();
                         for (QAction* a : menu->actions())
                         {
                             texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
                             if (a->font().bold())
                                 bold = true;
                             if (a->menu())
                                 for (QAction* s : a->menu()->actions())
                                     subTexts.push_back(s->text().toStdString());
                         }
                         picture = ScreenPicture(menu);
                         if (drawn(picture) || std::chrono::steady_clock::now() > deadline)
                         {
                             timer.stop();
                             menu->close();
                         }
                     });
    // On this bare X server (no window manager) a popup now and then closes before it is
    // drawn: the menu is asked for again until a person could have seen it.
    for (int attempt = 0; attempt < 5 && !drawn(picture); ++attempt)
    {
        // The timer must be running before the message is sent, because SendMessage comes back
        // only after the menu has closed. It is stopped again for a menu that closed by itself,
        // without a tick having stopped it.
        timer.start(20);
        SendMessage(m_tray->GetWindow(), WM_TRAY_ICON, TRAY_ICON_ID, WM_CONTEXTMENU);
        timer.stop();
    }
    // The local host has an entry of its own, while the other hosts are in the submenu of the
    // second "Open Administrator". The ampersand is the mnemonic mark, which QAction::text keeps.
    EXPECT_EQ(texts, (std::vector<std::string>{"&Help", "-", "Open Administrator (local host)",
                                               "Open Administrator", "Open Notification Center",
                                               "-", "Close and Exit"}));
    EXPECT_EQ(subTexts, (std::vector<std::string>{"server1", "server2", "Other..."}));
    EXPECT_FALSE(bold) << "no default item with several hosts";
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(drawn(picture)) << "the menu's letters are on the screen";
    EXPECT_TRUE(picture.save(QString::fromStdString(Screenshot("tray_menu.png"))));
}

TEST_F(CompanionScreenTest, TheNotificationCentresTwoPages)
{
    CTrayHostStates states;
    // Only the first three slots are given a state, one for each host in the list written below.
    // The page's texts further down show how they read: 1 is "Connected", 0 "Disconnected" and 2
    // "Connecting...".
    states.fill(0xFF);
    states[0] = 1;
    states[1] = 0;
    states[2] = 2;
    MakeTray();
    Event("(local host)", 4242, "C:\\Tools\\blocked.exe");
    Event("server1", 77, "C:\\Program Files\\Editor\\editor.exe");
    // Lets the tray take the two posted events before the centre is created.
    QvUi::ProcessGuiEvents(100);
    // The host list as the centre shows it (the tray watches none here, so it keeps the
    // events it was given).
    ASSERT_EQ(WriteTrayHosts({"(local host)", "server1", "server2"}), ERROR_SUCCESS);
    // Set before the centre is created, so that it knows which tray window to turn to from the
    // start.
    CQVProcsApp::Get().m_trayWindow = m_tray->GetWindow();
    m_centre = std::make_unique<CQVProcsDlg>();
    ASSERT_NE(m_centre->Create(), 0u);
    // The tray's states as the Hosts page reads them (the tray itself could reach no host).
    ASSERT_TRUE(WriteTrayHostStat(states));
    QWidget* dialog = GetWindowWidget(m_centre->GetWindow());
    CProcListDlg& procs = *m_centre->GetProcList();
    // Two rows, one for each call of Event above.
    ASSERT_TRUE(PollUntil([&] { return procs.GetRowCount() == 2; }, 10000,
                          [] { QvUi::ProcessGuiEvents(20); }))
        << "the tray's events reached the page";
    EXPECT_EQ(procs.GetRow(0), (std::vector<std::string>{"(local host)", "4242", "Suspended",
                                                         "blocked.exe", "C:\\Tools\\blocked.exe"}));
    EXPECT_EQ(GetWindowText(m_centre->GetWindow()), "Quillorvane Notification Center");
    QTreeWidget* list = procs.List();
    list->setFocus();
    list->topLevelItem(1)->setSelected(true);
    const QRect row = list->visualItemRect(list->topLevelItem(1));
    // The row's rectangle is in the viewport's coordinates but the picture covers the whole
    // dialog, so the point is mapped before its pixel is read.
    const QPoint spot = list->viewport()->mapTo(dialog, QPoint(row.left() + 50, row.center().y()));
    // Without a window manager the dialog may not be the active window, and Qt can paint a
    // selection differently then. The expected colour is taken from the group that applies.
    const QColor highlight = list->palette().color(
        list->isActiveWindow() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
    QImage picture = WaitForScreen(dialog, [&](const QImage& p)
                                   { return p.pixelColor(spot).rgb() == highlight.rgb(); });
    // Checked again on the returned picture, so a wait that ended without a match fails here.
    EXPECT_EQ(picture.pixelColor(spot).rgb(), highlight.rgb()) << "the selected row";
    // The header names its columns; the buttons sit at the bottom right.
    QStringList headers;
    for (int c = 0; c < list->columnCount(); ++c)
        headers << list->headerItem()->text(c);
    EXPECT_EQ(headers.join(",").toStdString(), "Host,PID,Status,Image Name,Image Path");
    const QWidget* close = GetWindowWidget(GetDlgItem(m_centre->GetWindow(), IDCANCEL));
    // QRect::right is left + width - 1, so the difference is one more than the gap. In a dialog
    // 500 wide, a button whose right is 484 gives 16 and has 15 free pixels beside it.
    EXPECT_LE(dialog->width() - close->geometry().right(), 16);
    EXPECT_LE(dialog->height() - close->geometry().bottom(), 16);
    // The button's icon and its whole text fit.
    auto* open = dynamic_cast<CSXButton*>(
        GetWindowWidget(GetDlgItem(m_centre->GetWindow(), IDC_OPEN_ADMIN)));
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->HasIcon());
    // Compares the room for the text with the width the font needs, so a longer label or a larger
    // icon that cuts the text off fails here.
    EXPECT_GE(open->GetTextRect().width(), open->fontMetrics().horizontalAdvance(open->text()));
    EXPECT_TRUE(picture.save(QString::fromStdString(Screenshot("centre_processes.png"))));

    m_centre->SelectPage(1);
    CHostListDlg& hosts = *m_centre->GetHostList();
    // Only the first row is waited for; the other two are then read without a wait.
    ASSERT_TRUE(PollUntil([&] { return hosts.GetHostStatus(0) == "Connected"; }, 5000,
                          [] { QvUi::ProcessGuiEvents(20); }));
    EXPECT_EQ(hosts.GetHostStatus(1), "Disconnected");
    EXPECT_EQ(hosts.GetHostStatus(2), "Connecting...");
    // Each state's picture is in its row: green for the connected host.
    QTreeWidget* hostList = hosts.List();
    const QRect first = hostList->visualItemRect(hostList->topLevelItem(0));
    // The first 24 pixels of the row, mapped to the dialog's coordinates, so green elsewhere in
    // the dialog is not counted.
    const QRect icon(hostList->viewport()->mapTo(dialog, first.topLeft()),
                     QSize(24, first.height()));
    picture = WaitForScreen(dialog, [&](const QImage& p)
                            { return CountNear(p, icon, QColor(30, 160, 60), 10) > 20; });
    EXPECT_GT(CountNear(picture, icon, QColor(30, 160, 60), 10), 20);
    EXPECT_TRUE(picture.save(QString::fromStdString(Screenshot("centre_hosts.png"))));
}

TEST_F(CompanionScreenTest, TheNewHostDialogWithItsLogin)
{
    // The dialog runs its own loop: it is looked at and closed from within.
    QImage picture;
    std::string password;
    bool hidden = false;
    // The background is sampled in the corner at (2, 2), and more than 500 other pixels count as
    // drawn. A null picture is refused first, as it has no pixel to read.
    const auto drawn = [](const QImage& p)
    {
        return !p.isNull() &&
               p.width() * p.height() - CountColour(p, p.rect(), p.pixelColor(2, 2)) > 500;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout,
                     [&]
                     {
                         QWidget* dialog = QApplication::activeModalWidget();
                         if (!dialog || !dialog->isVisible())
                             return;
                         const HWND hwnd = GetWindowHandle(dialog);
                         // The fields are filled on every tick until the dialog has been drawn.
                         // Setting a text replaces the old one, so repeating it changes nothing.
                         SetWindowText(GetDlgItem(hwnd, IDC_HOST_ADDRESS), "server3");
                         SetWindowText(GetDlgItem(hwnd, IDC_HOST_USER), "reader");
                         SetWindowText(GetDlgItem(hwnd, IDC_HOST_PASSWORD), "secret");
                         // The password shows as dots, never as its letters.
                         auto* edit = qobject_cast<QLineEdit*>(
                             GetWindowWidget(GetDlgItem(hwnd, IDC_HOST_PASSWORD)));
                         hidden = edit && edit->echoMode() == QLineEdit::Password;
                         picture = ScreenPicture(dialog);
                         if (drawn(picture) || std::chrono::steady_clock::now() > deadline)
                         {
                             timer.stop();
                             // Sends what the OK button would. It ends the dialog's loop, so
                             // RunHostDialog returns and the three strings can be compared with
                             // what was typed.
                             SendMessage(hwnd, WM_COMMAND, IDOK, 0);
                         }
                     });
    // Started before RunHostDialog, which blocks until a tick closes the dialog.
    timer.start(20);
    std::string address;
    std::string user;
    ASSERT_TRUE(RunHostDialog(0, &address, &user, &password));
    EXPECT_EQ(address, "server3");
    EXPECT_EQ(user, "reader");
    EXPECT_EQ(password, "secret");
    EXPECT_TRUE(hidden);
    ASSERT_TRUE(drawn(picture)) << "the dialog is on the screen";
    EXPECT_TRUE(picture.save(QString::fromStdString(Screenshot("centre_new_host.png"))));
}

// The desktop's tray comes after the program: this suite starts without trayer.
class CompanionLateTrayScreenTest : public CompanionScreenTest
{
  protected:
    // Hides the base's function of the same name, so trayer is not started here and s_trayer stays
    // at -1 until the test starts it.
    static void SetUpTestSuite()
    {
        if (CXvfbDisplay::Get().IsRunning())
            QvUi::AttachGuiThread();
    }

    // Ends the trayer that the test itself started; if the test was skipped there is none and
    // nothing happens.
    static void TearDownTestSuite() { StopTrayer(); }

    // Does not call the base's SetUp, which would skip for want of a trayer. The conditions are
    // turned round: trayer must be installed, but no tray may be there yet.
    void SetUp() override
    {
        if (!CXvfbDisplay::Get().IsRunning())
            GTEST_SKIP() << CXvfbDisplay::Get().GetReason();
        if (::access(TRAYER, X_OK) != 0)
            GTEST_SKIP() << TRAYER << " is not installed";
        ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
        // Run with the other suites in one process, the display may still know their tray.
        if (QSystemTrayIcon::isSystemTrayAvailable())
            GTEST_SKIP() << "a system tray is already there";
        Prepare();
    }
};

TEST_F(CompanionLateTrayScreenTest, AnIconWaitsForATrayThatComesLater)
{
    // Set up by hand because MakeTray insists on an icon, which cannot exist before there is a
    // tray.
    CTraySetup setup;
    setup.appFolder = "C:\\QV";
    setup.quit = [](int) {};
    m_tray = std::make_unique<CTrayApp>(setup);
    ASSERT_TRUE(m_tray->Create()) << "the program runs without a tray";
    EXPECT_FALSE(m_tray->HasIcon());
    // The desktop's tray starts late: the icon comes into it.
    StartTrayer();
    // Both conditions are needed: HasIcon is the program's own view, and the shield's pixels show
    // that trayer really displays the icon.
    ASSERT_TRUE(PollUntil([&] { return m_tray->HasIcon() && StripShows(SHIELD, 20); }, 20000,
                          [] { QvUi::ProcessGuiEvents(20); }))
        << "the icon never came into the tray that started later";
}
} // namespace

/*
 * Drives the log window through its real controls and reads the results back from the list, the
 * clipboard, the registry and the window's geometry. Lines go in through CLogDlg::Get().AddLine or
 * the LogDebug channel and appear only as GUI events are processed, so the tests pump events
 * before they look. Most of the work runs on the fixture's modeless window, while the last test
 * calls Show and lets a timer act as the user. Handlers and the pause state belong to the shared
 * dialog object and must not leak from one test into the next.
 */
#include "LogWindowFixture.h"

#include "common/users/UserManager.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/sync/Wait.h"
#include "platform/ui/Clipboard.h"
#include "service/certs/CertMgr.h"
#include "service/rpcserver/ClientContext.h"
#include "service/rules/RuleManager.h"

#include <QTimer>
#include <QWidget>

#include <atomic>
#include <filesystem>

namespace
{
class LogWindowTest : public CLogWindowTest
{
};

TEST_F(LogWindowTest, ClosedWindowTakesNoLines)
{
    EXPECT_FALSE(CLogDlg::Get().IsOpen());
    CLogDlg::Get().AddLine("lost");
    LogDebug("x.cpp", 1, "lost too");
    Open();
    // Lines sent before the window opened are dropped, not queued; this event pass gives a wrongly
    // kept one the time to turn up.
    QvUi::ProcessGuiEvents(20);
    EXPECT_EQ(List().GetCount(), 0);
    EXPECT_TRUE(CLogDlg::Get().IsOpen());
    Close();
    EXPECT_FALSE(CLogDlg::Get().IsOpen());
}

TEST_F(LogWindowTest, KeepsTheLast256Lines)
{
    Open();
    for (int i = 1; i <= 257; ++i)
        CLogDlg::Get().AddLine("line " + std::to_string(i));
    PumpUntil([&] { return List().GetCount() == 256 && Line(255) == "line 257"; });
    EXPECT_EQ(List().GetCount(), 256);
    EXPECT_EQ(Line(0), "line 2");
    EXPECT_EQ(Line(255), "line 257");
    // One at a time through the window as well.
    AddAndShow("line 258");
    EXPECT_EQ(List().GetCount(), 256);
    EXPECT_EQ(Line(0), "line 3");
}

TEST_F(LogWindowTest, FollowsTheBottomOnlyWhenTheLastLineIsInView)
{
    Open();
    for (int i = 0; i < 60; ++i)
        AddAndShow("line " + std::to_string(i));
    CListBox list = List();
    // The number of whole rows that fit; the test means nothing unless the 60 lines overflow the
    // view.
    const int visible = list.GetClientHeight() / list.GetItemHeight();
    ASSERT_LT(visible, 60);
    // At the bottom: the view follows.
    EXPECT_GT(list.GetTopIndex(), 0);
    // One row of slack for a partly shown line: with 10 visible rows and last index 59, a top
    // index of 49 or more passes.
    EXPECT_LT(list.GetCount() - 1, list.GetTopIndex() + visible + 1);

    // Scrolled up: new lines leave the view alone.
    list.SetTopIndex(5);
    QvUi::ProcessGuiEvents(0);
    AddAndShow("while scrolled up");
    EXPECT_EQ(list.GetTopIndex(), 5);

    // Back at the bottom: the new line is shown again.
    list.SetTopIndex(list.GetCount() - 1);
    // The list may not be able to scroll its last line to the very top, so the top it really took
    // is read back. One more line must then move it by exactly one.
    const int top = list.GetTopIndex();
    AddAndShow("followed");
    EXPECT_EQ(list.GetTopIndex(), top + 1);
    EXPECT_TRUE(ListWidget()->visualItemRect(ListWidget()->item(list.GetCount() - 1))
                    .intersects(ListWidget()->viewport()->rect()));
}

TEST_F(LogWindowTest, CopyAllPutsEveryLineWithCrLfOnTheClipboard)
{
    Open();
    for (const char* l : {"first", "second", "third"})
        AddAndShow(l);
    Click(IDC_LOG_COPYALL);
    std::vector<BYTE> data;
    ASSERT_TRUE(GetClipboardData(CF_TEXT, &data));
    const std::string text(data.begin(), data.end());
    // The three lines take 7 + 8 + 7 = 22 bytes with their line ends, and CF_TEXT data carries a
    // terminating zero, so 23 bytes are compared.
    EXPECT_EQ(text, std::string("first\r\nsecond\r\nthird\r\n", 22) + '\0');

    // An empty list gives an empty text.
    Click(IDC_LOG_CLEAR);
    EXPECT_EQ(List().GetCount(), 0);
    Click(IDC_LOG_COPYALL);
    ASSERT_TRUE(GetClipboardData(CF_TEXT, &data));
    EXPECT_EQ(data, std::vector<BYTE>{0});
}

TEST_F(LogWindowTest, PauseDropsDebugLinesButKeepsLogLines)
{
    Open();
    const HWND pause = GetDlgItem(m_hwnd, IDC_LOG_PAUSE);
    EXPECT_EQ(GetWindowText(pause), "Pause");
    Click(IDC_LOG_PAUSE);
    // The button names what the next click will do, not the present state.
    EXPECT_EQ(GetWindowText(pause), "Resume");
    EXPECT_TRUE(CLogDlg::Get().IsPaused());

    // Sent before the log line, so if pausing failed to drop it, it would take index 0 and the
    // count would be 2.
    LogDebug("dir\\sub\\Source.cpp", 12, "debug %d", 1);
    AddAndShow("a log line");
    EXPECT_EQ(List().GetCount(), 1);
    EXPECT_EQ(Line(0), "a log line");

    Click(IDC_LOG_PAUSE);
    EXPECT_EQ(GetWindowText(pause), "Pause");
    LogDebug("dir\\sub\\Source.cpp", 12, "debug %d", 2);
    LogDebug(nullptr, 0, "bare");
    PumpUntil([&] { return List().GetCount() == 3; });
    // Only the last part of the backslash path is shown, followed by the line number in angle
    // brackets. A null file name leaves the message without any prefix.
    EXPECT_EQ(Line(1), "Source.cpp<12> : debug 2");
    EXPECT_EQ(Line(2), "bare");
}

// The debug lines of the rule manager, the signer list, the user database and the client
// contexts reach the window through the one debug channel.
TEST_F(LogWindowTest, DebugLinesOfEveryPartReachTheWindow)
{
    std::filesystem::create_directories(m_machine.Path("app/Config"));
    const std::string app = *LinuxPathToWindows(m_machine.Path("app"));
    Open();

    CRuleManagerSetup setup;
    setup.applicationFolder = app;
    setup.systemFolder = "C:\\Windows\\system32";
    CRuleManager rules(setup);
    ASSERT_EQ(rules.AddRule("R\t0\t0\t0\t\t\t\t0\t0"), 0u);
    ASSERT_TRUE(rules.Save());
    CCertMgr certs(app);
    ASSERT_TRUE(certs.Add("Maker"));
    ASSERT_TRUE(certs.Save());
    SetMachineSetting("PasswordHashIterations", "1000");
    CUserManager users(m_machine.Path("app/Config/Users.dat"));
    ASSERT_TRUE(users.AddUser("admin\tpw\t3\t"));
    ASSERT_TRUE(users.Save());
    CClientContext context(7, "user", "app", "host", CLIENT_LEVEL_READ);
    context.OpenFileMon();
    // The bound is inclusive, so CLIENT_QUEUE_LIMIT + 1 events are appended and the last one finds
    // the queue full, which gives the one line about context 7.
    for (size_t i = 0; i <= CLIENT_QUEUE_LIMIT; ++i)
        context.AppendFileEvent("event");

    const std::vector<std::string> expected = {
        "RuleManager.cpp<",
        "> : RuleMgr: Saving rule list.",
        "CertMgr.cpp<",
        "> : CertMgr: Saving certificate list.",
        "",
        "UserMgr: Saving user list.",
        "",
        "AppendFileEvent: Client context full! Discarding record(s): context=7",
    };
    PumpUntil([&] { return List().GetCount() >= 4; });
    // Exactly four: this guards the loop's indexes and also shows that the other calls above add
    // no lines of their own.
    ASSERT_EQ(List().GetCount(), 4);
    for (int i = 0; i < 4; ++i)
    {
        const std::string line = Line(i);
        EXPECT_EQ(line.rfind(expected[2 * i], 0), 0u) << line;
        // The length is compared first because the subtraction would wrap around for a line
        // shorter than the expected ending.
        EXPECT_TRUE(line.size() >= expected[2 * i + 1].size() &&
                    line.compare(line.size() - expected[2 * i + 1].size(), std::string::npos,
                                 expected[2 * i + 1]) == 0)
            << line;
    }
}

TEST_F(LogWindowTest, PausedStateSurvivesReopening)
{
    Open();
    Click(IDC_LOG_PAUSE);
    Close();
    Open();
    // The new window has to take its button text from the state kept in the dialog object, since
    // the old button is gone.
    EXPECT_EQ(GetWindowText(GetDlgItem(m_hwnd, IDC_LOG_PAUSE)), "Resume");
}

TEST_F(LogWindowTest, SavesItsRectangleAndRestoresIt)
{
    Open();
    MoveWindow(m_hwnd, 40, 30, 640, 380);
    // Lets the move take effect before the rectangle is read. The saved values are compared with
    // this reading rather than with the numbers passed to MoveWindow.
    QvUi::ProcessGuiEvents(0);
    RECT shown;
    ASSERT_TRUE(GetWindowRect(m_hwnd, &shown));
    Close();
    RECT saved;
    ASSERT_TRUE(ReadPos(&saved));
    EXPECT_EQ(saved.left, shown.left);
    EXPECT_EQ(saved.top, shown.top);
    EXPECT_EQ(saved.right, shown.right);
    EXPECT_EQ(saved.bottom, shown.bottom);
    {
        CRegKey key;
        ASSERT_EQ(key.Open(HKEY_CURRENT_USER, SERVICE_USER_KEY), ERROR_SUCCESS);
        DWORD type = 0, size = 0;
        // A null data pointer asks for the type and size only. The 16 bytes are the four 32-bit
        // edges of a RECT.
        ASSERT_EQ(RegQueryValueEx(key, LOG_WINDOW_POSITION_VALUE, &type, nullptr, &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, REG_BINARY);
        EXPECT_EQ(size, 16u);
    }

    // Written while the window is closed, because closing saves the window's own rectangle over
    // this value.
    WritePos({60, 50, 700, 420});
    Open();
    RECT r;
    ASSERT_TRUE(GetWindowRect(m_hwnd, &r));
    EXPECT_EQ(r.left, 60);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(r.right, 700);
    EXPECT_EQ(r.bottom, 420);
}

TEST_F(LogWindowTest, IgnoresRectanglesOutOfRangeOrOffTheScreen)
{
    // Opened once with no rectangle written by the test, to learn the place and width that every
    // rejected rectangle must fall back to.
    Open();
    RECT standard;
    ASSERT_TRUE(GetWindowRect(m_hwnd, &standard));
    Close();
    RECT area;
    ASSERT_TRUE(GetWorkArea(0, &area));
    // The first three have an edge outside the accepted range. The last two are built from the
    // work area, so they lie 10 pixels past its right or bottom edge whatever the screen size.
    const struct
    {
        const char* why;
        RECT rect;
    } cases[] = {
        {"left 20000", {20000, 10, 20600, 350}},
        {"top below -999", {10, -1000, 600, 300}},
        {"right 0", {-700, 10, 0, 350}},
        {"in range but beyond the screen", {area.right + 10, 10, area.right + 610, 350}},
        {"in range but below the screen", {10, area.bottom + 10, 610, area.bottom + 350}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        WritePos(c.rect);
        Open();
        RECT r;
        ASSERT_TRUE(GetWindowRect(m_hwnd, &r));
        EXPECT_EQ(r.left, standard.left);
        EXPECT_EQ(r.top, standard.top);
        EXPECT_EQ(r.right - r.left, standard.right - standard.left);
        // Closing saves the rectangle it really had.
        Close();
    }
}

TEST_F(LogWindowTest, LayoutFollowsTheSizeAndHiddenControlsStayHidden)
{
    Open();
    QWidget* dialog = GetWindowWidget(m_hwnd);
    const QSize initial = dialog->size();
    EXPECT_EQ(dialog->minimumSize(), initial);
    // The list must stretch: its left and top stay while its right and bottom grow by the added
    // 100 and 40. The Close button must move by the same amounts and keep its width.
    RECT list0, close0;
    GetChildRect(GetDlgItem(m_hwnd, IDC_LOG_LIST), &list0);
    GetChildRect(GetDlgItem(m_hwnd, IDCANCEL), &close0);
    dialog->resize(initial.width() + 100, initial.height() + 40);
    QvUi::ProcessGuiEvents(0);
    RECT list1, close1;
    GetChildRect(GetDlgItem(m_hwnd, IDC_LOG_LIST), &list1);
    GetChildRect(GetDlgItem(m_hwnd, IDCANCEL), &close1);
    EXPECT_EQ(list1.left, list0.left);
    EXPECT_EQ(list1.top, list0.top);
    EXPECT_EQ(list1.right, list0.right + 100);
    EXPECT_EQ(list1.bottom, list0.bottom + 40);
    EXPECT_EQ(close1.left, close0.left + 100);
    EXPECT_EQ(close1.top, close0.top + 40);
    EXPECT_EQ(close1.right - close1.left, close0.right - close0.left);
    // Never smaller than it opened.
    dialog->resize(100, 100);
    // The minimum size set at opening makes the resize to 100 by 100 stop at the initial size.
    EXPECT_GE(dialog->width(), initial.width());
    EXPECT_GE(dialog->height(), initial.height());

    for (int id : {IDC_LOG_E, IDC_LOG_P, IDC_LOG_S})
    {
        const HWND button = GetDlgItem(m_hwnd, id);
        // The hidden buttons do exist; a zero handle would make the two checks below meaningless.
        ASSERT_NE(button, 0u);
        EXPECT_FALSE(IsWindowVisible(button));
        EXPECT_FALSE(IsWindowEnabled(button));
    }
}

TEST_F(LogWindowTest, HiddenKeyAndGestureRunTheirWork)
{
    std::atomic<int> saves{0};
    // The handler refers to a local counter while the dialog object outlives the test, so it is
    // taken out again at the end.
    CLogDlg::Get().SetSaveListsHandler([&] { ++saves; });
    Open();
    QWidget* dialog = GetWindowWidget(m_hwnd);
    // Shift+S and Ctrl+S alone must do nothing; only both modifiers together run the handler.
    QTest::keyClick(ListWidget(), Qt::Key_S, Qt::ShiftModifier);
    QTest::keyClick(ListWidget(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saves.load(), 0);
    QTest::keyClick(ListWidget(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(saves.load(), 1);

    // Ctrl+Shift+double-click on the window: the thread report arrives as debug lines.
    const QPoint spot(4, dialog->height() - 4);
    QTest::mouseDClick(dialog, Qt::LeftButton, Qt::NoModifier, spot);
    QvUi::ProcessGuiEvents(50);
    EXPECT_EQ(List().GetCount(), 0);
    QTest::mouseDClick(dialog, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, spot);
    // The report arrives line by line, so the wait is for its closing line with the thread total.
    // The count is tested first so that Line is not asked for index -1.
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            return List().GetCount() > 0 && Line(List().GetCount() - 1).find(" threads)") !=
                                                  std::string::npos;
        }));
    EXPECT_NE(Line(0).find("\tMain\tS="), std::string::npos) << Line(0);
    CLogDlg::Get().SetSaveListsHandler(nullptr);
}

TEST_F(LogWindowTest, LogWindowThreadRunsTheDialogUntilClosed)
{
    std::atomic<bool> sawOpen{false};
    std::atomic<int> lines{0};
    // The test thread is the GUI thread and the dialog's loop runs on it: a timer inside
    // that loop plays the user, one step per tick.
    QTimer steps;
    // 0 waits for the window, 1 waits for the added line to reach the list, and 2 means the close
    // command was sent. Each tick does at most one step, so the line is added only once.
    int step = 0;
    QObject::connect(&steps, &QTimer::timeout,
                     [&]
                     {
                         const HWND hwnd = CLogDlg::Get().GetWindow();
                         if (step == 0 && hwnd)
                         {
                             sawOpen = true;
                             CLogDlg::Get().AddLine("from the log module");
                             step = 1;
                         }
                         else if (step == 1 &&
                                  CListBox(GetDlgItem(hwnd, IDC_LOG_LIST)).GetCount() == 1)
                         {
                             lines = 1;
                             // A second request brings the open window forward.
                             EXPECT_TRUE(CLogDlg::Get().Show());
                             SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
                             step = 2;
                         }
                     });
    // Started before the dialog is shown, since only these ticks can close it and let the wait
    // below end.
    steps.start(5);
    ASSERT_TRUE(CLogDlg::Get().Show());
    ASSERT_TRUE(PumpUntil([&] { return step == 2 && !CLogDlg::Get().IsOpen(); }));
    steps.stop();
    EXPECT_TRUE(sawOpen.load());
    EXPECT_EQ(lines.load(), 1);
}

} // namespace

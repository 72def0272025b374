// The blocked-process dialog as the desktop user meets it: what it says for each reason,
// which controls it offers, its compact layout, where it appears and how it is dragged.
#include "ResTermFixture.h"

#include "collections/LogLines.h"

namespace
{
// Shows the dialog for prepared processes and reads back its texts, control states, window
// rectangle and log lines. The tests call Start themselves, so that one of them can set the
// desktop first, and then hand a process from Blocked to Show. Table rows share one started dialog
// thread but get a dialog each, closed and waited for before the next row. Rich edit controls and
// widgets that a test touches directly are used on the GUI thread, through OnGui or
// PostToGuiThread.
const std::string CAT = "C:\\Apps\\Tools\\cat.exe";

class ResTermDialogTest : public CResTermTest
{
  protected:
    CLogLines m_log;
};

TEST_F(ResTermDialogTest, EachReasonHasItsLineLinkAndControls)
{
    Start();
    const struct
    {
        const char* blockedBy;
        const char* line;
        const char* action;
        bool insertKey;
    } cases[] = {
        {"", "Not registered.", "Insert this process into a rule", true},
        {"/Notfound", "Not registered", "Insert this process into a rule", true},
        {"/CmdLine", "Unrecognized command line", "Insert this command line in the list", true},
        {"/Checksum", "Has been modified", "Update rule to reflect the change", false},
        {"Office", "Blocked by rule 'Office'", "", false},
        {"/Other", "???", "", false},
    };
    DWORD pid = 5000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.blockedBy);
        const CProcess p = Blocked(++pid, CAT, c.blockedBy, "-n");
        ASSERT_NE(Show(p), 0u);
        EXPECT_EQ(Text(IDC_RT_REASON), c.line);
        EXPECT_EQ(Text(IDC_RT_INSERT_RULE), c.action);
        EXPECT_EQ(Visible(IDC_RT_INSERT_KEY), c.insertKey);
        EXPECT_EQ(Text(IDC_RT_REASON_LABEL), "Reason:");
        EXPECT_EQ(GetWindowText(m_dlg->GetWindow()), "Quillorvane");
        // These controls do not depend on the reason: every row expects them visible and enabled.
        for (int id : {IDC_RT_RESUME, IDC_RT_TERMINATE, IDC_RT_HELP, IDC_RT_QUARANTINE,
                       IDC_RT_RESUME_RECURSIVE, IDC_RT_TASK_LIST, IDC_RT_CLOSE})
        {
            EXPECT_TRUE(Visible(id)) << id;
            EXPECT_TRUE(Enabled(id)) << id;
        }
        EXPECT_EQ(Text(IDC_RT_RESUME), "&Resume");
        EXPECT_EQ(Text(IDC_RT_TERMINATE), "&Terminate");
        EXPECT_EQ(Text(IDC_RT_HELP), "&Help");
        EXPECT_EQ(Text(IDC_RT_QUARANTINE), "Put this process in the Quarantine");
        EXPECT_EQ(Text(IDC_RT_RESUME_RECURSIVE), "Resume installation/upgrade (recursive)");
        EXPECT_EQ(Text(IDC_RT_TASK_LIST), ProductValue::TaskListUrl.Get());
        // A tab separates label and value and each line ends with a newline, the last one
        // included. The first row reads 5001 as its pid, and its command line is the path followed
        // by " -n".
        EXPECT_EQ(InfoText(), "Process ID:\t" + std::to_string(pid) + "\nName:\tcat.exe\nPath:\t" +
                                  CAT + "\nCommand line:\t" + CAT + " -n\n");
        EXPECT_NE(GetWindowExStyle(m_dlg->GetWindow()) & WS_EX_TOPMOST, 0u) << "kept on top";
        Click(IDC_RT_CLOSE);
        ASSERT_TRUE(WaitClosed());
    }
    // Checked after all rows: closing the dialog neither resumes nor terminates a process, and
    // starts nothing for the user.
    EXPECT_TRUE(m_processes.Resumed().empty());
    EXPECT_TRUE(m_processes.Terminated().empty());
    EXPECT_TRUE(m_launcher.UserCalls().empty());
}

TEST_F(ResTermDialogTest, TheProcessInformationHasBoldLabelsAndACommandLineOnlyWhenRead)
{
    Start();
    CProcess p = Blocked(6001, CAT, "", "-v");
    p.SetMonitorState(1); // its details were never read
    // Blocked returned a copy, so the changed state is given to the process list as well as to
    // Show. The argument "-v" exists, yet no command line may appear.
    m_processes.AddSuspended(p);
    ASSERT_NE(Show(p), 0u);
    EXPECT_EQ(InfoText(), "Process ID:\t6001\nName:\tcat.exe\nPath:\t" + CAT + "\n");
    const auto bold = [&](int offset)
    {
        return OnGui(
            [&]() -> LRESULT {
                return CRichEdit(GetDlgItem(m_dlg->GetWindow(), IDC_RT_PROCESS_INFO))
                    .IsBoldAt(offset);
            });
    };
    // Offsets come from the text itself: "ID:" is at 8, inside the bold label, and "6001" at 12,
    // just after the label's 11 characters and the tab.
    const std::string text = InfoText();
    EXPECT_TRUE(bold(0)) << "P of Process ID";
    EXPECT_TRUE(bold(static_cast<int>(text.find("ID:"))));
    EXPECT_FALSE(bold(static_cast<int>(text.find("6001"))));
    EXPECT_TRUE(bold(static_cast<int>(text.find("Name:"))));
    EXPECT_FALSE(bold(static_cast<int>(text.find("cat.exe"))));
    const bool readOnly = OnGui(
        [&]() -> LRESULT
        {
            CRichEdit edit(GetDlgItem(m_dlg->GetWindow(), IDC_RT_PROCESS_INFO));
            return (edit.GetOptions() & ECO_READONLY) &&
                   edit.GetCaretPosition() == static_cast<int>(edit.GetText().size()) &&
                   edit.GetTabStopPixels() > 0;
        });
    EXPECT_TRUE(readOnly) << "read-only, caret at the end, a tab stop";
}

TEST_F(ResTermDialogTest, OffTheDefaultDesktopTheDialogIsCompactAndInTheCorner)
{
    // Set before Start, so the name is in place whenever the dialog asks for it.
    m_desktop.SetDesktop("Screen-saver");
    Start();
    const CProcess p = Blocked(6101, CAT);
    ASSERT_NE(Show(p), 0u);
    for (int id :
         {IDC_RT_CLOSE, IDC_RT_QUARANTINE, IDC_RT_TASK_LIST, IDC_RT_INSERT_RULE, IDC_RT_HELP})
        EXPECT_FALSE(Enabled(id)) << id;
    // What stays usable is the decision itself and the information needed to take it.
    for (int id : {IDC_RT_RESUME, IDC_RT_TERMINATE, IDC_RT_PROCESS_INFO})
        EXPECT_TRUE(Enabled(id)) << id;
    RECT mark{};
    // The marker control's top edge, measured within the dialog, is the height of the compact
    // window: what lies from there down is cut off.
    GetChildRect(GetDlgItem(m_dlg->GetWindow(), IDC_RT_COMPACT_END), &mark);
    const RECT r = WindowRect();
    EXPECT_EQ(r.bottom - r.top, mark.top) << "cut at the top of 1014";
    EXPECT_EQ(r.right, Screen().right);
    EXPECT_EQ(r.bottom, Screen().bottom);
    // Its keys start nothing while their links are off.
    Key(Qt::Key_I);
    Key(Qt::Key_Q);
    // Resume comes after the keys and serves as the marker: once it is recorded the keys have been
    // handled, so an empty list of user starts is conclusive.
    Click(IDC_RT_RESUME);
    ASSERT_TRUE(WaitUntil([&] { return m_processes.Resumed().size() == 1; }));
    EXPECT_TRUE(m_launcher.UserCalls().empty());
}

TEST_F(ResTermDialogTest, ItAppearsBesideTheTaskbarOnEachEdgeElseInTheCorner)
{
    Start();
    const RECT s = Screen();
    const struct
    {
        const char* name;
        // nullopt stands for a desktop that reports no taskbar.
        std::optional<RECT> taskbar;
        // Where the dialog's top-left corner goes for its width w and height h.
        std::function<POINT(int w, int h)> at;
        // Part of the expected log line; nullptr when the row does not check the log.
        const char* logged;
    } cases[] = {
        {"bottom", RECT{0, s.bottom - 40, s.right, s.bottom},
         [&](int w, int h) {
             return POINT{s.right - w, s.bottom - 40 - h};
         },
         nullptr},
        {"top", RECT{0, 0, s.right, 36},
         [&](int w, int) {
             return POINT{s.right - w, 36};
         },
         nullptr},
        {"left", RECT{0, 0, 60, s.bottom},
         [&](int, int h) {
             return POINT{60, s.bottom - h};
         },
         nullptr},
        {"right", RECT{s.right - 60, 0, s.right, s.bottom},
         [&](int w, int h) {
             return POINT{s.right - 60 - w - 1, s.bottom - h};
         },
         nullptr},
        {"none", std::nullopt,
         [&](int w, int h) {
             return POINT{s.right - w, s.bottom - h};
         },
         "ResumeTerminateDlg: Taskbar not found! error=1168. Ignoring {"},
        {"floating", RECT{100, 100, 300, 140},
         [&](int w, int h) {
             return POINT{s.right - w, s.bottom - h};
         },
         "Invalid coordinates: Screen={0,0,"},
    };
    DWORD pid = 6200;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Changed while the dialog thread is running, so the position must be worked out anew for
        // each dialog.
        m_desktop.SetTaskbarRect(c.taskbar);
        const CProcess p = Blocked(++pid, CAT);
        ASSERT_NE(Show(p), 0u);
        const RECT r = WindowRect();
        // The expected corner uses the size the window really has. On a screen 1000 wide, a dialog
        // 400 wide beside the right-hand taskbar starts at 1000 - 60 - 400 - 1 = 539. The floating
        // bar touches no edge, so its dialog goes to the same corner as with no taskbar.
        const POINT at = c.at(r.right - r.left, r.bottom - r.top);
        EXPECT_EQ(r.left, at.x);
        EXPECT_EQ(r.top, at.y);
        if (c.logged)
        {
            // The count covers all rows so far, so the message may not have come from an earlier
            // row either.
            EXPECT_EQ(m_log.Count(c.logged), 1);
        }
        Click(IDC_RT_CLOSE);
        ASSERT_TRUE(WaitClosed());
    }
}

TEST_F(ResTermDialogTest, ItIsDraggedByItsClientAreaAndClosingDecidesNothing)
{
    Start();
    const CProcess p = Blocked(6301, CAT);
    const HWND dialog = Show(p);
    ASSERT_NE(dialog, 0u);
    const RECT before = WindowRect();
    // The header band takes no mouse: the press reaches the dialog.
    QvUi::PostToGuiThread(
        [dialog]
        {
            QWidget* w = GetWindowWidget(dialog);
            QWidget* band = w->childAt(100, 20);
            QTest::mousePress(band, Qt::LeftButton, Qt::NoModifier, QPoint(100, 20));
            QTest::mouseMove(band, QPoint(130, 45));
            // The window has followed the pointer, so the pointer is at (100, 20) within it again;
            // (130, 45) here would put it another 30 and 25 pixels further on.
            QTest::mouseRelease(band, Qt::LeftButton, Qt::NoModifier, QPoint(100, 20));
        });
    // The mouse events are only posted, so the changed left edge is the sign that they have been
    // handled.
    ASSERT_TRUE(WaitUntil([&] { return WindowRect().left != before.left; }));
    const RECT after = WindowRect();
    // The distance is that of the pointer: 130 - 100 = 30 across and, below, 45 - 20 = 25 down.
    EXPECT_EQ(after.left - before.left, 30);
    EXPECT_EQ(after.top - before.top, 25);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    EXPECT_EQ(GetCapture(), 0u) << "released";
    // WM_CLOSE (the window manager's close) leaves the decision to the user.
    SendMessage(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(m_dlg->GetWindow(), dialog);
    // Agreeing that the session may end is not yet its end, so the dialog stays open.
    EXPECT_EQ(SendMessage(dialog, WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_EQ(m_dlg->GetWindow(), dialog);
}
} // namespace

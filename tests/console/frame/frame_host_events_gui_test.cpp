// What the host tells the console's main window, against a real service: the quick-
// administration requests act only as the rules say, live records go to the process pane
// shown while the tree's counts follow, and a lost connection is told once.
#include "FrameFixture.h"
#include "tests/console/registration/PromptAnswers.h"

#include "console/panes/process/FrmProcCommon.h"

#include <QApplication>
#include <QTimer>

namespace
{
using CFrameTest = CFrameFixture;

TEST_F(CFrameTest, QuickAdministrationRequestsAndTheirRefusals)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    CChild& blocked = StartCat("held");
    ASSERT_NO_FATAL_FAILURE(PushStart(blocked));
    ASSERT_TRUE(Until([&] { return m_doc->IsSuspendedProcess(blocked.pid); }));
    const HWND main = m_frame->GetHwnd();

    // Shown: the Suspended node; an unknown pid is told.
    ASSERT_TRUE(Tree().SelectItem(VIEW_LOG));
    EXPECT_EQ(0, SendMessage(main, WM_QA_SHOW_PROCESS, 0, blocked.pid));
    EXPECT_EQ(VIEW_SUSPENDED, m_frame->GetPaneFrame()->GetViewId());
    EXPECT_EQ(1, SendMessage(main, WM_QA_SHOW_PROCESS, 0, 999999));
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("Process ID 999999 does not exist.", m_boxes.Calls()[0].text);
    m_boxes.Clear();

    // While a dialog is open, the requests that change something are refused unasked.
    {
        auto* dialog = new QWidget;
        const HWND hwnd = RegisterWindow(dialog, "#32770", DefWindowProc);
        dialog->show();
        for (UINT message : {WM_QA_INSERT_INTO_RULE, WM_QA_REGISTER, WM_QA_QUARANTINE,
                             WM_QA_UPDATE_CHECKSUM_CHECK})
            EXPECT_EQ(1, SendMessage(main, message, 0, blocked.pid)) << message;
        EXPECT_TRUE(m_boxes.Calls().empty());
        DestroyWindow(hwnd);
    }

    // Updating the checksum and registering ask first: No leaves the host as it was.
    for (UINT message : {WM_QA_UPDATE_CHECKSUM, WM_QA_REGISTER})
    {
        SCOPED_TRACE(message);
        m_boxes.Clear();
        m_boxes.QueueAnswer(IDNO);
        EXPECT_EQ(1, SendMessage(main, message, 0, blocked.pid));
        ASSERT_EQ(1u, m_boxes.Calls().size());
        EXPECT_NE(std::string::npos, m_boxes.Calls()[0].text.find(blocked.windowsPath));
        EXPECT_EQ(MB_YESNO | MB_ICONQUESTION, m_boxes.Calls()[0].type);
    }
    EXPECT_TRUE(m_doc->IsSuspendedProcess(blocked.pid));
    BOOL exists = FALSE, registered = TRUE, matches = FALSE;
    ASSERT_TRUE(m_doc->IsProcImage(blocked.windowsPath, &exists, &registered, &matches));
    EXPECT_FALSE(registered);
}

TEST_F(CFrameTest, LiveRecordsGoToTheProcessPaneShownAndTheCountsFollow)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    auto rowsOf = [&](DWORD pid)
    {
        auto* pane = dynamic_cast<CFrmProcCommon*>(m_frame->GetPaneFrame()->GetActivePane());
        int n = 0;
        for (int row = 0; pane && row < pane->GetListCtrl().GetItemCount(); ++row)
        {
            const auto* p = dynamic_cast<const CProcess*>(pane->GetRecord(row));
            n += p && p->GetPid() == pid;
        }
        return n;
    };
    // While Settings is shown the records go, and the counts still follow.
    ASSERT_TRUE(Tree().SelectItem(VIEW_SETTINGS));
    CChild& first = StartCat("first");
    ASSERT_NO_FATAL_FAILURE(PushStart(first));
    ASSERT_TRUE(
        Until([&] { return Label(Tree().FindItem(VIEW_SUSPENDED, nullptr)) == "Suspended (1)"; }));
    // The suspended pane, shown, takes the next held process live.
    ASSERT_TRUE(Tree().SelectItem(VIEW_SUSPENDED));
    EXPECT_EQ(1, rowsOf(first.pid));
    CChild& second = StartCat("second");
    ASSERT_NO_FATAL_FAILURE(PushStart(second));
    ASSERT_TRUE(Until([&] { return rowsOf(second.pid) == 1; }));
    EXPECT_EQ("Suspended (2)", Label(Tree().FindItem(VIEW_SUSPENDED, nullptr)));
    // Quick administration selects the process's row.
    ASSERT_EQ(0, SendMessage(m_frame->GetHwnd(), WM_QA_SHOW_PROCESS, 0, first.pid));
    auto* pane = dynamic_cast<CFrmProcCommon*>(m_frame->GetPaneFrame()->GetActivePane());
    ASSERT_NE(nullptr, pane);
    int row = -1;
    ASSERT_TRUE(pane->GetCurrentItem(&row));
    EXPECT_EQ(first.pid, dynamic_cast<const CProcess*>(pane->GetRecord(row))->GetPid());
}

TEST_F(CFrameTest, ALostConnectionIsToldOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    // The server goes while the console's main loop runs, as in the program: the lost
    // connection is told and ends the loop (after the deadline the test ends it with 1).
    QTimer::singleShot(0, [this] { StopServer(); });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    deadline.start(30000);
    EXPECT_EQ(0, QApplication::exec());
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("The connection to the server is lost.\nThe program will be terminated.",
              m_boxes.Calls()[0].text);
    EXPECT_EQ(MB_OK | MB_ICONSTOP, m_boxes.Calls()[0].type);
}

} // namespace

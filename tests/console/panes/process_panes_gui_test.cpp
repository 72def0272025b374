// The process panes' rows on a document connected to a scripted host: the live rules of
// each pane, sorting by every column, the row colours, the recorded and log panes' limits,
// refresh and reload, and the overview that opens the lists through the tree.
#include "ProcessPanesFixture.h"
#include "tests/console/registration/PromptAnswers.h"

#include "platform/ui/DragDrop.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTreeView>

namespace
{
using ProcessPanesTest = CProcessPanesFixture;

// One pane is taken through the life of its rows: appended by a first event, changed in place by a
// later one, removed on termination, and refilled when the pane is shown again.
TEST_F(ProcessPanesTest, TheCurrentPaneFollowsTheHostsEvents)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    CFrmProcCurrent pane(*m_doc);
    m_frame.Show(pane);
    // The other checks use these positions as plain numbers: 1 is the PID, 3 the rule, 5 the
    // command line and 6 the path.
    EXPECT_EQ((std::vector<std::string>{"Name", "PID", "User", "Allowed by", "Parent",
                                        "Command Line", "Path"}),
              [&]
              {
                  std::vector<std::string> h;
                  for (int c = 0; c < pane.GetListCtrl().GetColumnCount(); ++c)
                      h.push_back(pane.GetListCtrl().GetColumnText(c));
                  return h;
              }());
    EXPECT_EQ(LVCFMT_RIGHT, pane.GetListCtrl().GetColumnFormat(1));
    EXPECT_EQ(250, pane.GetListCtrl().GetColumnWidth(6));

    // A rule name such as "Office" is shown as it is, while "/Admin" and "/System" are turned into
    // bracketed labels. For pid 4 the name and path sent here are replaced by "System" and
    // "[N/A]".
    Event({.pid = 300, .path = "C:\\bin\\editor.exe", .allowedBy = "Office"});
    Event({.pid = 200, .path = "C:\\bin\\shell.exe", .allowedBy = "/Admin"});
    Event({.pid = 4, .path = "C:\\Windows\\ntoskrnl.exe", .allowedBy = "/System"});
    ASSERT_TRUE(Until([&] { return pane.GetListCtrl().GetItemCount() == 3; }));
    // Appended in the order they came: live rows are not sorted.
    EXPECT_EQ((std::vector<std::string>{"300", "200", "4"}), Column(pane, 1));
    EXPECT_EQ((std::vector<std::string>{"Office", "[Administrator]", "[System process]"}),
              Column(pane, 3));
    EXPECT_EQ("System", pane.GetListCtrl().GetItemText(2, 0));
    EXPECT_EQ("[N/A]", pane.GetListCtrl().GetItemText(2, 6));

    // The same pid again updates its row in place; a system pid's row keeps its names.
    Event({.pid = 300,
           .path = "C:\\bin\\editor.exe",
           .commandLine = "editor.exe a.txt",
           .allowedBy = "Office"});
    Event({.pid = 4, .path = "C:\\Windows\\other.exe", .name = "other.exe"});
    Event({.pid = 200, .status = PROCESS_STATUS_TERMINATED, .path = "C:\\bin\\shell.exe"});
    // Of the three events just sent, the last one removes a row. As they are handled in the order
    // sent, a count of 2 means that the two updates have been handled too.
    ASSERT_TRUE(Until([&] { return pane.GetListCtrl().GetItemCount() == 2; }));
    ASSERT_TRUE(Until([&] { return pane.GetListCtrl().GetItemText(0, 5) == "editor.exe a.txt"; }));
    // Pid 300 is still in front of pid 4, so its update did not remove the row and append it
    // again.
    EXPECT_EQ((std::vector<std::string>{"300", "4"}), Column(pane, 1));
    // The record behind the row must change along with the cell, since commands such as Copy read
    // the record.
    EXPECT_EQ("editor.exe a.txt", static_cast<CProcess*>(pane.GetRecord(0))->GetCommandLine());
    EXPECT_EQ("System", pane.GetListCtrl().GetItemText(1, 0));
    EXPECT_EQ("[N/A]", pane.GetListCtrl().GetItemText(1, 6));

    // Shown anew, the pane fills from the document's list, sorted by PID.
    m_frame.Show(m_empty);
    EXPECT_EQ(0, pane.GetListCtrl().GetItemCount());
    m_frame.Show(pane);
    // The order is numeric; compared as text, "300" would come before "4".
    EXPECT_EQ((std::vector<std::string>{"4", "300"}), Column(pane, 1));
}

// A second event for a pid already listed gives no second row. Unlike in the current pane, the row
// moves to the end instead of staying in its place.
TEST_F(ProcessPanesTest, TheSuspendedPaneHoldsOneRowPerProcess)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    CFrmProcSuspended pane(*m_doc);
    m_frame.Show(pane);
    EXPECT_EQ("Blocked by", pane.GetListCtrl().GetColumnText(3));
    Event({.pid = 500,
           .status = PROCESS_STATUS_BLOCKED,
           .path = "C:\\bin\\game.exe",
           .blockedBy = "/Checksum"});
    Event({.pid = 600,
           .status = PROCESS_STATUS_BLOCKED,
           .path = "C:\\bin\\chess.exe",
           .blockedBy = "Games"});
    Event({.pid = 500,
           .status = PROCESS_STATUS_SUSPENDED,
           .path = "C:\\bin\\game.exe",
           .blockedBy = "/Checksum"});
    // The wait is for the order and not for a count: there are two rows already after the second
    // event, before pid 500 is reported again.
    ASSERT_TRUE(Until(
        [&] {
            return Column(pane, 1) == std::vector<std::string>{"600", "500"};
        }))
        << pane.GetListCtrl().GetItemCount();
    EXPECT_EQ((std::vector<std::string>{"Games", "[Invalid checksum]"}), Column(pane, 3));
    // Resumed elsewhere: the row goes.
    Event({.pid = 600, .status = PROCESS_STATUS_RUNNING, .path = "C:\\bin\\chess.exe"});
    // An event with the running status takes pid 600 out of this list, though the process itself
    // lives on.
    ASSERT_TRUE(Until([&] { return pane.GetListCtrl().GetItemCount() == 1; }));
    EXPECT_EQ("500", pane.GetListCtrl().GetItemText(0, 1));
}

// Header clicks are simulated on one set of rows, and the PID column is read to see the order. The
// rows arrive as 30, 10, 20, so neither arrival nor PID order can pass for the sort of most
// columns.
TEST_F(ProcessPanesTest, SortingByEachColumn)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    CFrmProcCurrent current(*m_doc);
    m_frame.Show(current);
    // Each column orders the three differently from the pid order.
    Event({.pid = 30,
           .path = "C:\\b\\Mid.exe",
           .user = "carol",
           .parent = "b.exe",
           .commandLine = "c",
           .allowedBy = "Zeta"});
    Event({.pid = 10,
           .path = "C:\\c\\zed.exe",
           .user = "Bob",
           .parent = "c.exe",
           .commandLine = "a",
           .allowedBy = "/Admin"});
    Event({.pid = 20,
           .path = "C:\\a\\alpha.exe",
           .user = "alice",
           .parent = "a.exe",
           .commandLine = "b",
           .allowedBy = ""});
    ASSERT_TRUE(Until([&] { return current.GetListCtrl().GetItemCount() == 3; }));
    struct CCase
    {
        int column;
        std::vector<std::string> ascending; // pids
    };
    // Column 3 sorts by the text shown, not by the stored rule: "/Admin" counts as
    // "[Administrator]" and an empty rule as "[Shield off]". Byte-wise, Z comes just before the
    // opening bracket, which puts "Zeta" first. PID comes last so that the pane ends up sorted by
    // column 1, as the checks after the loop expect.
    const CCase cases[] = {
        {0, {"20", "30", "10"}}, // names without case: alpha, Mid, zed
        {2, {"10", "20", "30"}}, // users byte-wise: Bob, alice, carol
        {3, {"30", "10", "20"}}, // byte-wise: "Zeta", "[Administrator]", "[Shield off]"
        {4, {"20", "30", "10"}}, // parents
        {5, {"10", "20", "30"}}, // command lines
        {6, {"20", "30", "10"}}, // paths without case
        {1, {"10", "20", "30"}}, // pids
    };
    // Emitting the header's signal stands for a click and needs no mouse position.
    auto* header = qobject_cast<QTreeView*>(current.GetWidget())->header();
    // The pane starts sorted by PID ascending: its first click there flips the direction.
    header->sectionClicked(1);
    EXPECT_TRUE(current.IsDescending());
    EXPECT_EQ((std::vector<std::string>{"30", "20", "10"}), Column(current, 1));
    EXPECT_EQ(EHeaderArrow::Descending, current.GetListCtrl().GetHeaderArrow(1));
    // The second click restores the ascending order, so the first case starts from a known
    // direction.
    header->sectionClicked(1);
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.column);
        // Another column keeps the direction in force; the arrow moves.
        header->sectionClicked(c.column);
        // The direction is read from the pane because each case leaves it flipped: column 0 starts
        // ascending and ends descending, so column 2 starts descending.
        const bool descending = current.IsDescending();
        std::vector<std::string> expected = c.ascending;
        if (descending)
            std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(expected, Column(current, 1));
        EXPECT_EQ(descending ? EHeaderArrow::Descending : EHeaderArrow::Ascending,
                  current.GetListCtrl().GetHeaderArrow(c.column));
        // The arrow must have left the previous column; exactly one of the seven may carry it.
        for (int other = 0; other < 7; ++other)
        {
            if (other != c.column)
            {
                EXPECT_EQ(EHeaderArrow::None, current.GetListCtrl().GetHeaderArrow(other));
            }
        }
        // The same column again flips it.
        header->sectionClicked(c.column);
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(expected, Column(current, 1));
    }
    // The order outlives the pane's window.
    const bool descending = current.IsDescending();
    // Showing another pane empties this one. When it comes back, its column and direction must be
    // applied to rows filled in anew from the document.
    m_frame.Show(m_empty);
    m_frame.Show(current);
    EXPECT_EQ(1, current.GetSortColumn());
    EXPECT_EQ(descending, current.IsDescending());
    const std::vector<std::string> order = descending ? std::vector<std::string>{"30", "20", "10"}
                                                      : std::vector<std::string>{"10", "20", "30"};
    EXPECT_EQ(order, Column(current, 1));

    // The log pane's header does not sort.
    CFrmProcLog log(*m_doc);
    m_frame.Show(log);
    // This pane is created after the events, so its three rows come from the document's log.
    ASSERT_EQ(3, log.GetListCtrl().GetItemCount()) << "every event is in the log";
    const std::vector<std::string> before = Column(log, 2);
    // Column 2 holds the PID here. The rows stand in arrival order, 30, 10, 20, so a sort by it in
    // either direction would be noticed.
    qobject_cast<QTreeView*>(log.GetWidget())->header()->sectionClicked(2);
    EXPECT_EQ(before, Column(log, 2));
    EXPECT_EQ(-1, log.GetSortColumn());
    EXPECT_FALSE(log.GetListCtrl().IsHeaderClickable());
}

// The colours are first checked on single records without a pane, then in a connected read-only
// pane. A checked command line comes before an invalid checksum, and both come before the grey of
// a read-only session.
TEST_F(ProcessPanesTest, RowColours)
{
    const QColor white(255, 255, 255), red(255, 0, 0), blue(127, 127, 255);
    struct CCase
    {
        const char* name;
        CProcessFields fields;
        bool readOnly;
        // A default QColor is invalid and equals another default one, so empty braces in the table
        // mean that no colour was set.
        QColor text, background; // invalid: the default
    };
    // The grey is taken from the application's palette, so the test does not depend on the theme
    // in use.
    const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    // Pid 5 meets three conditions at once, read-only, invalid checksum and mask 1, and must come
    // out white on blue. Mask 2 is binary 10, so bit 0 is clear and the row stays plain.
    const CCase cases[] = {
        {"plain", {.pid = 1, .path = "C:\\a.exe"}, false, {}, {}},
        {"read-only is grey", {.pid = 2, .path = "C:\\a.exe"}, true, grey, {}},
        {"running with an invalid checksum",
         {.pid = 3, .path = "C:\\a.exe", .validChecksum = FALSE},
         true,
         white,
         red},
        {"blocked with an invalid checksum is not red",
         {.pid = 4, .status = PROCESS_STATUS_BLOCKED, .path = "C:\\a.exe", .validChecksum = FALSE},
         false,
         {},
         {}},
        {"checked command line wins",
         {.pid = 5, .path = "C:\\a.exe", .validChecksum = FALSE, .cmdLineMask = 1},
         true,
         white,
         blue},
        {"mask without bit 0", {.pid = 6, .path = "C:\\a.exe", .cmdLineMask = 2}, false, {}, {}},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CProcess p(0, "");
        // Each record goes through its text form, the same way ToString and FromString carry it
        // elsewhere.
        ASSERT_TRUE(p.FromString(c.fields.Text()));
        const CListRowColors colors = CFrmProcCommon::RowColors(&p, c.readOnly);
        EXPECT_EQ(c.text, colors.text);
        EXPECT_EQ(c.background, colors.background);
    }

    // In a read-only session the pane paints its rows that way.
    ASSERT_NO_FATAL_FAILURE(ConnectDoc(TRUE));
    CFrmProcCurrent pane(*m_doc);
    m_frame.Show(pane);
    EXPECT_TRUE(pane.IsReadOnly());
    Event({.pid = 7, .path = "C:\\a.exe"});
    Event({.pid = 8, .path = "C:\\b.exe", .validChecksum = FALSE});
    ASSERT_TRUE(Until([&] { return pane.GetListCtrl().GetItemCount() == 2; }));
    // Pid 7 is plain and so turns grey; pid 8 has an invalid checksum and keeps its red background
    // although the session is read-only.
    EXPECT_EQ(grey, pane.GetListCtrl().GetRowColors(0).text);
    EXPECT_EQ(red, pane.GetListCtrl().GetRowColors(1).background);
}

// A program is recorded once for each command line if it ran without a rule. Each of the first
// events tests one reason to be kept or left out.
TEST_F(ProcessPanesTest, TheRecordedPaneKeepsOneRowPerProgramAndCommandLine)
{
    m_host.monitorTask = 20;
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    CFrmProcRecorded pane(*m_doc);
    m_frame.Show(pane);
    EXPECT_EQ(DROPEFFECT_MOVE, pane.GetLeftDragEffects());
    Event({.pid = 71, .path = "C:\\bin\\tool.exe", .commandLine = "tool -a"});
    // The path differs from the first in case alone and the command line is the same, so this is a
    // duplicate; the row keeps the first pid, 71.
    Event({.pid = 72, .path = "C:\\BIN\\TOOL.EXE", .commandLine = "tool -a"});
    // Another command line makes a separate row, even for the same program.
    Event({.pid = 73, .path = "C:\\bin\\tool.exe", .commandLine = "tool -b"});
    // This one was allowed by a rule and the next one was blocked, so neither is recorded.
    Event({.pid = 74, .path = "C:\\bin\\ruled.exe", .allowedBy = "Office"});
    Event({.pid = 75, .status = PROCESS_STATUS_BLOCKED, .path = "C:\\bin\\held.exe"});
    // This is the third row to be kept and the last event sent, so a count of 3 also means that
    // the events left out have been handled.
    Event({.pid = 76, .path = "C:\\bin\\last.exe"});
    ASSERT_TRUE(Until([&] { return pane.GetListCtrl().GetItemCount() == 3; }));
    EXPECT_EQ((std::vector<std::string>{"71", "73", "76"}), Column(pane, 1));
    // The 257th row pushes out the oldest.
    for (DWORD i = 0; i < 254; ++i)
        Event({.pid = 1000 + i, .path = "C:\\bin\\many.exe", .commandLine = std::to_string(i)});
    // Three rows and 254 new ones make 257, one more than the list holds. The wait is for the last
    // pid, 1000 + 253, because the count stops at 256 and cannot tell when all have arrived. Pid
    // 71 was the oldest, so 73 is now first.
    ASSERT_TRUE(Until([&] { return LastCell(pane, 1) == "1253"; }));
    EXPECT_EQ(256, pane.GetListCtrl().GetItemCount());
    EXPECT_EQ("73", pane.GetListCtrl().GetItemText(0, 1));
}

// 1030 events exceed the limit by six, so pids 2000 to 2005 drop out and 2006 becomes the first
// row.
TEST_F(ProcessPanesTest, TheLogPaneHoldsAtMost1024RowsOldestFirst)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    CFrmProcLog pane(*m_doc);
    m_frame.Show(pane);
    EXPECT_EQ("Status", pane.GetListCtrl().GetColumnText(1));
    for (DWORD i = 0; i < 1030; ++i)
        Event({.pid = 2000 + i,
               .status = i % 2 ? PROCESS_STATUS_BLOCKED : PROCESS_STATUS_RUNNING,
               .path = "C:\\bin\\log.exe"});
    // The count stands still at 1024 while events keep coming, so the wait looks for the last pid,
    // 2000 + 1029.
    ASSERT_TRUE(Until([&] { return LastCell(pane, 2) == "3029"; }));
    EXPECT_EQ(1024, pane.GetListCtrl().GetItemCount());
    EXPECT_EQ("2006", pane.GetListCtrl().GetItemText(0, 2));
    // Row 1023 belongs to i = 1029, which is odd and was therefore sent as blocked.
    EXPECT_EQ("BLOCKED", pane.GetListCtrl().GetItemText(1023, 1));
    // The rows outlive the document's dropping of its records.
    m_doc->OnProcessEvent(CProcessFields{.pid = 9999, .path = "C:\\x.exe"}.Text().c_str());
    ASSERT_TRUE(Until([&] { return LastCell(pane, 2) == "9999"; }));
    EXPECT_EQ("2007", pane.GetListCtrl().GetItemText(0, 2));
    // Shown anew it takes the document's log as it is.
    m_frame.Show(m_empty);
    m_frame.Show(pane);
    // The comparison is with the document's own count and not with 1024, because a pane shown anew
    // takes over whatever the document holds.
    EXPECT_EQ(static_cast<int>(m_doc->GetLogCount()), pane.GetListCtrl().GetItemCount());
}

// The host's lists are changed behind the pane's back, so the new rows can appear only if Refresh
// fetches them again.
TEST_F(ProcessPanesTest, RefreshAndReloadBuildTheRowsAnew)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    m_host.Answer(36, 0);
    CFrmProcCurrent current(*m_doc);
    CFrmProcSuspended suspended(*m_doc);
    CFrmProcLog log(*m_doc);
    struct CCase
    {
        const char* name;
        CFrmProcCommon* pane;
        // The number under which the scripted host keeps the list that this pane reads.
        LONG list;
        int status;
        bool refreshes; // asks the host to judge its list again first
    };
    const CCase cases[] = {
        {"current", &current, 40, PROCESS_STATUS_RUNNING, true},
        {"suspended", &suspended, 20, PROCESS_STATUS_BLOCKED, true},
        {"log", &log, 50, PROCESS_STATUS_TERMINATED, false},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_frame.Show(*c.pane);
        // The list is filled after the pane is shown, so that showing it cannot already bring in
        // these rows. Pid 702 is put first to tell a sorted pane from one that keeps the order of
        // the list.
        m_host.lists[c.list] = {ProcessText(702, c.status, "C:\\bin\\two.exe"),
                                ProcessText(701, c.status, "C:\\bin\\one.exe")};
        // Calls made while the pane was being shown must not count towards the refresh.
        m_host.ClearCalls();
        // The frame's counter runs on over the cases, so the test checks that it grew by one
        // instead of checking its value.
        const int counts = m_frame.m_countUpdates;
        BOOL enabled = FALSE;
        ASSERT_TRUE(c.pane->OnUpdateCommand(ID_REFRESH_LIST, &enabled));
        EXPECT_TRUE(enabled);
        ASSERT_TRUE(c.pane->OnCommand(ID_REFRESH_LIST));
        EXPECT_EQ(c.refreshes ? 1u : 0u, m_host.CountOf(36));
        EXPECT_EQ(counts + 1, m_frame.m_countUpdates);
        // Sorted by PID where the pane sorts; in log order where it does not.
        const int pidColumn = c.list == 50 ? 2 : 1;
        const std::vector<std::string> order = c.list == 50
                                                   ? std::vector<std::string>{"702", "701"}
                                                   : std::vector<std::string>{"701", "702"};
        EXPECT_EQ(order, Column(*c.pane, pidColumn));
    }
    // The reload message builds the rows anew from the document.
    m_frame.Show(current);
    // The text is changed in the list control alone. The document still has "one.exe" for pid 701,
    // so that name returns only if the row is rebuilt from there.
    current.GetListCtrl().SetItemText(0, 0, "stale");
    // A posted message is handled later by the message loop, so the result has to be waited for.
    ASSERT_TRUE(PostMessage(current.GetSafeHwnd(), WM_RELOAD_VIEW, 0, 0));
    ASSERT_TRUE(Until([&] { return current.GetListCtrl().GetItemText(0, 0) == "one.exe"; }));
}

// The document is not connected here: the overview has its four rows without a host.
TEST_F(ProcessPanesTest, TheOverviewOpensTheListsThroughTheTree)
{
    CFrmProc overview(*m_doc);
    m_frame.Show(overview);
    ASSERT_EQ(4, overview.GetListCtrl().GetItemCount());
    auto* viewport = qobject_cast<QTreeView*>(overview.GetWidget())->viewport();
    // Each row is opened by a double click at a point inside its rectangle. The frame notes the
    // tree entries in turn, so one comparison after the loop covers both the targets and their
    // order.
    for (int row = 0; row < 4; ++row)
    {
        RECT r{};
        ASSERT_TRUE(overview.GetListCtrl().GetItemRect(row, &r));
        const QPointF at(r.left + 5, (r.top + r.bottom) / 2);
        QMouseEvent click(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &click);
    }
    EXPECT_EQ((std::vector<std::string>{"2 Current", "3 Suspended", "4 Recorded", "5 Log"}),
              m_frame.m_treeSelections);
    // Each row shows its image: small ones for every style but large icons.
    auto* view = qobject_cast<QTreeView*>(overview.GetWidget());
    for (int row = 0; row < 4; ++row)
        EXPECT_FALSE(view->model()->index(row, 0).data(Qt::DecorationRole).isNull()) << row;
    // Each pair is a list style and the icon width expected for it: style 0 gives 32 pixels,
    // styles 1 and 3 give 16.
    for (const auto& [style, size] : {std::pair{0, 32}, std::pair{1, 16}, std::pair{3, 16}})
    {
        // SendMessage returns after the message has been handled, so the new icon size can be read
        // at once.
        SendMessage(overview.GetSafeHwnd(), WM_USER + 110, style, 0); // the frame's list style
        EXPECT_EQ(size, view->iconSize().width()) << style;
    }
    EXPECT_FALSE(overview.GetListCtrl().IsHeaderClickable());
}

} // namespace

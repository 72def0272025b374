// The process panes on a document connected to a scripted host: the live rules of each pane,
// sorting by every column, Copy with the private format and the visible text, the row
// colours, the drag source, Terminate with its questions, Suspend, Resume, Delete, the
// selection count and the context menus.
#include "../FakeHost.h"
#include "PaneFrame.h"
#include "tests/console/registration/PromptAnswers.h"

#include "console/panes/process/FrmProc.h"
#include "console/panes/process/FrmProcCurrent.h"
#include "console/panes/process/FrmProcLog.h"
#include "console/panes/process/FrmProcRecorded.h"
#include "console/panes/process/FrmProcSuspended.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/DragDrop.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeView>

namespace
{
class ProcessPanesTest : public CFakeHostTest
{
  protected:
    void SetUp() override
    {
        CFakeHostTest::SetUp();
        m_doc->SetMainWindow(m_frame.Main());
    }
    void TearDown() override
    {
        m_frame.Show(m_empty);
        CFakeHostTest::TearDown();
    }

    // An event of the host as the process monitor delivers it; waits until the shown pane
    // has it.
    void Event(const CProcessFields& fields) { m_doc->OnProcessEvent(fields.Text().c_str()); }
    bool Until(const std::function<bool()>& f) { return PumpUntil(f, 10000); }

    static std::vector<std::string> Column(const CFrmProcCommon& pane, int column)
    {
        std::vector<std::string> cells;
        const CListCtrl& list = pane.GetListCtrl();
        for (int row = 0; row < list.GetItemCount(); ++row)
            cells.push_back(list.GetItemText(row, column));
        return cells;
    }
    static std::string LastCell(const CFrmProcCommon& pane, int column)
    {
        const int rows = pane.GetListCtrl().GetItemCount();
        return rows ? pane.GetListCtrl().GetItemText(rows - 1, column) : std::string();
    }
    static void Select(CFrmProcCommon& pane, const std::vector<int>& rows)
    {
        pane.GetListCtrl().ClearSelection();
        for (int row : rows)
            pane.GetListCtrl().SetItemSelected(row, TRUE);
    }

    CPaneFrame m_frame;
    CFrmEmpty m_empty{*m_doc};
};

TEST_F(ProcessPanesTest, TheCurrentPaneFollowsTheHostsEvents)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    CFrmProcCurrent pane(*m_doc);
    m_frame.Show(pane);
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
    ASSERT_TRUE(Until([&] { return pane.GetListCtrl().GetItemCount() == 2; }));
    ASSERT_TRUE(Until([&] { return pane.GetListCtrl().GetItemText(0, 5) == "editor.exe a.txt"; }));
    EXPECT_EQ((std::vector<std::string>{"300", "4"}), Column(pane, 1));
    EXPECT_EQ("editor.exe a.txt", static_cast<CProcess*>(pane.GetRecord(0))->GetCommandLine());
    EXPECT_EQ("System", pane.GetListCtrl().GetItemText(1, 0));
    EXPECT_EQ("[N/A]", pane.GetListCtrl().GetItemText(1, 6));

    // Shown anew, the pane fills from the document's list, sorted by PID.
    m_frame.Show(m_empty);
    EXPECT_EQ(0, pane.GetListCtrl().GetItemCount());
    m_frame.Show(pane);
    EXPECT_EQ((std::vector<std::string>{"4", "300"}), Column(pane, 1));
}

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
    ASSERT_TRUE(Until(
        [&] {
            return Column(pane, 1) == std::vector<std::string>{"600", "500"};
        }))
        << pane.GetListCtrl().GetItemCount();
    EXPECT_EQ((std::vector<std::string>{"Games", "[Invalid checksum]"}), Column(pane, 3));
    // Resumed elsewhere: the row goes.
    Event({.pid = 600, .status = PROCESS_STATUS_RUNNING, .path = "C:\\bin\\chess.exe"});
    ASSERT_TRUE(Until([&] { return pane.GetListCtrl().GetItemCount() == 1; }));
    EXPECT_EQ("500", pane.GetListCtrl().GetItemText(0, 1));
}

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
    const CCase cases[] = {
        {0, {"20", "30", "10"}}, // names without case: alpha, Mid, zed
        {2, {"10", "20", "30"}}, // users byte-wise: Bob, alice, carol
        {3, {"30", "10", "20"}}, // byte-wise: "Zeta", "[Administrator]", "[Shield off]"
        {4, {"20", "30", "10"}}, // parents
        {5, {"10", "20", "30"}}, // command lines
        {6, {"20", "30", "10"}}, // paths without case
        {1, {"10", "20", "30"}}, // pids
    };
    auto* header = qobject_cast<QTreeView*>(current.GetWidget())->header();
    // The pane starts sorted by PID ascending: its first click there flips the direction.
    header->sectionClicked(1);
    EXPECT_TRUE(current.IsDescending());
    EXPECT_EQ((std::vector<std::string>{"30", "20", "10"}), Column(current, 1));
    EXPECT_EQ(EHeaderArrow::Descending, current.GetListCtrl().GetHeaderArrow(1));
    header->sectionClicked(1);
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.column);
        // Another column keeps the direction in force; the arrow moves.
        header->sectionClicked(c.column);
        const bool descending = current.IsDescending();
        std::vector<std::string> expected = c.ascending;
        if (descending)
            std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(expected, Column(current, 1));
        EXPECT_EQ(descending ? EHeaderArrow::Descending : EHeaderArrow::Ascending,
                  current.GetListCtrl().GetHeaderArrow(c.column));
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
    ASSERT_EQ(3, log.GetListCtrl().GetItemCount()) << "every event is in the log";
    const std::vector<std::string> before = Column(log, 2);
    qobject_cast<QTreeView*>(log.GetWidget())->header()->sectionClicked(2);
    EXPECT_EQ(before, Column(log, 2));
    EXPECT_EQ(-1, log.GetSortColumn());
    EXPECT_FALSE(log.GetListCtrl().IsHeaderClickable());
}

TEST_F(ProcessPanesTest, CopyGivesThePrivateFormatAndTheVisibleText)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    CFrmProcCurrent pane(*m_doc);
    m_frame.Show(pane);
    Event({.pid = 11, .path = "C:\\bin\\a.exe", .commandLine = "a.exe one\ntwo"});
    Event({.pid = 12, .path = "C:\\bin\\b.exe", .name = " ", .user = "u"});
    Event({.pid = 13, .path = "C:\\bin\\c.exe"});
    ASSERT_TRUE(Until([&] { return pane.GetListCtrl().GetItemCount() == 3; }));
    // The name of the second is blanked to test an empty first cell.
    pane.GetListCtrl().SetItemText(1, 0, "");
    Select(pane, {0, 1});
    BOOL enabled = FALSE;
    ASSERT_TRUE(pane.OnUpdateCommand(ID_EDIT_COPY, &enabled));
    EXPECT_TRUE(enabled);
    ASSERT_TRUE(pane.OnCommand(ID_EDIT_COPY));

    std::vector<BYTE> block;
    const UINT format = RegisterClipboardFormat("CF_QUILLORVANE_PROCIMAGE");
    EXPECT_EQ(format, pane.GetPrivateFormat());
    ASSERT_TRUE(OpenClipboard(0));
    ASSERT_TRUE(GetClipboardData(format, &block));
    std::vector<BYTE> text;
    ASSERT_TRUE(GetClipboardData(CF_TEXT, &text));
    CloseClipboard();

    std::string expected;
    for (int row : {0, 1})
    {
        std::string record;
        ASSERT_TRUE(pane.GetRecord(row)->ToString(record));
        for (char& c : record)
            if (c == '\n')
                c = ' ';
        expected += record + "\r\n";
    }
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(0, block.back());
    EXPECT_EQ(expected.size() + 1, block.size());
    EXPECT_EQ(expected, std::string(block.begin(), block.end() - 1));
    // Each record stays one line with its tabs and vertical tab.
    EXPECT_EQ(std::string::npos, expected.find("one\ntwo"));
    EXPECT_NE(std::string::npos, expected.find("one two"));
    EXPECT_NE(std::string::npos, expected.find('\v'));
    CProcess read(0, "");
    EXPECT_TRUE(read.FromString(expected.substr(0, expected.find("\r\n"))));
    EXPECT_EQ(11u, read.GetPid());

    const std::string visible(text.begin(), text.end() - 1);
    EXPECT_EQ("a.exe\t11\t\t[Shield off]\t\ta.exe one two\tC:\\bin\\a.exe\r\n"
              "\t12\tu\t[Shield off]\t\t\tC:\\bin\\b.exe\r\n",
              visible);

    // Nothing selected: Copy is disabled; the block of no lines is the NUL alone.
    pane.GetListCtrl().ClearSelection();
    ASSERT_TRUE(pane.OnUpdateCommand(ID_EDIT_COPY, &enabled));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(std::vector<BYTE>{0}, BuildClipboardText({}));
}

TEST_F(ProcessPanesTest, RowColours)
{
    const QColor white(255, 255, 255), red(255, 0, 0), blue(127, 127, 255);
    struct CCase
    {
        const char* name;
        CProcessFields fields;
        bool readOnly;
        QColor text, background; // invalid: the default
    };
    const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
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
    EXPECT_EQ(grey, pane.GetListCtrl().GetRowColors(0).text);
    EXPECT_EQ(red, pane.GetListCtrl().GetRowColors(1).background);
}

TEST_F(ProcessPanesTest, TerminateAsksForEachProcessUntilOkAllOrCancel)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    CFrmProcCurrent pane(*m_doc);
    m_frame.Show(pane);
    for (DWORD pid : {41, 42, 43})
        Event({.pid = pid, .path = "C:\\bin\\p" + std::to_string(pid) + ".exe"});
    ASSERT_TRUE(Until([&] { return pane.GetListCtrl().GetItemCount() == 3; }));

    m_host.Answer(28, 0);
    // One selected: the standard box with OK and Cancel.
    Select(pane, {1});
    m_boxes.QueueAnswer(IDOK);
    ASSERT_TRUE(pane.OnCommand(ID_PROCESS_TERMINATE));
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("Are you sure you want to terminate the following process:\nPID: 42, Name: "
              "C:\\bin\\p42.exe",
              m_boxes.Calls()[0].text);
    EXPECT_EQ(MB_OKCANCEL | MB_ICONQUESTION, m_boxes.Calls()[0].type);
    EXPECT_EQ(1u, m_host.CountOf(28));
    EXPECT_EQ("Ready", m_frame.LastStatus());
    EXPECT_NE(m_frame.m_status.end(), std::find(m_frame.m_status.begin(), m_frame.m_status.end(),
                                                "Terminating process {42, p42.exe}"));

    struct CCase
    {
        const char* name;
        std::vector<int> answers; // to the questions in turn
        size_t terminated;
        int questions;
    };
    const CCase cases[] = {
        {"OK All at the first", {IDC_OKALL}, 3, 1},
        {"OK, then Cancel at the second", {IDOK, IDCANCEL}, 1, 2},
        {"OK to each", {IDOK, IDOK, IDOK}, 3, 3},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_host.ClearCalls();
        Select(pane, {0, 1, 2});
        size_t next = 0;
        CDialogUser user(
            [&](HWND dialog)
            {
                CDialogUser::Click(dialog, c.answers.at(next++));
                return true;
            });
        ASSERT_TRUE(pane.OnCommand(ID_PROCESS_TERMINATE));
        EXPECT_EQ(c.terminated, m_host.CountOf(28));
        EXPECT_EQ(c.questions, user.Seen());
    }
    // Only the standard box for the single one was shown.
    EXPECT_EQ(1u, m_boxes.Calls().size());

    // A refusal of the host is reported.
    m_host.Answer(28, 5);
    Select(pane, {0});
    m_boxes.QueueAnswer(IDOK);
    pane.OnCommand(ID_PROCESS_TERMINATE);
    ASSERT_EQ(3u, m_boxes.Calls().size());
    EXPECT_EQ("Access denied!", m_boxes.Calls()[2].text);
}

TEST_F(ProcessPanesTest, SuspendResumeAndDeleteGoToTheHost)
{
    m_host.monitorTask = 20;
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    CFrmProcCurrent current(*m_doc);
    m_frame.Show(current);
    Event({.pid = 51, .path = "C:\\bin\\a.exe"});
    ASSERT_TRUE(Until([&] { return current.GetListCtrl().GetItemCount() == 1; }));
    BOOL enabled = TRUE;
    ASSERT_TRUE(current.OnUpdateCommand(ID_PROCESS_SUSPEND, &enabled));
    EXPECT_FALSE(enabled) << "nothing selected";
    Select(current, {0});
    ASSERT_TRUE(current.OnUpdateCommand(ID_PROCESS_SUSPEND, &enabled));
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(current.OnUpdateCommand(ID_PROCESS_RESUME, &enabled));
    CPromptAnswers person;
    person.Answer(IDCANCEL).Answer(IDOK);
    current.OnCommand(ID_PROCESS_SUSPEND);
    EXPECT_EQ(0u, m_host.CountOf(26)) << "declined";
    current.OnCommand(ID_PROCESS_SUSPEND);
    EXPECT_EQ(1u, m_host.CountOf(26));
    ASSERT_EQ(2u, person.Shown().size());
    EXPECT_EQ("Suspend processes", person.Shown()[1].caption);
    EXPECT_EQ(std::vector<std::string>{"C:\\bin\\a.exe"}, person.Shown()[1].lines);

    CFrmProcSuspended suspended(*m_doc);
    m_frame.Show(suspended);
    Event({.pid = 51, .status = PROCESS_STATUS_SUSPENDED, .path = "C:\\bin\\a.exe"});
    Event({.pid = 52, .status = PROCESS_STATUS_BLOCKED, .path = "C:\\bin\\b.exe"});
    ASSERT_TRUE(Until([&] { return suspended.GetListCtrl().GetItemCount() == 2; }));
    suspended.SelectAll();
    person.Answer(IDOK);
    suspended.OnCommand(ID_PROCESS_RESUME);
    EXPECT_EQ(2u, m_host.CountOf(27));
    EXPECT_EQ("Resume", person.Shown().back().caption);
    // Resume All: every row, after the same question.
    suspended.GetListCtrl().ClearSelection();
    ASSERT_TRUE(suspended.OnUpdateCommand(ID_RESUME_ALL, &enabled));
    EXPECT_TRUE(enabled);
    person.Answer(IDOK);
    suspended.OnCommand(ID_RESUME_ALL);
    EXPECT_EQ(4u, m_host.CountOf(27));
    EXPECT_EQ(2u, person.Shown().back().lines.size());

    // Recorded: Delete removes what the host removed and keeps what it refused.
    CFrmProcRecorded recorded(*m_doc);
    m_frame.Show(recorded);
    Event({.pid = 61, .path = "C:\\bin\\r1.exe"});
    ASSERT_TRUE(Until([&] { return recorded.GetListCtrl().GetItemCount() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"51", "61"}), Column(recorded, 1));
    m_host.Answer(38, 5);
    recorded.SelectAll();
    recorded.OnCommand(ID_EDIT_DELETE);
    EXPECT_EQ(2, recorded.GetListCtrl().GetItemCount());
    m_host.Answer(38, 0);
    recorded.GetListCtrl().ClearSelection();
    recorded.GetListCtrl().SetItemSelected(1, TRUE);
    recorded.OnCommand(ID_EDIT_DELETE);
    EXPECT_EQ((std::vector<std::string>{"51"}), Column(recorded, 1));
}

TEST_F(ProcessPanesTest, TheRecordedPaneKeepsOneRowPerProgramAndCommandLine)
{
    m_host.monitorTask = 20;
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    CFrmProcRecorded pane(*m_doc);
    m_frame.Show(pane);
    EXPECT_EQ(DROPEFFECT_MOVE, pane.GetLeftDragEffects());
    Event({.pid = 71, .path = "C:\\bin\\tool.exe", .commandLine = "tool -a"});
    Event({.pid = 72, .path = "C:\\BIN\\TOOL.EXE", .commandLine = "tool -a"});
    Event({.pid = 73, .path = "C:\\bin\\tool.exe", .commandLine = "tool -b"});
    Event({.pid = 74, .path = "C:\\bin\\ruled.exe", .allowedBy = "Office"});
    Event({.pid = 75, .status = PROCESS_STATUS_BLOCKED, .path = "C:\\bin\\held.exe"});
    Event({.pid = 76, .path = "C:\\bin\\last.exe"});
    ASSERT_TRUE(Until([&] { return pane.GetListCtrl().GetItemCount() == 3; }));
    EXPECT_EQ((std::vector<std::string>{"71", "73", "76"}), Column(pane, 1));
    // The 257th row pushes out the oldest.
    for (DWORD i = 0; i < 254; ++i)
        Event({.pid = 1000 + i, .path = "C:\\bin\\many.exe", .commandLine = std::to_string(i)});
    ASSERT_TRUE(Until([&] { return LastCell(pane, 1) == "1253"; }));
    EXPECT_EQ(256, pane.GetListCtrl().GetItemCount());
    EXPECT_EQ("73", pane.GetListCtrl().GetItemText(0, 1));
}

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
    ASSERT_TRUE(Until([&] { return LastCell(pane, 2) == "3029"; }));
    EXPECT_EQ(1024, pane.GetListCtrl().GetItemCount());
    EXPECT_EQ("2006", pane.GetListCtrl().GetItemText(0, 2));
    EXPECT_EQ("BLOCKED", pane.GetListCtrl().GetItemText(1023, 1));
    // The rows outlive the document's dropping of its records.
    m_doc->OnProcessEvent(CProcessFields{.pid = 9999, .path = "C:\\x.exe"}.Text().c_str());
    ASSERT_TRUE(Until([&] { return LastCell(pane, 2) == "9999"; }));
    EXPECT_EQ("2007", pane.GetListCtrl().GetItemText(0, 2));
    // Shown anew it takes the document's log as it is.
    m_frame.Show(m_empty);
    m_frame.Show(pane);
    EXPECT_EQ(static_cast<int>(m_doc->GetLogCount()), pane.GetListCtrl().GetItemCount());
}

// A window outside the panes that accepts drops of process records, as the host tree does.
class CRecordDropTarget : public IDropTarget
{
  public:
    CRecordDropTarget(CFrmProcCommon& source, DWORD effect) : m_source(source), m_effect(effect)
    {
        m_hwnd = RegisterWindow(new QWidget, "SysTreeView32", nullptr);
        RegisterDragDrop(m_hwnd, this);
    }
    ~CRecordDropTarget() override { DestroyWindow(m_hwnd); }

    DWORD OnDragEnter(const CDataObject&, BOOL right, POINT, DWORD allowed) override
    {
        m_allowed = allowed;
        m_right = right;
        return m_effect;
    }
    DWORD OnDragOver(const CDataObject&, BOOL, POINT, DWORD) override { return m_effect; }
    void OnDragLeave() override { ++m_left; }
    BOOL OnDrop(const CDataObject& data, DWORD effect, POINT) override
    {
        std::vector<BYTE> block;
        if (!data.GetData(RegisterClipboardFormat("CF_QUILLORVANE_PROCIMAGE"), &block))
            return FALSE;
        m_formats = data.GetFormats().size();
        m_text.assign(block.begin(), block.end());
        m_sourceDragging = m_source.IsDragging();
        if (m_sourceDragging)
            m_source.OnDragFinished(effect);
        m_dropped = effect;
        return TRUE;
    }

    HWND m_hwnd = 0;
    CFrmProcCommon& m_source;
    DWORD m_effect;
    DWORD m_allowed = 0;
    BOOL m_right = FALSE;
    DWORD m_dropped = 0;
    int m_left = 0;
    size_t m_formats = 0;
    bool m_sourceDragging = false;
    std::string m_text;
};

// Drives the drag: over the target and dropped there.
struct CDropOn
{
    explicit CDropOn(HWND target)
    {
        SetDragDriver(
            [target, this](CDragSession& session)
            {
                effect = session.MoveOver(target, {5, 5});
                result = session.Drop();
            });
    }
    ~CDropOn() { SetDragDriver(nullptr); }
    DWORD effect = 0;
    DWORD result = 0;
};

// A current pane without right-button drag effects.
class CLeftOnlyPane : public CFrmProcCurrent
{
  public:
    explicit CLeftOnlyPane(CQuillorvaneDoc& doc) : CFrmProcCurrent(doc)
    {
        m_dwRightDragEffects = 0;
    }
};

// The user drags a row with a mouse button (press, then a move further than the drag
// distance, then the release).
void DragRow(CFrmProcCommon& pane, int row, Qt::MouseButton button)
{
    RECT r{};
    ASSERT_TRUE(pane.GetListCtrl().GetItemRect(row, &r));
    QWidget* viewport = qobject_cast<QTreeView*>(pane.GetWidget())->viewport();
    const QPointF from(r.left + 10, (r.top + r.bottom) / 2);
    const QPointF to = from + QPointF(40, 40);
    QMouseEvent press(QEvent::MouseButtonPress, from, viewport->mapToGlobal(from), button, button,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, button,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, viewport->mapToGlobal(to), button,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);
}

TEST_F(ProcessPanesTest, ADragCarriesTheRecordsToATargetOutsideThePanes)
{
    m_host.monitorTask = 20;
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    CLeftOnlyPane current(*m_doc);
    m_frame.Show(current);
    Event({.pid = 81, .path = "C:\\bin\\d.exe"});
    ASSERT_TRUE(Until([&] { return current.GetListCtrl().GetItemCount() == 1; }));
    current.SelectAll();
    {
        CRecordDropTarget tree(current, DROPEFFECT_COPY);
        CDropOn drop(tree.m_hwnd);
        ASSERT_NO_FATAL_FAILURE(DragRow(current, 0, Qt::LeftButton));
        EXPECT_EQ(DROPEFFECT_COPY, drop.result);
        EXPECT_EQ(DROPEFFECT_COPY, tree.m_allowed);
        EXPECT_FALSE(tree.m_right);
        EXPECT_TRUE(tree.m_sourceDragging);
        EXPECT_FALSE(current.IsDragging());
        EXPECT_EQ(1u, tree.m_formats);
        std::string record;
        current.GetRecord(0)->ToString(record);
        EXPECT_EQ(record + "\r\n" + std::string(1, '\0'), tree.m_text);
    }
    {
        // Without right-button effects a right drag does not start.
        CRecordDropTarget tree(current, DROPEFFECT_COPY);
        CDropOn drop(tree.m_hwnd);
        ASSERT_NO_FATAL_FAILURE(DragRow(current, 0, Qt::RightButton));
        EXPECT_EQ(0u, tree.m_allowed);
        EXPECT_EQ(0u, tree.m_dropped);
    }
    {
        // A target that offers nothing gets no drop.
        CRecordDropTarget tree(current, DROPEFFECT_NONE);
        CDropOn drop(tree.m_hwnd);
        ASSERT_NO_FATAL_FAILURE(DragRow(current, 0, Qt::LeftButton));
        EXPECT_EQ(DROPEFFECT_NONE, drop.result);
        EXPECT_EQ(0u, tree.m_dropped);
        EXPECT_EQ(1, tree.m_left);
    }

    // A recorded process moved with the right button leaves the recorded list.
    CFrmProcRecorded recorded(*m_doc);
    m_frame.Show(recorded);
    ASSERT_TRUE(Until([&] { return recorded.GetListCtrl().GetItemCount() == 1; }));
    recorded.SelectAll();
    CRecordDropTarget tree(recorded, DROPEFFECT_MOVE);
    CDropOn drop(tree.m_hwnd);
    ASSERT_NO_FATAL_FAILURE(DragRow(recorded, 0, Qt::RightButton));
    EXPECT_TRUE(tree.m_right);
    EXPECT_EQ(DROPEFFECT_COPY | DROPEFFECT_MOVE, tree.m_allowed);
    EXPECT_EQ(DROPEFFECT_MOVE, drop.result);
    EXPECT_EQ(0, recorded.GetListCtrl().GetItemCount());
    EXPECT_EQ(1u, m_host.CountOf(38));
    EXPECT_EQ(1, m_frame.m_countUpdates);
}

TEST_F(ProcessPanesTest, TheStatusBarCountsTheSelection)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    CFrmProcCurrent pane(*m_doc);
    m_frame.Show(pane);
    for (DWORD pid : {91, 92, 93})
        Event({.pid = pid, .path = "C:\\bin\\s.exe"});
    ASSERT_TRUE(Until([&] { return pane.GetListCtrl().GetItemCount() == 3; }));
    pane.GetListCtrl().SetItemSelected(0, TRUE);
    EXPECT_EQ("Ready", m_frame.LastStatus());
    pane.GetListCtrl().SetItemSelected(2, TRUE);
    EXPECT_EQ("2 object(s) selected", m_frame.LastStatus());
    pane.OnCommand(ID_EDIT_SELECT_ALL);
    EXPECT_EQ("3 object(s) selected", m_frame.LastStatus());
    EXPECT_EQ(0, pane.GetListCtrl().GetSelectionMark()) << "Select All sets a missing mark";
    pane.OnActivateView(FALSE);
    EXPECT_EQ("Ready", m_frame.LastStatus());
    pane.OnActivateView(TRUE);
    EXPECT_EQ("3 object(s) selected", m_frame.LastStatus());
    // The user's own selection counts the same.
    auto* view = qobject_cast<QTreeView*>(pane.GetWidget());
    view->selectionModel()->select(view->model()->index(1, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ((std::vector<int>{1}), pane.GetListCtrl().GetSelectedItems());
    EXPECT_EQ("Ready", m_frame.LastStatus());
}

TEST_F(ProcessPanesTest, CurrentItemMenusAndFileActivities)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    CFrmProcCurrent current(*m_doc);
    m_frame.Show(current);
    Event({.pid = 4, .path = "C:\\Windows\\ntoskrnl.exe"});
    Event({.pid = 101, .path = "C:\\bin\\m.exe"});
    ASSERT_TRUE(Until([&] { return current.GetListCtrl().GetItemCount() == 2; }));
    int row = -1;
    EXPECT_FALSE(current.GetCurrentItem(&row));
    current.GetListCtrl().SetItemSelected(1, TRUE);
    ASSERT_TRUE(current.GetCurrentItem(&row));
    EXPECT_EQ(1, row);
    current.GetListCtrl().SetItemSelected(0, TRUE);
    EXPECT_FALSE(current.GetCurrentItem(&row)) << "two selected, no mark";
    current.GetListCtrl().SetSelectionMark(0);
    ASSERT_TRUE(current.GetCurrentItem(&row));
    EXPECT_EQ(0, row);

    auto enabledOf = [](const std::vector<CPaneMenuItem>& items, UINT id)
    {
        for (const CPaneMenuItem& item : items)
            if (item.id == id)
                return item.enabled ? 1 : 0;
        return -1; // removed
    };
    // The system process: no file activities of its program file.
    std::vector<CPaneMenuItem> items = current.GetContextMenuItems(0);
    EXPECT_EQ(0, enabledOf(items, ID_PROCESS_RESUME));
    EXPECT_EQ(1, enabledOf(items, ID_PROCESS_SUSPEND));
    EXPECT_EQ(0, enabledOf(items, ID_FILEACT_PROGRAM_FILE));
    EXPECT_TRUE(items.front().isDefault);
    EXPECT_EQ("Properties", items.front().text);
    current.GetListCtrl().SetSelectionMark(1);
    EXPECT_EQ(1, enabledOf(current.GetContextMenuItems(1), ID_FILEACT_PROGRAM_FILE));
    ASSERT_TRUE(current.OnCommand(ID_FILEACT_PROGRAM_FILE));
    ASSERT_TRUE(current.OnCommand(ID_FILEACT_PROCESS));
    EXPECT_EQ((std::vector<std::string>{"2 101 C:\\bin\\m.exe", "3 101 C:\\bin\\m.exe"}),
              m_frame.m_fileFilters);

    CFrmProcSuspended suspended(*m_doc);
    m_frame.Show(suspended);
    EXPECT_EQ(0, enabledOf(suspended.GetContextMenuItems(0), ID_PROCESS_SUSPEND));
    CFrmProcRecorded recorded(*m_doc);
    CFrmProcLog log(*m_doc);
    for (CFrmProcCommon* pane :
         {static_cast<CFrmProcCommon*>(&recorded), static_cast<CFrmProcCommon*>(&log)})
    {
        m_frame.Show(*pane);
        items = pane->GetContextMenuItems(0);
        for (UINT id : {ID_PROCESS_TERMINATE, ID_PROCESS_RESUME, ID_PROCESS_SUSPEND})
            EXPECT_EQ(-1, enabledOf(items, id));
        for (size_t i = 1; i < items.size(); ++i)
            EXPECT_FALSE(items[i].id == 0 && items[i - 1].id == 0) << i;
    }
    // A negative row shows no menu.
    EXPECT_FALSE(log.ShowContextMenu(-1, {0, 0}));
}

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
        m_host.lists[c.list] = {ProcessText(702, c.status, "C:\\bin\\two.exe"),
                                ProcessText(701, c.status, "C:\\bin\\one.exe")};
        m_host.ClearCalls();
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
    current.GetListCtrl().SetItemText(0, 0, "stale");
    ASSERT_TRUE(PostMessage(current.GetSafeHwnd(), WM_RELOAD_VIEW, 0, 0));
    ASSERT_TRUE(Until([&] { return current.GetListCtrl().GetItemText(0, 0) == "one.exe"; }));
}

TEST_F(ProcessPanesTest, KeysOfTheList)
{
    struct CHelpFrame : CPaneFrame
    {
        BOOL ShowContextHelp() override
        {
            ++help;
            return TRUE;
        }
        int help = 0;
    } frame;
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    m_doc->SetMainWindow(frame.Main());
    CFrmProcCurrent pane(*m_doc);
    frame.Show(pane);
    Event({.pid = 111, .path = "C:\\bin\\k.exe"});
    ASSERT_TRUE(PumpUntil([&] { return pane.GetListCtrl().GetItemCount() == 1; }));
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, k, m);
        QApplication::sendEvent(pane.GetWidget(), &press);
    };
    key(Qt::Key_F1);
    EXPECT_EQ(1, frame.help);
    // A double click asks the main window for Properties, which routes it to the pane.
    RECT r{};
    ASSERT_TRUE(pane.GetListCtrl().GetItemRect(0, &r));
    QWidget* viewport = qobject_cast<QTreeView*>(pane.GetWidget())->viewport();
    const QPointF at(r.left + 5, (r.top + r.bottom) / 2);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &dbl);
    ASSERT_TRUE(PumpUntil([&] { return !frame.m_commands.empty(); }));
    EXPECT_EQ((std::vector<UINT>{ID_PROPERTIES}), frame.m_commands);
    // A right press on a row makes it the current item for the menu.
    QMouseEvent right(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    pane.GetListCtrl().SetSelectionMark(-1);
    QApplication::sendEvent(viewport, &right);
    EXPECT_EQ(0, pane.GetListCtrl().GetSelectionMark());
    // Off the rows it leaves none.
    const QPointF below(r.left + 5, r.bottom + 200);
    QMouseEvent off(QEvent::MouseButtonPress, below, viewport->mapToGlobal(below), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &off);
    EXPECT_EQ(-1, pane.GetListCtrl().GetSelectionMark());
    int row = 0;
    EXPECT_FALSE(pane.GetCurrentItem(&row));
}

TEST_F(ProcessPanesTest, TheOverviewOpensTheListsThroughTheTree)
{
    CFrmProc overview(*m_doc);
    m_frame.Show(overview);
    ASSERT_EQ(4, overview.GetListCtrl().GetItemCount());
    auto* viewport = qobject_cast<QTreeView*>(overview.GetWidget())->viewport();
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
    for (const auto& [style, size] : {std::pair{0, 32}, std::pair{1, 16}, std::pair{3, 16}})
    {
        SendMessage(overview.GetSafeHwnd(), WM_USER + 110, style, 0); // the frame's list style
        EXPECT_EQ(size, view->iconSize().width()) << style;
    }
    EXPECT_FALSE(overview.GetListCtrl().IsHeaderClickable());
}
} // namespace

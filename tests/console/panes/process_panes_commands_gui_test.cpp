// The process panes' commands on a document connected to a scripted host: Copy with the
// private format and the visible text, Terminate with its questions, Suspend, Resume and
// Delete, the selection count, the context menus and the keys of the list.
#include "ProcessPanesFixture.h"
#include "tests/console/registration/PromptAnswers.h"

#include "platform/ui/Clipboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeView>

namespace
{
using ProcessPanesTest = CProcessPanesFixture;

// Two of three rows are selected, so anything from pid 13 in either block would show that Copy
// ignores the selection. The private block is checked against lines rebuilt from the pane's own
// records, the text block against the literal cells of the rows.
TEST_F(ProcessPanesTest, CopyGivesThePrivateFormatAndTheVisibleText)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    CFrmProcCurrent pane(*m_doc);
    m_frame.Show(pane);
    // The line break in this command line is the hard case: copied as it is, it would split one
    // record into two lines. Both formats must carry it as a blank, "a.exe one two".
    Event({.pid = 11, .path = "C:\\bin\\a.exe", .commandLine = "a.exe one\ntwo"});
    Event({.pid = 12, .path = "C:\\bin\\b.exe", .name = " ", .user = "u"});
    Event({.pid = 13, .path = "C:\\bin\\c.exe"});
    ASSERT_TRUE(Until([&] { return pane.GetListCtrl().GetItemCount() == 3; }));
    // The name of the second is blanked to test an empty first cell.
    pane.GetListCtrl().SetItemText(1, 0, "");
    Select(pane, {0, 1});
    // The flag starts at FALSE, so the TRUE checked below must have been written by the pane.
    BOOL enabled = FALSE;
    ASSERT_TRUE(pane.OnUpdateCommand(ID_EDIT_COPY, &enabled));
    EXPECT_TRUE(enabled);
    ASSERT_TRUE(pane.OnCommand(ID_EDIT_COPY));

    std::vector<BYTE> block;
    // Registering a name a second time returns the id it already has, so the test finds the pane's
    // format by its name alone.
    const UINT format = RegisterClipboardFormat("CF_QUILLORVANE_PROCIMAGE");
    EXPECT_EQ(format, pane.GetPrivateFormat());
    ASSERT_TRUE(OpenClipboard(0));
    ASSERT_TRUE(GetClipboardData(format, &block));
    std::vector<BYTE> text;
    ASSERT_TRUE(GetClipboardData(CF_TEXT, &text));
    CloseClipboard();

    // The expected block is the text of each selected record in row order, with line feeds turned
    // into blanks and CR LF after each. The CR LF can then serve as the record separator.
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
    // The block must hold at least one byte before back() and end() - 1 are used. Its size is that
    // of the lines plus one for the closing NUL, which is cut off for the comparison.
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(0, block.back());
    EXPECT_EQ(expected.size() + 1, block.size());
    EXPECT_EQ(expected, std::string(block.begin(), block.end() - 1));
    // Each record stays one line with its tabs and vertical tab.
    EXPECT_EQ(std::string::npos, expected.find("one\ntwo"));
    EXPECT_NE(std::string::npos, expected.find("one two"));
    EXPECT_NE(std::string::npos, expected.find('\v'));
    // The first line, cut before its CR LF, must parse back into a process. This shows that
    // replacing the line feed leaves the record readable for whoever receives it.
    CProcess read(0, "");
    EXPECT_TRUE(read.FromString(expected.substr(0, expected.find("\r\n"))));
    EXPECT_EQ(11u, read.GetPid());

    // The last byte of the text block is left out of the comparison. The rest has one line for
    // each row, with tabs between the seven cells in column order. The second line starts with a
    // tab because its first cell was blanked above: the text comes from the cells, not from the
    // records.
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

// One selected process is confirmed in the standard message box, several in a dialog that also
// offers OK All. The calls of number 28 that reach the host tell how many processes the answers
// let through.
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
    // The answer is queued before the command, because the box is asked and answered inside
    // OnCommand and the results are read right after it returns.
    m_boxes.QueueAnswer(IDOK);
    ASSERT_TRUE(pane.OnCommand(ID_PROCESS_TERMINATE));
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("Are you sure you want to terminate the following process:\nPID: 42, Name: "
              "C:\\bin\\p42.exe",
              m_boxes.Calls()[0].text);
    EXPECT_EQ(MB_OKCANCEL | MB_ICONQUESTION, m_boxes.Calls()[0].type);
    EXPECT_EQ(1u, m_host.CountOf(28));
    // The progress text is gone again when the command returns, so the last status is "Ready". The
    // text naming pid 42 is therefore looked up in the whole history of status texts.
    EXPECT_EQ("Ready", m_frame.LastStatus());
    EXPECT_NE(m_frame.m_status.end(), std::find(m_frame.m_status.begin(), m_frame.m_status.end(),
                                                "Terminating process {42, p42.exe}"));

    struct CCase
    {
        const char* name;
        // The dialog callback takes these by position with at(), so one question more than listed
        // throws instead of reading past the end.
        std::vector<int> answers; // to the questions in turn
        // Host calls expected, which can differ from the number of questions: OK All gives 3 calls
        // for 1 question, while OK and then Cancel gives 1 call for 2 questions.
        size_t terminated;
        int questions;
    };
    // In the second case the first process is terminated, the cancelled one is spared and the
    // third is not even asked about.
    const CCase cases[] = {
        {"OK All at the first", {IDC_OKALL}, 3, 1},
        {"OK, then Cancel at the second", {IDOK, IDCANCEL}, 1, 2},
        {"OK to each", {IDOK, IDOK, IDOK}, 3, 3},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The count starts afresh for each case; without this the call for pid 42 and those of
        // earlier cases would be added to it.
        m_host.ClearCalls();
        // The same three rows can be selected in each case because the test sends no terminated
        // event, so a successful Terminate leaves the rows in place.
        Select(pane, {0, 1, 2});
        size_t next = 0;
        // The simulated user must exist before the command runs, as the dialogs open inside
        // OnCommand. The index it advances is declared before it and so outlives it.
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
    // The boxes add up over the test: the question for pid 42, the question just answered, and at
    // index 2 the message about the refusal.
    ASSERT_EQ(3u, m_boxes.Calls().size());
    EXPECT_EQ("Access denied!", m_boxes.Calls()[2].text);
}

// The three commands are followed through three panes on one document. A process recorded while it
// ran is still in the recorded list after it was suspended.
TEST_F(ProcessPanesTest, SuspendResumeAndDeleteGoToTheHost)
{
    m_host.monitorTask = 20;
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    CFrmProcCurrent current(*m_doc);
    m_frame.Show(current);
    Event({.pid = 51, .path = "C:\\bin\\a.exe"});
    ASSERT_TRUE(Until([&] { return current.GetListCtrl().GetItemCount() == 1; }));
    // The flag starts at TRUE here, so that FALSE proves the pane wrote it.
    BOOL enabled = TRUE;
    ASSERT_TRUE(current.OnUpdateCommand(ID_PROCESS_SUSPEND, &enabled));
    EXPECT_FALSE(enabled) << "nothing selected";
    Select(current, {0});
    ASSERT_TRUE(current.OnUpdateCommand(ID_PROCESS_SUSPEND, &enabled));
    EXPECT_TRUE(enabled);
    // Here the return value is what counts, not the flag: the current pane does not take Resume at
    // all, even with a row selected.
    EXPECT_FALSE(current.OnUpdateCommand(ID_PROCESS_RESUME, &enabled));
    CPromptAnswers person;
    // The answers are used in turn. The cancelled prompt makes no host call and the accepted one
    // makes one, yet both are counted as shown, so index 1 below is the accepted prompt.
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
    // Both statuses belong in the suspended pane: pid 51 was running and gets suspended, pid 52
    // arrives already blocked.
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
    // The count runs on: two calls from Resume and two more from Resume All. The rows are still
    // there for the second round because no event has reported the processes as running.
    EXPECT_EQ(4u, m_host.CountOf(27));
    EXPECT_EQ(2u, person.Shown().back().lines.size());

    // Recorded: Delete removes what the host removed and keeps what it refused.
    CFrmProcRecorded recorded(*m_doc);
    m_frame.Show(recorded);
    Event({.pid = 61, .path = "C:\\bin\\r1.exe"});
    // Only pid 61 arrived after this pane was shown. Pid 51 comes from the document, which
    // recorded it while it ran, and the blocked pid 52 is not recorded.
    ASSERT_TRUE(Until([&] { return recorded.GetListCtrl().GetItemCount() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"51", "61"}), Column(recorded, 1));
    // The host first refuses, so both rows must stay. It then accepts with just row 1 selected, so
    // pid 61 goes and pid 51 remains.
    m_host.Answer(38, 5);
    recorded.SelectAll();
    recorded.OnCommand(ID_EDIT_DELETE);
    EXPECT_EQ(2, recorded.GetListCtrl().GetItemCount());
    m_host.Answer(38, 0);
    // SetItemSelected adds to the selection, so the earlier one is cleared first; otherwise both
    // rows could be deleted.
    recorded.GetListCtrl().ClearSelection();
    recorded.GetListCtrl().SetItemSelected(1, TRUE);
    recorded.OnCommand(ID_EDIT_DELETE);
    EXPECT_EQ((std::vector<std::string>{"51"}), Column(recorded, 1));
}

// The bar shows a count from two selected rows on; a single one leaves it at "Ready".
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
    // Deactivating the view takes the count off the bar while the selection stays, so activating
    // it again brings back the same 3 without a new selection.
    pane.OnActivateView(FALSE);
    EXPECT_EQ("Ready", m_frame.LastStatus());
    pane.OnActivateView(TRUE);
    EXPECT_EQ("3 object(s) selected", m_frame.LastStatus());
    // The user's own selection counts the same.
    auto* view = qobject_cast<QTreeView*>(pane.GetWidget());
    // This goes through Qt's selection model instead of the list control, as a click would.
    // ClearAndSelect replaces the three rows with row 1, and one row means "Ready" again.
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
    // Without a mark, a single selected row is taken as the current item. With two selected the
    // choice is open until a mark names one of them.
    ASSERT_TRUE(current.GetCurrentItem(&row));
    EXPECT_EQ(1, row);
    current.GetListCtrl().SetItemSelected(0, TRUE);
    EXPECT_FALSE(current.GetCurrentItem(&row)) << "two selected, no mark";
    current.GetListCtrl().SetSelectionMark(0);
    ASSERT_TRUE(current.GetCurrentItem(&row));
    EXPECT_EQ(0, row);

    // Three results are kept apart: 1 for enabled, 0 for present but disabled, and -1 for an item
    // that is not in the menu.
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
    // Both rows are still selected, so the mark decides which process the next two commands act
    // on: pid 101 instead of the system process.
    current.GetListCtrl().SetSelectionMark(1);
    EXPECT_EQ(1, enabledOf(current.GetContextMenuItems(1), ID_FILEACT_PROGRAM_FILE));
    ASSERT_TRUE(current.OnCommand(ID_FILEACT_PROGRAM_FILE));
    ASSERT_TRUE(current.OnCommand(ID_FILEACT_PROCESS));
    EXPECT_EQ((std::vector<std::string>{"2 101 C:\\bin\\m.exe", "3 101 C:\\bin\\m.exe"}),
              m_frame.m_fileFilters);

    CFrmProcSuspended suspended(*m_doc);
    m_frame.Show(suspended);
    // No suspended process has been reported, so this list is empty; Suspend is still in its menu,
    // but disabled.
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
        // Taking items out of a menu could leave two entries with id 0 side by side. The loop
        // starts at 1 because it compares each entry with the one before it.
        for (size_t i = 1; i < items.size(); ++i)
            EXPECT_FALSE(items[i].id == 0 && items[i - 1].id == 0) << i;
    }
    // A negative row shows no menu.
    EXPECT_FALSE(log.ShowContextMenu(-1, {0, 0}));
}

TEST_F(ProcessPanesTest, KeysOfTheList)
{
    // This frame takes the place of the fixture's, so that the test can count the calls for help.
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
    // The document must point to this frame before the pane is used, since the commands checked
    // below are read from this frame.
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
    // The click point is taken from the row's own rectangle, so it hits row 0 whatever the font or
    // header height.
    ASSERT_TRUE(pane.GetListCtrl().GetItemRect(0, &r));
    QWidget* viewport = qobject_cast<QTreeView*>(pane.GetWidget())->viewport();
    const QPointF at(r.left + 5, (r.top + r.bottom) / 2);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &dbl);
    // The command need not have arrived when sendEvent returns, so the test runs the message loop
    // until the frame has one.
    ASSERT_TRUE(PumpUntil([&] { return !frame.m_commands.empty(); }));
    EXPECT_EQ((std::vector<UINT>{ID_PROPERTIES}), frame.m_commands);
    // A right press on a row makes it the current item for the menu.
    QMouseEvent right(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    // The mark is reset first, so that the 0 afterwards can come only from the right press.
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
    // A single selected row would serve as the current item even without a mark, so FALSE also
    // shows that the press below the rows left no such selection.
    EXPECT_FALSE(pane.GetCurrentItem(&row));
}

} // namespace

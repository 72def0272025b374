// The process panes against the service's real RPC server and process monitor on the
// scripted process-creation device, with real processes: they appear live in the current
// pane and, held, in the suspended pane; Suspend, Resume and Terminate from the panes act on
// them; a drag from the suspended pane onto a target standing for the tree's Current node
// resumes them.
#include "PaneServiceFixture.h"
#include "tests/console/registration/PromptAnswers.h"

#include "console/panes/process/FrmProcCurrent.h"
#include "console/panes/process/FrmProcSuspended.h"
#include "console/panes/process/ProcessActions.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/DragDrop.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>

namespace
{
using ProcessPanesServiceTest = CPaneServiceFixture;

TEST_F(ProcessPanesServiceTest, ProcessesAppearLiveAndMoveToTheSuspendedPaneWhenHeld)
{
    CFrmProcCurrent current(*m_doc);
    CFrmProcSuspended suspended(*m_doc);
    m_frame->Show(current);

    CChild& running = StartCat("allowed");
    ASSERT_NO_FATAL_FAILURE(PushStart(running));
    ASSERT_TRUE(Until([&] { return RowOf(current, running.pid) >= 0; }));
    const int row = RowOf(current, running.pid);
    EXPECT_EQ("allowed", current.GetListCtrl().GetItemText(row, 3));
    EXPECT_EQ(running.windowsPath, current.GetListCtrl().GetItemText(row, 6));

    // An unregistered program is held: it leaves the current pane (or never shows there).
    CChild& held = StartCat("held");
    ASSERT_NO_FATAL_FAILURE(PushStart(held));
    ASSERT_TRUE(Until([&] { return m_doc->IsSuspendedProcess(held.pid); }));
    ASSERT_TRUE(Until([&] { return RowOf(current, held.pid) < 0; }));
    EXPECT_GT(GetProcessHoldCount(held.handle), 0);

    m_frame->Show(suspended);
    ASSERT_GE(RowOf(suspended, held.pid), 0);
    EXPECT_EQ("[Not registered]",
              suspended.GetListCtrl().GetItemText(RowOf(suspended, held.pid), 3));
    // While the suspended pane is shown, the next held one arrives live.
    CChild& second = StartCat("second");
    ASSERT_NO_FATAL_FAILURE(PushStart(second));
    ASSERT_TRUE(Until([&] { return RowOf(suspended, second.pid) >= 0; }));
    EXPECT_EQ(2, suspended.GetListCtrl().GetItemCount());
}

TEST_F(ProcessPanesServiceTest, SuspendResumeAndTerminateActOnTheProcesses)
{
    CFrmProcCurrent current(*m_doc);
    CFrmProcSuspended suspended(*m_doc);
    m_frame->Show(current);
    CChild& child = StartCat("allowed");
    ASSERT_NO_FATAL_FAILURE(PushStart(child));
    ASSERT_TRUE(Until([&] { return RowOf(current, child.pid) >= 0; }));
    ASSERT_TRUE(child.Echo('a', 10000));

    // Suspend from the current pane: the process is held and the row moves.
    SelectPid(current, child.pid);
    CPromptAnswers person;
    person.Answer(IDOK).Answer(IDOK);
    ASSERT_TRUE(current.OnCommand(ID_PROCESS_SUSPEND));
    ASSERT_TRUE(Until([&] { return RowOf(current, child.pid) < 0; }));
    EXPECT_GT(GetProcessHoldCount(child.handle), 0);
    m_frame->Show(suspended);
    ASSERT_GE(RowOf(suspended, child.pid), 0);

    // Resume from the suspended pane: it runs again.
    SelectPid(suspended, child.pid);
    ASSERT_TRUE(suspended.OnCommand(ID_PROCESS_RESUME));
    ASSERT_TRUE(Until([&] { return RowOf(suspended, child.pid) < 0; }));
    EXPECT_TRUE(child.Echo('b', 10000));
    EXPECT_EQ(0, GetProcessHoldCount(child.handle));

    // Terminate from the current pane after the question: the process ends.
    m_frame->Show(current);
    ASSERT_GE(RowOf(current, child.pid), 0);
    SelectPid(current, child.pid);
    m_boxes.QueueAnswer(IDOK);
    ASSERT_TRUE(current.OnCommand(ID_PROCESS_TERMINATE));
    EXPECT_TRUE(child.handle.WaitForExit(30000));
    EXPECT_NE(std::string::npos,
              m_boxes.Calls().back().text.find("PID: " + std::to_string(child.pid) +
                                               ", Name: " + child.windowsPath));
    // Cancel leaves a process alone.
    CChild& other = StartCat("allowed");
    ASSERT_NO_FATAL_FAILURE(PushStart(other));
    ASSERT_TRUE(Until([&] { return RowOf(current, other.pid) >= 0; }));
    SelectPid(current, other.pid);
    m_boxes.QueueAnswer(IDCANCEL);
    current.OnCommand(ID_PROCESS_TERMINATE);
    EXPECT_TRUE(other.Echo('c', 10000));
}

// The tree's Current node as a drop target: a move of processes from the suspended pane
// resumes them and tells the pane.
class CCurrentNode : public IDropTarget
{
  public:
    explicit CCurrentNode(CQuillorvaneDoc& doc, CFrmProcCommon& source)
        : m_doc(doc), m_source(source)
    {
        m_hwnd = RegisterWindow(new QWidget, "SysTreeView32", nullptr);
        RegisterDragDrop(m_hwnd, this);
    }
    ~CCurrentNode() override { DestroyWindow(m_hwnd); }
    DWORD OnDragEnter(const CDataObject&, BOOL, POINT, DWORD) override { return DROPEFFECT_NONE; }
    DWORD OnDragOver(const CDataObject&, BOOL, POINT, DWORD allowed) override
    {
        return allowed & DROPEFFECT_MOVE ? DROPEFFECT_MOVE : allowed & DROPEFFECT_COPY;
    }
    void OnDragLeave() override {}
    BOOL OnDrop(const CDataObject& data, DWORD effect, POINT) override
    {
        std::vector<BYTE> block;
        if (!data.GetData(RegisterClipboardFormat(CF_PROCIMAGE_NAME), &block))
            return FALSE;
        std::vector<std::string> entries;
        const std::string text(block.begin(), block.end() - 1);
        for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            if (end > start)
                entries.push_back(text.substr(start, end - start));
        if (!SuspendResumeProcesses(m_doc, entries, FALSE))
            return FALSE;
        if (m_source.IsDragging())
            m_source.OnDragFinished(effect);
        return TRUE;
    }
    HWND m_hwnd = 0;

  private:
    CQuillorvaneDoc& m_doc;
    CFrmProcCommon& m_source;
};

TEST_F(ProcessPanesServiceTest, ADragFromSuspendedToCurrentResumes)
{
    CFrmProcSuspended suspended(*m_doc);
    m_frame->Show(suspended);
    CChild& held = StartCat("held");
    ASSERT_NO_FATAL_FAILURE(PushStart(held));
    ASSERT_TRUE(Until([&] { return RowOf(suspended, held.pid) >= 0; }));

    // Copy of the row: the record under the private format, the cells as text.
    SelectPid(suspended, held.pid);
    suspended.OnCommand(ID_EDIT_COPY);
    std::vector<BYTE> record, text;
    ASSERT_TRUE(OpenClipboard(0));
    EXPECT_TRUE(GetClipboardData(RegisterClipboardFormat(CF_PROCIMAGE_NAME), &record));
    EXPECT_TRUE(GetClipboardData(CF_TEXT, &text));
    CloseClipboard();
    CProcess copied(0, "");
    ASSERT_TRUE(copied.FromString(std::string(record.begin(), record.end() - 3)));
    EXPECT_EQ(held.pid, copied.GetPid());
    EXPECT_EQ(0u, std::string(text.begin(), text.end())
                      .rfind("held.exe\t" + std::to_string(held.pid) + "\t", 0))
        << std::string(text.begin(), text.end());

    CCurrentNode node(*m_doc, suspended);
    SetDragDriver(
        [&](CDragSession& session)
        {
            session.MoveOver(node.m_hwnd, {1, 1});
            session.Drop();
        });
    CPromptAnswers person;
    person.Answer(IDOK);
    RECT r{};
    ASSERT_TRUE(suspended.GetListCtrl().GetItemRect(RowOf(suspended, held.pid), &r));
    QWidget* viewport = qobject_cast<QAbstractScrollArea*>(suspended.GetWidget())->viewport();
    const QPointF from(r.left + 5, (r.top + r.bottom) / 2), to = from + QPointF(30, 30);
    QMouseEvent press(QEvent::MouseButtonPress, from, viewport->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    SetDragDriver(nullptr);
    QMouseEvent release(QEvent::MouseButtonRelease, to, viewport->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);

    ASSERT_TRUE(Until([&] { return m_doc->IsCurrentProcess(held.pid); }));
    EXPECT_TRUE(held.Echo('d', 10000));
    EXPECT_EQ("Resume", person.Shown().at(0).caption);
    ASSERT_TRUE(Until([&] { return RowOf(suspended, held.pid) < 0; }));
    CFrmProcCurrent current(*m_doc);
    m_frame->Show(current);
    EXPECT_GE(RowOf(current, held.pid), 0);
}
} // namespace

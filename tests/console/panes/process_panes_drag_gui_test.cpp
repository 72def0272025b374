// The process panes as a drag source on a document connected to a scripted host: a row
// dragged with either mouse button carries its records to a target outside the panes.
#include "ProcessPanesFixture.h"

#include "platform/ui/Clipboard.h"
#include "platform/ui/DragDrop.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTreeView>

namespace
{
using ProcessPanesTest = CProcessPanesFixture;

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

} // namespace

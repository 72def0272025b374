// The layer's list control and drag sessions: rows, selection and mark that outlast the
// widget, a stable sort that carries selection and mark along, the view's own selection
// reaching the rows, header clicks only while clickable; the four styles laid out as they
// should be, switched at run time with selection, data and notifications kept; a drag's
// enter, leave, drop and cancel with the effects kept to those offered, and targets revoked
// or gone.
#include "UiTestSupport.h"

#include "platform/ui/DragDrop.h"
#include "platform/ui/ListCtrl.h"

#include <QHeaderView>
#include <QListView>
#include <QTest>
#include <QTreeView>
#include <QWidget>

#include <gtest/gtest.h>

namespace
{
// These tests drive the list control and drag sessions through real Qt widgets and compare the
// recorded outcome with exact sequences. Recorders stand at the receiving end: one appends the
// list's notifications to vectors, the other the calls that reach a drop target. The list fixture
// fills in two columns before any widget exists, so a test can work on the bare rows first and
// call Create later; the style tests build on the same fixture. Drag tests install a driver first,
// and DoDragDrop then hands it the session to move, drop or cancel.
struct CEvents : IListCtrlEvents
{
    void OnColumnClick(int column) override { clicks.push_back(column); }
    void OnItemChanged(int row) override { changed.push_back(row); }
    void OnDoubleClick(int row) override { doubleClicks.push_back(row); }
    void OnRightClick(int row) override { rightClicks.push_back(row); }
    BOOL OnKeyDown(int key, BOOL) override
    {
        // Each key is recorded, but just Return is reported as handled, so the style test sends
        // one key of each kind.
        keys.push_back(key);
        return key == LVKEY_RETURN;
    }
    void OnCustomDraw(int row, LPARAM data, CListRowColors& colors) override
    {
        // The choice goes by the row's data, not its index: in the colour test row 1 holds data 2
        // and turns red, while row 0 holds data 1 and keeps an invalid background.
        if (data == 2)
            colors.background = QColor(255, 0, 0);
        drawn.push_back(row);
    }
    // These grow over a whole test; a test that wants to see just the later notifications clears
    // the vector first, as the style test does with changed.
    std::vector<int> clicks, changed, drawn, doubleClicks, rightClicks, keys;
};

// Compares without subtracting, so large values cannot overflow. The third argument is the one
// given to SortItems: 12 against 31 gives -1, and 1 when it is nonzero. Equal values give 0 in
// both directions.
int ByData(LPARAM a, LPARAM b, LPARAM descending)
{
    const int r = a < b ? -1 : (a > b ? 1 : 0);
    return descending ? -r : r;
}
// Integer division drops the last digit, so 31 and 33 compare equal (3 - 3 = 0) while 25 sorts
// before both. Those ties make the stability of the sort visible.
int ByTens(LPARAM a, LPARAM b, LPARAM)
{
    return static_cast<int>(a / 10 - b / 10);
}

class ListCtrlTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Must come before the first QWidget, which needs a running application object.
        EnsureTestGuiThread();
        m_parent = new QWidget;
        m_parent->resize(400, 300);
        m_parent->show();
        m_list.SetEvents(&m_events);
        // Columns go in while there is no widget, so Create has to carry them over to the view.
        m_list.InsertColumn(0, "Name", LVCFMT_LEFT, 100);
        m_list.InsertColumn(1, "PID", LVCFMT_RIGHT, 60);
    }
    // Deletes the list's widget too when it was created under this parent. The list object itself
    // is a member and is still alive at this point.
    void TearDown() override { delete m_parent; }

    // Row data from top to bottom. The tests give each row its own value, so this shows the row
    // order in one comparison.
    std::vector<LPARAM> Data() const
    {
        std::vector<LPARAM> data;
        for (int i = 0; i < m_list.GetItemCount(); ++i)
            data.push_back(m_list.GetItemData(i));
        return data;
    }

    // A test that deletes the parent itself must put a new one here, or TearDown would delete it
    // twice.
    QWidget* m_parent = nullptr;
    // Declared before the list, so it is destroyed after it and the pointer given to SetEvents
    // stays valid for the list's whole life.
    CEvents m_events;
    CListCtrl m_list;
};

TEST_F(ListCtrlTest, RowsSelectionAndMarkOutlastTheWidget)
{
    EXPECT_EQ(0, m_list.InsertItem(0, "b", 20));
    // Inserting at 0 again pushes "b" down to row 1.
    EXPECT_EQ(0, m_list.InsertItem(0, "a", 10));
    // An index past the end appends, so 99 becomes row 2; a negative index is refused with -1 and
    // adds nothing.
    EXPECT_EQ(2, m_list.InsertItem(99, "c", 30));
    EXPECT_EQ(-1, m_list.InsertItem(-1, "x", 0));
    EXPECT_TRUE(m_list.SetItemText(2, 1, "300"));
    EXPECT_FALSE(m_list.SetItemText(2, 5, "no such column"));
    EXPECT_FALSE(m_list.SetItemText(3, 0, "no such row"));
    EXPECT_EQ((std::vector<LPARAM>{10, 20, 30}), Data());
    m_list.SetItemSelected(1, TRUE);
    m_list.SetItemSelected(2, TRUE);
    m_list.SetSelectionMark(2);
    EXPECT_EQ((std::vector<int>{1, 2}), m_list.GetSelectedItems());
    // Selecting rows notifies even without a widget, once per row, and moving the mark adds no
    // entry.
    EXPECT_EQ((std::vector<int>{1, 2}), m_events.changed);

    QWidget* widget = m_list.Create(m_parent);
    auto* view = qobject_cast<QTreeView*>(widget);
    ASSERT_NE(nullptr, view);
    EXPECT_TRUE(view->selectionModel()->isRowSelected(2, {}));
    // The selection mark shows up in the view as its current index.
    EXPECT_EQ(2, view->selectionModel()->currentIndex().row());
    EXPECT_EQ("300", view->model()->index(2, 1).data().toString().toStdString());
    EXPECT_EQ(60, m_list.GetColumnWidth(1));
    // The widget goes with its parent; the rows stay and a new widget shows them again.
    delete m_parent;
    m_parent = new QWidget;
    // The list must notice that Qt deleted its widget, rather than hand out a dangling pointer.
    EXPECT_EQ(nullptr, m_list.GetWidget());
    EXPECT_EQ(3, m_list.GetItemCount());
    EXPECT_EQ((std::vector<int>{1, 2}), m_list.GetSelectedItems());
    view = qobject_cast<QTreeView*>(m_list.Create(m_parent));
    EXPECT_TRUE(view->selectionModel()->isRowSelected(1, {}));

    // Deleting a row before the mark moves the mark with its row.
    ASSERT_TRUE(m_list.DeleteItem(0));
    // The mark stood on row 2, the one with data 30. With row 0 gone that row is number 1, and the
    // selection moves from {1, 2} to {0, 1} in the same way.
    EXPECT_EQ(1, m_list.GetSelectionMark());
    EXPECT_EQ((std::vector<int>{0, 1}), m_list.GetSelectedItems());
    ASSERT_TRUE(m_list.DeleteItem(1));
    EXPECT_EQ(-1, m_list.GetSelectionMark()) << "the mark's row is gone";
    EXPECT_FALSE(m_list.DeleteItem(5));
    // Just the row with data 20 is left now, still selected, so the search for 30 finds nothing.
    EXPECT_EQ(0, m_list.FindItemData(20));
    EXPECT_EQ(-1, m_list.FindItemData(30));

    // The user's selection in the view reaches the rows.
    m_list.InsertItem(1, "d", 40);
    // Goes through the view's selection model, as a user's click would. ClearAndSelect also has to
    // deselect row 0, which is still selected from before.
    view->selectionModel()->select(view->model()->index(1, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ((std::vector<int>{1}), m_list.GetSelectedItems());
    m_list.DeleteAllItems();
    EXPECT_EQ(0, m_list.GetSelectedCount());
}

TEST_F(ListCtrlTest, SortingIsStableAndCarriesTheSelection)
{
    // Text and data carry the same number, so a sort that moved one without the other would show.
    for (LPARAM d : {31, 12, 33, 14, 25})
        m_list.InsertItem(m_list.GetItemCount(), std::to_string(d), d);
    m_list.Create(m_parent);
    m_list.SetItemSelected(0, TRUE); // 31
    m_list.SetSelectionMark(3);      // 14
    ASSERT_TRUE(m_list.SortItems(ByData, FALSE));
    EXPECT_EQ((std::vector<LPARAM>{12, 14, 25, 31, 33}), Data());
    EXPECT_EQ("14", m_list.GetItemText(1, 0));
    // The row with 31 went from 0 to 3 and the marked 14 from 3 to 1; both are followed by row,
    // not by position.
    EXPECT_EQ((std::vector<int>{3}), m_list.GetSelectedItems());
    EXPECT_EQ(1, m_list.GetSelectionMark());
    ASSERT_TRUE(m_list.SortItems(ByData, TRUE));
    EXPECT_EQ((std::vector<LPARAM>{33, 31, 25, 14, 12}), Data());
    // Equal keys keep their order.
    ASSERT_TRUE(m_list.SortItems(ByTens, 0));
    // The order before was 33, 31, 25, 14, 12 with the keys 3, 3, 2, 1, 1. Ascending by key puts
    // the pairs at opposite ends, yet 14 stays before 12 and 33 before 31.
    EXPECT_EQ((std::vector<LPARAM>{14, 12, 25, 33, 31}), Data());
    EXPECT_FALSE(m_list.SortItems(nullptr, 0));
}

TEST_F(ListCtrlTest, HeaderClicksArrowsAndColours)
{
    m_list.InsertItem(0, "one", 1);
    m_list.InsertItem(1, "two", 2);
    auto* view = qobject_cast<QTreeView*>(m_list.Create(m_parent));
    // Calling the signal emits it directly, so no header position has to be computed.
    view->header()->sectionClicked(1);
    m_list.SetHeaderClickable(FALSE);
    // Emitted by hand, the signal arrives even though the header is not clickable, so the list
    // itself has to hold it back. Just the first click, on column 1, may be recorded.
    view->header()->sectionClicked(0);
    EXPECT_EQ((std::vector<int>{1}), m_events.clicks);
    EXPECT_FALSE(view->header()->sectionsClickable());

    QImage up(8, 8, QImage::Format_RGB32), down(8, 8, QImage::Format_RGB32);
    up.fill(Qt::white);
    down.fill(Qt::black);
    m_list.SetArrowImages(up, down);
    m_list.SetHeaderArrow(1, EHeaderArrow::Descending);
    EXPECT_EQ(EHeaderArrow::Descending, m_list.GetHeaderArrow(1));
    // The arrow is handed to the header as its decoration, for the column that has one and no
    // other.
    EXPECT_FALSE(view->model()->headerData(1, Qt::Horizontal, Qt::DecorationRole).isNull());
    EXPECT_TRUE(view->model()->headerData(0, Qt::Horizontal, Qt::DecorationRole).isNull());
    m_list.SetHeaderArrow(1, EHeaderArrow::None);
    EXPECT_TRUE(view->model()->headerData(1, Qt::Horizontal, Qt::DecorationRole).isNull());
    // Column 1 was inserted with LVCFMT_RIGHT in SetUp, and its cells take their alignment from
    // that.
    EXPECT_EQ(Qt::AlignRight | Qt::AlignVCenter,
              view->model()->index(0, 1).data(Qt::TextAlignmentRole).toInt());

    // Colours are asked for while painting, row by row.
    EXPECT_TRUE(view->model()->index(0, 0).data(Qt::BackgroundRole).isNull());
    EXPECT_EQ(QColor(255, 0, 0),
              view->model()->index(1, 0).data(Qt::BackgroundRole).value<QColor>());
    // Asking the list directly must give the same colours as asking the model.
    EXPECT_EQ(QColor(255, 0, 0), m_list.GetRowColors(1).background);
    EXPECT_FALSE(m_list.GetRowColors(0).background.isValid());
}

// A target that records what reaches it and answers with a fixed effect.
struct CTarget : IDropTarget
{
    // The effect given here answers both enter and over; it may lie outside what the drag offers,
    // which is what the "not offered" case needs.
    explicit CTarget(DWORD answer) : effect(answer)
    {
        hwnd = RegisterWindow(new QWidget, "Target", nullptr);
        EXPECT_TRUE(RegisterDragDrop(hwnd, this));
    }
    // The registration goes with the window, so no pointer to this object stays behind; the revoke
    // test checks that.
    ~CTarget() override { DestroyWindow(hwnd); }
    DWORD OnDragEnter(const CDataObject&, BOOL, POINT, DWORD) override
    {
        seen.push_back("enter");
        return effect;
    }
    DWORD OnDragOver(const CDataObject&, BOOL, POINT p, DWORD) override
    {
        // The x coordinate tells the moves apart: a move to {2, 2} is recorded as "over 2".
        seen.push_back("over " + std::to_string(p.x));
        return effect;
    }
    void OnDragLeave() override { seen.push_back("leave"); }
    BOOL OnDrop(const CDataObject& data, DWORD e, POINT) override
    {
        std::vector<BYTE> block;
        data.GetData(0xC123, &block);
        // Effect number first, then the bytes carried: a copy of the test data reads "drop 1 rec",
        // a move "drop 2 rec".
        seen.push_back("drop " + std::to_string(e) + " " + std::string(block.begin(), block.end()));
        return accept;
    }
    HWND hwnd = 0;
    DWORD effect;
    // FALSE refuses the drop after it has been delivered, so the drop is still recorded but the
    // drag ends with no effect.
    BOOL accept = TRUE;
    std::vector<std::string> seen;
};

TEST(DragSessionTest, EnterLeaveDropAndCancel)
{
    EnsureTestGuiThread();
    CDataObject data;
    data.SetData(0xC123, {'r', 'e', 'c'});
    EXPECT_TRUE(data.IsDataAvailable(0xC123));
    EXPECT_FALSE(data.IsDataAvailable(1));

    struct CCase
    {
        const char* name;
        DWORD offered;
        DWORD answer;
        bool accept;
        bool cancel;
        // What DoDragDrop returns to the source, as opposed to what the target answered.
        DWORD result;
        std::vector<std::string> second; // what the target under the drop saw
    };
    const CCase cases[] = {
        {"copy dropped",
         DROPEFFECT_COPY,
         DROPEFFECT_COPY,
         true,
         false,
         DROPEFFECT_COPY,
         {"enter", "over 2", "drop 1 rec"}},
        {"a move not offered is none",
         DROPEFFECT_COPY,
         DROPEFFECT_MOVE,
         true,
         false,
         DROPEFFECT_NONE,
         {"enter", "over 2", "leave"}},
        {"move of both",
         DROPEFFECT_COPY | DROPEFFECT_MOVE,
         DROPEFFECT_MOVE,
         true,
         false,
         DROPEFFECT_MOVE,
         {"enter", "over 2", "drop 2 rec"}},
        {"refused by the target",
         DROPEFFECT_COPY,
         DROPEFFECT_COPY,
         false,
         false,
         DROPEFFECT_NONE,
         {"enter", "over 2", "drop 1 rec"}},
        {"cancelled",
         DROPEFFECT_COPY,
         DROPEFFECT_COPY,
         true,
         true,
         DROPEFFECT_NONE,
         {"enter", "over 2", "leave"}},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // New targets for each case, so both records start empty. The first one answers copy,
        // which each case offers.
        CTarget first(DROPEFFECT_COPY), second(c.answer);
        second.accept = c.accept;
        // The driver holds references to this round's targets and is replaced in the next round
        // before DoDragDrop runs again.
        SetDragDriver(
            [&](CDragSession& session)
            {
                EXPECT_EQ(c.offered, session.GetAllowedEffects());
                EXPECT_EQ(DROPEFFECT_COPY, session.MoveOver(first.hwnd, {1, 1}) & c.offered);
                // Going from one window to another sends leave to the first, then enter and over
                // to the second, all within this single call.
                session.MoveOver(second.hwnd, {2, 2});
                if (c.cancel)
                    session.Cancel();
                else
                    session.Drop();
                // A finished session takes no more moves.
                EXPECT_EQ(DROPEFFECT_NONE, session.MoveOver(first.hwnd, {3, 3}));
            });
        // A target's answer is cut down to the offered effects: move (2) against an offer of copy
        // (1) leaves 0, so the drop turns into a leave and the result is none.
        EXPECT_EQ(c.result, DoDragDrop(data, c.offered, FALSE, 0));
        // The move to {3, 3} after the end must add nothing here.
        EXPECT_EQ((std::vector<std::string>{"enter", "over 1", "leave"}), first.seen);
        EXPECT_EQ(c.second, second.seen);
    }
    // A driver that leaves the session open: it is cancelled.
    CTarget target(DROPEFFECT_COPY);
    SetDragDriver([&](CDragSession& session) { session.MoveOver(target.hwnd, {4, 4}); });
    EXPECT_EQ(DROPEFFECT_NONE, DoDragDrop(data, DROPEFFECT_COPY, FALSE, 0));
    // The driver returns without Drop or Cancel, and the target must still be told that the drag
    // has left it.
    EXPECT_EQ("leave", target.seen.back());
    // Nothing offered: no drag at all.
    target.seen.clear();
    SetDragDriver([&](CDragSession& session) { session.MoveOver(target.hwnd, {4, 4}); });
    EXPECT_EQ(DROPEFFECT_NONE, DoDragDrop(data, DROPEFFECT_NONE, FALSE, 0));
    EXPECT_TRUE(target.seen.empty());
    // The last driver refers to a local target, so it must not stay installed when this test
    // returns.
    SetDragDriver(nullptr);
}

TEST(DragSessionTest, RevokedAndDestroyedTargetsGetNothing)
{
    EnsureTestGuiThread();
    CDataObject data;
    auto target = std::make_unique<CTarget>(DROPEFFECT_COPY);
    const HWND hwnd = target->hwnd;
    EXPECT_EQ(target.get(), GetDropTarget(hwnd));
    EXPECT_TRUE(RevokeDragDrop(hwnd));
    // The second call finds no registration any more and says so.
    EXPECT_FALSE(RevokeDragDrop(hwnd));
    EXPECT_EQ(nullptr, GetDropTarget(hwnd));
    SetDragDriver(
        [&](CDragSession& session)
        {
            // The window still exists here but has no target, so moving over it gives no effect
            // and the drop has nobody to reach.
            EXPECT_EQ(DROPEFFECT_NONE, session.MoveOver(hwnd, {1, 1}));
            session.Drop();
        });
    EXPECT_EQ(DROPEFFECT_NONE, DoDragDrop(data, DROPEFFECT_COPY, FALSE, 0));
    EXPECT_TRUE(target->seen.empty());
    // Registered again, then its window goes: the target is forgotten with it.
    ASSERT_TRUE(RegisterDragDrop(hwnd, target.get()));
    DestroyWindow(hwnd);
    EXPECT_EQ(nullptr, GetDropTarget(hwnd));
    // A destroyed window's handle cannot be registered again.
    EXPECT_FALSE(RegisterDragDrop(hwnd, target.get()));
    SetDragDriver(nullptr);
}
} // namespace

struct CStyleCase
{
    // Becomes part of the test's name through the generator below, where GoogleTest takes no
    // spaces or punctuation.
    const char* name;
    DWORD style;
    // How the second row stands to the first: beside it (icon rows) or below it.
    bool beside;
};

// Just the two icon styles carry LVS_AUTOARRANGE; the list style has to flow without it.
const CStyleCase kStyleCases[] = {
    {"LargeIcons", LVS_ICON | LVS_AUTOARRANGE, true},
    {"SmallIcons", LVS_SMALLICON | LVS_AUTOARRANGE, true},
    {"List", LVS_LIST, false},
    {"Details", LVS_REPORT, false},
};

// Taking ListCtrlTest as a base gives each style the same parent, columns and recorder.
class ListCtrlStyleTest : public ListCtrlTest, public ::testing::WithParamInterface<CStyleCase>
{
  protected:
    QRect Rect(int row) const
    {
        RECT r{};
        EXPECT_TRUE(m_list.GetItemRect(row, &r)) << row;
        // RECT leaves out its right and bottom edges while a QRect made from two corners includes
        // them, hence the - 1: left 0 and right 100 give a width of 100.
        return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    }
    // The view the user sees now: the icon view over the report view, or the report view.
    QAbstractItemView* Shown() const
    {
        // The icon view is a child of the report view and can exist while hidden, so finding it is
        // not enough to say it is shown.
        auto* icons = m_list.GetWidget()->findChild<QListView*>();
        if (icons && !icons->isHidden())
            return icons;
        return qobject_cast<QTreeView*>(m_list.GetWidget());
    }
};

TEST_P(ListCtrlStyleTest, ShowsTheRowsInTheStyleAndKeepsSelectionDataAndNotifications)
{
    const CStyleCase& c = GetParam();
    for (int i = 0; i < 5; ++i)
    {
        // Data starts at 100, so a row number returned in place of its data would be noticed.
        const int row = m_list.InsertItem(i, "item " + std::to_string(i), 100 + i);
        m_list.SetItemText(row, 1, std::to_string(i));
        QImage image(32, 32, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        m_list.SetItemImage(row, QIcon(QPixmap::fromImage(image)));
    }
    m_list.SetItemSelected(1, TRUE);
    m_list.SetItemSelected(3, TRUE);
    m_list.SetSelectionMark(3);
    QWidget* widget = m_list.Create(m_parent);
    widget->resize(380, 280);
    widget->show();
    // Selecting rows 1 and 3 above has already been recorded; from here just the style change and
    // the user's input count.
    m_events.changed.clear();

    // A switch at run time: the rows, their data and the selection stay as they were.
    m_list.SetImageSize(ListImageSize(c.style));
    m_list.SetStyle(c.style);
    // Lets pending layout work run before positions are read.
    QvUi::ProcessGuiEvents(0);
    EXPECT_EQ(c.style, m_list.GetStyle());
    EXPECT_EQ(widget, m_list.GetWidget()) << "the window stays the same";
    EXPECT_EQ((std::vector<LPARAM>{100, 101, 102, 103, 104}), Data());
    EXPECT_EQ((std::vector<int>{1, 3}), m_list.GetSelectedItems());
    EXPECT_EQ(3, m_list.GetSelectionMark());
    EXPECT_TRUE(m_events.changed.empty()) << "a style change is no selection change";
    QAbstractItemView* shown = Shown();
    ASSERT_NE(nullptr, shown);
    EXPECT_TRUE(shown->selectionModel()->isRowSelected(3, {}));
    EXPECT_EQ(3, shown->selectionModel()->currentIndex().row());
    auto* icons = qobject_cast<QListView*>(shown);
    // The style also holds flags such as LVS_AUTOARRANGE, so the type has to be masked out before
    // it is compared.
    if ((c.style & LVS_TYPEMASK) == LVS_REPORT)
    {
        EXPECT_EQ(nullptr, icons);
    }
    else
    {
        ASSERT_NE(nullptr, icons);
        EXPECT_EQ(widget->rect(), icons->geometry()) << "it covers the report view";
        // Small icons and the list share ListMode and differ in their flow: left to right for the
        // icons, top to bottom for the list.
        EXPECT_EQ((c.style & LVS_TYPEMASK) == LVS_ICON ? QListView::IconMode : QListView::ListMode,
                  icons->viewMode());
        EXPECT_EQ((c.style & LVS_TYPEMASK) == LVS_LIST ? QListView::TopToBottom
                                                       : QListView::LeftToRight,
                  icons->flow());
        // A list always flows anew; icons only when they arrange themselves.
        EXPECT_EQ((c.style & LVS_AUTOARRANGE) || (c.style & LVS_TYPEMASK) == LVS_LIST
                      ? QListView::Adjust
                      : QListView::Fixed,
                  icons->resizeMode());
        EXPECT_EQ(QSize(ListImageSize(c.style), ListImageSize(c.style)), icons->iconSize());
    }

    // The rows stand where the style puts them.
    const QRect first = Rect(0), second = Rect(1);
    if (c.beside)
    {
        EXPECT_EQ(first.top(), second.top());
        EXPECT_GT(second.left(), first.right() - 1);
    }
    else
    {
        EXPECT_EQ(first.left(), second.left());
        EXPECT_GT(second.top(), first.bottom() - 1);
    }
    if ((c.style & LVS_TYPEMASK) == LVS_ICON)
    {
        // The icon alone is 32 high; more than 40 leaves room for a line of text under it.
        EXPECT_GT(first.height(), 32 + 8) << "the label stands below its icon";
    }
    // HitTest has to undo GetItemRect: the centre of each row's rectangle must lead back to that
    // row.
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(row, m_list.HitTest({Rect(row).center().x(), Rect(row).center().y()})) << row;

    // The user's click, double click, right click and keys reach the owner as in report view.
    QWidget* viewport = shown->viewport();
    // Item rectangles are in viewport coordinates, so the mouse events go to the viewport, while
    // the keys below go to the view itself.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, Rect(2).center());
    EXPECT_EQ((std::vector<int>{2}), m_list.GetSelectedItems());
    EXPECT_EQ(2, m_list.GetSelectionMark());
    // The click replaces the selection {1, 3} with {2}: rows 1 and 3 lose it, row 2 gains it, and
    // each is reported once, in row order.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), m_events.changed);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, Rect(4).center());
    EXPECT_EQ((std::vector<int>{4}), m_events.doubleClicks);
    QTest::mouseClick(viewport, Qt::RightButton, {}, Rect(0).center());
    EXPECT_EQ((std::vector<int>{0}), m_events.rightClicks);
    QTest::keyClick(shown, Qt::Key_Return);
    QTest::keyClick(shown, Qt::Key_Delete);
    EXPECT_EQ((std::vector<int>{LVKEY_RETURN, LVKEY_DELETE}), m_events.keys);

    // And back to report view, with the selection the user made.
    m_list.ModifyStyle(LVS_TYPEMASK | LVS_AUTOARRANGE, LVS_REPORT);
    QvUi::ProcessGuiEvents(0);
    EXPECT_EQ(qobject_cast<QTreeView*>(widget), Shown());
    EXPECT_TRUE(Shown()->selectionModel()->isRowSelected(m_list.GetSelectedItems().front(), {}));
    // Checks that exactly one row is selected without saying which.
    EXPECT_EQ(m_list.GetSelectedItems(), std::vector<int>{m_list.GetSelectedItems().front()});
    EXPECT_EQ(Rect(0).left(), Rect(1).left());
    // The columns are 100 and 60 wide, 160 together.
    EXPECT_GT(Rect(0).width(), 150) << "a report row spans its columns";
}

// The generator names each instance after its case, so a failure shows "List" or "Details" in
// place of an index.
INSTANTIATE_TEST_SUITE_P(Styles, ListCtrlStyleTest, ::testing::ValuesIn(kStyleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListCtrlTest, AStyleSetBeforeTheWidgetIsTheStyleItIsMadeIn)
{
    m_list.InsertItem(0, "a", 1);
    m_list.SetStyle(LVS_LIST);
    QWidget* widget = m_list.Create(m_parent);
    auto* icons = widget->findChild<QListView*>();
    ASSERT_NE(nullptr, icons);
    // isHidden reads the view's own state, so it holds here although the list's widget was never
    // shown.
    EXPECT_FALSE(icons->isHidden());
    EXPECT_EQ(QListView::TopToBottom, icons->flow());
    // The widget gone and made again: still the list style.
    m_list.DestroyWidget();
    widget = m_list.Create(m_parent);
    // The earlier icon view was destroyed with its widget, so it has to be looked up again.
    icons = widget->findChild<QListView*>();
    ASSERT_NE(nullptr, icons);
    EXPECT_FALSE(icons->isHidden());
}

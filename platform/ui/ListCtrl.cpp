/*
 * Keeps the list's rows, columns, selection flags and mark in a model owned by the control, and
 * mirrors them into a view that may come and go. A change goes to the model first, then to the
 * view if there is one, and last to the owner as an event, so a handler reading the list back sees
 * the finished state. PushSelection carries the model's selection to the view; PullSelection is
 * run when the user changes it there. Without a view the data methods still work, while those that
 * need geometry fail or return their input.
 */
#include "platform/ui/ListCtrl.h"

#include "platform/ui/ListCtrlViews.h"

#include <QHeaderView>

#include <algorithm>
#include <numeric>

using ListCtrlParts::CColumn;
using ListCtrlParts::CRow;

namespace
{
// Every row selected or none: the rows that changed, in order.
std::vector<int> SelectEvery(std::vector<CRow>& rows, bool selected)
{
    // Rows already in the wanted state are left out: selecting all of three rows when row 1 is
    // selected gives {0, 2}.
    std::vector<int> changed;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].selected != selected)
        {
            rows[i].selected = selected;
            changed.push_back(static_cast<int>(i));
        }
    return changed;
}
} // namespace

CListCtrl::CListCtrl() : m_model(std::make_unique<CModel>(*this)) {}

CListCtrl::~CListCtrl()
{
    // The body runs before the members are destroyed, so the view is gone before the model it
    // reads.
    DestroyWidget();
}

void CListCtrl::DestroyWidget()
{
    if (CView* view = m_view)
    {
        // DetachWidget sets m_view to null, which is why the pointer was copied first. It also
        // cuts the destroyed handler before the delete below sets it off.
        DetachWidget();
        view->ReleaseModel();
        delete view;
    }
}

QWidget* CListCtrl::Create(QWidget* parent)
{
    DestroyWidget();
    m_view = new CView(*this, parent);
    // The widget may go with its parent: the control then forgets it.
    m_model->viewGone = QObject::connect(m_view, &QObject::destroyed, [this] { m_view = nullptr; });
    // The model has to be set before the column widths and the selection connection below: it
    // gives the header its sections, and setModel creates the selection model.
    m_view->setModel(m_model.get());
    m_view->header()->setSectionsClickable(m_headerClickable);
    m_view->setIconSize(QSize(m_imageSize, m_imageSize));
    for (size_t i = 0; i < m_model->columns.size(); ++i)
        m_view->setColumnWidth(static_cast<int>(i), m_model->columns[i].width);
    m_view->setStyleSheet(m_gridLines ? "QTreeView::item { border-right: 1px solid #d0d0d0;"
                                        " border-bottom: 1px solid #d0d0d0; }"
                                      : QString());
    QObject::connect(m_view->header(), &QHeaderView::sectionClicked,
                     [this](int section)
                     {
                         if (m_headerClickable && m_events)
                             m_events->OnColumnClick(section);
                     });
    QObject::connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged,
                     [view = m_view] { view->PullSelection(); });
    m_view->PushSelection();
    m_view->ApplyStyle(m_style, m_imageSize);
    return m_view;
}

void CListCtrl::SetStyle(DWORD style)
{
    m_style = style;
    if (m_view)
        m_view->ApplyStyle(m_style, m_imageSize);
}

void CListCtrl::ModifyStyle(DWORD remove, DWORD add)
{
    // Bits are removed before others are added, so a bit in both ends up set. To change the type,
    // remove the whole mask: 0x0101 with LVS_TYPEMASK removed and LVS_SMALLICON added gives
    // 0x0102, keeping automatic arrangement.
    SetStyle((m_style & ~remove) | add);
}

QWidget* CListCtrl::GetWidget() const
{
    return m_view;
}

void CListCtrl::DetachWidget()
{
    if (!m_view)
        return;
    // The handler writes to this control's m_view, so it must not outlive the tie to this view.
    QObject::disconnect(m_model->viewGone);
    m_view->Forget();
    m_view = nullptr;
}

int CListCtrl::InsertColumn(int index, const std::string& header, int format, int width)
{
    const int count = static_cast<int>(m_model->columns.size());
    // An index outside 0..count appends: with three columns, both -1 and 7 become 3. The position
    // really used is returned.
    const int at = index < 0 || index > count ? count : index;
    m_model->beginResetModel();
    m_model->columns.insert(m_model->columns.begin() + at, CColumn{header, format, width, {}});
    for (CRow& row : m_model->rows)
        if (static_cast<size_t>(at) <= row.texts.size())
            row.texts.insert(row.texts.begin() + at, std::string());
    m_model->endResetModel();
    if (m_view)
    {
        // The model reset drops the view's selection, so widths and selection are both set again
        // from the model.
        for (size_t i = 0; i < m_model->columns.size(); ++i)
            m_view->setColumnWidth(static_cast<int>(i), m_model->columns[i].width);
        m_view->PushSelection();
    }
    return at;
}

BOOL CListCtrl::DeleteColumn(int index)
{
    if (index < 0 || index >= static_cast<int>(m_model->columns.size()))
        return FALSE;
    m_model->beginResetModel();
    m_model->columns.erase(m_model->columns.begin() + index);
    // A row may hold fewer texts than there are columns; one too short to have this cell needs no
    // change.
    for (CRow& row : m_model->rows)
        if (static_cast<size_t>(index) < row.texts.size())
            row.texts.erase(row.texts.begin() + index);
    m_model->endResetModel();
    if (m_view)
        m_view->PushSelection();
    return TRUE;
}

int CListCtrl::GetColumnCount() const
{
    return static_cast<int>(m_model->columns.size());
}

std::string CListCtrl::GetColumnText(int index) const
{
    return index >= 0 && index < GetColumnCount()
               ? m_model->columns[static_cast<size_t>(index)].header
               : std::string();
}

int CListCtrl::GetColumnWidth(int index) const
{
    if (index < 0 || index >= GetColumnCount())
        return 0;
    // The view knows the width as the user may have dragged it; the stored one serves while there
    // is no widget.
    return m_view ? m_view->columnWidth(index) : m_model->columns[static_cast<size_t>(index)].width;
}

int CListCtrl::GetColumnFormat(int index) const
{
    return index >= 0 && index < GetColumnCount()
               ? m_model->columns[static_cast<size_t>(index)].format
               : LVCFMT_LEFT;
}

void CListCtrl::SetHeaderClickable(BOOL clickable)
{
    m_headerClickable = clickable ? TRUE : FALSE;
    if (m_view)
        m_view->header()->setSectionsClickable(m_headerClickable);
}

void CListCtrl::SetHeaderArrow(int column, EHeaderArrow arrow)
{
    if (column < 0 || column >= GetColumnCount())
        return;
    // Other columns keep their arrows, so moving the sort arrow takes two calls: None for the old
    // column, then the new arrow.
    m_model->columns[static_cast<size_t>(column)].arrow = arrow;
    m_model->HeaderChanged(column, column);
}

EHeaderArrow CListCtrl::GetHeaderArrow(int column) const
{
    return column >= 0 && column < GetColumnCount()
               ? m_model->columns[static_cast<size_t>(column)].arrow
               : EHeaderArrow::None;
}

void CListCtrl::SetArrowImages(const QImage& ascending, const QImage& descending)
{
    m_model->ascending = ascending;
    m_model->descending = descending;
}

void CListCtrl::SetGridLines(BOOL on)
{
    m_gridLines = on ? TRUE : FALSE;
}

int CListCtrl::GetItemCount() const
{
    return static_cast<int>(m_model->rows.size());
}

int CListCtrl::InsertItem(int index, const std::string& text, LPARAM data)
{
    const int count = GetItemCount();
    if (index < 0)
        return -1;
    const int at = std::min(index, count);
    CRow row;
    // At least one cell is made even without columns, so that texts[0] exists.
    row.texts.assign(std::max<size_t>(1, m_model->columns.size()), std::string());
    row.texts[0] = text;
    row.data = data;
    m_model->Insert(at, std::move(row));
    // The mark stays with its row: with the mark on 2, inserting at 2 moves it to 3, and inserting
    // at 3 leaves it. A mark of -1 is below any position and stays.
    if (m_model->mark >= at)
        ++m_model->mark;
    return at;
}

BOOL CListCtrl::SetItemText(int row, int column, const std::string& text)
{
    if (row < 0 || row >= GetItemCount() || column < 0)
        return FALSE;
    auto& texts = m_model->rows[static_cast<size_t>(row)].texts;
    if (static_cast<size_t>(column) >= texts.size())
    {
        // A short row grows on demand, up to the column count (or one cell without columns). With
        // four columns and one text, setting column 2 makes three cells, and cell 1 reads as
        // empty.
        if (column >= std::max(1, GetColumnCount()))
            return FALSE;
        texts.resize(static_cast<size_t>(column) + 1);
    }
    texts[static_cast<size_t>(column)] = text;
    m_model->RowChanged(row);
    return TRUE;
}

std::string CListCtrl::GetItemText(int row, int column) const
{
    if (row < 0 || row >= GetItemCount() || column < 0)
        return {};
    const auto& texts = m_model->rows[static_cast<size_t>(row)].texts;
    return static_cast<size_t>(column) < texts.size() ? texts[static_cast<size_t>(column)]
                                                      : std::string();
}

BOOL CListCtrl::SetItemData(int row, LPARAM data)
{
    if (row < 0 || row >= GetItemCount())
        return FALSE;
    m_model->rows[static_cast<size_t>(row)].data = data;
    m_model->RowChanged(row);
    return TRUE;
}

LPARAM CListCtrl::GetItemData(int row) const
{
    return row >= 0 && row < GetItemCount() ? m_model->rows[static_cast<size_t>(row)].data : 0;
}

BOOL CListCtrl::DeleteItem(int row)
{
    if (row < 0 || row >= GetItemCount())
        return FALSE;
    // Read now, because the row is gone when the owner is told.
    const bool wasSelected = m_model->rows[static_cast<size_t>(row)].selected;
    m_model->Remove(row);
    // Deleting row 2 clears a mark on 2 and moves a mark on 5 to 4.
    if (m_model->mark == row)
        m_model->mark = -1;
    else if (m_model->mark > row)
        --m_model->mark;
    if (m_view)
        m_view->PushSelection();
    // The index is the row's place before the deletion; by now it may name the following row or
    // lie past the end.
    if (wasSelected && m_events)
        m_events->OnItemChanged(row);
    return TRUE;
}

void CListCtrl::DeleteAllItems()
{
    const bool anySelected = GetSelectedCount() > 0;
    m_model->beginResetModel();
    m_model->rows.clear();
    m_model->mark = -1;
    m_model->endResetModel();
    if (m_view)
        m_view->PushSelection();
    // One event stands for the whole list, with -1 since no row is left to name. Handlers must
    // accept that index.
    if (anySelected && m_events)
        m_events->OnItemChanged(-1);
}

BOOL CListCtrl::SetItemImage(int row, const QIcon& image)
{
    if (row < 0 || row >= GetItemCount())
        return FALSE;
    m_model->rows[static_cast<size_t>(row)].image = image;
    m_model->RowChanged(row);
    return TRUE;
}

void CListCtrl::SetImageSize(int pixels)
{
    m_imageSize = pixels;
    if (m_view)
        m_view->ApplyStyle(m_style, m_imageSize);
}

int CListCtrl::FindItemData(LPARAM data) const
{
    // With equal data the lowest row wins. Rows inserted without a datum carry 0, so looking for 0
    // finds the first of those.
    for (size_t i = 0; i < m_model->rows.size(); ++i)
        if (m_model->rows[i].data == data)
            return static_cast<int>(i);
    return -1;
}

BOOL CListCtrl::SetItemSelected(int row, BOOL selected)
{
    if (row < 0 || row >= GetItemCount())
        return FALSE;
    CRow& r = m_model->rows[static_cast<size_t>(row)];
    // An unchanged state raises no event, so a handler that sets the same state again does not
    // call itself endlessly.
    if (r.selected == (selected != FALSE))
        return TRUE;
    r.selected = selected != FALSE;
    if (m_view)
        m_view->PushSelection();
    if (m_events)
        m_events->OnItemChanged(row);
    return TRUE;
}

BOOL CListCtrl::IsItemSelected(int row) const
{
    return row >= 0 && row < GetItemCount() && m_model->rows[static_cast<size_t>(row)].selected;
}

int CListCtrl::GetSelectedCount() const
{
    return static_cast<int>(std::count_if(m_model->rows.begin(), m_model->rows.end(),
                                          [](const CRow& r) { return r.selected; }));
}

std::vector<int> CListCtrl::GetSelectedItems() const
{
    std::vector<int> rows;
    for (size_t i = 0; i < m_model->rows.size(); ++i)
        if (m_model->rows[i].selected)
            rows.push_back(static_cast<int>(i));
    return rows;
}

void CListCtrl::SelectAll()
{
    // All flags are set before the first event, so a handler that asks for the selected count gets
    // the final one, not a running one.
    const std::vector<int> changed = SelectEvery(m_model->rows, true);
    if (m_view)
        m_view->PushSelection();
    if (m_events)
        for (int row : changed)
            m_events->OnItemChanged(row);
}

void CListCtrl::ClearSelection()
{
    const std::vector<int> changed = SelectEvery(m_model->rows, false);
    if (m_view)
        m_view->PushSelection();
    if (m_events)
        for (int row : changed)
            m_events->OnItemChanged(row);
}

int CListCtrl::GetSelectionMark() const
{
    return m_model->mark;
}

void CListCtrl::SetSelectionMark(int row)
{
    // A row outside the list clears the mark instead of being refused.
    m_model->mark = row >= 0 && row < GetItemCount() ? row : -1;
    if (m_view)
        m_view->PushSelection();
}

BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, LPARAM param)
{
    if (!compare)
        return FALSE;
    auto& rows = m_model->rows;
    // Indexes are sorted, not rows, so each row's old place stays known for the mark. Data 30, 10,
    // 20 in ascending order gives {1, 2, 0}; a mark on row 0 then moves to 2.
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b)
                     { return compare(rows[a].data, rows[b].data, param) < 0; });
    // The comparisons are finished before views are warned and rows are moved out, so the
    // comparison function still finds the old list whole if it reads it.
    emit m_model->layoutAboutToBeChanged();
    std::vector<CRow> sorted;
    sorted.reserve(rows.size());
    int mark = -1;
    for (size_t i = 0; i < order.size(); ++i)
    {
        if (static_cast<int>(order[i]) == m_model->mark)
            mark = static_cast<int>(i);
        sorted.push_back(std::move(rows[order[i]]));
    }
    rows = std::move(sorted);
    m_model->mark = mark;
    emit m_model->layoutChanged();
    // The selected flags moved along with their rows, but no persistent index was remapped, so the
    // view's selection is set again from the flags.
    if (m_view)
        m_view->PushSelection();
    return TRUE;
}

CListRowColors CListCtrl::GetRowColors(int row) const
{
    // Both colours start invalid, so without an owner, or with one that leaves them alone, the
    // defaults are painted.
    CListRowColors colors;
    if (m_events && row >= 0 && row < GetItemCount())
        m_events->OnCustomDraw(row, m_model->rows[static_cast<size_t>(row)].data, colors);
    return colors;
}

int CListCtrl::HitTest(POINT client) const
{
    if (!m_view)
        return -1;
    // A point on no row yields an invalid index, whose row() is -1.
    return m_view->Shown()->indexAt(QPoint(client.x, client.y)).row();
}

BOOL CListCtrl::GetItemRect(int row, RECT* rect) const
{
    if (!m_view || row < 0 || row >= GetItemCount() || !rect)
        return FALSE;
    const QAbstractItemView* shown = m_view->Shown();
    // QRect's right and bottom lie inside the rectangle while RECT's lie just past it, hence the
    // added 1: a cell at x 0 that is 100 wide has right() 99 and gives 100.
    QRect r = shown->visualRect(m_model->index(row, 0));
    // In report view the row spans its cells; the other styles show the first cell only.
    if (!m_view->ShowsIcons())
        for (int c = 1; c < m_model->columnCount({}); ++c)
            r = r.united(shown->visualRect(m_model->index(row, c)));
    *rect = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    return TRUE;
}

BOOL CListCtrl::EnsureVisible(int row)
{
    if (!m_view || row < 0 || row >= GetItemCount())
        return FALSE;
    m_view->Shown()->scrollTo(m_model->index(row, 0));
    return TRUE;
}

POINT CListCtrl::ClientToScreen(POINT client) const
{
    if (!m_view)
        return client;
    // The viewport leaves out the header, so these points use the same origin as HitTest and
    // GetItemRect.
    const QPoint p = m_view->Shown()->viewport()->mapToGlobal(QPoint(client.x, client.y));
    return {p.x(), p.y()};
}

POINT CListCtrl::ScreenToClient(POINT screen) const
{
    if (!m_view)
        return screen;
    // The inverse of ClientToScreen: a screen point from OnRightButtonDown goes through here
    // before HitTest.
    const QPoint p = m_view->Shown()->viewport()->mapFromGlobal(QPoint(screen.x, screen.y));
    return {p.x(), p.y()};
}

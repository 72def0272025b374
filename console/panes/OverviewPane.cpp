/*
 * Fills a list with one row per entry and turns a double click or Enter on a row into a node
 * selection in the host's tree. Each row carries its entry's view id as item data; the image
 * lookup and the opening of a node read the id back from there, so the entries need not be kept
 * after OnCreate. Derived classes supply columns, entries and images.
 */
#include "console/panes/OverviewPane.h"

#include "console/shell/ConsoleMessages.h"

#include <QApplication>

void COverviewPane::OnCreate()
{
    // m_list outlives its window, so the rows and columns of an earlier showing are cleared before
    // they are laid out again.
    m_list.DeleteAllItems();
    while (m_list.GetColumnCount() > 0)
        m_list.DeleteColumn(0);
    int column = 0;
    for (const CColumn& c : Columns())
        m_list.InsertColumn(column++, c.title, LVCFMT_LEFT, c.width);
    m_list.SetHeaderClickable(FALSE);
    for (const CEntry& e : Entries())
    {
        const int row = m_list.InsertItem(m_list.GetItemCount(), e.label, e.view);
        // Column 0 holds the label, so cell i goes to column i + 1: two cells fill columns 1 and
        // 2.
        for (size_t i = 0; i < e.cells.size(); ++i)
            m_list.SetItemText(row, static_cast<int>(i) + 1, e.cells[i]);
    }
    // The images of the style the frame made the list in.
    SetImages(ListImageSize(m_list.GetStyle()));
}

LRESULT COverviewPane::WindowProc(CWindowMessage& msg)
{
    if (msg.message == WM_SET_LIST_STYLE)
    {
        SetImages(ListImageSize(static_cast<DWORD>(msg.wParam)));
        return 0;
    }
    return CPaneListView::WindowProc(msg);
}

void COverviewPane::SetImages(int pixels)
{
    m_list.SetImageSize(pixels);
    for (int row = 0; row < m_list.GetItemCount(); ++row)
        m_list.SetItemImage(row, EntryImage(static_cast<int>(m_list.GetItemData(row)), pixels));
}

void COverviewPane::Open(int row)
{
    // A negative row, or a pane without a host, opens nothing.
    if (row >= 0 && GetHost())
        GetHost()->SelectTreeItem(static_cast<int>(m_list.GetItemData(row)),
                                  m_list.GetItemText(row, 0));
}

void COverviewPane::OnDoubleClick(int row)
{
    Open(row);
}

BOOL COverviewPane::OnKeyDown(int key, BOOL shift)
{
    (void)shift;
    // The count test keeps front() off an empty selection; with several rows selected, the first
    // one listed is opened.
    if (key != LVKEY_RETURN || m_list.GetSelectedCount() == 0)
        return FALSE;
    Open(m_list.GetSelectedItems().front());
    return TRUE;
}

// The span does not own the table, so the array behind it must outlive the pane.
CFixedOverviewPane::CFixedOverviewPane(CQuillorvaneDoc& doc, CColumn column,
                                       std::span<const CFixedEntry> entries)
    : COverviewPane(doc), m_column(column), m_entries(entries)
{
}

std::vector<COverviewPane::CEntry> CFixedOverviewPane::Entries() const
{
    std::vector<CEntry> entries;
    for (const CFixedEntry& e : m_entries)
        entries.push_back({e.label, e.view});
    return entries;
}

QIcon CFixedOverviewPane::EntryImage(int view, int pixels) const
{
    (void)pixels; // the style's icons are drawn at the list's image size
    for (const CFixedEntry& e : m_entries)
        if (e.view == view)
            return QApplication::style()->standardIcon(e.image);
    return {};
}

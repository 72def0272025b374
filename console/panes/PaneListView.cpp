/*
 * Makes the member list control the pane's window and routes its events to the pane, and turns
 * selected rows into tab-separated text.
 */
#include "console/panes/PaneListView.h"

#include <algorithm>

CPaneListView::CPaneListView(CQuillorvaneDoc& doc) : CPaneView(doc)
{
    m_list.SetEvents(this);
}

CPaneListView::~CPaneListView()
{
    // The widget must go while m_list still exists; the base destructor would come too late.
    ReleaseWindow();
}

QWidget* CPaneListView::CreateWidget(QWidget* parent)
{
    return m_list.Create(parent);
}

std::vector<std::string> SelectedRowTexts(const CListCtrl& list)
{
    std::vector<std::string> lines;
    // A list without columns still yields the text of cell 0.
    const int columns = std::max(1, list.GetColumnCount());
    for (int row : list.GetSelectedItems())
    {
        std::string line;
        for (int c = 0; c < columns; ++c)
        {
            if (c)
                line += '\t';
            line += list.GetItemText(row, c);
        }
        lines.push_back(line);
    }
    return lines;
}

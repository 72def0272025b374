#include "console/panes/process/FrmProc.h"

#include "console/panes/process/ProcessCommands.h"

void CFrmProc::OnCreate()
{
    m_list.DeleteAllItems();
    while (m_list.GetColumnCount() > 0)
        m_list.DeleteColumn(0);
    m_list.InsertColumn(0, "Process lists", LVCFMT_LEFT, 250);
    m_list.SetHeaderClickable(FALSE);
    const std::pair<const char*, int> rows[] = {{"Current", VIEW_CURRENT},
                                                {"Suspended", VIEW_SUSPENDED},
                                                {"Recorded", VIEW_RECORDED},
                                                {"Log", VIEW_LOG}};
    for (const auto& [label, view] : rows)
        m_list.InsertItem(m_list.GetItemCount(), label, view);
}

void CFrmProc::Open(int row)
{
    if (row >= 0 && GetHost())
        GetHost()->SelectTreeItem(static_cast<int>(m_list.GetItemData(row)),
                                  m_list.GetItemText(row, 0));
}

void CFrmProc::OnDoubleClick(int row)
{
    Open(row);
}

BOOL CFrmProc::OnKeyDown(int key, BOOL shift)
{
    (void)shift;
    if (key != LVKEY_RETURN || m_list.GetSelectedCount() == 0)
        return FALSE;
    Open(m_list.GetSelectedItems().front());
    return TRUE;
}

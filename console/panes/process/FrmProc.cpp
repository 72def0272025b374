#include "console/panes/process/FrmProc.h"

#include "console/panes/process/ProcessCommands.h"

#include <QApplication>
#include <QStyle>

namespace
{
// The frame's WM_SET_LIST_STYLE (WM_USER+110), wParam the list style.
constexpr UINT SET_LIST_STYLE = WM_USER + 110;
} // namespace

void CFrmProc::OnCreate()
{
    m_list.DeleteAllItems();
    while (m_list.GetColumnCount() > 0)
        m_list.DeleteColumn(0);
    m_list.InsertColumn(0, "Process lists", LVCFMT_LEFT, 250);
    m_list.SetHeaderClickable(FALSE);
    m_list.SetImageSize(ListImageSize(m_list.GetStyle()));
    struct CEntry
    {
        const char* label;
        int view;
        QStyle::StandardPixmap image;
    };
    const CEntry rows[] = {{"Current", VIEW_CURRENT, QStyle::SP_MediaPlay},
                           {"Suspended", VIEW_SUSPENDED, QStyle::SP_MediaPause},
                           {"Recorded", VIEW_RECORDED, QStyle::SP_DialogSaveButton},
                           {"Log", VIEW_LOG, QStyle::SP_FileDialogDetailedView}};
    for (const CEntry& e : rows)
    {
        const int row = m_list.InsertItem(m_list.GetItemCount(), e.label, e.view);
        m_list.SetItemImage(row, QApplication::style()->standardIcon(e.image));
    }
}

LRESULT CFrmProc::WindowProc(CWindowMessage& msg)
{
    if (msg.message == SET_LIST_STYLE)
    {
        m_list.SetImageSize(ListImageSize(static_cast<DWORD>(msg.wParam)));
        return 0;
    }
    return CPaneListView::WindowProc(msg);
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

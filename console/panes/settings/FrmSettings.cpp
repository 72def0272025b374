#include "console/panes/settings/FrmSettings.h"

#include "console/shell/ViewIds.h"

#include <QApplication>
#include <QStyle>

void CFrmSettings::OnCreate()
{
    m_list.DeleteAllItems();
    while (m_list.GetColumnCount() > 0)
        m_list.DeleteColumn(0);
    m_list.InsertColumn(0, "Setting", LVCFMT_LEFT, 400);
    m_list.SetHeaderClickable(FALSE);
    // Its images follow the list style as the process overview's do (WM_SET_LIST_STYLE).
    m_list.SetImageSize(ListImageSize(m_list.GetStyle()));
    struct CEntry
    {
        const char* label;
        int view;
        QStyle::StandardPixmap image;
    };
    const CEntry rows[] = {
        {"Notification", VIEW_NOTIFICATION, QStyle::SP_MessageBoxInformation},
        {"Script Filter", VIEW_SCRIPT_FILTER, QStyle::SP_FileDialogContentsView},
        {"Users and Passwords", VIEW_USERS, QStyle::SP_DirHomeIcon},
    };
    for (const CEntry& e : rows)
    {
        const int row = m_list.InsertItem(m_list.GetItemCount(), e.label, e.view);
        m_list.SetItemImage(row, QApplication::style()->standardIcon(e.image));
    }
}

/*
 * Sets up a list with four column headings and no rows, and closes on its Close button, which is
 * also the default button.
 */
#include "console/panes/connect/ClientManager.h"

#include "console/panes/dialogs/DialogControls.h"
#include "platform/ui/Dialog.h"

#include <QTreeWidget>

namespace
{
// The columns share the list's width less this much.
constexpr int COLUMN_MARGIN = 20;

void RegisterTemplate()
{
    // The template is registered once and shared by later dialogs with the same id.
    if (HasDialogTemplate(IDD_CLIENT_MANAGER))
        return;
    CDialogTemplate t;
    t.caption = "Quillorvane - Client List";
    t.width = 470;
    t.height = 300;
    t.controls = {LabelControl(IDC_CLIENT_LIST_LABEL, "Current clients:", 12, 10, 446),
                  ReportListControl(IDC_CLIENT_LIST, 12, 34, 446, 210),
                  {IDC_CLIENT_REMOVE, EControlKind::PushButton, "Remove", 286, 256, 80, 28},
                  {IDCANCEL, EControlKind::DefPushButton, "Close", 378, 256, 80, 28}};
    RegisterDialogTemplate(IDD_CLIENT_MANAGER, t);
}
} // namespace

CClientManager::CClientManager(HWND parent)
    : CConsoleDialog(IDD_CLIENT_MANAGER, RegisterTemplate, parent)
{
}

void CClientManager::OnInitDialog()
{
    auto* list = Control<QTreeWidget>(IDC_CLIENT_LIST);
    // Without the list control the dialog still opens, just with no columns.
    if (!list)
        return;
    list->setColumnCount(4);
    list->setHeaderLabels({"Computer", "Application", "User", "Last active"});
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The client width is known before the list is first laid out.
    const int width = (list->contentsRect().width() - COLUMN_MARGIN) / 4;
    // The columns get equal widths and the division drops the remainder: a contents width of 440
    // gives (440 - 20) / 4 = 105 for each.
    for (int column = 0; column < 4; ++column)
        list->setColumnWidth(column, width);
}

BOOL CClientManager::OnCommand(WORD id)
{
    switch (id)
    {
    case IDC_CLIENT_REMOVE:
        return TRUE; // no client to remove
    case IDCANCEL:
        End(IDCANCEL);
        return TRUE;
    default:
        // FALSE marks the id as not handled here.
        return FALSE;
    }
}

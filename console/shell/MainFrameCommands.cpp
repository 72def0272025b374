// The frame's menus and commands: the menu bar, command routing by focus, the enabled and
// checked state of each command and the commands the frame serves itself.
#include "console/shell/MainFrame.h"

#include "console/panes/about/AboutDlg.h"
#include "console/panes/activity/BottomView.h"
#include "console/panes/connect/ClientManager.h"
#include "console/panes/tips/TipOfDayDlg.h"
#include "console/shell/CommandIds.h"
#include "console/shell/MainFrameWindow.h"
#include "console/shell/QuillorvaneDoc.h"
#include "console/shell/UpdateCheck.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>

namespace
{
// True for the part itself and for widgets nested in it, such as a list inside a pane. A null
// focus or a null part gives false, so callers need not test them.
bool Inside(const QWidget* focus, const QWidget* part)
{
    return focus && part && (focus == part || part->isAncestorOf(focus));
}
} // namespace

void CMainFrame::UpdateMenuForRights()
{
    m_menu = MenuForRights(m_doc.IsWritable());
    BuildMenuBar();
}

void CMainFrame::BuildMenuBar()
{
    QMenuBar* bar = m_window->menuBar();
    // The bar is filled again whenever the rights change; without clearing it the menus would
    // appear twice.
    bar->clear();
    // A named std::function lets the lambda call itself for submenus. It captures by reference,
    // which is fine as it runs only within this method.
    std::function<void(QMenu*, const std::vector<CMenuItem>&)> fill =
        [&](QMenu* menu, const std::vector<CMenuItem>& items)
    {
        for (const CMenuItem& item : items)
        {
            if (item.IsSeparator())
                menu->addSeparator();
            else if (item.IsSubmenu())
                fill(menu->addMenu(QString::fromStdString(item.text)), item.items);
            else
            {
                // Cuts the shortcut text after the tab: "Copy\tCtrl+C" becomes "Copy". With no
                // tab, find returns npos and substr keeps the whole text.
                const std::string text = item.text.substr(0, item.text.find('\t'));
                QAction* action = menu->addAction(QString::fromStdString(text));
                action->setData(item.id);
                // The id is copied for the handler, which runs long after the loop's item has gone
                // out of scope.
                const UINT id = item.id;
                QObject::connect(action, &QAction::triggered, [this, id] { OnCmdMsg(id); });
            }
        }
        // Connected inside fill, so each submenu refreshes its own actions when it opens, not just
        // the top menus.
        QObject::connect(menu, &QMenu::aboutToShow, [this, menu] { UpdateMenuActions(menu); });
    };
    for (const CMenuItem& top : m_menu)
        fill(bar->addMenu(QString::fromStdString(top.text)), top.items);
}

void CMainFrame::UpdateMenuActions(QMenu* menu)
{
    // Separators and submenu entries carry no data, read as 0 and are skipped; their state is left
    // alone.
    for (QAction* action : menu->actions())
        if (const UINT id = action->data().toUInt())
        {
            action->setEnabled(IsCommandEnabled(id));
            if (IsRadioCommand(id))
            {
                // Only radio commands are made checkable, so other entries never show a mark.
                action->setCheckable(true);
                action->setChecked(IsCommandChecked(id));
            }
        }
}

BOOL CMainFrame::IsRadioCommand(UINT id)
{
    switch (id)
    {
    case ID_SHIELD_ON:
    case ID_SHIELD_OFF:
    case ID_SHIELD_RECORD:
    case ID_VIEW_SMALLICON:
    case ID_VIEW_LARGEICON:
    case ID_VIEW_LIST:
    case ID_VIEW_DETAILS:
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CMainFrame::IsCommandChecked(UINT id) const
{
    // Without a pane frame the style is the largest DWORD, which equals none of the four list
    // styles, so no style is marked.
    const DWORD style = m_panes ? m_panes->GetPaneListStyle() : static_cast<DWORD>(-1);
    switch (id)
    {
    case ID_VIEW_SMALLICON:
        return style == LVS_SMALLICON;
    case ID_VIEW_LARGEICON:
        return style == LVS_ICON;
    case ID_VIEW_LIST:
        return style == LVS_LIST;
    case ID_VIEW_DETAILS:
        return style == LVS_REPORT;
    default:
        // The shield modes are left to the application; without one they show no mark.
        return m_app && m_app->IsCommandChecked(id);
    }
}

BOOL CMainFrame::OnCmdMsg(UINT id)
{
    // The pane switch is served before the focused part is asked, so no pane can take these keys
    // and hold the focus.
    if ((id == ID_NEXT_PANE || id == ID_PREV_PANE) && OnFrameCommand(id))
        return TRUE;
    const QWidget* focus = QApplication::focusWidget();
    CPaneView* pane = m_panes->GetActivePane();
    if (pane && Inside(focus, pane->GetWidget()) && pane->OnCommand(id))
        return TRUE;
    if (Inside(focus, m_bottom) && m_bottomPane->OnCommand(id))
        return TRUE;
    if (Inside(focus, m_tree->GetTree()) && m_tree->OnCommand(id))
        return TRUE;
    // The active pane gets its turn even without the focus, so its commands still work while the
    // user is in the tree or the toolbar. It comes after the focused part, which has the first
    // claim.
    if (pane && pane->OnCommand(id))
        return TRUE;
    return OnFrameCommand(id);
}

// Asks in the order OnCmdMsg uses after its pane-switch check, so a change of order belongs in
// both. The first part that knows the command decides, even if its answer is "disabled"; a command
// nobody knows is disabled.
BOOL CMainFrame::IsCommandEnabled(UINT id)
{
    BOOL enabled = FALSE;
    const QWidget* focus = QApplication::focusWidget();
    CPaneView* pane = m_panes->GetActivePane();
    if (pane && Inside(focus, pane->GetWidget()) && pane->OnUpdateCommand(id, &enabled))
        return enabled;
    if (Inside(focus, m_bottom) && m_bottomPane->OnUpdateCommand(id, &enabled))
        return enabled;
    if (Inside(focus, m_tree->GetTree()) && m_tree->OnUpdateCommand(id, &enabled))
        return enabled;
    if (pane && pane->OnUpdateCommand(id, &enabled))
        return enabled;
    if (OnUpdateFrameCommand(id, &enabled))
        return enabled;
    return FALSE;
}

// The return value says whether the command is known, and *enabled whether it may run now.
// OnFrameCommand relies on this difference, so a new frame command needs a case here as well as
// there.
BOOL CMainFrame::OnUpdateFrameCommand(UINT id, BOOL* enabled)
{
    const CPaneView* pane = m_panes->GetActivePane();
    // The style the pane shows, not the frame's: the marks and Line Up follow the pane.
    const DWORD style = m_panes->GetPaneListStyle();
    LONG mode = 0;
    // The application is asked first, so its answer wins over the cases below.
    if (m_app && m_app->OnUpdateCommand(id, enabled))
        return TRUE;
    switch (id)
    {
    case ID_VIEW_STYLE:
    case ID_VIEW_BYNAME:
    case ID_VIEW_SMALLICON:
    case ID_VIEW_LARGEICON:
    case ID_VIEW_LIST:
    case ID_VIEW_DETAILS:
        *enabled = IsListPane(pane);
        return TRUE;
    // Lining up applies only to the two icon styles; in a list or details view it is disabled.
    case ID_VIEW_LINEUP:
        *enabled = IsListPane(pane) && (style == LVS_ICON || style == LVS_SMALLICON);
        return TRUE;
    // Available while connected, unless the monitor already covers all processes. The && order
    // matters: mode is compared only after the call has reported a running monitor and had the
    // chance to fill it.
    case ID_FA_ALL_PROCESSES:
        *enabled =
            m_doc.IsConnected() && !(m_doc.IsFileMonitorRunning(&mode) && mode == FILE_MONITOR_ALL);
        return TRUE;
    case ID_FA_NONE:
        *enabled = m_doc.IsFileMonitorRunning();
        return TRUE;
    case ID_FA_CLEAR:
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
    case ID_VIEW_TOOLBAR:
    case ID_VIEW_STATUS_BAR:
    case ID_APP_EXIT:
    case ID_APP_ABOUT:
    case ID_HELP_FINDER:
    case ID_TIP_OF_THE_DAY:
    case ID_CHECK_FOR_UPDATES:
    case ID_DIAG_SHOW_CLIENTS:
        *enabled = TRUE;
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CMainFrame::OnFrameCommand(UINT id)
{
    BOOL enabled = FALSE;
    // An unknown command returns FALSE, so OnCmdMsg reports it as unserved.
    if (!OnUpdateFrameCommand(id, &enabled))
        return FALSE;
    // A known but disabled command counts as served: nothing is done, yet the caller does not take
    // it for unknown.
    if (!enabled)
        return TRUE;
    switch (id)
    {
    case ID_VIEW_STYLE:
    {
        // Large Icons, Small Icons, List, Details, and round again.
        static const DWORD next[4] = {LVS_SMALLICON, LVS_ICON, LVS_LIST, LVS_REPORT};
        // The current style is the index of its successor: LVS_REPORT is 1, and next[1] is
        // LVS_ICON. The mask keeps the index within the four entries.
        m_panes->SetListStyle(next[m_panes->GetListStyle() & 3]);
        return TRUE;
    }
    case ID_VIEW_SMALLICON:
        m_panes->SetListStyle(LVS_SMALLICON);
        return TRUE;
    case ID_VIEW_LARGEICON:
        m_panes->SetListStyle(LVS_ICON);
        return TRUE;
    case ID_VIEW_LIST:
        m_panes->SetListStyle(LVS_LIST);
        return TRUE;
    case ID_VIEW_DETAILS:
        m_panes->SetListStyle(LVS_REPORT);
        return TRUE;
    case ID_VIEW_LINEUP:
    case ID_VIEW_BYNAME:
        return TRUE;
    case ID_FA_ALL_PROCESSES:
        m_bottomPane->SetFilter(FILE_MONITOR_ALL, static_cast<DWORD>(-1), "");
        return TRUE;
    case ID_FA_NONE:
        m_bottomPane->StopMonitor();
        return TRUE;
    case ID_FA_CLEAR:
        m_bottomPane->ClearLog();
        return TRUE;
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
        CycleFocus(id == ID_NEXT_PANE);
        return TRUE;
    case ID_VIEW_TOOLBAR:
        m_toolbar->GetWidget()->setVisible(!m_toolbar->GetWidget()->isVisible());
        return TRUE;
    case ID_VIEW_STATUS_BAR:
        m_window->statusBar()->setVisible(!m_window->statusBar()->isVisible());
        return TRUE;
    case ID_APP_EXIT:
        // Goes the same way as closing the window, through WM_CLOSE in OnMessage, and only after
        // this command has returned.
        PostMessage(m_hwnd, WM_CLOSE, 0, 0);
        return TRUE;
    case ID_APP_ABOUT:
        CAboutDlg(m_hwnd).DoModal();
        return TRUE;
    case ID_HELP_FINDER:
        HelpTopics();
        return TRUE;
    case ID_TIP_OF_THE_DAY:
        CTipOfDayDlg(m_hwnd).DoModal();
        return TRUE;
    case ID_CHECK_FOR_UPDATES:
        CheckForUpdate(m_hwnd);
        return TRUE;
    case ID_DIAG_SHOW_CLIENTS:
        CClientManager(m_hwnd).DoModal();
        return TRUE;
    default:
        // Reached by commands that OnUpdateFrameCommand accepted on the application's behalf.
        return m_app && m_app->OnCommand(id);
    }
}

void CMainFrame::CycleFocus(BOOL next)
{
    CPaneView* pane = m_panes->GetActivePane();
    QWidget* ring[4] = {m_tree->GetTree(), pane ? pane->GetWidget() : nullptr, m_bottom,
                        m_toolbar->GetWidget()};
    const QWidget* focus = QApplication::focusWidget();
    // When none of the parts has the focus, the search starts from the tree, so the next step
    // leads to the content pane.
    int current = 0;
    for (int i = 0; i < 4; ++i)
        if (Inside(focus, ring[i]))
            current = i;
    for (int step = 1; step <= 4; ++step)
    {
        // Going back adds 4 - step so the index never turns negative: from the tree at 0 the first
        // step gives 3, the toolbar. The fourth step returns to the starting part, so the focus
        // stays there when no other part exists.
        const int i = (current + (next ? step : 4 - step)) % 4;
        // The pane's slot is null when no pane is active, and the walk passes over it.
        if (ring[i])
        {
            ring[i]->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

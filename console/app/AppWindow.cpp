/*
 * Passes the commands' window requests on to the main frame and its pane frame, tree view and
 * toolbar. No answer is cached, so each call reflects the frame at that moment. A missing active
 * pane or toolbar is tolerated, while the pane frame and the tree view are used unchecked and must
 * exist before the calls that reach them.
 */
#include "console/app/AppWindow.h"

#include "console/shell/MainFrame.h"

#include <QAction>

HWND CFrameAppWindow::GetMainWindow() const
{
    return m_frame.GetHwnd();
}

void CFrameAppWindow::SetStatusText(const std::string& text)
{
    m_frame.SetStatusText(text);
}

void CFrameAppWindow::StartRecordBlink()
{
    m_frame.StartRecordBlink();
}

void CFrameAppWindow::StopRecordBlink()
{
    m_frame.StopRecordBlink();
}

int CFrameAppWindow::GetActiveViewId() const
{
    const CPaneView* pane = m_frame.GetPaneFrame()->GetActivePane();
    return pane ? pane->GetViewId() : -1;
}

HWND CFrameAppWindow::GetActivePaneWindow() const
{
    const CPaneView* pane = m_frame.GetPaneFrame()->GetActivePane();
    return pane ? pane->GetSafeHwnd() : 0;
}

HWND CFrameAppWindow::GetTreeWindow() const
{
    return m_frame.GetLeftView()->GetHwnd();
}

BOOL CFrameAppWindow::CommitFormPane()
{
    return m_frame.GetPaneFrame()->CommitFormPane();
}

void CFrameAppWindow::SelectCurrentView()
{
    m_frame.SelectCurrentView();
}

void CFrameAppWindow::UpdateToolbar()
{
    CQuillorvaneToolbar* toolbar = m_frame.GetToolbar();
    if (!toolbar)
        return;
    // An id of 0 is skipped without a lookup, and so is an id that has no action.
    for (const UINT id : toolbar->GetButtonIds())
        if (QAction* button = id ? toolbar->GetButton(id) : nullptr)
            button->setEnabled(m_frame.IsCommandEnabled(id));
}

void CFrameAppWindow::SetButtonChecked(UINT id, BOOL checked)
{
    CQuillorvaneToolbar* toolbar = m_frame.GetToolbar();
    if (QAction* button = toolbar ? toolbar->GetButton(id) : nullptr)
    {
        // Only a checkable action can carry a mark, so this comes before setChecked.
        button->setCheckable(true);
        button->setChecked(checked != FALSE);
    }
}

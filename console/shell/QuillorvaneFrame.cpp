#include "console/shell/QuillorvaneFrame.h"

#include "console/panes/PaneListView.h"
#include "console/panes/programs/FrmExecutables.h"
#include "console/panes/rules/FrmRule.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/ViewIds.h"

#include <QVBoxLayout>
#include <QWidget>

namespace
{
// The pane's list in the style; the icon styles arrange themselves.
void ShowListStyle(CPaneView* pane, DWORD style)
{
    if (auto* list = dynamic_cast<CPaneListView*>(pane))
        list->GetListCtrl().ModifyStyle(
            LVS_TYPEMASK | LVS_AUTOARRANGE,
            (style & LVS_TYPEMASK) |
                (style == LVS_ICON || style == LVS_SMALLICON ? LVS_AUTOARRANGE : 0));
}
} // namespace

CQuillorvaneFrame::CQuillorvaneFrame(CQuillorvaneDoc& doc, QWidget* parent)
    : m_widget(new QWidget(parent)), m_registry(doc)
{
    auto* layout = new QVBoxLayout(m_widget);
    layout->setContentsMargins(0, 0, 0, 0);
    m_hwnd = RegisterWindow(m_widget, "QuillorvaneFrame", DefWindowProc, GetWindowHandle(parent));
}

CQuillorvaneFrame::~CQuillorvaneFrame()
{
    if (m_active)
        m_active->DestroyWindow();
    m_active = nullptr;
    m_transient.reset();
}

void CQuillorvaneFrame::SwitchView(const TREE_ITEM_DATA& node, const std::string& title)
{
    if (m_active)
    {
        CPaneView* old = m_active;
        m_active = nullptr;
        old->OnActivateView(FALSE);
        // The window goes later with the event loop: out of sight and out of the layout now.
        if (QWidget* widget = old->GetWidget())
        {
            m_widget->layout()->removeWidget(widget);
            widget->hide();
        }
        old->DestroyWindow();
    }
    m_transient.reset();
    const int kind = static_cast<int>(node.nKind);
    m_object = kind == VIEW_PROGRAM_FILES || kind == VIEW_ALLOW_RULE || kind == VIEW_BLOCK_RULE
                   ? node.pObject
                   : nullptr;
    CPaneView* pane = m_registry.GetPersistentPane(kind);
    if (!pane)
    {
        m_transient = m_registry.CreatePane(kind);
        pane = m_transient.get();
    }
    if (pane)
    {
        // The program-file pane filters by the node's rule; the rule editor edits it.
        if (auto* files = dynamic_cast<CFrmExecutables*>(pane))
            files->SetFilterRule(static_cast<CRule*>(m_object));
        else if (auto* editor = dynamic_cast<CFrmRule*>(pane))
            editor->SetRule(static_cast<CRule*>(m_object));
        pane->SetHost(m_host);
        pane->SetViewId(kind);
        // The list pane's window is made in the frame's style, which its rows follow.
        if (IsListPane(pane))
            ShowListStyle(pane, m_listStyle);
        if (pane->Create(m_hwnd, title))
        {
            m_widget->layout()->addWidget(pane->GetWidget());
            m_active = pane;
            pane->GetWidget()->show();
            pane->OnInitialUpdate();
            pane->OnActivateView(TRUE);
        }
        else
            m_transient.reset();
    }
    // A pane that could not be made leaves the frame empty; the view is still the node's.
    m_viewId = node.nKind;
    m_title = title;
}

BOOL CQuillorvaneFrame::CommitFormPane()
{
    // The rule editor saves its values; one that did not validate keeps the tree where it
    // is. (The other form panes save as they are left.)
    if (auto* form = dynamic_cast<CFrmRule*>(m_active))
        return form->UpdateData(TRUE);
    return TRUE;
}

void CQuillorvaneFrame::SetListStyle(DWORD style)
{
    m_listStyle = style & LVS_TYPEMASK;
    if (!m_active || !m_active->GetSafeHwnd())
        return;
    SendMessage(m_active->GetSafeHwnd(), WM_SET_LIST_STYLE, m_listStyle, 0);
    ShowListStyle(m_active, m_listStyle);
}

DWORD CQuillorvaneFrame::GetPaneListStyle() const
{
    const auto* list = dynamic_cast<const CPaneListView*>(m_active);
    if (!list || !IsListPane(m_active))
        return static_cast<DWORD>(-1);
    return list->GetListCtrl().GetStyle() & LVS_TYPEMASK;
}

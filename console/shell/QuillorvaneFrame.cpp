#include "console/shell/QuillorvaneFrame.h"

#include "console/shell/ConsoleMessages.h"

#include <QVBoxLayout>
#include <QWidget>

CQuillorvaneFrame::CQuillorvaneFrame(CQuillorvaneDoc& doc, QWidget* parent)
    : m_doc(doc), m_widget(new QWidget(parent)), m_registry(doc)
{
    auto* layout = new QVBoxLayout(m_widget);
    layout->setContentsMargins(0, 0, 0, 0);
    m_hwnd = RegisterWindow(m_widget, "QuillorvaneFrame", DefWindowProc, GetWindowHandle(parent));
}

CQuillorvaneFrame::~CQuillorvaneFrame()
{
    if (m_active)
        m_active->DestroyPaneWindow();
    m_active = nullptr;
    m_transient.reset();
}

void CQuillorvaneFrame::SwitchView(const TREE_ITEM_DATA& node, const std::string& title)
{
    if (m_active)
    {
        CContentPane* old = m_active;
        m_active = nullptr;
        old->DestroyPaneWindow();
    }
    m_transient.reset();
    CContentPane* pane = m_registry.GetPersistentPane(node.nKind);
    if (!pane)
    {
        m_transient = m_registry.CreatePane(node.nKind);
        pane = m_transient.get();
    }
    if (pane)
    {
        pane->SetObject(node.nKind == VIEW_PROGRAM_FILES || node.nKind == VIEW_ALLOW_RULE ||
                                node.nKind == VIEW_BLOCK_RULE
                            ? node.pObject
                            : nullptr);
        pane->SetListStyle(m_listStyle);
        if (pane->CreatePaneWindow(m_widget, title, node.nKind))
        {
            m_widget->layout()->addWidget(pane->GetPaneWidget());
            m_active = pane;
            pane->OnInitialUpdate();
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
    return TRUE;
}

void CQuillorvaneFrame::SetListStyle(DWORD style)
{
    m_listStyle = style;
    if (!m_active)
        return;
    m_active->SetListStyle(style);
    if (m_active->GetPaneWindow())
        SendMessage(m_active->GetPaneWindow(), WM_SET_LIST_STYLE, style, 0);
}

BOOL IsListPane(const CContentPane* pane)
{
    return pane && pane->IsListPane();
}

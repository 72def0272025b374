#include "console/panes/rules/FrmRules.h"

#include "common/model/Rule.h"
#include "console/panes/rules/QuarantineRule.h"
#include "console/panes/rules/RuleImages.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/QuillorvaneDoc.h"
#include "console/shell/ViewIds.h"

void CFrmRules::OnCreate()
{
    m_list.DeleteAllItems();
    while (m_list.GetColumnCount() > 0)
        m_list.DeleteColumn(0);
    m_list.InsertColumn(0, "Name", LVCFMT_LEFT, 250);
    m_list.InsertColumn(1, "Type", LVCFMT_LEFT, 250);
    m_list.SetHeaderClickable(FALSE);
    // The images of the style the frame made the list in.
    const int pixels = ListImageSize(m_list.GetStyle());
    m_list.SetImageSize(pixels);
    const auto& rules = GetDocument().GetRules();
    for (auto it = rules.rbegin(); it != rules.rend(); ++it)
    {
        const CRule& rule = **it;
        if (CQuarantineRule::IsRule(&rule))
            continue;
        const bool block = rule.GetType() != RULE_TYPE_ALLOW;
        const int row = m_list.InsertItem(m_list.GetItemCount(), rule.GetName(),
                                          block ? VIEW_BLOCK_RULE : VIEW_ALLOW_RULE);
        m_list.SetItemText(row, 1, rule.GetTypeName());
        m_list.SetItemImage(row, RuleImage(block ? ERuleImage::Block : ERuleImage::Allow, pixels));
    }
    const int row = m_list.InsertItem(m_list.GetItemCount(), "Certificates", VIEW_CERTIFICATES);
    m_list.SetItemText(row, 1, "Certificates");
    m_list.SetItemImage(row, RuleImage(ERuleImage::Certificates, pixels));
}

LRESULT CFrmRules::WindowProc(CWindowMessage& msg)
{
    if (msg.message == WM_SET_LIST_STYLE)
    {
        const int pixels = ListImageSize(static_cast<DWORD>(msg.wParam));
        m_list.SetImageSize(pixels);
        for (int row = 0; row < m_list.GetItemCount(); ++row)
        {
            const LPARAM view = m_list.GetItemData(row);
            const ERuleImage image = view == VIEW_BLOCK_RULE   ? ERuleImage::Block
                                     : view == VIEW_ALLOW_RULE ? ERuleImage::Allow
                                                               : ERuleImage::Certificates;
            m_list.SetItemImage(row, RuleImage(image, pixels));
        }
        return 0;
    }
    return CPaneListView::WindowProc(msg);
}

void CFrmRules::Open(int row)
{
    if (row >= 0 && GetHost())
        GetHost()->SelectTreeItem(static_cast<int>(m_list.GetItemData(row)),
                                  m_list.GetItemText(row, 0));
}

void CFrmRules::OnDoubleClick(int row)
{
    Open(row);
}

BOOL CFrmRules::OnKeyDown(int key, BOOL shift)
{
    (void)shift;
    if (key != LVKEY_RETURN || m_list.GetSelectedCount() == 0)
        return FALSE;
    Open(m_list.GetSelectedItems().front());
    return TRUE;
}

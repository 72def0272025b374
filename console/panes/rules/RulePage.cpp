#include "console/panes/rules/RulePage.h"

#include "common/model/Rule.h"
#include "console/panes/rules/FrmRule.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/MessageBox.h"

CRulePage::CRulePage(UINT templateId, CFrmRule& owner) : CDialog(templateId), m_owner(owner) {}

BOOL CRulePage::CreatePage(HWND tabControl)
{
    return CreateAsChild(GetTemplateId(), tabControl);
}

CQuillorvaneDoc& CRulePage::GetDocument() const
{
    return m_owner.GetDocument();
}

CRule* CRulePage::FindRule() const
{
    const std::string name = m_owner.GetSelectedRuleName();
    return name.empty() ? nullptr : GetDocument().FindRule(name);
}

BOOL CRulePage::SendRule(const CRule& changed)
{
    if (!m_pRule)
        return FALSE;
    if (!GetDocument().UpdateRule(changed))
    {
        // A session that may not change the host makes no call and leaves no code.
        const DWORD code =
            GetDocument().IsWritable() ? GetDocument().GetLastErrorCode() : ERROR_ACCESS_DENIED;
        Ask("The host refused to change the rule '" + m_pRule->GetName() +
                "'.\nError code: " + std::to_string(static_cast<LONG>(code)),
            MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    m_pRule->SetType(changed.GetType());
    m_pRule->SetBlockAction(changed.GetBlockAction());
    m_pRule->SetDescription(changed.GetDescription());
    m_pRule->SetAllProcesses(changed.GetAllProcesses());
    m_pRule->SetUserMask(changed.GetUserMask());
    return TRUE;
}

int CRulePage::Ask(const std::string& text, UINT type) const
{
    return MessageBox(m_owner.GetOwnerWindow(), text, "Quillorvane", type);
}

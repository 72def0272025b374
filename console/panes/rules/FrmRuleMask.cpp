/*
 * Lets the user choose whether a rule covers any user's processes or only those of its listed
 * users. Load fills the list and takes the stored choice into m_nUser, a click changes only
 * m_nUser and the enabled state, and a save compares m_nUser with the rule and sends a changed
 * copy if they differ.
 */
#include "console/panes/rules/FrmRuleMask.h"

#include "common/model/Rule.h"
#include "console/panes/rules/FrmRule.h"
#include "console/panes/rules/RulePageControls.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/ListBox.h"

namespace
{
void RegisterTemplate()
{
    if (HasDialogTemplate(IDD_RULE_MASK))
        return;
    CDialogTemplate t;
    t.caption = "Process Mask";
    t.width = 400;
    t.height = 300;
    t.child = true;
    t.captionBar = false;
    t.controls = {GroupControl(-1, "", 10, 6, 380, 284),
                  RadioControl(IDC_RULE_ANY_USER, "Apply this rule to processes run by ANY users",
                               24, 24, 350, 22),
                  RadioControl(IDC_RULE_LISTED_USERS,
                               "Apply this rule to processes run by the following users:", 24, 50,
                               350, 22),
                  {IDC_RULE_USERS, EControlKind::ListBox, "", 44, 78, 330, 196}};
    RegisterDialogTemplate(IDD_RULE_MASK, t);
}
} // namespace

CFrmRuleMask::CFrmRuleMask(CFrmRule& owner) : CRulePage(IDD_RULE_MASK, owner)
{
    RegisterTemplate();
}

BOOL CFrmRuleMask::OnInitDialog()
{
    ForwardClicks(m_hWnd, {IDC_RULE_ANY_USER, IDC_RULE_LISTED_USERS});
    const BOOL result = CRulePage::OnInitDialog();
    // The button exists to show a stored choice, so it is disabled here and again by every
    // EnableControls, whatever the session may change.
    EnableWindow(GetDlgItem(IDC_RULE_LISTED_USERS), FALSE);
    return result;
}

BOOL CFrmRuleMask::DoDataExchange(BOOL saveAndValidate)
{
    if (!saveAndValidate)
    {
        Load();
        return TRUE;
    }
    // The comparison turns both sides into true or false. A rule with a user mask and m_nUser at 0
    // gives true against false, so the change is sent; with m_nUser at 1 nothing is.
    if (!m_pRule || (m_pRule->GetUserMask() != FALSE) == (m_nUser == 1))
        return TRUE;
    CRule changed(*m_pRule);
    changed.SetUserMask(m_nUser == 1);
    // A refusal has been shown; the rule stays as the host has it.
    SendRule(changed);
    return TRUE;
}

void CFrmRuleMask::Load()
{
    m_pRule = FindRule();
    CListBox users(GetDlgItem(IDC_RULE_USERS));
    users.ResetContent();
    if (m_pRule)
    {
        m_nUser = m_pRule->GetUserMask() ? 1 : 0;
        for (const std::string& user : m_pRule->GetUsers())
            users.AddString(user);
    }
    // m_nUser keeps its earlier value when no rule is found, so the rule is tested too and both
    // buttons stay off.
    SetRadioCheck(m_hWnd, IDC_RULE_ANY_USER, m_pRule && m_nUser == 0);
    SetRadioCheck(m_hWnd, IDC_RULE_LISTED_USERS, m_pRule && m_nUser == 1);
    EnableControls();
}

void CFrmRuleMask::EnableControls()
{
    const BOOL writable = GetDocument().IsWritable();
    EnableWindow(GetDlgItem(IDC_RULE_ANY_USER), writable);
    // The second choice is only ever shown: it stays disabled.
    EnableWindow(GetDlgItem(IDC_RULE_LISTED_USERS), FALSE);
    EnableWindow(GetDlgItem(IDC_RULE_USERS), writable && m_nUser == 1);
}

BOOL CFrmRuleMask::OnCommand(WORD id, WORD notifyCode, HWND control)
{
    if ((id == IDC_RULE_ANY_USER || id == IDC_RULE_LISTED_USERS) && notifyCode == BN_CLICKED)
    {
        if (m_pRule)
        {
            // Nothing goes to the host here. Once ANY is clicked on a rule with listed users, the
            // list is disabled and the other choice cannot be clicked back; only a new Load
            // restores it.
            m_nUser = id == IDC_RULE_ANY_USER ? 0 : 1;
            EnableControls();
        }
        return TRUE;
    }
    return CRulePage::OnCommand(id, notifyCode, control);
}

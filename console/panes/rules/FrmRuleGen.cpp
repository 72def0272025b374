/*
 * Shows one rule's name, description, type and scope and sends the user's changes to the host.
 * Load finds the selected rule, copies its values into the members and from there into the
 * controls. Type and scope changes arrive through OnCommand, are confirmed with a question and go
 * out at once through SendRule, while Save sends whatever still differs when the page is saved.
 * Both immediate paths end in Load, so the controls show the document's rule again whether the
 * change was made, cancelled or refused.
 */
#include "console/panes/rules/FrmRuleGen.h"

#include "common/model/RecordText.h"
#include "common/model/Rule.h"
#include "console/panes/dialogs/DialogControls.h"
#include "console/panes/rules/FrmRule.h"
#include "console/panes/rules/QuarantineRule.h"
#include "console/panes/rules/RulePageControls.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/MessageBox.h"

namespace
{
constexpr int PAGE_WIDTH = 400;

// The template is stored under its id for the whole program, so the first page constructed
// registers it and later ones return at the check.
void RegisterTemplate()
{
    if (HasDialogTemplate(IDD_RULE_GENERAL))
        return;
    CDialogTemplate t;
    t.caption = "General";
    t.width = PAGE_WIDTH;
    t.height = 300;
    t.child = true;
    t.captionBar = false;
    t.controls = {LabelControl(-1, "Rule name:", 10, 10, 360),
                  EditControl(IDC_RULE_NAME, 10, 30, 370, false, true),
                  LabelControl(-1, "Description:", 10, 62, 360),
                  MultiLineEditControl(IDC_RULE_DESCRIPTION, 10, 82, 370, 64),
                  LabelControl(-1, "Type:", 10, 154, 360),
                  DropDownControl(IDC_RULE_TYPE, {"Allow", "Block"}, 10, 174, 160),
                  GroupControl(-1, "Apply this rule to:", 10, 210, 370, 80),
                  RadioControl(IDC_RULE_ALL_FILES, "All program files", 24, 234, 340, 22),
                  RadioControl(IDC_RULE_LISTED_FILES,
                               "A list of files explicitly specified for this rule", 24, 260, 340,
                               22)};
    RegisterDialogTemplate(IDD_RULE_GENERAL, t);
}

// Puts the value in place of the first "%s" only: "The rule '%s' is" with "Web" gives "The rule
// 'Web' is". The value is not scanned again, so a rule name that contains percent signs appears as
// it is.
std::string Replace(std::string text, const std::string& value)
{
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}
} // namespace

CFrmRuleGen::CFrmRuleGen(CFrmRule& owner) : CRulePage(IDD_RULE_GENERAL, owner)
{
    RegisterTemplate();
}

BOOL CFrmRuleGen::OnInitDialog()
{
    // The forwarding turns control signals into the WM_COMMAND messages that OnCommand handles;
    // without it a click or a pick would never reach the page.
    ForwardClicks(m_hWnd, {IDC_RULE_ALL_FILES, IDC_RULE_LISTED_FILES});
    ForwardSelectionChange(m_hWnd, IDC_RULE_TYPE);
    return CRulePage::OnInitDialog();
}

BOOL CFrmRuleGen::DoDataExchange(BOOL saveAndValidate)
{
    if (saveAndValidate)
        return Save();
    Load();
    return TRUE;
}

void CFrmRuleGen::Load()
{
    m_pRule = FindRule();
    m_strName.clear();
    m_strDescription.clear();
    // With no rule found, -1 leaves the drop-down without a choice and matches neither radio
    // button, so the page shows blank.
    m_nType = -1;
    m_nScope = -1;
    if (m_pRule)
    {
        m_strName = m_pRule->GetName();
        m_strDescription = m_pRule->GetDescription();
        // Every type other than RULE_TYPE_ALLOW shows as index 1, Block. Save and OnTypeChanged
        // use the same mapping, so the three places must be changed together.
        m_nType = m_pRule->GetType() != RULE_TYPE_ALLOW ? 1 : 0;
        m_nScope = m_pRule->GetAllProcesses() ? 0 : 1;
    }
    SetEditText(m_hWnd, IDC_RULE_NAME, m_strName);
    SetEditText(m_hWnd, IDC_RULE_DESCRIPTION, m_strDescription);
    SetDropDownIndex(m_hWnd, IDC_RULE_TYPE, m_nType);
    SetRadioCheck(m_hWnd, IDC_RULE_ALL_FILES, m_nScope == 0);
    SetRadioCheck(m_hWnd, IDC_RULE_LISTED_FILES, m_nScope == 1);
    EnableControls();
}

void CFrmRuleGen::EnableControls()
{
    // Being enabled does not depend on a rule being loaded, so Save and the two change handlers
    // each test m_pRule before they use it.
    const BOOL enable =
        GetDocument().IsWritable() && !CQuarantineRule::IsName(m_owner.GetSelectedRuleName());
    for (int id : {IDC_RULE_NAME, IDC_RULE_TYPE, IDC_RULE_DESCRIPTION, IDC_RULE_ALL_FILES,
                   IDC_RULE_LISTED_FILES})
        EnableWindow(GetDlgItem(id), enable);
}

BOOL CFrmRuleGen::Save()
{
    if (!m_pRule)
        return TRUE;
    m_strName = GetEditText(m_hWnd, IDC_RULE_NAME);
    m_strDescription = GetEditText(m_hWnd, IDC_RULE_DESCRIPTION);
    m_nType = GetDropDownIndex(m_hWnd, IDC_RULE_TYPE);
    m_nScope = IsRadioChecked(m_hWnd, IDC_RULE_ALL_FILES) ? 0 : 1;
    // The stored values are mapped to control indexes first, so like is compared with like. If
    // nothing differs, the save ends here without a call to the host.
    const int type = m_pRule->GetType() != RULE_TYPE_ALLOW ? 1 : 0;
    const int scope = m_pRule->GetAllProcesses() ? 0 : 1;
    if (m_strName == m_pRule->GetName() && m_nType == type &&
        m_strDescription == m_pRule->GetDescription() && m_nScope == scope)
        return TRUE;
    // A description is one field of the rule's record: it cannot hold a record break.
    if (HasRecordBreak(m_strDescription))
    {
        Ask("Description cannot contain tabs or line breaks.", MB_OK | MB_ICONINFORMATION);
        return FALSE;
    }
    // The edits go into a copy, because the document's rule must keep its values until SendRule
    // has the host's agreement.
    CRule changed(*m_pRule);
    changed.SetName(CNameID(m_strName));
    changed.SetType(m_nType);
    changed.SetDescription(m_strDescription);
    changed.SetAllProcesses(m_nScope == 0);
    // A refusal has been shown; the rule stays as the host has it.
    SendRule(changed);
    return TRUE;
}

BOOL CFrmRuleGen::OnCommand(WORD id, WORD notifyCode, HWND control)
{
    if (id == IDC_RULE_TYPE && notifyCode == CBN_SELCHANGE)
    {
        OnTypeChanged();
        return TRUE;
    }
    if ((id == IDC_RULE_ALL_FILES || id == IDC_RULE_LISTED_FILES) && notifyCode == BN_CLICKED)
    {
        OnScopeClicked(id == IDC_RULE_ALL_FILES ? 0 : 1);
        return TRUE;
    }
    return CRulePage::OnCommand(id, notifyCode, control);
}

void CFrmRuleGen::OnTypeChanged()
{
    if (!m_pRule)
        return;
    const int type = GetDropDownIndex(m_hWnd, IDC_RULE_TYPE);
    if (Ask("You are about to change the basic type of this rule.\nAre you sure you want to "
            "continue?",
            MB_OKCANCEL) != IDOK)
    {
        // The drop-down already shows the new pick at this point, so a cancelled question has to
        // set it back from the rule.
        SetDropDownIndex(m_hWnd, IDC_RULE_TYPE, m_pRule->GetType() != RULE_TYPE_ALLOW ? 1 : 0);
        return;
    }
    CRule changed(*m_pRule);
    changed.SetType(type);
    // The description typed so far stays in its edit: it is saved when the page saves.
    const std::string typed = GetEditText(m_hWnd, IDC_RULE_DESCRIPTION);
    // The changed copy carries the stored description, not the typed one, so confirming a type
    // change does not send half-finished text. Other views are told only after the document's rule
    // has taken the new type.
    if (SendRule(changed))
        m_owner.NotifyRuleChanged(*m_pRule);
    // Load overwrites the description edit with the stored text, so the typed text is read before
    // it and put back after it. Reversing these steps would lose what the user typed.
    Load();
    SetEditText(m_hWnd, IDC_RULE_DESCRIPTION, typed);
}

// Scope 0 means all processes and 1 the listed ones, as in m_nScope. The question describes the
// change from the opposite scope to the one clicked.
void CFrmRuleGen::OnScopeClicked(int scope)
{
    if (!m_pRule)
        return;
    const char* question =
        scope == 0 ? "The rule '%s' is currently configured to be applicable for the selected "
                     "processes only.\nContinuing will change this rule to be applicable for all "
                     "processes.\n\nAre you sure you want to continue?"
                   : "The rule '%s' is currently configured to be applicable for all processes.\n"
                     "Continuing will change this rule to be applicable for the selected processes "
                     "only.\n\nAre you sure you want to continue?";
    const std::string typed = GetEditText(m_hWnd, IDC_RULE_DESCRIPTION);
    if (Ask(Replace(question, m_pRule->GetName()), MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
    {
        CRule changed(*m_pRule);
        changed.SetAllProcesses(scope == 0);
        if (SendRule(changed))
            m_owner.NotifyRuleChanged(*m_pRule);
    }
    // Cancelled or refused, the buttons show the rule's scope again.
    Load();
    SetEditText(m_hWnd, IDC_RULE_DESCRIPTION, typed);
}

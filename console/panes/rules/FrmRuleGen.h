// The "General" page of the rule editor: the rule's name (read-only), its description,
// its type and its scope. A change of type or scope is asked for and sent at once; the
// description goes to the host when the page saves.
#pragma once

#include "console/panes/rules/RulePage.h"

constexpr UINT IDD_RULE_GENERAL = 140;
constexpr int IDC_RULE_ALL_FILES = 1015;
constexpr int IDC_RULE_LISTED_FILES = 1016;
constexpr int IDC_RULE_TYPE = 1028;
constexpr int IDC_RULE_DESCRIPTION = 1032;
constexpr int IDC_RULE_NAME = 1033;

class CFrmRuleGen : public CRulePage
{
  public:
    explicit CFrmRuleGen(CFrmRule& owner);

    // The values as the page last loaded or read them.
    int m_nType = -1;  // 0 Allow, 1 Block
    int m_nScope = -1; // 0 all program files, 1 the rule's own list
    std::string m_strName;
    std::string m_strDescription;

  protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WORD id, WORD notifyCode, HWND control) override;
    BOOL DoDataExchange(BOOL saveAndValidate) override;

  private:
    void Load();
    void EnableControls();
    BOOL Save();
    void OnTypeChanged();
    void OnScopeClicked(int scope);
};

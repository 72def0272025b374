// The "Process Mask" page of the rule editor: whether the rule applies to the processes of
// any user or only to those of its listed users, and the list. The choice goes to the host
// when the page saves. The users themselves are not edited here: the second choice cannot
// be picked on this page, only shown.
#pragma once

#include "console/panes/rules/RulePage.h"

constexpr UINT IDD_RULE_MASK = 149;
constexpr int IDC_RULE_USERS = 1053;
constexpr int IDC_RULE_ANY_USER = 1057;
constexpr int IDC_RULE_LISTED_USERS = 1058;

class CFrmRuleMask : public CRulePage
{
  public:
    explicit CFrmRuleMask(CFrmRule& owner);

    // 0: any user, 1: the listed users.
    int m_nUser = 0;

  protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WORD id, WORD notifyCode, HWND control) override;
    BOOL DoDataExchange(BOOL saveAndValidate) override;

  private:
    void Load();
    void EnableControls();
};

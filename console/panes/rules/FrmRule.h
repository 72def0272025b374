// The editor of one rule (allow and block rules alike): a tab control with the page
// "General" (description, type, scope) and, except for the Quarantine, "Process Mask" (the
// users the rule applies to). The frame keeps one editor, so the chosen tab survives
// switches between rules; the page is made anew with each tab change and each window.
// The values are saved when the tab changes and when the frame leaves the pane.
#pragma once

#include "console/panes/PaneView.h"

#include <memory>
#include <string>

class CRule;
class CRulePage;
class QTabBar;

constexpr UINT IDD_RULE_FORM = 137;
constexpr int IDC_RULE_TABS = 1030;

class CFrmRule : public CPaneView
{
  public:
    // The current page's values to the host (TRUE, with validation) or the host's values back
    // into the controls; FALSE when the exchange failed, which keeps the user on the pane.
    BOOL UpdateData(BOOL saveAndValidate = TRUE) { return DoDataExchange(saveAndValidate); }

    explicit CFrmRule(CQuillorvaneDoc& doc);
    ~CFrmRule() override;

    // The rule of the tree's selected node (not owned); set before the window is made.
    void SetRule(CRule* rule) { m_pNodeRule = rule; }
    // The selected node's rule name, as the tree names it now (empty without a rule).
    std::string GetSelectedRuleName() const;

    int GetTabCount() const;
    std::string GetTabText(int index) const;
    int GetTabIndex() const { return m_nTab; }
    // Changes the tab as a click on it does: FALSE when the page shown refused to save.
    BOOL SelectTab(int index);
    CRulePage* GetPage() const { return m_page.get(); }
    HWND GetTabControl() const { return m_hTabs; }

    // The host tree renews the node of a rule whose type or scope changed.
    void NotifyRuleChanged(CRule& rule);
    // The owner of the pages' message boxes.
    HWND GetOwnerWindow() const { return GetMainWindow(); }

    // Also the tree's way to have the controls reloaded (after a rename).
    void OnInitialUpdate() override;
    // Commands go to the current page first, then to the editor.
    BOOL OnUpdateCommand(UINT id, BOOL* enabled) override;
    BOOL OnCommand(UINT id) override;

  protected:
    QWidget* CreateWidget(QWidget* parent) override;
    void OnCreate() override;
    void OnDestroy() override;
    BOOL DoDataExchange(BOOL saveAndValidate);
    const char* GetWindowClass() const override { return "QVFormView"; }

  private:
    void CreatePage();
    void DestroyPage();
    void Layout();
    void OnTabChanged(int index);

    CRule* m_pNodeRule = nullptr;
    std::unique_ptr<CRulePage> m_page;
    int m_nTab = 0;
    QWidget* m_tabControl = nullptr;
    QTabBar* m_tabBar = nullptr;
    HWND m_hTabs = 0;
    bool m_bReverting = false;
};

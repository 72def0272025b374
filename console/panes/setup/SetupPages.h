// The eight pages of the setup wizard, each with its child form.
#pragma once

#include "console/panes/setup/SetupListDlgs.h"
#include "console/panes/setup/SetupWizardIds.h"
#include "console/panes/wizards/WizPropPage.h"

class CQuillorvaneDoc;

// A page with its title and, when it has one, a child in its frame.
class CSetupPage : public CWizPropPage
{
  public:
    CSetupPage(UINT templateId, CDialog* child, UINT childTemplate);
    // The help context: the child's template, else the page's.
    UINT GetHelpContext() const { return m_nChildTemplate ? m_nChildTemplate : GetTemplateId(); }

  protected:
    BOOL OnInitDialog() override;
};

class CWp1stSetup : public CSetupPage
{
  public:
    CWp1stSetup();
};

class CWpSysProcs : public CSetupPage
{
  public:
    explicit CWpSysProcs(SetupItemList& items);
    CSetupListDlg m_dlg;
};

class CWpStartupProcs : public CSetupPage
{
  public:
    CWpStartupProcs(SetupItemList& items, const std::vector<std::string>& origins);
    CSetupListDlg m_dlg;
};

class CWpCurrentScrnSave : public CSetupPage
{
  public:
    explicit CWpCurrentScrnSave(SetupItemList& items);
    CSetupListDlg m_dlg;
};

class CWpMiscProcs : public CSetupPage
{
  public:
    explicit CWpMiscProcs(SetupItemList& items);
    CSetupListDlg m_dlg;
};

// Whatever runs while the setup runs is offered, but nothing of it is chosen for the
// administrator: it would otherwise be allowed without a look.
class CWpCurrentProcs : public CSetupPage
{
  public:
    explicit CWpCurrentProcs(SetupItemList& items);
    CSetupListDlg m_dlg;

  protected:
    BOOL OnInitDialog() override;
};

class CWpAdmin : public CSetupPage
{
  public:
    CWpAdmin();
    CSetupAdminDlg m_dlg;

  protected:
    BOOL OnCommand(WORD id, WORD notifyCode, HWND control) override;
};

class CWpFinish : public CSetupPage
{
  public:
    explicit CWpFinish(CQuillorvaneDoc& doc);
    CSetupShieldChoiceDlg m_dlg;
    CQuillorvaneDoc& m_doc;
};

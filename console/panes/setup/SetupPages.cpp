/*
 * Builds the wizard's pages, pairing a page template with a child form in its frame. CSetupPage
 * hands the title control, child and frame to the wizard page class through inherited fields. The
 * five list pages differ in template, candidate list and program list; those candidate lists are
 * filled by the sheet's scan, after the pages are constructed.
 */
#include "console/panes/setup/SetupPages.h"

#include "console/panes/wizards/WizPropSheet.h"

#include <QTableWidget>

CSetupPage::CSetupPage(UINT templateId, CDialog* child, UINT childTemplate)
    : CWizPropPage(templateId)
{
    m_nTitleControl = IDC_SETUP_TITLE;
    m_pChild = child;
    m_nChildTemplate = static_cast<WORD>(childTemplate);
    // Without a child both the frame and the child template are 0, so the welcome page's help
    // context falls back to its own template, 202.
    m_nChildFrame = child ? IDC_SETUP_FRAME : 0;
}

BOOL CSetupPage::OnInitDialog()
{
    return CWizPropPage::OnInitDialog();
}

CWp1stSetup::CWp1stSetup() : CSetupPage(IDD_WP_1ST_SETUP, nullptr, 0)
{
    m_bLargeTitle = 1;
}

// The base gets the address of m_dlg before m_dlg is constructed; its constructor may store that
// pointer but must not use it.
CWpSysProcs::CWpSysProcs(SetupItemList& items)
    : CSetupPage(IDD_WP_SYS_PROCS, &m_dlg, IDD_SETUP_SYS_PROCS),
      m_dlg(IDD_SETUP_SYS_PROCS, items, SystemProgramsList())
{
}

CWpStartupProcs::CWpStartupProcs(SetupItemList& items, const std::vector<std::string>& origins)
    : CSetupPage(IDD_WP_STARTUP_PROCS, &m_dlg, IDD_SETUP_STARTUP_PROCS),
      m_dlg(IDD_SETUP_STARTUP_PROCS, items, StartupProgramsList(origins))
{
}

CWpCurrentScrnSave::CWpCurrentScrnSave(SetupItemList& items)
    : CSetupPage(IDD_WP_SCREEN_SAVERS, &m_dlg, IDD_SETUP_SCREEN_SAVERS),
      m_dlg(IDD_SETUP_SCREEN_SAVERS, items, ScreenSaversList())
{
}

// Shares the child template of the startup page, so both pages give the same help context, 14021.
CWpMiscProcs::CWpMiscProcs(SetupItemList& items)
    : CSetupPage(IDD_WP_MISC_PROCS, &m_dlg, IDD_SETUP_STARTUP_PROCS),
      m_dlg(IDD_SETUP_STARTUP_PROCS, items, OtherProgramsList())
{
}

CWpCurrentProcs::CWpCurrentProcs(SetupItemList& items)
    : CSetupPage(IDD_WP_CURRENT_PROCS, &m_dlg, IDD_SETUP_CURRENT_PROCS),
      m_dlg(IDD_SETUP_CURRENT_PROCS, items, CurrentProcessesList())
{
}

BOOL CWpCurrentProcs::OnInitDialog()
{
    CSetupPage::OnInitDialog();
    // Must follow the base call, so that no row selected during initialisation stays selected.
    if (QTableWidget* list = m_dlg.List())
        list->clearSelection();
    return TRUE;
}

CWpAdmin::CWpAdmin() : CSetupPage(IDD_WP_ADMIN, &m_dlg, IDD_SETUP_ADMIN) {}

BOOL CWpAdmin::OnCommand(WORD id, WORD notifyCode, HWND control)
{
    // Enter in the form: the wizard's Enter, which presses its default button.
    if (id == IDOK)
        if (const HWND sheet = GetParent(m_hWnd))
        {
            // Posted, not sent, so this handler returns before the sheet acts on the key.
            PostMessage(sheet, WM_COMMAND, IDOK, 0);
            return TRUE;
        }
    return CSetupPage::OnCommand(id, notifyCode, control);
}

CWpFinish::CWpFinish(CQuillorvaneDoc& doc)
    : CSetupPage(IDD_WP_FINISH, &m_dlg, IDD_FINISH), m_doc(doc)
{
}

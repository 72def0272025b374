/*
 * Runs the wizard: it owns the pages and the choices they share, and shows the welcome page before
 * scanning the host. A timer started in OnInitDialog triggers the scan, which fills the lists that
 * the pages refer to. At the end, ApplySetup copies the account and shield values out of their
 * forms and passes all the choices on to be applied.
 */
#include "console/panes/setup/SetupWizardSheet.h"

#include "console/panes/setup/SetupScans.h"
#include "console/shell/HelpTopics.h"
#include "platform/ui/Resources.h"

#include <cstdio>

namespace
{
constexpr UINT SCAN_TIMER = 0;
constexpr UINT SCAN_DELAY_MS = 100;
constexpr WPARAM VK_F1 = 0x70;
} // namespace

// The comma expression registers the templates before the base class receives the sheet's ID; the
// step string loaded below needs that too. The order of m_pages is the order of the steps.
CSetupWizardSheet::CSetupWizardSheet(CQuillorvaneDoc& doc, HWND parent)
    : CWizPropSheet((RegisterSetupTemplates(), IDD_SETUP_SHEET), parent), m_doc(doc),
      m_wpSysProcs(m_choices.lists[SETUP_SYSTEM]),
      m_wpStartupProcs(m_choices.lists[SETUP_STARTUP], m_choices.startupOrigins),
      m_wpScrnSave(m_choices.lists[SETUP_SCREEN_SAVERS]),
      m_wpMiscProcs(m_choices.lists[SETUP_MISC]), m_wpCurrentProcs(m_choices.lists[SETUP_CURRENT]),
      m_wpFinish(doc), m_pages{&m_wp1stSetup,  &m_wpSysProcs,     &m_wpStartupProcs, &m_wpScrnSave,
                               &m_wpMiscProcs, &m_wpCurrentProcs, &m_wpAdmin,        &m_wpFinish}
{
    SetPagePlaceholder(IDC_SETUP_PLACEHOLDER);
    const std::string format = LoadString(IDS_SETUP_STEP);
    const int count = static_cast<int>(m_pages.size());
    for (int i = 0; i < count; ++i)
    {
        CSetupPage* page = m_pages[static_cast<size_t>(i)];
        AddPage(page, page->GetTemplateId());
        char title[128];
        std::snprintf(title, sizeof title, format.c_str(), i + 1, count);
        page->SetTitle(title);
    }
}

CSetupPage* CSetupWizardSheet::GetSetupPage(int index) const
{
    return index >= 0 && index < static_cast<int>(m_pages.size())
               ? m_pages[static_cast<size_t>(index)]
               : nullptr;
}

BOOL CSetupWizardSheet::OnInitDialog()
{
    CWizPropSheet::OnInitDialog();
    SetActivePage(GetPage(0), TRUE);
    // The delay lets the welcome page appear before the scan occupies the window's thread.
    SetTimer(m_hWnd, SCAN_TIMER, SCAN_DELAY_MS);
    return TRUE;
}

LRESULT CSetupWizardSheet::WindowProc(CWindowMessage& msg)
{
    if (msg.message == WM_TIMER && msg.wParam == SCAN_TIMER && !m_bScanned)
    {
        // Stopped before the scan, because m_bScanned is set only afterwards and the scan opens a
        // dialog of its own; another tick during it would start a second scan.
        KillTimer(m_hWnd, SCAN_TIMER);
        Scan();
        return 1;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_F1)
    {
        ShowHelp();
        return 1;
    }
    return CWizPropSheet::WindowProc(msg);
}

BOOL CSetupWizardSheet::OnCommand(WORD id, WORD notifyCode, HWND control)
{
    if (id == IDC_SETUP_HELP)
    {
        ShowHelp();
        return TRUE;
    }
    return CWizPropSheet::OnCommand(id, notifyCode, control);
}

void CSetupWizardSheet::Scan()
{
    BeginWaitCursor();
    RunSetupScans(m_doc, m_choices, m_hWnd);
    EndWaitCursor();
    m_bScanned = TRUE;
}

void CSetupWizardSheet::ShowHelp()
{
    // Finds the active page among the sheet's own, since the help context belongs to CSetupPage.
    // Without an active page nothing opens.
    for (CSetupPage* page : m_pages)
        if (page == GetActivePage())
            AppWinHelp(page->GetHelpContext(), HELP_CONTEXT);
}

void CSetupWizardSheet::TakePageValues()
{
    m_choices.adminName = m_wpAdmin.m_dlg.m_strUser;
    m_choices.adminPassword = m_wpAdmin.m_dlg.m_strPassword;
    m_choices.shieldOn = m_wpFinish.m_dlg.m_nShield;
}

BOOL CSetupWizardSheet::RegisterSelected(HWND hwnd)
{
    // The :: selects the free function; without it the name would mean this method.
    return ::RegisterSelected(m_doc, m_choices, hwnd);
}

BOOL CSetupWizardSheet::ApplySetup(HWND hwnd)
{
    // Must come first, or the choices would lack the entered account and shield mode.
    TakePageValues();
    return ApplySetupChoices(m_doc, m_choices, hwnd);
}

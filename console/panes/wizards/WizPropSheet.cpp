/*
 * Ties the wizard's state machine to a dialog template: pages go into the controller's list, and
 * the placeholder control tells where they are laid. Pages and placeholder must be set before the
 * dialog is initialised, because that is when the first page is shown.
 */
#include "console/panes/wizards/WizPropSheet.h"

// The lambda captures this before m_nPlaceholder is initialised, so it must not be called during
// construction.
CWizPropSheet::CWizPropSheet(UINT templateId, HWND parent)
    : CWizardSheet(
          templateId, parent, [this](RECT* area) { return GetPageArea(area); },
          EWizardButtonRule::BySheet)
{
}

void CWizPropSheet::AddPage(CWizPropPage* page, DWORD pageId)
{
    m_controller.AddPage(page, pageId);
}

// Every page in the list is a CWizPropPage: AddPage takes nothing else.
CWizPropPage* CWizPropSheet::GetPage(int index) const
{
    return static_cast<CWizPropPage*>(m_controller.GetPage(index));
}

CWizPropPage* CWizPropSheet::FindPage(DWORD pageId) const
{
    return static_cast<CWizPropPage*>(m_controller.FindPage(pageId));
}

CWizPropPage* CWizPropSheet::GetActivePage() const
{
    return static_cast<CWizPropPage*>(m_controller.GetActivePage());
}

BOOL CWizPropSheet::ShowPage(CWizPropPage* page, BOOL validate)
{
    // Leaves Back, Next and Finish as they are; a caller that jumps this way sets them itself.
    return m_controller.ShowPage(page, validate);
}

BOOL CWizPropSheet::SetActivePage(CWizPropPage* page, BOOL validate)
{
    // The result is dropped; GetActivePage tells whether the page was really shown.
    m_controller.ShowPage(page, validate);
    return TRUE;
}

BOOL CWizPropSheet::GetPageArea(RECT* area) const
{
    const HWND placeholder = m_nPlaceholder ? GetDlgItem(m_nPlaceholder) : 0;
    if (!placeholder || !GetChildRect(placeholder, area))
        return FALSE;
    // The placeholder's frame stays visible at the right and at the bottom.
    area->right -= 2;
    area->bottom -= 2;
    return TRUE;
}

BOOL CWizPropSheet::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The page count decides here whether Next or Finish starts enabled.
    m_controller.Start();
    return TRUE;
}

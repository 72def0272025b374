/*
 * Default behaviour of a wizard page: every question is answered with consent, and data moves
 * through UpdateData.
 */
#include "console/panes/wizards/WizardPage.h"

#include "console/panes/wizards/WizardIds.h"

CWizardPage::CWizardPage(UINT templateId, HWND parent)
    : CDialog(templateId, parent), m_dwPageId(templateId)
{
}

BOOL CWizardPage::OnCreatePage()
{
    return TRUE;
}

void CWizardPage::OnDestroyPage() {}

BOOL CWizardPage::OnKillActive()
{
    return UpdateData(TRUE);
}

BOOL CWizardPage::OnSetActive()
{
    // Cleared here, so an override that needs IsFirstActivation must read it before calling this
    // base method.
    m_bFirstActivation = FALSE;
    UpdateData(FALSE);
    return TRUE;
}

BOOL CWizardPage::OnQueryCancel()
{
    return TRUE;
}

LRESULT CWizardPage::OnWizardBack()
{
    return WIZARD_NEIGHBOUR;
}

LRESULT CWizardPage::OnWizardNext()
{
    return WIZARD_NEIGHBOUR;
}

BOOL CWizardPage::OnWizardFinish()
{
    return TRUE;
}

/*
 * Sends the wizard buttons' commands to virtual handlers that by default drive the controller.
 */
#include "console/panes/wizards/WizardSheet.h"

// The controller keeps a reference to m_windows, which is declared first and so is built before it
// and destroyed after it.
CWizardSheet::CWizardSheet(UINT templateId, HWND parent, CWizardWindows::PAGE_AREA area,
                           EWizardButtonRule rule)
    : CDialog(templateId, parent), m_windows(*this, std::move(area)), m_controller(m_windows, rule)
{
}

BOOL CWizardSheet::OnCommand(WORD id, WORD notifyCode, HWND control)
{
    if (id != ID_WIZBACK && id != ID_WIZNEXT && id != ID_WIZFINISH)
        return CDialog::OnCommand(id, notifyCode, control);
    // A disabled button's command (posted by Enter, say) is not carried out.
    if (!m_controller.AcceptsCommand(id))
        return TRUE;
    if (id == ID_WIZBACK)
        OnBack();
    else if (id == ID_WIZNEXT)
        OnNext();
    else
        OnFinish();
    // Handled even when the wizard stayed where it was.
    return TRUE;
}

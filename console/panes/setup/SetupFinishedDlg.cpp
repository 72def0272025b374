/*
 * Builds the closing dialog from a template made in code and carries its check box to and from
 * m_bLaunchReadme, which ApplySetupChoices reads once DoModal has returned.
 */
#include "console/panes/setup/SetupFinishedDlg.h"

#include "console/panes/dialogs/DialogControls.h"
#include "console/panes/setup/SetupWizardIds.h"

#include <QCheckBox>

namespace
{
void RegisterTemplate()
{
    // The template is registered under its id once; later dialogs find it and skip the work.
    if (HasDialogTemplate(IDD_SETUP_FINISHED))
        return;
    CDialogTemplate t;
    t.caption = "Quillorvane";
    t.width = 460;
    t.height = 300;
    // Kept in a local so that the pointer from c_str() stays valid until the template has been
    // registered.
    const std::string support = SetupSupportText();
    t.controls = {
        WrappedText(IDC_SETUP_FINISHED_TEXT, "The Quillorvane setup wizard is now completed.", 16,
                    14, 428, 20),
        WrappedText(IDC_SETUP_FINISHED_README,
                    "Please view the ReadMe file, which will be launced\nautomatically when this "
                    "dialog is closed.\nIn particular, you are strongly recommended to read the "
                    "following sections, to ensure proper system operation:",
                    16, 42, 428, 84),
        WrappedText(IDC_SETUP_FINISHED_SECTIONS,
                    "- Installing Quillorvane / After you have installed\n- Windows Update", 32,
                    130, 412, 40),
        WrappedText(IDC_SETUP_FINISHED_SUPPORT, support.c_str(), 16, 178, 428, 40),
        CheckBoxControl(IDC_LAUNCH_README, "Launch the Readme file", 16, 226, 300),
        {IDOK, EControlKind::DefPushButton, "OK", 368, 262, 76, 26}};
    RegisterDialogTemplate(IDD_SETUP_FINISHED, t);
}
} // namespace

std::string SetupSupportText()
{
    return "If you have any problems, please contact the support of your Quillorvane supplier.";
}

CSetupFinishedDlg::CSetupFinishedDlg(HWND parent) : CDialog(IDD_SETUP_FINISHED, parent)
{
    // The base constructor is given only the id, so registering the template here is early enough
    // as long as it happens before DoModal.
    RegisterTemplate();
}

BOOL CSetupFinishedDlg::DoDataExchange(BOOL save)
{
    auto* box = qobject_cast<QCheckBox*>(GetWindowWidget(GetDlgItem(IDC_LAUNCH_README)));
    // Without the check box the member keeps its value, which is TRUE unless the caller changed
    // it.
    if (!box)
        return TRUE;
    if (save)
        m_bLaunchReadme = box->isChecked() ? TRUE : FALSE;
    else
        box->setChecked(m_bLaunchReadme != 0);
    return TRUE;
}

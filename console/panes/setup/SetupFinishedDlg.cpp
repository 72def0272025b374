#include "console/panes/setup/SetupFinishedDlg.h"

#include "console/panes/dialogs/DialogControls.h"

#include <QCheckBox>

namespace
{
void RegisterTemplate()
{
    if (HasDialogTemplate(IDD_SETUP_FINISHED))
        return;
    CDialogTemplate t;
    t.caption = "Quillorvane";
    t.width = 460;
    t.height = 300;
    t.controls = {
        {IDC_SETUP_FINISHED_TEXT, EControlKind::Static,
         "The Quillorvane setup wizard is now completed.", 16, 14, 428, 20},
        {IDC_SETUP_FINISHED_README, EControlKind::Static,
         "Please view the ReadMe file, which will be launced\nautomatically when this dialog is "
         "closed.\nIn particular, you are strongly recommended to read the following sections, "
         "to ensure proper system operation:",
         16, 42, 428, 84},
        {IDC_SETUP_FINISHED_SECTIONS, EControlKind::Static,
         "- Installing Quillorvane / After you have installed\n- Windows Update", 32, 130, 412, 40},
        {IDC_SETUP_FINISHED_SUPPORT, EControlKind::Static, SetupSupportText(), 16, 178, 428, 40},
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
    RegisterTemplate();
}

BOOL CSetupFinishedDlg::DoDataExchange(BOOL save)
{
    auto* box = qobject_cast<QCheckBox*>(GetWindowWidget(GetDlgItem(IDC_LAUNCH_README)));
    if (!box)
        return TRUE;
    if (save)
        m_bLaunchReadme = box->isChecked() ? TRUE : FALSE;
    else
        box->setChecked(m_bLaunchReadme != 0);
    return TRUE;
}

#include "console/panes/settings/ScriptPatternDlg.h"

#include "console/panes/dialogs/DialogControls.h"
#include "platform/ui/MessageBox.h"

#include <QCheckBox>

namespace
{
void RegisterTemplate()
{
    if (HasDialogTemplate(IDD_SCRIPT_PATTERN))
        return;
    CDialogTemplate t;
    t.caption = "File Name Pattern";
    t.width = 380;
    t.height = 156;
    t.controls = {LabelControl(IDC_PATTERN_LABEL, "Enter a file name pattern:", 12, 12, 356),
                  EditControl(IDC_PATTERN_TEXT, 12, 36, 356),
                  CheckBoxControl(IDC_PATTERN_REGEX, "Use regular expressions", 12, 72, 356),
                  {IDOK, EControlKind::DefPushButton, "OK", 196, 112, 80, 28},
                  {IDCANCEL, EControlKind::PushButton, "Cancel", 288, 112, 80, 28}};
    RegisterDialogTemplate(IDD_SCRIPT_PATTERN, t);
}
} // namespace

CScriptPatternDlg::CScriptPatternDlg(HWND parent)
    : CEntryDialog(IDD_SCRIPT_PATTERN, RegisterTemplate, parent)
{
}

void CScriptPatternDlg::OnInitDialog()
{
    SetWindowText(m_hwnd, m_bEditMode ? "Edit File Name Pattern" : "New File Name Pattern");
    CEntryDialog::OnInitDialog();
}

void CScriptPatternDlg::LoadData()
{
    SetControlText(IDC_PATTERN_TEXT, m_strPattern);
    if (auto* box = Control<QCheckBox>(IDC_PATTERN_REGEX))
        box->setChecked(m_bRegExp != FALSE);
}

bool CScriptPatternDlg::SaveData()
{
    const std::string pattern = GetControlText(IDC_PATTERN_TEXT);
    if (pattern.empty())
        return Refuse("Please enter a file name pattern.", MB_OK | MB_ICONINFORMATION);
    if (!RefuseRecordBreaks(pattern, "The pattern"))
        return false;
    m_strPattern = pattern;
    const auto* box = Control<QCheckBox>(IDC_PATTERN_REGEX);
    m_bRegExp = box && box->isChecked() ? TRUE : FALSE;
    return true;
}

/*
 * Provides the file name pattern dialog on top of CPatternDialog: it supplies the template and the
 * two titles, and checks the input before handing it over.
 */
#include "console/panes/settings/ScriptPatternDlg.h"

#include "platform/ui/MessageBox.h"

namespace
{
void RegisterTemplate()
{
    // The dialog may be opened many times, but its template is registered once.
    if (!HasDialogTemplate(IDD_SCRIPT_PATTERN))
        RegisterDialogTemplate(IDD_SCRIPT_PATTERN,
                               PatternTemplate("File Name Pattern", IDC_SCRIPT_PATTERN_LABEL, 156,
                                               356, 112,
                                               {{IDOK, EControlKind::DefPushButton, "OK"},
                                                {IDCANCEL, EControlKind::PushButton, "Cancel"}}));
}
} // namespace

CScriptPatternDlg::CScriptPatternDlg(HWND parent)
    : CPatternDialog(IDD_SCRIPT_PATTERN, RegisterTemplate, parent,
                     {"New File Name Pattern", "Edit File Name Pattern"})
{
}

bool CScriptPatternDlg::SaveData()
{
    // m_strPattern and m_bRegExp are set only after both checks pass, so refused input leaves the
    // caller's values untouched.
    const std::string pattern = GetControlText(IDC_PATTERN_TEXT);
    if (pattern.empty())
        return Refuse("Please enter a file name pattern.", MB_OK | MB_ICONINFORMATION);
    if (!RefuseRecordBreaks(pattern, "The pattern"))
        return false;
    m_strPattern = pattern;
    m_bRegExp = IsRegExpChecked();
    return true;
}

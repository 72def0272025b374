/*
 * Asks whether the listed processes should be resumed and whether to put them into a rule. The
 * caller sets m_bInsertIntoRule as the starting state of the check box and reads it back after OK.
 * List, buttons and sizing come from the list prompt base.
 */
#include "console/registration/PromptResumeDlg.h"

#include "console/panes/dialogs/DialogControls.h"
#include "console/registration/PromptFilesDlg.h"

#include <QCheckBox>
#include <QLabel>

namespace
{
void RegisterTemplate()
{
    EnsurePromptIcons();
    if (HasDialogTemplate(IDD_PROMPT_RESUME))
        return;
    CDialogTemplate t;
    t.caption = "Resume";
    t.width = 440;
    t.height = 300;
    t.resizable = true;
    CControlTemplate check = CheckBoxControl(IDC_RESUME_INSERT, RESUME_INSERT_TEXT, 12, 12, 416);
    // The box then ends at 52, which leaves 8 above the icon and the question at 60.
    check.height = 40;
    t.controls = {PromptIconControl(IDC_PROMPT_ICON, IDI_PROMPT_FILES, 12, 60),
                  {IDC_RESUME_TEXT, EControlKind::Static, RESUME_QUESTION, 56, 60, 372, 32},
                  PromptListControl(IDC_RESUME_LIST, 12, 100, 416, 148),
                  check};
    for (CControlTemplate& button : PromptButtons(258))
        t.controls.push_back(std::move(button));
    RegisterDialogTemplate(IDD_PROMPT_RESUME, t);
}
} // namespace

CPromptResumeDlg::CPromptResumeDlg(const std::vector<std::string>& entries, HWND parent)
    : CListPromptDialog(IDD_PROMPT_RESUME, RegisterTemplate, parent, entries, IDC_RESUME_LIST)
{
}

void CPromptResumeDlg::OnInitDialog()
{
    if (auto* check = Control<QCheckBox>(IDC_RESUME_INSERT))
        check->setChecked(m_bInsertIntoRule != FALSE);
    if (auto* text = Control<QLabel>(IDC_RESUME_TEXT))
        text->setWordWrap(true);
    // There is no text below the list, hence 0. The check box, icon and question are not part of
    // the layout and stay put.
    InitList(0);
    m_layout.Apply(m_hwnd);
}

BOOL CPromptResumeDlg::OnCommand(WORD id)
{
    // Read before the base ends the dialog; Cancel leaves the caller's value unchanged.
    if (id == IDOK)
        if (const auto* check = Control<QCheckBox>(IDC_RESUME_INSERT))
            m_bInsertIntoRule = check->isChecked() ? TRUE : FALSE;
    return CListPromptDialog::OnCommand(id);
}

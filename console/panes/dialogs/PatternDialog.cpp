/*
 * Lays out the controls shared by the pattern dialogs and carries a pattern with its
 * regular-expression flag into them. The window title is chosen before the base initialisation
 * runs, so m_bEditMode has to be set before the dialog opens. LoadData writes the members to the
 * controls, and IsRegExpChecked reads the box back, giving FALSE when there is no such box.
 */
#include "console/panes/dialogs/PatternDialog.h"

#include "console/panes/dialogs/DialogControls.h"

#include <QCheckBox>

CDialogTemplate PatternTemplate(const char* caption, int labelId, int height, int boxWidth,
                                int rowY, std::initializer_list<CPatternButton> buttons)
{
    constexpr int WIDTH = 380;
    constexpr int MARGIN = 12;
    constexpr int BUTTON_STEP = 92;
    CDialogTemplate t;
    t.caption = caption;
    t.width = WIDTH;
    t.height = height;
    t.controls = {LabelControl(labelId, "Enter a file name pattern:", MARGIN, MARGIN, 356),
                  EditControl(IDC_PATTERN_TEXT, MARGIN, 36, 356),
                  CheckBoxControl(IDC_PATTERN_REGEXP, "Use regular expressions", MARGIN, rowY - 40,
                                  boxWidth)};
    // The start is counted back from the right edge so that the last button ends at the margin:
    // two buttons give x = 380 - 12 - 80 - 92 = 196 and then 288, and 288 + 80 = 368.
    int x = WIDTH - MARGIN - 80 - BUTTON_STEP * (static_cast<int>(buttons.size()) - 1);
    for (const CPatternButton& b : buttons)
    {
        t.controls.emplace_back(b.id, b.kind, b.text, x, rowY, 80, 28);
        x += BUTTON_STEP;
    }
    return t;
}

CPatternDialog::CPatternDialog(UINT templateId, void (*registerTemplate)(), HWND parent,
                               CTitles titles)
    : CEntryDialog(templateId, registerTemplate, parent), m_titles(titles)
{
}

void CPatternDialog::OnInitDialog()
{
    SetWindowText(m_hwnd, m_bEditMode ? m_titles.edit : m_titles.create);
    CEntryDialog::OnInitDialog();
}

void CPatternDialog::LoadData()
{
    SetControlText(IDC_PATTERN_TEXT, m_strPattern);
    if (auto* box = Control<QCheckBox>(IDC_PATTERN_REGEXP))
        box->setChecked(m_bRegExp != FALSE);
}

BOOL CPatternDialog::IsRegExpChecked() const
{
    const auto* box = Control<QCheckBox>(IDC_PATTERN_REGEXP);
    return box && box->isChecked() ? TRUE : FALSE;
}

#include "console/panes/connect/FilenamePatternDlg.h"

#include "console/panes/dialogs/DialogControls.h"
#include "console/shell/HelpTopics.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QShortcut>
#include <QWidget>

namespace
{

void RegisterTemplate()
{
    if (HasDialogTemplate(IDD_FILENAME_PATTERN))
        return;
    CDialogTemplate t;
    t.caption = "New file name pattern";
    t.width = 380;
    t.height = 150;
    t.controls = {LabelControl(IDC_PATTERN_LABEL, "Enter a file name pattern:", 12, 12, 356),
                  EditControl(IDC_PATTERN_TEXT, 12, 36, 356),
                  CheckBoxControl(IDC_PATTERN_REGEXP, "Use regular expressions", 12, 70, 240),
                  {IDOK, EControlKind::DefPushButton, "OK", 104, 110, 80, 28},
                  {IDCANCEL, EControlKind::PushButton, "Cancel", 196, 110, 80, 28},
                  {IDC_PATTERN_HELP, EControlKind::PushButton, "&Help", 288, 110, 80, 28}};
    RegisterDialogTemplate(IDD_FILENAME_PATTERN, t);
}

std::string RefusalText()
{
    std::string text = "A file name cannot contain any of the following characters:\n";
    for (const char* c = FILE_NAME_FORBIDDEN; *c; ++c)
    {
        text += *c;
        text += ' ';
    }
    return text + "\n\nIf you need to use wildcards, please use regular expressions.\n";
}
} // namespace

CFilenamePatternDlg::CFilenamePatternDlg(HWND parent)
    : CEntryDialog(IDD_FILENAME_PATTERN, RegisterTemplate, parent)
{
}

CFilenamePatternDlg::~CFilenamePatternDlg() = default;

void CFilenamePatternDlg::LoadData()
{
    SetWindowText(m_hwnd, m_bEditMode ? "Edit file name pattern" : "New file name pattern");
    if (auto* pattern = Control<QLineEdit>(IDC_PATTERN_TEXT))
        pattern->setText(QString::fromStdString(m_strPattern));
    if (auto* regExp = Control<QCheckBox>(IDC_PATTERN_REGEXP))
        regExp->setChecked(m_bRegExp);
    // F1 anywhere in the dialog asks for the same help as the button.
    m_guard = std::make_unique<QObject>();
    if (QWidget* dialog = GetWindowWidget(m_hwnd))
    {
        auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), dialog);
        f1->setContext(Qt::WindowShortcut);
        QObject::connect(f1, &QShortcut::activated, m_guard.get(), [] { HelpForPatternDialog(); });
    }
}

bool CFilenamePatternDlg::SaveData()
{
    const auto* pattern = Control<QLineEdit>(IDC_PATTERN_TEXT);
    const auto* regExp = Control<QCheckBox>(IDC_PATTERN_REGEXP);
    if (!pattern || !regExp)
        return false;
    const std::string text = pattern->text().toStdString();
    const BOOL useRegExp = regExp->isChecked();
    if (!useRegExp && text.find_first_of(FILE_NAME_FORBIDDEN) != std::string::npos)
        return Refuse(RefusalText(), MB_OK | MB_ICONINFORMATION);
    m_strPattern = text;
    m_bRegExp = useRegExp;
    return true;
}

BOOL CFilenamePatternDlg::OnCommand(WORD id)
{
    if (id != IDC_PATTERN_HELP)
        return CEntryDialog::OnCommand(id);
    HelpForPatternDialog();
    return TRUE;
}

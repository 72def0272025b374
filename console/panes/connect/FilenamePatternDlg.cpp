/*
 * Edits one pattern that is either a plain file name or a regular expression. OnInitDialog adds F1
 * help to the base dialog's setup. OK goes through OnCommand to the entry dialog, which calls
 * SaveData, and the two result fields change only once the text has passed. The template is
 * registered from a callback given to the base class.
 */
#include "console/panes/connect/FilenamePatternDlg.h"

#include "console/shell/HelpTopics.h"
#include "platform/ui/MessageBox.h"

#include <QShortcut>
#include <QWidget>

namespace
{
void RegisterTemplate()
{
    // The template is shared by id, so a second dialog finds it registered and leaves it alone.
    if (!HasDialogTemplate(IDD_FILENAME_PATTERN))
        RegisterDialogTemplate(
            IDD_FILENAME_PATTERN,
            PatternTemplate("New file name pattern", IDC_PATTERN_LABEL, 150, 240, 110,
                            {{IDOK, EControlKind::DefPushButton, "OK"},
                             {IDCANCEL, EControlKind::PushButton, "Cancel"},
                             {IDC_PATTERN_HELP, EControlKind::PushButton, "&Help"}}));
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
    : CPatternDialog(IDD_FILENAME_PATTERN, RegisterTemplate, parent,
                     {"New file name pattern", "Edit file name pattern"})
{
}

CFilenamePatternDlg::~CFilenamePatternDlg() = default;

void CFilenamePatternDlg::OnInitDialog()
{
    // The base setup runs first; the shortcut is then hung on the finished window.
    CPatternDialog::OnInitDialog();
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
    // The characters are checked only for a plain name, because some of them are regular
    // expression syntax: "a|b" is refused as a name but accepted as an expression. A refusal
    // returns false before either field is written, so the earlier pattern stays.
    const std::string text = GetControlText(IDC_PATTERN_TEXT);
    const BOOL useRegExp = IsRegExpChecked();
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

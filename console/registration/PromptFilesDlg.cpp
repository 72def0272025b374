/*
 * Shows a list of entries between two texts, as a question or as a warning. The public members are
 * read once, when the dialog initialises, so the caller sets them before running it. The template
 * and the icons are registered on first use and then shared by later prompts.
 */
#include "console/registration/PromptFilesDlg.h"

#include "platform/ui/Resources.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QStyle>

namespace
{
void RegisterTemplate()
{
    // Done before the early return, so the icons are ensured even when the template exists
    // already.
    EnsurePromptIcons();
    if (HasDialogTemplate(IDD_PROMPT_FILES))
        return;
    CDialogTemplate t;
    t.caption = PROMPT_FILES_CAPTION;
    t.width = 440;
    t.height = 310;
    t.resizable = true;
    CControlTemplate below(IDC_PROMPT_BELOW, EControlKind::Static, "", 12, 225, 416, 34);
    t.controls = {PromptIconControl(IDC_PROMPT_ICON, IDI_PROMPT_FILES, 12, 12),
                  {IDC_PROMPT_TEXT, EControlKind::Static, PROMPT_FILES_TEXT, 56, 12, 372, 38},
                  PromptListControl(IDC_PROMPT_LIST, 12, 58, 416, 162),
                  below};
    for (CControlTemplate& button : PromptButtons(268))
        t.controls.push_back(std::move(button));
    RegisterDialogTemplate(IDD_PROMPT_FILES, t);
}
} // namespace

void EnsurePromptIcons()
{
    const std::pair<UINT, QStyle::StandardPixmap> icons[] = {
        {IDI_PROMPT_WARNING, QStyle::SP_MessageBoxWarning},
        {IDI_PROMPT_FILES, QStyle::SP_MessageBoxInformation},
    };
    // An icon that is already registered is kept; otherwise the application's style supplies one,
    // so a QApplication must exist.
    for (const auto& [id, standard] : icons)
        if (LoadIcon(id).isNull())
            RegisterIcon(id, QApplication::style()->standardIcon(standard));
}

CPromptFilesDlg::CPromptFilesDlg(const std::vector<std::string>& entries, HWND parent)
    : CListPromptDialog(IDD_PROMPT_FILES, RegisterTemplate, parent, entries, IDC_PROMPT_LIST)
{
}

void CPromptFilesDlg::OnInitDialog()
{
    // Set even when empty, unlike the caption and the text above, which then keep the template's
    // wording.
    SetWindowText(GetDlgItem(m_hwnd, IDC_PROMPT_BELOW), m_strTextBelow);
    for (int id : {IDC_PROMPT_TEXT, IDC_PROMPT_BELOW})
        if (auto* label = Control<QLabel>(id))
        {
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        }
    InitList(IDC_PROMPT_BELOW);
    if (!m_strCaption.empty())
        SetWindowText(m_hwnd, m_strCaption);
    if (!m_strTextAbove.empty())
        SetWindowText(GetDlgItem(m_hwnd, IDC_PROMPT_TEXT), m_strTextAbove);
    auto* icon = Control<QLabel>(IDC_PROMPT_ICON);
    // The warning wins over a chosen icon: with m_bWarning set, m_nIcon = 150 still shows 149.
    const UINT shown = m_bWarning ? IDI_PROMPT_WARNING : m_nIcon;
    if (icon && shown != 0)
    {
        icon->setPixmap(LoadIcon(shown).pixmap(32, 32));
        // The name follows the picture, so a warning is named "#149" and no longer "#150".
        icon->setObjectName(QString("#%1").arg(shown));
    }
    if (m_bWarning)
    {
        if (auto* text = Control<QLabel>(IDC_PROMPT_TEXT))
        {
            QFont bold = text->font();
            bold.setWeight(QFont::Bold);
            text->setFont(bold);
        }
        QApplication::beep();
    }
    // Runs the sizing rule once at the start, without waiting for a first WM_SIZE.
    m_layout.Apply(m_hwnd);
}

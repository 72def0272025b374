/*
 * Lets the user pick the rule that receives program files, or create one on the spot. The
 * drop-down's item data tells what kind of line was chosen, and OK turns that into m_strRule and
 * has the host remember it for the next prompt. In topmost mode a timer watches the parent window
 * and the connection and cancels the dialog when either is lost. The position and the mode must be
 * set before the dialog runs.
 */
#include "console/registration/PromptInsertIntoDlg.h"

#include "console/panes/dialogs/DialogControls.h"
#include "console/panes/dialogs/EntryDialogs.h"
#include "console/panes/dialogs/QuarantineName.h"
#include "console/registration/RegistrationHost.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Strings.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WindowPos.h"

#include <QComboBox>
#include <QLabel>

#include <algorithm>
#include <cstdio>

namespace
{
constexpr const char* CAPTION = "Quillorvane";
// Item data of the list's lines.
constexpr int LINE_ALL_FILES = 0;
// Needs its own value because the line shows the name in angle brackets, so its text is not the
// rule's name.
constexpr int LINE_QUARANTINE = 1;
constexpr int LINE_RULE = 2;

void RegisterTemplate()
{
    if (HasDialogTemplate(IDD_PROMPT_INSERT_INTO))
        return;
    CDialogTemplate t;
    t.caption = "Insert Files";
    t.width = 400;
    t.height = 150;
    t.controls = {{IDC_INSERT_INTO_TEXT, EControlKind::Static, INSERT_INTO_TEXT, 12, 12, 376, 40},
                  DropDownControl(IDC_INSERT_INTO_RULES, {}, 12, 62, 280),
                  {IDC_INSERT_INTO_NEW, EControlKind::PushButton, "New...", 304, 60, 84, 28},
                  {IDOK, EControlKind::DefPushButton, "OK", 212, 110, 84, 28},
                  {IDCANCEL, EControlKind::PushButton, "Cancel", 304, 110, 84, 28}};
    RegisterDialogTemplate(IDD_PROMPT_INSERT_INTO, t);
}
} // namespace

CPromptInsertIntoDlg::CPromptInsertIntoDlg(CQuillorvaneDoc& doc, IRegistrationHost& host,
                                           HWND parent)
    : CPromptDialog(IDD_PROMPT_INSERT_INTO, RegisterTemplate, parent), m_doc(doc), m_host(host)
{
}

void CPromptInsertIntoDlg::OnInitDialog()
{
    if (auto* text = Control<QLabel>(IDC_INSERT_INTO_TEXT))
        text->setWordWrap(true);
    auto* rules = Control<QComboBox>(IDC_INSERT_INTO_RULES);
    if (rules)
    {
        const std::string quarantine = QuarantineName();
        rules->addItem(INSERT_INTO_ALL_FILES, LINE_ALL_FILES);
        if (m_doc.FindRule(quarantine))
            rules->addItem(QString::fromStdString("<" + quarantine + ">"), LINE_QUARANTINE);
        // Goes through the rules from last to first: A, B, C are listed as C, B, A. The quarantine
        // rule is skipped, whatever its case, because it has its own line above.
        const auto& list = m_doc.GetRules();
        for (size_t i = list.size(); i-- > 0;)
            if (!EqualNoCase(list[i]->GetName(), quarantine))
                rules->addItem(QString::fromStdString(list[i]->GetName()), LINE_RULE);
        // Selects the first line that begins with the remembered name, ignoring case. An empty
        // name fits the first line, and without a match that line is chosen too.
        const std::string remembered = CaseFold(m_host.GetInsertIntoRule(m_doc));
        int chosen = 0;
        for (int line = 0; line < rules->count(); ++line)
            if (CaseFold(rules->itemText(line).toStdString()).rfind(remembered, 0) == 0)
            {
                chosen = line;
                break;
            }
        rules->setCurrentIndex(chosen);
    }
    if (m_bTopmost)
    {
        // Changes only the stacking order; Place sets the position.
        SetWindowPos(m_hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        Place();
        SetTimer(m_hwnd, INSERT_INTO_TIMER, INSERT_INTO_TIMER_MS);
    }
}

void CPromptInsertIntoDlg::Place()
{
    RECT window;
    if (!GetWindowRect(m_hwnd, &window))
        return;
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    const int x0 = m_ptPosition.x;
    const int y0 = (m_ptPosition.x == 0 && m_ptPosition.y == 0) ? 1 : m_ptPosition.y;
    // Centres the dialog on the point, then pulls it back onto the screen. With a dialog of 400 by
    // 150 and a screen 1920 wide, the point (1900, 500) gives x = 1700, which is cut to 1520, and
    // y = 425. A dialog larger than the screen starts at 0, and a screen size of 0 skips the
    // limit.
    int x = std::max(0, x0 - width / 2);
    int y = std::max(0, y0 - height / 2);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    if (screenWidth > 0 && x + width > screenWidth)
        x = std::max(0, screenWidth - width);
    if (screenHeight > 0 && y + height > screenHeight)
        y = std::max(0, screenHeight - height);
    MoveWindow(m_hwnd, x, y, width, height);
}

BOOL CPromptInsertIntoDlg::OnMessage(CWindowMessage& msg)
{
    if (msg.message != WM_TIMER || msg.wParam != INSERT_INTO_TIMER)
        return FALSE;
    // Both must hold at each tick. Without a parent window the first tick already ends the dialog,
    // so topmost mode needs one.
    if (IsWindow(m_parent) && m_doc.IsConnected())
        return TRUE;
    // Stopped first so that no further tick repeats the closing.
    KillTimer(m_hwnd, INSERT_INTO_TIMER);
    // The new-rule dialog runs its own modal loop inside OnNewRule, so it is asked to close by a
    // posted message, which that loop picks up after this handler returns.
    if (m_pChildDlg && m_pChildDlg->GetWindow())
        PostMessage(m_pChildDlg->GetWindow(), WM_CLOSE, 0, 0);
    End(IDCANCEL);
    return TRUE;
}

BOOL CPromptInsertIntoDlg::OnCommand(WORD id)
{
    switch (id)
    {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        End(IDCANCEL);
        return TRUE;
    case IDC_INSERT_INTO_NEW:
        OnNewRule();
        return TRUE;
    default:
        return FALSE;
    }
}

void CPromptInsertIntoDlg::OnOK()
{
    const auto* rules = Control<QComboBox>(IDC_INSERT_INTO_RULES);
    const int line = rules ? rules->currentIndex() : -1;
    // Covers a missing control as well as an empty selection; the dialog stays open for another
    // try.
    if (line < 0)
    {
        MessageBox(m_hwnd, "Please select a rule from the list!", CAPTION,
                   MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // All Program Files gives an empty name and the quarantine line its real name without the
    // brackets; an ordinary line's text is the rule's name.
    switch (rules->itemData(line).toInt())
    {
    case LINE_ALL_FILES:
        m_strRule.clear();
        break;
    case LINE_QUARANTINE:
        m_strRule = QuarantineName();
        break;
    default:
        m_strRule = rules->itemText(line).toStdString();
        break;
    }
    End(IDOK);
    // Reached only through OK, so Cancel leaves the remembered rule as it was.
    m_host.SetInsertIntoRule(m_doc, m_strRule);
}

void CPromptInsertIntoDlg::OnNewRule()
{
    CNewRuleDlg dialog(m_hwnd);
    // Points at a local object, so it is set only while DoModal runs and cleared before anything
    // else happens.
    m_pChildDlg = &dialog;
    const LRESULT answer = dialog.DoModal();
    m_pChildDlg = nullptr;
    if (answer != IDOK)
        return;
    auto rule = std::make_unique<CRule>(dialog.m_strName.c_str());
    rule->SetDescription(dialog.m_strDescription);
    rule->SetType(dialog.m_nType);
    rule->SetAllProcesses(FALSE);
    // Copied now because the rule is moved into the document below and the pointer is empty
    // afterwards.
    const std::string name = rule->GetName();
    if (!m_doc.AddRule(std::move(rule)))
    {
        char text[128];
        std::snprintf(text, sizeof text, "Failed to add rule!\nerror=%lu",
                      static_cast<unsigned long>(m_doc.GetLastErrorCode()));
        MessageBox(m_hwnd, text, CAPTION, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // Looked up again so that the tree gets the document's own rule. The rule is in the document
    // from here on, even if this dialog is then cancelled.
    if (CRule* added = m_doc.FindRule(name))
        m_host.AddRuleNode(*added);
    if (auto* rules = Control<QComboBox>(IDC_INSERT_INTO_RULES))
    {
        // Appended at the end and selected, so OK can follow at once; the other lines keep their
        // places.
        rules->addItem(QString::fromStdString(name), LINE_RULE);
        rules->setCurrentIndex(rules->count() - 1);
    }
}

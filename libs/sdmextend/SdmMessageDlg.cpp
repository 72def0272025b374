/*
 * Asks the user a question in a dialog whose answer can be stored in the registry and reused.
 * DoModal first looks for a stored answer and only then opens the dialog, whose messages Handle
 * passes on. The buttons set m_strAnswer, have DoDataExchange store it if the box is ticked, and
 * then end the dialog. AskRemembered wraps this for callers and decides from the store alone when
 * there is no user interface.
 */
#include "libs/sdmextend/SdmMessageDlg.h"

#include "libs/brennuk/SDMLog.h"
#include "libs/sdmextend/SdmFrame.h"
#include "libs/sdmextend/SdmLog.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/ui/Dialog.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include <vector>

namespace
{
QWidget* Control(HWND dialog, int id)
{
    return GetWindowWidget(GetDlgItem(dialog, id));
}

// Positions are relative to the parent widget; a control the template lacks is skipped.
void MoveDown(HWND dialog, int id, int by)
{
    if (QWidget* w = Control(dialog, id))
        w->move(w->x(), w->y() + by);
}
} // namespace

CSdmMessageDlg::CSdmMessageDlg(HWND parent) : m_hParent(parent), m_strStoreKey(SDM_PRODUCT_KEY) {}

CSdmMessageDlg::~CSdmMessageDlg() = default;

void CSdmMessageDlg::SetAnswerStore(HKEY root, const std::string& keyPath)
{
    m_hStoreRoot = root;
    m_strStoreKey = keyPath;
}

BOOL CSdmMessageDlg::GetCustomValue(const char* name, std::string& text) const
{
    text.clear();
    CRegKey key;
    std::string stored;
    if (!name || !*name || key.Open(m_hStoreRoot, m_strStoreKey, KEY_READ) != ERROR_SUCCESS ||
        key.QueryStringValue(name, stored) != ERROR_SUCCESS)
        return 0;
    // The cut comes before the unfolding below, so the limit counts stored characters, with each
    // backslash and n still as two.
    if (stored.size() > 511)
        stored.resize(511);
    for (size_t i = 0; i < stored.size(); ++i)
    {
        // A backslash that ends the text or stands before another character is kept as it is.
        if (stored[i] == '\\' && i + 1 < stored.size() && stored[i + 1] == 'n')
        {
            text += '\n';
            ++i;
        }
        else
            text += stored[i];
    }
    return 1;
}

BOOL CSdmMessageDlg::SetCustomValue(const char* name, const char* text) const
{
    CRegKey key;
    if (!name || !*name || key.Create(m_hStoreRoot, m_strStoreKey) != ERROR_SUCCESS)
        return 0;
    return key.SetStringValue(name, text ? text : "") == ERROR_SUCCESS ? 1 : 0;
}

bool CSdmMessageDlg::IsOkType() const
{
    const UINT type = m_nType & MB_TYPEMASK;
    return type == MB_OK || type == MB_OKCANCEL;
}

LRESULT CSdmMessageDlg::RememberedEnd() const
{
    std::string answer;
    if (m_strValueName.empty() || !GetCustomValue(m_strValueName.c_str(), answer))
        return 0;
    // For the OK types the value only has to exist; its text is not compared.
    if (IsOkType())
        return IDOK;
    if (EqualNoCase(answer, "yes"))
        return IDYES;
    if (EqualNoCase(answer, "no"))
        return IDNO;
    // Any other text counts as no answer, so the dialog is shown.
    return 0;
}

LRESULT CSdmMessageDlg::DoModal()
{
    // Cleared so that an answer from an earlier run of the same object cannot be stored again.
    m_strAnswer.clear();
    if (const LRESULT remembered = RememberedEnd())
        return remembered;
    // SDM_NO_UI_WND is a marker and not a window, so it must not reach the dialog as its parent.
    const LRESULT result = DialogBoxHandler(
        IDD_SDM_MESSAGE_DLG, m_hParent == SDM_NO_UI_WND ? 0 : m_hParent,
        [this](CWindowMessage& msg) { return Handle(msg); }, 0);
    m_hWnd = 0;
    return result;
}

LRESULT CSdmMessageDlg::Handle(CWindowMessage& msg)
{
    switch (msg.message)
    {
    case WM_INITDIALOG:
        // Kept before anything else, because the initialisation finds its controls through this
        // handle.
        m_hWnd = msg.hwnd;
        DoDataExchange(false);
        OnInitDialog();
        return 1;
    case WM_COMMAND:
        switch (LOWORD(msg.wParam))
        {
        case IDC_SDM_BUTTON_YES:
            OnYes();
            return 1;
        case IDC_SDM_BUTTON_NO:
            OnNo();
            return 1;
        case IDOK:
            OnOK();
            return 1;
        case IDCANCEL:
            OnCancel();
            return 1;
        default:
            return 0;
        }
    default:
        return 0;
    }
}

void CSdmMessageDlg::DoDataExchange(bool saving)
{
    // Nothing is stored without a value name or before a button has set the answer.
    if (!saving || m_strValueName.empty() || m_strAnswer.empty())
        return;
    const auto* box = qobject_cast<QAbstractButton*>(Control(m_hWnd, IDC_SDM_REMEMBER));
    if (box && box->isChecked())
        SetCustomValue(m_strValueName.c_str(), m_strAnswer.c_str());
}

BOOL CSdmMessageDlg::OnInitDialog()
{
    if (m_strValueName.empty())
        ShowWindow(GetDlgItem(m_hWnd, IDC_SDM_REMEMBER), SW_HIDE);
    FitMessageInsideCtrl();
    const HWND yes = GetDlgItem(m_hWnd, IDC_SDM_BUTTON_YES);
    const HWND no = GetDlgItem(m_hWnd, IDC_SDM_BUTTON_NO);
    switch (m_nType & MB_TYPEMASK)
    {
    case MB_OK:
    {
        SetWindowText(yes, "OK");
        RECT a{}, b{};
        if (GetChildRect(yes, &a) && GetChildRect(no, &b))
        {
            // The single button goes midway between the two places at its old size: with left
            // edges at 100 and 200 it moves to 150.
            const int x = a.left + (b.left - a.left) / 2;
            MoveWindow(yes, x, a.top, a.right - a.left, a.bottom - a.top);
        }
        ShowWindow(no, SW_HIDE);
        EnableWindow(no, FALSE);
        break;
    }
    case MB_OKCANCEL:
        SetWindowText(yes, "OK");
        SetWindowText(no, "Cancel");
        break;
    default:
        break;
    }
    return TRUE;
}

void CSdmMessageDlg::OnYes()
{
    m_strAnswer = IsOkType() ? "OK" : "Yes";
    // Must come before EndDialog, since it reads the check box of the open dialog.
    DoDataExchange(true);
    EndDialog(m_hWnd, IDYES);
}

void CSdmMessageDlg::OnNo()
{
    const bool ok = IsOkType();
    m_strAnswer = ok ? "OK" : "No";
    DoDataExchange(true);
    EndDialog(m_hWnd, ok ? IDCANCEL : IDNO);
}

// Breaks the message into lines by measured width, then enlarges the label and the dialog if they
// do not fit. Breaking it here gives the line count that the height is worked out from. An empty
// message leaves the label hidden.
void CSdmMessageDlg::FitMessageInsideCtrl()
{
    auto* control = qobject_cast<QLabel*>(Control(m_hWnd, IDC_SDM_MESSAGE));
    if (!control)
        return;
    control->clear();
    control->hide();
    if (m_strMessage.empty())
        return;
    const QFontMetrics metrics(control->font());
    const int width = control->contentsRect().width() - 2;
    QString text, line, word;
    int lines = 0;
    auto outputLine = [&]
    {
        if (lines > 0)
            text += '\n';
        text += line;
        line.clear();
        ++lines;
    };
    auto endWord = [&](QChar blank)
    {
        // The word moves to a new line when it would pass the width. A word wider than the label
        // is not split: it gets a line of its own, because an empty line accepts any word.
        if (!line.isEmpty() && metrics.horizontalAdvance(line + word) > width)
            outputLine();
        line += word;
        if (!blank.isNull())
            line += blank;
        word.clear();
    };
    const QString message = QString::fromStdString(m_strMessage);
    for (const QChar c : message)
    {
        // Dropped so that a carriage return and line feed pair makes one break.
        if (c == '\r')
            continue;
        if (c == '\n')
        {
            // The null character ends the word without adding a blank. Two breaks in a row give an
            // empty line, so "a", two breaks and "b" make three lines.
            endWord(QChar());
            outputLine();
        }
        else if (c == ' ' || c == '\t')
            endWord(c);
        else
            word += c;
    }
    // Puts out the last line when no break ended it; a message that ends in a break gets no extra
    // empty line.
    if (!word.isEmpty() || !line.isEmpty())
    {
        endWord(QChar());
        outputLine();
    }
    const int lineHeight = metrics.boundingRect(QStringLiteral("Hej hopp!")).height();
    const int needed = lineHeight * lines;
    // Only ever grows. With 4 lines of 16 pixels and a label 40 high, 64 are needed, so the label,
    // the controls below it and the dialog all take the 24 missing.
    if (control->height() < needed)
    {
        const int grow = needed - control->height();
        control->resize(control->width(), needed);
        for (const int id : {IDC_SDM_REMEMBER, IDC_SDM_BUTTON_YES, IDC_SDM_BUTTON_NO})
            MoveDown(m_hWnd, id, grow);
        if (QWidget* dialog = GetWindowWidget(m_hWnd))
            dialog->setFixedSize(dialog->width(), dialog->height() + grow);
    }
    control->setText(text);
    // The breaks are already in the text; wrapping by the label could add lines the height does
    // not allow for.
    control->setWordWrap(false);
    control->show();
}

int CSdmMessageDlg::AskRemembered(const char* valueName, const std::string& message, UINT type)
{
    CSdmMessageDlg dlg(SdmGetModalWnd());
    dlg.m_strValueName = valueName ? valueName : "";
    dlg.m_strMessage = message;
    dlg.m_nType = type;
    // Decided here and not in DoModal, which would open a dialog when nothing is stored. The type
    // plays no part: a missing name, a missing value or any text but "yes" gives IDNO.
    if (SdmGetModalWnd() == SDM_NO_UI_WND)
    {
        std::string answer;
        const bool yes =
            dlg.GetCustomValue(dlg.m_strValueName.c_str(), answer) && EqualNoCase(answer, "yes");
        SDM_LOG_USER(ESdmLogArea::MessageDlg, "SUPMSG: %s (remembered %s: %s)", message.c_str(),
                     dlg.m_strValueName.c_str(), yes ? "Yes" : "none");
        return yes ? IDYES : IDNO;
    }
    return static_cast<int>(dlg.DoModal());
}

/*
 * Shows the console's message boxes: one that can remember its answer in the profile and two that
 * offer an answer for all items. The MessageBox functions fill in a dialog object and run it
 * modally. The dialog classes hand RegisterTemplates to their base class, and OnInitDialog then
 * fits the text and adjusts the buttons before OnCommand turns a button into the result. The
 * parent window for all of them is one process-wide value, which SetMessageDialogParent must set
 * before a dialog can have a parent.
 */
#include "console/shell/QVMessageDlg.h"

#include "common/registry/ProductValues.h"
#include "platform/base/Strings.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/Profile.h"
#include "platform/ui/Resources.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QStyle>

#include <algorithm>
#include <atomic>

namespace
{
// Atomic, so one thread may set the window while another opens a message box. It is 0 until it is
// set.
std::atomic<HWND> g_parent{0};

QWidget* Control(HWND dialog, int id)
{
    return GetWindowWidget(GetDlgItem(dialog, id));
}

// The icons of the dialogs, unless the program gave its own.
void EnsureIcons()
{
    const std::pair<UINT, QStyle::StandardPixmap> icons[] = {
        {IDI_MSG_EXCLAMATION, QStyle::SP_MessageBoxWarning},
        {IDI_MSG_INFORMATION, QStyle::SP_MessageBoxInformation},
        {IDI_MSG_QUESTION, QStyle::SP_MessageBoxQuestion},
    };
    // Icons that are already there are left alone, so repeated calls change nothing.
    for (const auto& [id, standard] : icons)
        if (LoadIcon(id).isNull())
            RegisterIcon(id, QApplication::style()->standardIcon(standard));
}

// A static control that shows an icon resource.
CControlTemplate IconControl(UINT icon, int x, int y)
{
    CControlTemplate c(IDC_MSG_ICON, EControlKind::Custom, "", x, y, 32, 32);
    c.className = "Static";
    // The icon id is captured by value because this runs later, when the dialog's controls are
    // made. The parent widget owns the label.
    c.create = [icon](QWidget* parent)
    {
        auto* label = new QLabel(parent);
        label->setPixmap(LoadIcon(icon).pixmap(32, 32));
        label->setObjectName(QString("#%1").arg(icon));
        return label;
    };
    return c;
}

CControlTemplate TextControl(int x, int y, int width, int height)
{
    CControlTemplate c(IDC_MSG_TEXT, EControlKind::Static, "", x, y, width, height);
    return c;
}

// One of the three dialogs: an icon, the text beside it and a row of buttons under it (the
// first of which is the default one where the dialog has one), and, for the dialog that
// remembers its answer, the check box between them.
struct CMessageTemplate
{
    UINT id;
    int width, height;
    UINT icon;
    int textWidth;
    bool dontAsk;
    // The step runs from one button's left edge to the next, so it includes the button's width of
    // 80.
    int buttonsX, buttonsY, buttonStep;
    bool firstIsDefault;
    std::vector<std::pair<int, const char*>> buttons;
};

void RegisterMessageTemplate(const CMessageTemplate& m)
{
    // A template already registered under this id stays as it is, which also makes it harmless to
    // run RegisterTemplates for each dialog.
    if (HasDialogTemplate(m.id))
        return;
    CDialogTemplate t;
    t.caption = "Quillorvane";
    t.width = m.width;
    t.height = m.height;
    t.controls.push_back(IconControl(m.icon, 16, 16));
    t.controls.push_back(TextControl(64, 16, m.textWidth, 36));
    if (m.dontAsk)
    {
        CControlTemplate box(IDC_MSG_DONTASK, EControlKind::Custom, "Don't show this message again",
                             64, 64, m.textWidth, 22);
        box.className = "Button";
        box.create = [](QWidget* parent)
        { return new QCheckBox("Don't show this message again", parent); };
        t.controls.push_back(box);
    }
    int x = m.buttonsX;
    for (const auto& [id, text] : m.buttons)
    {
        // The Yes/No/All dialog, for example, starts at 16 with a step of 88: its five buttons
        // stand at 16, 104, 192, 280 and 368. The last ends at 448, which leaves the same margin
        // of 16 in the width of 464. Only the first button can be the default one.
        const bool isDefault = m.firstIsDefault && id == m.buttons.front().first;
        t.controls.emplace_back(id,
                                isDefault ? EControlKind::DefPushButton : EControlKind::PushButton,
                                text, x, m.buttonsY, 80, 26);
        x += m.buttonStep;
    }
    RegisterDialogTemplate(m.id, t);
}

void RegisterTemplates()
{
    EnsureIcons();
    // The answers live in the console's profile unless the program named another.
    if (GetProfileKey().empty())
        SetProfileKey(CONSOLE_PROFILE_KEY);
    // clang-format off
    const CMessageTemplate templates[] = {
        // id, width, height, icon, text width, check box, buttons at x, y, step, default
        {IDD_QV_MESSAGE, 360, 136, IDI_MSG_INFORMATION, 280, true, 100, 96, 90, false,
         {{IDYES, "&Yes"}, {IDNO, "&No"}}},
        {IDD_QV_YESNOALL, 464, 108, IDI_MSG_QUESTION, 384, false, 16, 68, 88, true,
         {{IDYES, "&Yes"}, {IDC_YESALL, "Yes &All"}, {IDNO, "&No"}, {IDC_NOALL, "N&o All"},
          {IDCANCEL, "&Cancel"}}},
        {IDD_QV_OKCANCELALL, 360, 108, IDI_MSG_QUESTION, 280, false, 64, 68, 90, true,
         {{IDOK, "&OK"}, {IDC_OKALL, "OK &All"}, {IDCANCEL, "&Cancel"}}},
    };
    // clang-format on
    for (const CMessageTemplate& t : templates)
        RegisterMessageTemplate(t);
}

// Wraps the text into the text control; a text taller than the control grows the control,
// moves the controls below it down and grows the dialog by the same amount.
void FitText(HWND dialog, const std::string& text, const std::vector<int>& below)
{
    const HWND control = GetDlgItem(dialog, IDC_MSG_TEXT);
    auto* label = qobject_cast<QLabel*>(GetWindowWidget(control));
    if (!label)
        return;
    std::string wrapped;
    // Measured at the label's present width, which the growing below does not change. If the text
    // needs 60 and the control offers 36, the label, the controls below it and the window all take
    // up the difference of 24.
    const int needed = WrapTextToWidth(control, text, &wrapped);
    const int client = label->contentsRect().height();
    if (needed > client)
    {
        const int grow = needed - client;
        label->resize(label->width(), label->height() + grow);
        // Ids without a widget are skipped, so a caller may list controls that are not in the
        // dialog.
        for (int id : below)
            if (QWidget* w = Control(dialog, id))
                w->move(w->x(), w->y() + grow);
        if (QWidget* window = GetWindowWidget(dialog))
            window->setFixedSize(window->width(), window->height() + grow);
    }
    std::string shown;
    // The wrapped text ends its lines with "\r\n"; the label needs the "\n" alone.
    for (char c : wrapped)
        if (c != '\r')
            shown += c;
    // The line breaks are already in the text. Wrapping by the label as well could break lines
    // elsewhere and make the measured height wrong.
    label->setWordWrap(false);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setText(QString::fromStdString(shown));
    label->show();
}

} // namespace

void SetMessageDialogParent(HWND mainWindow)
{
    g_parent = mainWindow;
}

HWND GetMessageDialogParent()
{
    return g_parent;
}

// Gives the height in pixels that the wrapped text needs, and the text itself when wrapped is not
// null. Finished words collect in line and the letters of the current one in word; a blank or tab
// ends a word and is the place where a line may break. An empty text or a handle without a widget
// gives 0 and an empty result.
int WrapTextToWidth(HWND control, const std::string& text, std::string* wrapped)
{
    std::string out;
    QWidget* widget = GetWindowWidget(control);
    if (text.empty() || !widget)
    {
        if (wrapped)
            wrapped->clear();
        return 0;
    }
    const QFontMetrics metrics(widget->font());
    const int available = widget->contentsRect().width();
    auto width = [&](const std::string& s)
    { return metrics.horizontalAdvance(QString::fromStdString(s)); };
    auto put = [&](const std::string& line)
    {
        if (!out.empty())
            out += "\r\n";
        out += line;
    };
    std::string line, word;
    int lines = 0;
    for (char c : text)
    {
        // Dropped so that "\r\n" and "\n" both count as one line break.
        if (c == '\r')
            continue;
        if (c == '\n')
        {
            // An empty line in the text adds just its break. "a\n\nb" becomes "a", an empty line
            // and "b", and counts as three lines.
            if (line.empty() && word.empty())
                out += "\r\n";
            else
                put(line + word);
            line.clear();
            word.clear();
            ++lines;
            continue;
        }
        word += c;
        if (c == ' ' || c == '\t')
        {
            // A first word wider than the width starts the line; it leaves no empty line
            // before it.
            if (width(line + word) + 2 > available && !line.empty())
            {
                put(line);
                ++lines;
                line.clear();
            }
            line += word;
            word.clear();
        }
    }
    // The last word has no blank after it, so the loop has not tested it yet. If it does not fit
    // beside the line, it goes onto a line of its own and two lines are counted.
    if (width(line + word) + 2 > available && !line.empty())
    {
        put(line + "\r\n" + word);
        lines += 2;
    }
    else
    {
        put(line + word);
        ++lines;
    }
    if (wrapped)
        *wrapped = out;
    // The sample text only supplies the height of a single line in this font: three lines of 15
    // pixels give 45.
    return lines * metrics.size(0, QStringLiteral("Hej hopp!")).height();
}

CQVMessageDlg::CQVMessageDlg(HWND parent)
    : CConsoleDialog(IDD_QV_MESSAGE, RegisterTemplates, parent)
{
}

// Gives the result to end with at once, or 0 when the question has to be asked: without a key,
// without a stored value or with a stored text that is neither yes nor no. For OK and OK/Cancel
// boxes any stored text counts as OK, since Cancel is never stored.
LRESULT CQVMessageDlg::RememberedResult() const
{
    if (m_strProfileKey.empty())
        return 0;
    const std::string stored = GetProfileString(QV_MESSAGE_SECTION, m_strProfileKey);
    if (stored.empty())
        return 0;
    if (Kind() == MB_OK || Kind() == MB_OKCANCEL)
        return IDOK;
    if (EqualNoCase(stored, "yes"))
        return IDYES;
    if (EqualNoCase(stored, "no"))
        return IDNO;
    return 0;
}

// The template has only the buttons IDYES and IDNO. For OK and OK/Cancel boxes they are relabelled
// but keep their ids, so this is where they are turned into IDOK and IDCANCEL.
BOOL CQVMessageDlg::OnCommand(WORD id)
{
    const bool ok = Kind() == MB_OK || Kind() == MB_OKCANCEL;
    switch (id)
    {
    case IDYES:
        m_strAnswer = ok ? "OK" : "Yes";
        // m_strAnswer has to be set before this call, which does nothing while it is empty.
        SaveAnswer();
        End(ok ? IDOK : IDYES);
        return TRUE;
    case IDNO:
        if (Kind() == MB_OKCANCEL)
        {
            // Cancel leaves without SaveAnswer, so the question comes up again next time even if
            // the check box is ticked.
            End(IDCANCEL);
            return TRUE;
        }
        m_strAnswer = "No";
        SaveAnswer();
        End(IDNO);
        return TRUE;
    case IDCANCEL:
        // Escape and the close box end only an OK/Cancel question.
        if (Kind() == MB_OKCANCEL)
            End(IDCANCEL);
        return TRUE;
    default:
        // Enter does nothing.
        return TRUE;
    }
}

void CQVMessageDlg::SaveAnswer()
{
    if (m_strProfileKey.empty() || m_strAnswer.empty())
        return;
    const auto* box = Control<QCheckBox>(IDC_MSG_DONTASK);
    // Nothing is written without the tick, and an answer stored earlier is not erased.
    if (box && box->isChecked())
        WriteProfileString(QV_MESSAGE_SECTION, m_strProfileKey, m_strAnswer);
}

// Reads the text, flags and key, so they must be set on the object before DoModal.
void CQVMessageDlg::OnInitDialog()
{
    m_strAnswer.clear();
    // A remembered answer ends the dialog before it is seen.
    if (const LRESULT remembered = RememberedResult())
    {
        End(remembered);
        return;
    }
    // Without a key there is nowhere to store an answer, so the check box is not offered.
    if (m_strProfileKey.empty())
        ShowWindow(GetDlgItem(m_hwnd, IDC_MSG_DONTASK), SW_HIDE);
    FitText(m_hwnd, m_strText, {IDC_MSG_DONTASK, IDYES, IDNO});
    const HWND yes = GetDlgItem(m_hwnd, IDYES);
    const HWND no = GetDlgItem(m_hwnd, IDNO);
    if (Kind() == MB_OK)
    {
        SetWindowText(yes, "OK");
        RECT a{}, b{};
        // The single OK button goes halfway between the two places: with left edges at 100 and 190
        // it moves to 145. The size stays the same.
        if (GetChildRect(yes, &a) && GetChildRect(no, &b))
            MoveWindow(yes, a.left + (b.left - a.left) / 2, a.top, a.right - a.left,
                       a.bottom - a.top);
        ShowWindow(no, SW_HIDE);
        EnableWindow(no, FALSE);
    }
    else if (Kind() == MB_OKCANCEL)
    {
        SetWindowText(yes, "OK");
        SetWindowText(no, "Cancel");
    }
    SetIcon();
}

void CQVMessageDlg::SetIcon()
{
    UINT icon = 0;
    // The mask separates the icon bits from the button bits in the flags. With no known icon in
    // them the function returns and the information icon of the template stays.
    switch (m_nFlags & MB_ICONMASK)
    {
    case MB_ICONQUESTION:
        icon = IDI_MSG_QUESTION;
        break;
    case MB_ICONEXCLAMATION:
        icon = IDI_MSG_EXCLAMATION;
        break;
    case MB_ICONINFORMATION:
        icon = IDI_MSG_INFORMATION;
        break;
    default:
        return;
    }
    if (auto* label = Control<QLabel>(IDC_MSG_ICON))
    {
        label->setPixmap(LoadIcon(icon).pixmap(32, 32));
        // Named in the same form as in IconControl, so the object name keeps telling which icon is
        // shown.
        label->setObjectName(QString("#%1").arg(icon));
        label->show();
    }
}

// The list of buttons has two uses: FitText moves them down when the text grows, and OnCommand
// accepts their ids.
CQVMsgAllDlg::CQVMsgAllDlg(UINT templateId, HWND parent, std::vector<int> buttons)
    : CConsoleDialog(templateId, RegisterTemplates, parent), m_buttons(std::move(buttons))
{
}

void CQVMsgAllDlg::OnInitDialog()
{
    FitText(m_hwnd, m_strText, m_buttons);
}

BOOL CQVMsgAllDlg::OnCommand(WORD id)
{
    // The default OK and Cancel handling, and every button with its own id.
    if (id == IDOK || id == IDCANCEL ||
        std::find(m_buttons.begin(), m_buttons.end(), id) != m_buttons.end())
    {
        // The id of the button is itself the result. An answer for all comes back as IDC_YESALL,
        // IDC_NOALL or IDC_OKALL, and nothing is kept here, so the caller must remember it for the
        // items that follow.
        End(id);
        return TRUE;
    }
    return FALSE;
}

// The ids must match the buttons of this dialog in RegisterTemplates. A button left out would
// neither move with a longer text nor, unless it is OK or Cancel, end the dialog.
CQVMsgYesNoAll::CQVMsgYesNoAll(HWND parent)
    : CQVMsgAllDlg(IDD_QV_YESNOALL, parent, {IDYES, IDC_YESALL, IDNO, IDC_NOALL, IDCANCEL})
{
}

CQVMsgOkCancelAll::CQVMsgOkCancelAll(HWND parent)
    : CQVMsgAllDlg(IDD_QV_OKCANCELALL, parent, {IDOK, IDC_OKALL, IDCANCEL})
{
}

// Returns IDOK, IDCANCEL, IDYES or IDNO according to the kind of box in the flags, at once if an
// answer is stored under the key. With an empty key the question is asked each time.
int MessageBoxDontAsk(const std::string& text, UINT flags, const std::string& key)
{
    CQVMessageDlg dlg(GetMessageDialogParent());
    dlg.m_strText = text;
    dlg.m_nFlags = flags;
    dlg.m_strProfileKey = key;
    return static_cast<int>(dlg.DoModal());
}

int MessageBoxYesNoAll(const std::string& text, UINT flags)
{
    CQVMsgYesNoAll dlg(GetMessageDialogParent());
    dlg.m_strText = text;
    dlg.m_nFlags = flags;
    return static_cast<int>(dlg.DoModal());
}

int MessageBoxOkCancelAll(const std::string& text, UINT flags)
{
    CQVMsgOkCancelAll dlg(GetMessageDialogParent());
    dlg.m_strText = text;
    dlg.m_nFlags = flags;
    return static_cast<int>(dlg.DoModal());
}

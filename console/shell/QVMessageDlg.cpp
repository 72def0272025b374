#include "console/shell/QVMessageDlg.h"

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

#include <atomic>
#include <initializer_list>

namespace
{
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
    for (const auto& [id, standard] : icons)
        if (LoadIcon(id).isNull())
            RegisterIcon(id, QApplication::style()->standardIcon(standard));
}

// A static control that shows an icon resource.
CControlTemplate IconControl(UINT icon, int x, int y)
{
    CControlTemplate c(IDC_MSG_ICON, EControlKind::Custom, "", x, y, 32, 32);
    c.className = "Static";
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

void EnsureTemplates()
{
    EnsureIcons();
    if (!HasDialogTemplate(IDD_QV_MESSAGE))
    {
        CDialogTemplate t;
        t.caption = "Quillorvane";
        t.width = 360;
        t.height = 136;
        t.controls.push_back(IconControl(IDI_MSG_INFORMATION, 16, 16));
        t.controls.push_back(TextControl(64, 16, 280, 36));
        CControlTemplate box(IDC_MSG_DONTASK, EControlKind::Custom, "Don't show this message again",
                             64, 64, 280, 22);
        box.className = "Button";
        box.create = [](QWidget* parent)
        { return new QCheckBox("Don't show this message again", parent); };
        t.controls.push_back(box);
        t.controls.emplace_back(IDYES, EControlKind::PushButton, "&Yes", 100, 96, 80, 26);
        t.controls.emplace_back(IDNO, EControlKind::PushButton, "&No", 190, 96, 80, 26);
        RegisterDialogTemplate(IDD_QV_MESSAGE, t);
    }
    if (!HasDialogTemplate(IDD_QV_YESNOALL))
    {
        CDialogTemplate t;
        t.caption = "Quillorvane";
        t.width = 464;
        t.height = 108;
        t.controls.push_back(IconControl(IDI_MSG_QUESTION, 16, 16));
        t.controls.push_back(TextControl(64, 16, 384, 36));
        int x = 16;
        for (const auto& [id, text] :
             {std::pair{IDYES, "&Yes"}, std::pair{IDC_YESALL, "Yes &All"}, std::pair{IDNO, "&No"},
              std::pair{IDC_NOALL, "N&o All"}, std::pair{IDCANCEL, "&Cancel"}})
        {
            t.controls.emplace_back(
                id, id == IDYES ? EControlKind::DefPushButton : EControlKind::PushButton, text, x,
                68, 80, 26);
            x += 88;
        }
        RegisterDialogTemplate(IDD_QV_YESNOALL, t);
    }
    if (!HasDialogTemplate(IDD_QV_OKCANCELALL))
    {
        CDialogTemplate t;
        t.caption = "Quillorvane";
        t.width = 360;
        t.height = 108;
        t.controls.push_back(IconControl(IDI_MSG_QUESTION, 16, 16));
        t.controls.push_back(TextControl(64, 16, 280, 36));
        int x = 64;
        for (const auto& [id, text] : {std::pair{IDOK, "&OK"}, std::pair{IDC_OKALL, "OK &All"},
                                       std::pair{IDCANCEL, "&Cancel"}})
        {
            t.controls.emplace_back(
                id, id == IDOK ? EControlKind::DefPushButton : EControlKind::PushButton, text, x,
                68, 80, 26);
            x += 90;
        }
        RegisterDialogTemplate(IDD_QV_OKCANCELALL, t);
    }
}

// Wraps the text into the text control; a text taller than the control grows the control,
// moves the controls below it down and grows the dialog by the same amount.
void FitText(HWND dialog, const std::string& text, std::initializer_list<int> below)
{
    const HWND control = GetDlgItem(dialog, IDC_MSG_TEXT);
    auto* label = qobject_cast<QLabel*>(GetWindowWidget(control));
    if (!label)
        return;
    std::string wrapped;
    const int needed = WrapTextToWidth(control, text, &wrapped);
    const int client = label->contentsRect().height();
    if (needed > client)
    {
        const int grow = needed - client;
        label->resize(label->width(), label->height() + grow);
        for (int id : below)
            if (QWidget* w = Control(dialog, id))
                w->move(w->x(), w->y() + grow);
        if (QWidget* window = GetWindowWidget(dialog))
            window->setFixedSize(window->width(), window->height() + grow);
    }
    std::string shown;
    for (char c : wrapped)
        if (c != '\r')
            shown += c;
    label->setWordWrap(false);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setText(QString::fromStdString(shown));
    label->show();
}

// The "All" dialogs: each button ends the dialog with its own id.
LRESULT RunAllDialog(UINT id, HWND parent, const std::string& text,
                     std::initializer_list<int> buttons)
{
    EnsureTemplates();
    const std::vector<int> ids(buttons);
    return DialogBoxHandler(
        id, parent,
        [&](CWindowMessage& msg) -> LRESULT
        {
            if (msg.message == WM_INITDIALOG)
            {
                FitText(msg.hwnd, text, buttons);
                return 1;
            }
            if (msg.message == WM_COMMAND)
            {
                const int command = LOWORD(msg.wParam);
                for (int b : ids)
                    if (b == command || command == IDOK || command == IDCANCEL)
                    {
                        EndDialog(msg.hwnd, command);
                        return 1;
                    }
            }
            return 0;
        },
        0);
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
        if (c == '\r')
            continue;
        if (c == '\n')
        {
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
    return lines * metrics.size(0, QStringLiteral("Hej hopp!")).height();
}

CQVMessageDlg::CQVMessageDlg(HWND parent) : m_hParent(parent) {}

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

LRESULT CQVMessageDlg::DoModal()
{
    EnsureTemplates();
    m_strAnswer.clear();
    const LRESULT result = DialogBoxHandler(
        IDD_QV_MESSAGE, m_hParent, [this](CWindowMessage& msg) { return Handle(msg); }, 0);
    m_hWnd = 0;
    return result;
}

LRESULT CQVMessageDlg::Handle(CWindowMessage& msg)
{
    if (msg.message == WM_INITDIALOG)
    {
        m_hWnd = msg.hwnd;
        // A remembered answer ends the dialog before it is seen.
        if (const LRESULT remembered = RememberedResult())
        {
            EndDialog(m_hWnd, remembered);
            return 1;
        }
        OnInitDialog();
        return 1;
    }
    if (msg.message != WM_COMMAND)
        return 0;
    const bool ok = Kind() == MB_OK || Kind() == MB_OKCANCEL;
    switch (LOWORD(msg.wParam))
    {
    case IDYES:
        m_strAnswer = ok ? "OK" : "Yes";
        SaveAnswer();
        End(ok ? IDOK : IDYES);
        return 1;
    case IDNO:
        if (Kind() == MB_OKCANCEL)
        {
            End(IDCANCEL);
            return 1;
        }
        m_strAnswer = "No";
        SaveAnswer();
        End(IDNO);
        return 1;
    case IDCANCEL:
        // Escape and the close box end only an OK/Cancel question.
        if (Kind() == MB_OKCANCEL)
            End(IDCANCEL);
        return 1;
    default:
        // Enter does nothing.
        return 1;
    }
}

void CQVMessageDlg::End(LRESULT result)
{
    EndDialog(m_hWnd, result);
}

void CQVMessageDlg::SaveAnswer()
{
    if (m_strProfileKey.empty() || m_strAnswer.empty())
        return;
    const auto* box = qobject_cast<QCheckBox*>(Control(m_hWnd, IDC_MSG_DONTASK));
    if (box && box->isChecked())
        WriteProfileString(QV_MESSAGE_SECTION, m_strProfileKey, m_strAnswer);
}

void CQVMessageDlg::OnInitDialog()
{
    if (m_strProfileKey.empty())
        ShowWindow(GetDlgItem(m_hWnd, IDC_MSG_DONTASK), SW_HIDE);
    FitText(m_hWnd, m_strText, {IDC_MSG_DONTASK, IDYES, IDNO});
    const HWND yes = GetDlgItem(m_hWnd, IDYES);
    const HWND no = GetDlgItem(m_hWnd, IDNO);
    if (Kind() == MB_OK)
    {
        SetWindowText(yes, "OK");
        RECT a{}, b{};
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
    if (auto* label = qobject_cast<QLabel*>(Control(m_hWnd, IDC_MSG_ICON)))
    {
        label->setPixmap(LoadIcon(icon).pixmap(32, 32));
        label->setObjectName(QString("#%1").arg(icon));
        label->show();
    }
}

LRESULT CQVMsgYesNoAll::DoModal()
{
    return RunAllDialog(IDD_QV_YESNOALL, m_hParent, m_strText,
                        {IDYES, IDC_YESALL, IDNO, IDC_NOALL, IDCANCEL});
}

LRESULT CQVMsgOkCancelAll::DoModal()
{
    return RunAllDialog(IDD_QV_OKCANCELALL, m_hParent, m_strText, {IDOK, IDC_OKALL, IDCANCEL});
}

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

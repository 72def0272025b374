/*
 * Runs template-based prompts and gives the list prompts their resizing. Messages of the dialog
 * window reach Handle, which stores the window at WM_INITDIALOG and then passes commands and other
 * messages to the derived class. A list prompt fills its list, captures the distances of its
 * controls once, and applies them again at each WM_SIZE.
 */
#include "console/registration/PromptDialog.h"

#include "common/model/ProcessImage.h"
#include "platform/ui/Resources.h"

#include <QLabel>
#include <QListWidget>
#include <QWidget>

#include <algorithm>

CPromptDialog::CPromptDialog(UINT templateId, void (*registerTemplate)(), HWND parent)
    : m_parent(parent), m_templateId(templateId), m_registerTemplate(registerTemplate)
{
}

CPromptDialog::~CPromptDialog()
{
    // Covers a dialog made by Create, which is still open here; after DoModal the handle is
    // already 0.
    if (m_hwnd && IsWindow(m_hwnd) && GetWindowWidget(m_hwnd))
    {
        // The handler goes first: destroying the window sends messages, and by now the derived
        // part that would handle them is gone.
        SetWindowHandler(m_hwnd, nullptr);
        DestroyWindow(m_hwnd);
    }
}

LRESULT CPromptDialog::DoModal()
{
    m_registerTemplate();
    const LRESULT result = DialogBoxHandler(
        m_templateId, m_parent, [this](CWindowMessage& msg) { return Handle(msg); }, 0);
    // The modal window has ended, so the stale handle must not reach the destructor.
    m_hwnd = 0;
    return result;
}

HWND CPromptDialog::Create()
{
    m_registerTemplate();
    // The caller needs no handle back from here to use the dialog, as WM_INITDIALOG stores it in
    // m_hwnd.
    return CreateDialogHandler(
        m_templateId, m_parent, [this](CWindowMessage& msg) { return Handle(msg); }, 0);
}

void CPromptDialog::End(LRESULT result)
{
    EndDialog(m_hwnd, result);
}

QWidget* CPromptDialog::ControlWidget(int id) const
{
    return GetWindowWidget(GetDlgItem(m_hwnd, id));
}

LRESULT CPromptDialog::Handle(CWindowMessage& msg)
{
    switch (msg.message)
    {
    case WM_INITDIALOG:
        m_hwnd = msg.hwnd;
        OnInitDialog();
        return TRUE;
    case WM_COMMAND:
        return OnCommand(LOWORD(msg.wParam));
    default:
        // Messages that arrive before WM_INITDIALOG, such as an early WM_SIZE, are left alone
        // because the controls are not set up yet.
        return m_hwnd ? OnMessage(msg) : FALSE;
    }
}

void CPromptLayout::Capture(HWND dialog, int listId, const std::vector<int>& buttonIds, int belowId)
{
    RECT window, client, list;
    if (!GetWindowRect(dialog, &window) || !GetClientRect(dialog, &client) ||
        !GetChildRect(GetDlgItem(dialog, listId), &list))
        return;
    // The minimum comes from the whole window with its frame, which is what WM_GETMINMAXINFO
    // limits; the distances below come from the client area.
    m_minWidth = window.right - window.left;
    m_minHeight = window.bottom - window.top;
    m_listId = listId;
    m_belowId = belowId;
    // In a client 440 wide, a list from 12 to 428 leaves 12 on the right, and a button at 244 is
    // stored as 196.
    m_listRight = client.right - list.right;
    m_listBottom = client.bottom - list.bottom;
    m_buttons.clear();
    for (int id : buttonIds)
    {
        RECT button;
        if (GetChildRect(GetDlgItem(dialog, id), &button))
            m_buttons.push_back({id, client.right - button.left, client.bottom - button.top});
    }
    // Set last, so that a failed measurement on the first capture leaves Apply and LimitSize
    // without effect.
    m_bCaptured = TRUE;
}

void CPromptLayout::Apply(HWND dialog) const
{
    const HWND listWindow = GetDlgItem(dialog, m_listId);
    RECT client, list;
    if (!m_bCaptured || !listWindow || !GetClientRect(dialog, &client) ||
        !GetChildRect(listWindow, &list))
        return;
    // Widened from 440 to 540, the client gives a list at 12 a width of 540 - 12 - 12 = 516, and
    // the button stored as 196 moves to 344. A client too small for the distances gives 0, not a
    // negative size.
    const int width = std::max(0, static_cast<int>(client.right - m_listRight - list.left));
    const int height = std::max(0, static_cast<int>(client.bottom - m_listBottom - list.top));
    MoveWindow(listWindow, list.left, list.top, width, height);
    for (const CCorner& corner : m_buttons)
    {
        const HWND button = GetDlgItem(dialog, corner.id);
        RECT r;
        if (button && GetChildRect(button, &r))
            MoveWindow(button, client.right - corner.right, client.bottom - corner.bottom,
                       r.right - r.left, r.bottom - r.top);
    }
    if (const HWND below = m_belowId ? GetDlgItem(dialog, m_belowId) : 0)
    {
        // Five below the list: a top of 58 and a height of 162 put the text at 225.
        RECT r;
        if (GetChildRect(below, &r))
            MoveWindow(below, list.left, list.top + height + 5, r.right - r.left, r.bottom - r.top);
    }
}

void CPromptLayout::LimitSize(CWindowMessage& msg) const
{
    if (!m_bCaptured || !msg.lParam)
        return;
    auto* info = reinterpret_cast<MINMAXINFO*>(msg.lParam);
    info->ptMinTrackSize = {m_minWidth, m_minHeight};
}

BOOL CPromptLayout::OnMessage(HWND dialog, CWindowMessage& msg) const
{
    if (msg.message == WM_SIZE)
        Apply(dialog);
    else if (msg.message == WM_GETMINMAXINFO)
        LimitSize(msg);
    else
        return FALSE;
    return TRUE;
}

// The entries are kept by reference, so the caller's vector must live until InitList has read it.
CListPromptDialog::CListPromptDialog(UINT templateId, void (*registerTemplate)(), HWND parent,
                                     const std::vector<std::string>& entries, int listId)
    : CPromptDialog(templateId, registerTemplate, parent), m_entries(entries), m_listId(listId)
{
}

void CListPromptDialog::InitList(int belowId)
{
    if (auto* list = Control<QListWidget>(m_listId))
        for (const std::string& entry : m_entries)
            list->addItem(QString::fromStdString(EntryDisplayText(entry)));
    // Must run while the controls still stand where the template put them, since these positions
    // become the rule for later sizes.
    m_layout.Capture(m_hwnd, m_listId, {IDOK, IDCANCEL}, belowId);
}

BOOL CListPromptDialog::OnCommand(WORD id)
{
    if (id != IDOK && id != IDCANCEL)
        return FALSE;
    End(id);
    return TRUE;
}

BOOL CListPromptDialog::OnMessage(CWindowMessage& msg)
{
    return m_layout.OnMessage(m_hwnd, msg);
}

std::vector<CControlTemplate> PromptButtons(int y)
{
    // Cancel ends at 420, 20 short of the width of 440, and OK ends 8 before it.
    return {{IDOK, EControlKind::DefPushButton, "OK", 244, y, 84, 28},
            {IDCANCEL, EControlKind::PushButton, "Cancel", 336, y, 84, 28}};
}

std::string EntryDisplayText(const std::string& entry)
{
    // A tab marks a record text, which is parsed for its path; plain text passes through
    // unchanged.
    if (entry.find('\t') == std::string::npos)
        return entry;
    CProcessImage file("");
    file.FromString(entry);
    return file.GetFullPath();
}

CControlTemplate PromptListControl(int id, int x, int y, int width, int height)
{
    CControlTemplate c(id, EControlKind::Custom, "", x, y, width, height);
    c.className = "ListBox";
    c.create = [](QWidget* parent) -> QWidget*
    {
        auto* list = new QListWidget(parent);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        return list;
    };
    return c;
}

CControlTemplate PromptIconControl(int id, UINT icon, int x, int y)
{
    CControlTemplate c(id, EControlKind::Custom, "", x, y, 32, 32);
    c.className = "Static";
    // The icon id is captured by value because the control is built later, after this function has
    // returned.
    c.create = [icon](QWidget* parent) -> QWidget*
    {
        auto* label = new QLabel(parent);
        label->setPixmap(LoadIcon(icon).pixmap(32, 32));
        label->setObjectName(QString("#%1").arg(icon));
        return label;
    };
    return c;
}

/*
 * Ties one dialog window to one object. The lambda from Handler is given to the window when it is
 * made and feeds its messages to WindowProc, which picks the virtual handler. m_hWnd is the shared
 * state: it is set at WM_INITDIALOG, cleared after WM_DESTROY, and zero makes the window methods
 * do nothing or refuse.
 */
#include "platform/ui/DialogObject.h"

#include "platform/base/Errors.h"

CDialog::CDialog(UINT templateId, HWND parent) : m_nIDTemplate(templateId), m_hWndParent(parent) {}

CDialog::~CDialog()
{
    if (m_hWnd && IsWindow(m_hWnd))
    {
        // The derived parts are gone: the window's last messages must not reach them.
        SetWindowHandler(m_hWnd, nullptr);
        ::DestroyWindow(m_hWnd);
    }
}

WINDOW_HANDLER CDialog::Handler()
{
    // The lambda holds a bare pointer to the object, which is why the destructor detaches the
    // handler before it destroys the window.
    return [this](CWindowMessage& msg) -> LRESULT
    {
        if (msg.message == WM_INITDIALOG)
            m_hWnd = msg.hwnd;
        // Called between the two updates of m_hWnd, so OnInitDialog can already reach the controls
        // and OnDestroy still can.
        const LRESULT handled = WindowProc(msg);
        if (msg.message == WM_DESTROY && msg.hwnd == m_hWnd)
            m_hWnd = 0;
        return handled;
    };
}

LRESULT CDialog::DoModal()
{
    if (m_indirect)
        return DialogBoxIndirectHandler(*m_indirect, m_hWndParent, Handler(), 0);
    return DialogBoxHandler(m_nIDTemplate, m_hWndParent, Handler(), 0);
}

void CDialog::InitModalIndirect(CDialogTemplate dialogTemplate)
{
    m_indirect = std::move(dialogTemplate);
}

BOOL CDialog::Create(UINT templateId, HWND parent)
{
    return CreateFrom(templateId, parent, false);
}

BOOL CDialog::CreateAsChild(UINT templateId, HWND parent)
{
    return CreateFrom(templateId, parent, true);
}

BOOL CDialog::CreateFrom(UINT templateId, HWND parent, bool asChild)
{
    CDialogTemplate tpl;
    if (!GetDialogTemplate(templateId, &tpl))
    {
        SetLastError(1814); // ERROR_RESOURCE_NAME_NOT_FOUND
        return FALSE;
    }
    m_nIDTemplate = templateId;
    // Only adds the child style: with asChild false a template that is a child by itself stays
    // one.
    tpl.child = tpl.child || asChild;
    return CreateIndirect(tpl, parent);
}

BOOL CDialog::CreateIndirect(const CDialogTemplate& dialogTemplate, HWND parent)
{
    // One window at a time: a second one would overwrite m_hWnd and leave the first without an
    // owner.
    if (m_hWnd)
    {
        SetLastError(ERROR_INVALID_STATE);
        return FALSE;
    }
    m_hWndParent = parent;
    return CreateDialogIndirectHandler(dialogTemplate, parent, Handler(), 0) != 0;
}

BOOL CDialog::DestroyWindow()
{
    return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE;
}

void CDialog::EndDialog(LRESULT result)
{
    if (m_hWnd)
        ::EndDialog(m_hWnd, result);
}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    return DoDataExchange(saveAndValidate);
}

HWND CDialog::GetDlgItem(int id) const
{
    return m_hWnd ? ::GetDlgItem(m_hWnd, id) : 0;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    // A failed exchange leaves the dialog open, so the user can correct the input.
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

BOOL CDialog::DoDataExchange(BOOL)
{
    return TRUE;
}

BOOL CDialog::OnCommand(WORD id, WORD, HWND)
{
    switch (id)
    {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    default:
        return FALSE;
    }
}

void CDialog::OnDestroy() {}

LRESULT CDialog::WindowProc(CWindowMessage& msg)
{
    switch (msg.message)
    {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND:
        return OnCommand(LOWORD(msg.wParam), HIWORD(msg.wParam), static_cast<HWND>(msg.lParam));
    case WM_DESTROY:
        OnDestroy();
        return 0;
    default:
        return 0;
    }
}

/*
 * Runs a dialog from a registered template, modally or modeless, and passes its messages to the
 * hooks of the derived class. Both ways register the template first and send their messages
 * through Handle, which stores the window at WM_INITDIALOG, so that controls can be reached from
 * OnInitDialog on.
 */
#include "console/panes/base/ConsoleDialog.h"

#include "platform/ui/Dialog.h"

CConsoleDialog::CConsoleDialog(UINT templateId, void (*registerTemplate)(), HWND parent)
    : m_templateId(templateId), m_registerTemplate(registerTemplate), m_parent(parent)
{
}

CConsoleDialog::~CConsoleDialog()
{
    if (m_hwnd && IsWindow(m_hwnd) && GetWindowWidget(m_hwnd))
    {
        // Detached first: the derived part is already gone, and a message during destruction would
        // reach pure virtual hooks.
        SetWindowHandler(m_hwnd, nullptr);
        DestroyWindow(m_hwnd);
    }
}

LRESULT CConsoleDialog::DoModal()
{
    m_registerTemplate();
    return DialogBoxHandler(
        m_templateId, m_parent, [this](CWindowMessage& msg) { return Handle(msg); }, 0);
}

HWND CConsoleDialog::Create()
{
    m_registerTemplate();
    return CreateDialogHandler(
        m_templateId, m_parent, [this](CWindowMessage& msg) { return Handle(msg); }, 0);
}

void CConsoleDialog::End(LRESULT result)
{
    EndDialog(m_hwnd, result);
}

QWidget* CConsoleDialog::ControlWidget(int id) const
{
    return GetWindowWidget(GetDlgItem(m_hwnd, id));
}

LRESULT CConsoleDialog::Handle(CWindowMessage& msg)
{
    if (msg.message == WM_INITDIALOG)
    {
        m_hwnd = msg.hwnd;
        OnInitDialog();
        return TRUE;
    }
    if (msg.message == WM_COMMAND)
        return OnCommand(LOWORD(msg.wParam));
    return FALSE;
}

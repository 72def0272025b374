// The question after the third resume below one program (template 218).
#include "platform/ui/Dialog.h"
#include "service/resterm/ResTermCommands.h"
#include "service/resterm/ResTermView.h"
#include "service/resterm/ResumeTerminateDlg.h"

LRESULT CAskResumeRecursDlg::DoModal()
{
    RegisterResTermTemplates();
    return DialogBoxHandler(
        IDD_ASK_RESUME_RECURSIVE, m_owner, [this](CWindowMessage& msg) { return OnMessage(msg); },
        0);
}

LRESULT CAskResumeRecursDlg::OnMessage(CWindowMessage& msg)
{
    switch (msg.message)
    {
    case WM_INITDIALOG:
        m_hwnd = msg.hwnd;
        BeepExclamation();
        ApplyAskResumeLook(m_hwnd);
        ShowProcessLines(GetDlgItem(m_hwnd, IDC_ASK_PROCESS_INFO),
                         ProcessInformation(m_process, false));
        FocusDialogControl(m_hwnd, IDC_ASK_PROCESS_INFO);
        SetTimer(m_hwnd, ASK_TIMER_OWNER, ASK_OWNER_CHECK_MS);
        return FALSE; // the focus is set
    case WM_TIMER:
        // Nobody is left to answer for once the dialog it belongs to is gone.
        if (msg.wParam == ASK_TIMER_OWNER && !IsWindow(m_owner))
            EndDialog(m_hwnd, ASK_RESULT_CANCEL);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(msg.wParam) == IDC_ASK_RESUME_ALL)
            EndDialog(m_hwnd, ASK_RESULT_RESUME_ALL);
        else if (LOWORD(msg.wParam) == IDCANCEL)
            EndDialog(m_hwnd, ASK_RESULT_CANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

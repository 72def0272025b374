/*
 * Runs a hidden dialog that links the service with the user's session: it receives end-of-session
 * messages, the admin window's handle and the request to stop. DoModal creates the window through
 * RunOnUiThread and then blocks its own thread on m_ended, while OnMessage handles what arrives.
 * WM_INITDIALOG publishes the window's handle and signals the start-up event; End stores the
 * result, withdraws the handle and wakes DoModal, which destroys the window.
 */
#include "service/desktop/ShutdownMonDlg.h"

#include "common/log/Log.h"
#include "common/threads/UiThreadHost.h"
#include "platform/session/SessionWatch.h"
#include "platform/sync/Wait.h"
#include "platform/ui/Dialog.h"
#include "service/module/ServiceModule.h"

#include <mutex>

void CShutdownMonDlg::RegisterTemplate()
{
    // The template is registered once per process, however many dialogs are run.
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       CDialogTemplate t;
                       t.caption = "MonitorDlg";
                       t.width = 0;
                       t.height = 0;
                       RegisterDialogTemplate(IDD_SHUTDOWN_MONITOR, t);
                   });
}

LRESULT CShutdownMonDlg::DoModal()
{
    RegisterTemplate();
    LRESULT made = 0;
    const BOOL ran = RunOnUiThread(
        [this]() -> LRESULT
        {
            // The handler captures this, so the object must outlive the window; DoModal destroys
            // the window before it returns.
            return CreateHiddenDialog(
                IDD_SHUTDOWN_MONITOR, 0, [this](CWindowMessage& msg) { return OnMessage(msg); }, 0);
        },
        &made);
    // Either the call could not be run or no window came of it; there is nothing to wait for or
    // destroy.
    if (!ran || made == 0)
        return -1;
    WaitForSingleObject(m_ended, INFINITE);
    const HWND hwnd = static_cast<HWND>(made);
    RunOnUiThread([hwnd]() -> LRESULT { return DestroyWindow(hwnd); }, nullptr);
    return m_result;
}

void CShutdownMonDlg::End(LRESULT result)
{
    // The result is stored before the event is set, because DoModal reads it as soon as it wakes.
    // The handle is withdrawn first too, so that the module no longer offers a window about to be
    // destroyed.
    m_result = result;
    m_module.SetHiddenWindow(0);
    m_ended.Set();
}

BOOL CShutdownMonDlg::OnInitDialog(HWND hwnd)
{
    // Never shown: the window only receives messages.
    m_hwnd = hwnd;
    // Published before the start-up event, so whoever waits for that event finds the handle in
    // place.
    m_module.SetHiddenWindow(hwnd);
    // Logged before the start-up goes on, so that the log tells the steps in their order.
    LogUser(nullptr, 0, "MonitorDlg: Started.");
    m_module.GetStartupEvent().Set();
    return TRUE;
}

void CShutdownMonDlg::OnQueryEndSession()
{
    // Done at the query, before the session's end is certain; a cancelled end does not undo it.
    m_module.TerminateSuspendedProcesses();
}

void CShutdownMonDlg::OnEndSession(BOOL ending, LPARAM flags)
{
    if (!ending)
    {
        LogUser(nullptr, 0, "MonitorDlg: End session cancelled!");
        return;
    }
    const BOOL logoff = (flags & ENDSESSION_LOGOFF) != 0;
    LogUser(nullptr, 0, logoff ? "MonitorDlg: User is logging off" : "MonitorDlg: Shutdown");
    // OnLogoff takes the opposite sense, TRUE for a shutdown, so the logoff flag is turned round.
    m_module.OnLogoff(logoff ? FALSE : TRUE);
}

std::vector<HWND> CShutdownMonDlg::GetWindows()
{
    std::lock_guard<std::mutex> guard(m_cs);
    // Returns a copy made under the lock, so the caller can walk it while WM_MONITORDLG_ADD_WINDOW
    // adds more.
    return m_windows;
}

LRESULT CShutdownMonDlg::OnMessage(CWindowMessage& msg)
{
    switch (msg.message)
    {
    case WM_INITDIALOG:
        return OnInitDialog(msg.hwnd);
    case WM_ADMIN_MAINWND:
        LogUser(nullptr, 0, "OnAdminMainWnd: wParam=%lu, lParam=%lu",
                static_cast<unsigned long>(msg.wParam), static_cast<unsigned long>(msg.lParam));
        m_module.SetAdminMainWindow(static_cast<HWND>(msg.lParam));
        LogUser(nullptr, 0, "Admin GUI window handle received: %lu",
                static_cast<unsigned long>(msg.lParam));
        return 1;
    case WM_MONITORDLG_STOP:
        // The message alone does not end the dialog: the service's stop event must be set as well.
        // The zero timeout just tests it, without blocking the message handling.
        if (WaitForSingleObject(m_module.GetStopEvent(), 0) == WAIT_OBJECT_0)
            End(1);
        return 1;
    case WM_MONITORDLG_ADD_WINDOW:
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_windows.push_back(static_cast<HWND>(msg.wParam));
        return 1;
    }
    case WM_MONITORDLG_201:
    case WM_MONITORDLG_203:
    case WM_MONITORDLG_205:
        return 1;
    case WM_CLOSE:
        // The dialog lives until the service stops.
        LogUser(nullptr, 0, "MonitorDlg: Received a WM_CLOSE message.");
        return 1;
    case WM_COMMAND:
        return 1; // OK and Cancel do nothing
    case WM_QUERYENDSESSION:
        OnQueryEndSession();
        return TRUE; // the logoff or shutdown may go on
    case WM_ENDSESSION:
        OnEndSession(msg.wParam != 0, msg.lParam);
        return 1;
    default:
        return 0;
    }
}

UINT MonitorDlgThread(void* param)
{
    auto& module = *static_cast<CServiceModule*>(param);
    // Lives on this thread's stack, which suffices because DoModal does not return before the
    // window has been dealt with.
    CShutdownMonDlg dialog(module);
    const LRESULT ret = dialog.DoModal();
    LogUser(nullptr, 0, "MonitorDlg: Dialog closed. ret=%d", static_cast<int>(ret));
    return 0;
}

// The hidden dialog of the service (template 201, never shown): its window receives the
// end-session messages, so that suspended processes are ended before the user logs off or
// the system shuts down, and the administrator console's main window (WM_USER+200).
#pragma once

#include "platform/sync/Event.h"
#include "platform/ui/Window.h"

#include <mutex>
#include <vector>

class CServiceModule;

constexpr UINT IDD_SHUTDOWN_MONITOR = 201;

class CShutdownMonDlg
{
  public:
    explicit CShutdownMonDlg(CServiceModule& module) : m_module(module) {}
    CShutdownMonDlg(const CShutdownMonDlg&) = delete;
    CShutdownMonDlg& operator=(const CShutdownMonDlg&) = delete;

    // Makes the window, waits until the dialog ends (WM_USER+202 once the stop event is
    // set) and destroys it: the dialog's result, -1 when it could not be made.
    LRESULT DoModal();

    LRESULT OnMessage(CWindowMessage& msg);
    BOOL OnInitDialog(HWND hwnd);
    void OnQueryEndSession();
    void OnEndSession(BOOL ending, LPARAM flags);

    // The windows appended by WM_USER+204.
    std::vector<HWND> GetWindows();

    static void RegisterTemplate();

  private:
    void End(LRESULT result);

    CServiceModule& m_module;
    HWND m_hwnd = 0;
    CEvent m_ended{TRUE, FALSE};
    LRESULT m_result = 0;
    std::mutex m_cs;
    std::vector<HWND> m_windows;
};

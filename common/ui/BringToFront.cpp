/*
 * Raises one window of another process, after an optional wait for it to become idle. The result
 * of the wait is not checked: after a timeout the windows are searched all the same.
 */
#include "common/ui/BringToFront.h"

#include "platform/process/ProcessHandle.h"
#include "platform/ui/Window.h"

void BringProcessToFront(DWORD pid, DWORD waitMs)
{
    const CProcessHandle process = OpenProcess(PROCESS_QUERY_INFORMATION, pid);
    if (!process)
        return;
    if (waitMs != 0)
        WaitForInputIdle(pid, waitMs);
    for (const CWindowInfo& window : GetTopLevelWindows(pid))
    {
        if (window.visible && window.parent == 0)
        {
            SetForegroundWindow(window.hwnd);
            return;
        }
    }
}

/*
 * Opens a record's process handle on demand; a failed open is tried again at the next call.
 */
#include "service/monitor/MonitoredProcess.h"

BOOL CMonitoredProcess::OpenProcessHandle()
{
    if (!m_handle.IsValid())
        m_handle = OpenProcess(PROCESS_MAXIMUM_ALLOWED, GetPid());
    return m_handle.IsValid();
}

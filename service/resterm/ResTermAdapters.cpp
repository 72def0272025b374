/*
 * Forwards the blocked-process dialog's requests to objects it holds by reference, which must
 * therefore outlive it, and to free functions that start programs. The process calls hand back the
 * monitor's own result unchanged, apart from the resume, which drops its extra outputs. Both
 * launch calls pass their result through one helper that logs a failure and leaves the error code
 * readable for the caller.
 */
#include "service/resterm/ResTermAdapters.h"

#include "common/log/Log.h"
#include "common/ui/BringToFront.h"
#include "platform/base/Errors.h"
#include "platform/process/CommandLine.h"
#include "platform/ui/DesktopLaunch.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rules/RuleManager.h"

namespace
{
BOOL Logged(BOOL started, const std::string& program, const std::vector<std::string>& args)
{
    if (!started)
    {
        // The error is read before the command line is built and logged, since those steps can
        // change the thread's last error.
        const DWORD error = GetLastError();
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        LogError(__FILE__, __LINE__, "CreateProcess failed! error=%lu, path=%s",
                 static_cast<unsigned long>(error), BuildCommandLine(argv).c_str());
        // Puts the code back after logging, so that a caller that sees FALSE can still ask
        // GetLastError for the cause of the failed start.
        SetLastError(error);
    }
    return started;
}
} // namespace

BOOL CMonitorProcesses::FindProcess(int listId, DWORD pid, CProcess& out)
{
    return m_monitor.FindProcess(listId, pid, out);
}

std::vector<CProcessId> CMonitorProcesses::GetAncestors(const CProcess& process)
{
    return m_monitor.GetAncestors(process);
}

BOOL CMonitorProcesses::GetProcessFlags(DWORD pid, DWORD& flags)
{
    return m_monitor.GetProcessFlags(pid, flags);
}

BOOL CMonitorProcesses::SetProcessFlags(DWORD pid, DWORD mask, DWORD value)
{
    return m_monitor.SetProcessFlags(pid, mask, value);
}

DWORD CMonitorProcesses::ResumeProcess(DWORD pid)
{
    // SuspendProcess with FALSE resumes. It also fills in the flags and the process record, which
    // this interface does not report, so both end with the call.
    DWORD flags = 0;
    CProcess out(INVALID_PID, "");
    return m_monitor.SuspendProcess(pid, FALSE, nullptr, &flags, &out);
}

DWORD CMonitorProcesses::TerminateProcess(DWORD pid, const std::string& name)
{
    return m_monitor.TerminateProcess(pid, name.c_str());
}

void CMonitorProcesses::BringProcessToFront(DWORD pid, DWORD waitMs)
{
    ::BringProcessToFront(pid, waitMs);
}

BOOL CMonitorProcesses::AddRecursiveResume(const CProcess& process, BOOL recursive)
{
    return m_rules.AddRecursiveResume(process, recursive);
}

BOOL CDesktopLauncher::StartOnInputDesktop(const std::string& program,
                                           const std::vector<std::string>& args, DWORD waitMs)
{
    return Logged(CreateProcessOnInputDesktop(program, args, waitMs), program, args);
}

BOOL CDesktopLauncher::StartAsShellUser(const std::string& program,
                                        const std::vector<std::string>& args, DWORD waitMs)
{
    return Logged(CreateProcessAsShellUser(program, args, waitMs), program, args);
}

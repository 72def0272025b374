// The service's own parts behind the blocked-process dialog's seams: the process monitor with
// the rule manager, and the layer's starting of programs on the user's desktop.
#pragma once

#include "service/resterm/ResTermSeams.h"

class CProcessMonitor;
class CRuleManager;

class CMonitorProcesses final : public IResTermProcesses
{
  public:
    CMonitorProcesses(CProcessMonitor& monitor, CRuleManager& rules)
        : m_monitor(monitor), m_rules(rules)
    {
    }
    BOOL FindProcess(int listId, DWORD pid, CProcess& out) override;
    std::vector<CProcessId> GetAncestors(const CProcess& process) override;
    BOOL GetProcessFlags(DWORD pid, DWORD& flags) override;
    BOOL SetProcessFlags(DWORD pid, DWORD mask, DWORD value) override;
    DWORD ResumeProcess(DWORD pid) override;
    DWORD TerminateProcess(DWORD pid, const std::string& name) override;
    void BringProcessToFront(DWORD pid, DWORD waitMs) override;
    BOOL AddRecursiveResume(const CProcess& process, BOOL recursive) override;

  private:
    CProcessMonitor& m_monitor;
    CRuleManager& m_rules;
};

// CreateProcessOnInputDesktop and CreateProcessAsShellUser; a program that cannot be started
// is logged with the error and its command line.
class CDesktopLauncher final : public IResTermLauncher
{
  public:
    BOOL StartOnInputDesktop(const std::string& program, const std::vector<std::string>& args,
                             DWORD waitMs) override;
    BOOL StartAsShellUser(const std::string& program, const std::vector<std::string>& args,
                          DWORD waitMs) override;
};

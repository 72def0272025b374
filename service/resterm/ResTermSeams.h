// What the blocked-process dialog needs of the rest of the service, each behind a small
// interface: the process monitor and the rule manager, the user's session (input desktop,
// taskbar, end of the session) and the starting of programs on the user's desktop.
#pragma once

#include "common/model/Process.h"
#include "common/model/ProcessId.h"

#include <string>
#include <vector>

// The process monitor's lists and process control, and the recursive-resume list.
class IResTermProcesses
{
  public:
    // A copy of the pid's record in list 20 (Suspended) or 40 (Current).
    virtual BOOL FindProcess(int listId, DWORD pid, CProcess& out) = 0;
    // The process's ancestors in Current, parent first.
    virtual std::vector<CProcessId> GetAncestors(const CProcess& process) = 0;
    virtual BOOL GetProcessFlags(DWORD pid, DWORD& flags) = 0;
    virtual BOOL SetProcessFlags(DWORD pid, DWORD mask, DWORD value) = 0;
    // The administrator's resume (allowed by "/Admin"): 0 or the monitor's error.
    virtual DWORD ResumeProcess(DWORD pid) = 0;
    virtual DWORD TerminateProcess(DWORD pid, const std::string& name) = 0;
    // Its first visible window to the front once it is idle, at most waitMs later.
    virtual void BringProcessToFront(DWORD pid, DWORD waitMs) = 0;
    virtual BOOL AddRecursiveResume(const CProcess& process, BOOL recursive) = 0;

  protected:
    ~IResTermProcesses() = default;
};

// Called when a switch of the input desktop begins (under the session's lock: it must only
// post).
using RESTERM_DESKTOP_SWITCH_CALLBACK = void (*)(void* object);

// The user's session as the desktop monitor follows it.
class IResTermDesktop
{
  public:
    // The input desktop's name ("Default", "WinLogon", "Screen-saver"), once it is known.
    virtual BOOL GetInputDesktopName(std::string& name) = 0;
    // Waits for the next desktop switch: TRUE when it came, FALSE when the service stops.
    virtual BOOL WaitForDesktopSwitch() = 0;
    // Waits for the taskbar: TRUE when it is there, FALSE on a desktop switch or the stop.
    virtual BOOL WaitForTaskbar() = 0;
    virtual BOOL AddDesktopSwitchCallback(RESTERM_DESKTOP_SWITCH_CALLBACK callback,
                                          void* object) = 0;
    // The taskbar's rectangle on the screen; FALSE (last error set) when there is none.
    virtual BOOL GetTaskbarRect(RECT& rect) = 0;
    // The user logs off (FALSE) or the system shuts down (TRUE).
    virtual void OnLogoff(BOOL shutdown) = 0;

  protected:
    ~IResTermDesktop() = default;
};

// Starting the dialog's programs; FALSE (logged by the launcher, last error set) when a
// program cannot be started.
class IResTermLauncher
{
  public:
    // As the service, on the input desktop.
    virtual BOOL StartOnInputDesktop(const std::string& program,
                                     const std::vector<std::string>& args, DWORD waitMs) = 0;
    // As the user of the desktop's shell.
    virtual BOOL StartAsShellUser(const std::string& program, const std::vector<std::string>& args,
                                  DWORD waitMs) = 0;

  protected:
    ~IResTermLauncher() = default;
};
